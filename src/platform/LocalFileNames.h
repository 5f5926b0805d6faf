// The rule for names that become local file names, one for the library, the
// command-line host and the simulated device. Portable: it is tested on every
// platform, and `windowsRules` says whether Windows' own limits apply.
#pragma once

#include <string_view>

namespace Velkaro::platform {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or LPT followed by a digit
// 0-9 or a superscript one, two or three (in UTF-8), in any ASCII case: the
// part before the first dot decides, trailing blanks dropped ("nul .txt" is
// the null device too). Such names open a device, not a file in the folder.
bool IsWindowsDeviceName(std::string_view name);
// A name in the short form Windows gives long names ("PROGRA~1",
// "REPORT~1.TXT"): at most 8 characters, a dot and 3 more, and a "~" with
// something after it before the dot. Windows opens such a name as the long
// file it stands for, which may be another file altogether.
bool IsWindowsShortNameForm(std::string_view name);

// False for a name that could leave its folder or name a device: empty, "."
// or "..", a "/" or control character; under `windowsRules` also a "\\",
// < > : " | ? *, a trailing dot or blank, a Windows device name, or a name
// in Windows' short form.
bool IsSafeFileName(std::string_view name, bool windowsRules);

}  // namespace Velkaro::platform
