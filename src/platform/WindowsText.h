// Conversions between 8-bit text in the system code page (CP_ACP) and the
// wide text of the Win32 calls, for the Windows files alone (the library's and
// the tests'). Names go through the wide calls, so none depends on the
// process's C locale. UTF-8 names are std::filesystem's (u8string). The
// process's code page (CP_ACP) is UTF-8 when its manifest declares it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Velkaro::platform::windows_text {

// Empty on failure; the empty wide name then fails the call it is given to.
inline std::wstring Widen(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    return wide;
}

inline std::string Narrow(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

// Strict conversions for names that cross from one side to the other: a
// byte sequence the code page does not define, or a character it cannot
// hold, gives nothing instead of a look-alike or a "?".
inline std::optional<std::wstring> WideFrom(UINT codePage, std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

inline std::optional<std::string> TextIn(UINT codePage, std::wstring_view wide) {
    if (wide.empty()) return std::string();
    if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(wide.size());
    // UTF-8 takes neither a default character nor the best-fit flag; it
    // refuses lone surrogates instead.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* defaultFlag = utf8 ? nullptr : &usedDefault;
    const int needed = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, defaultFlag);
    if (needed <= 0 || usedDefault) return std::nullopt;
    std::string text(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), needed, nullptr, defaultFlag) !=
            needed ||
        usedDefault)
        return std::nullopt;
    // Some code pages map characters they lack to others without saying so;
    // only a name that comes back unchanged is the same name.
    if (!utf8 && WideFrom(codePage, text) != std::optional<std::wstring>(wide)) return std::nullopt;
    return text;
}

// A device's UTF-8 text in the process's code page, and back.
inline std::optional<std::string> LocalFromUtf8(std::string_view utf8) {
    const std::optional<std::wstring> wide = WideFrom(CP_UTF8, utf8);
    if (!wide) return std::nullopt;
    return TextIn(CP_ACP, *wide);
}

inline std::optional<std::string> Utf8FromLocal(std::string_view local) {
    const std::optional<std::wstring> wide = WideFrom(CP_ACP, local);
    if (!wide) return std::nullopt;
    return TextIn(CP_UTF8, *wide);
}

}  // namespace Velkaro::platform::windows_text
