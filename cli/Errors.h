// What ends a command early; main turns each into its exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace velkaro_cli {

// An operation failed: one line for standard error, exit code 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Failures already written to standard error, one line each: exit code 1
// with nothing more to say.
class Reported : public Failure {
public:
    Reported() : Failure("") {}
};

// A stop request (Ctrl-C, SIGTERM, SIGHUP) arrived: exit code 130. The text
// says how far the command got.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(const std::string& what = "interrupted") : std::runtime_error(what) {}
};

}  // namespace velkaro_cli
