// The copy descriptor: source, destination directory, and the name cut from the source.
#include <stdexcept>

#include "platform/LocalFiles.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

FileCopyInfo::FileCopyInfo(std::string source, std::string destinationDirectory, std::int32_t sourceLocation)
    : FullSourcePath(std::move(source)),
      DestinationDirectory(std::move(destinationDirectory)),
      _sourceLocation(sourceLocation) {
    char separator = 0;
    switch (sourceLocation) {
        case SourceLocal:
            separator = platform::LocalSeparator();
            break;
        case SourceDevice:
            separator = '/';
            break;
        default:
            throw std::invalid_argument("source location must be 0 (local) or 1 (device)");
    }
    std::size_t last = FullSourcePath.rfind(separator);
    if (last == std::string::npos) return;
    std::string name = FullSourcePath.substr(last);
    std::size_t first = name.find_first_not_of(separator);
    _fileName =
        first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(separator) - first + 1);
}

}  // namespace Velkaro
