// What ends a command early; main turns each into its exit code.
#pragma once

#include <stdexcept>

namespace velkaro_cli {

// An operation failed: one line for standard error, exit code 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ctrl-C arrived: exit code 130.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace velkaro_cli
