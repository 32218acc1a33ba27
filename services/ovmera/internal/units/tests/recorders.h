// Test doubles that record what they are given: a logger keeping its lines ("INFO healthcheck OK"); and a
// bounded wait for a condition.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/log/log.h"

namespace ovmera::units::testing {

class recordingLogger final : public log::Logger {
 public:
  log::Level Level() const override { return log::Level::Debug; }
  void SetLevel(log::Level) override {}
  std::shared_ptr<log::Logger> WithField(std::string_view, const log::FieldValue&) const override {
    return std::const_pointer_cast<recordingLogger>(self_.lock());
  }
  static std::shared_ptr<recordingLogger> make() {
    auto l = std::make_shared<recordingLogger>();
    l->self_ = l;
    return l;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool has(std::string_view part) const {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 protected:
  void Print(log::Level level, std::string_view message) const override {
    static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(kNames[static_cast<int>(level)]) + " " + std::string(message));
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> lines_;
  std::weak_ptr<recordingLogger> self_;
};

// Polls cond until it holds or the limit passes; answers whether it held.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace ovmera::units::testing
