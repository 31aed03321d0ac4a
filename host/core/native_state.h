#pragma once
// The host's one piece of shared mutable state, alive for the whole process. Commands from the
// page may run off the main thread, hence the lock and the atomic.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvalin::host {

class NativeState {
 public:
  // Set only by an explicit Quit, just before the process exits; while false, closing the main
  // window hides it.
  std::atomic<bool> quitting{false};

  void keep_deep_link(std::string url) {
    std::lock_guard lock(mutex_);
    pending_deep_link_ = std::move(url);
  }

  // Each pending link is handed out at most once.
  std::optional<std::string> take_pending_deep_link() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_deep_link_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> pending_deep_link_;
};

}  // namespace corvalin::host
