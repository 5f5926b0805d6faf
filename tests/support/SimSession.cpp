#include "support/SimSession.h"

#include <utility>

namespace velkaro_test {

ConnectedEvents::ConnectedEvents()
    : handler_([this](bool started) {
          std::lock_guard lock(mutex_);
          events_.push_back(started);
          changed_.notify_all();
      }) {
    Velkaro::CVelkaro::add_OnDeviceConnectedEvent(handler_);
}

ConnectedEvents::~ConnectedEvents() { Velkaro::CVelkaro::remove_OnDeviceConnectedEvent(handler_); }

std::optional<bool> ConnectedEvents::WaitFirst(int seconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !events_.empty(); }))
        return std::nullopt;
    return events_.front();
}

std::vector<bool> ConnectedEvents::All() {
    std::lock_guard lock(mutex_);
    return events_;
}

SimSession::SimSession(const std::string& root, std::string libraryPath)
    : sim(libraryPath), libraryPath_(std::move(libraryPath)) {
    sim.SetRoot(root);
}

SimSession::~SimSession() {
    try {
        velkaro.CloseDown();
    } catch (...) {
        // Only a failure to allocate; the process-wide session outlives us anyway.
    }
}

std::optional<bool> SimSession::Connect(int seconds) {
    // Listening before subscribing, and after every listener already added.
    ConnectedEvents heard;
    if (!velkaro.LoadLibraries(libraryPath_)) return std::nullopt;
    if (!velkaro.StartDeviceNotification()) return std::nullopt;
    return heard.WaitFirst(seconds);
}

}  // namespace velkaro_test
