// The one-line failure description that a failed download and an
// unparsable capacity value write to standard output, or to the host's sink.
// Both the file-system and the transfer rooms write it, so it sits in neither.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace Velkaro {

// "<kind>: <message> at <operation>", control characters in the message
// (which may come from the device) escaped.
std::string DescribeFailure(std::exception_ptr failure, std::string_view operation);
void WriteFailure(std::exception_ptr failure, std::string_view operation);

// `text` with control characters escaped as \xNN.
std::string Printable(std::string_view text);

}  // namespace Velkaro
