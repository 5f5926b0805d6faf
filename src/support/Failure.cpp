#include "support/Failure.h"

#include "velkaro/Velkaro.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace Velkaro {
namespace {

std::string Demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const FailureLineSink> sink;
};

SinkState& Sink() {
    static SinkState* const state = new SinkState();
    return *state;
}

}  // namespace

std::string Printable(std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string DescribeFailure(std::exception_ptr failure, std::string_view operation) {
    std::string kind = "unknown failure";
    std::string message;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        kind = Demangle(typeid(e));
        message = e.what();
    } catch (...) {
    }
    return kind + ": " + Printable(message) + " at Velkaro::CVelkaro::" + std::string(operation);
}

void WriteFailure(std::exception_ptr failure, std::string_view operation) {
    std::string line = DescribeFailure(std::move(failure), operation);
    std::shared_ptr<const FailureLineSink> sink;
    {
        std::lock_guard lock(Sink().mutex);
        sink = Sink().sink;
    }
    if (sink) {
        // Written where an operation turns a failure into its result: nothing may escape.
        try {
            (*sink)(line);
        } catch (...) {
        }
        return;
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void CVelkaro::SetFailureLineSink(FailureLineSink sink) {
    std::lock_guard lock(Sink().mutex);
    Sink().sink = sink ? std::make_shared<const FailureLineSink>(std::move(sink)) : nullptr;
}

}  // namespace Velkaro
