// A logger that keeps its lines ("INFO healthcheck OK"), for tests.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/log/log.h"

namespace ovmera::log::logtest {

class recordingLogger final : public Logger {
 public:
  log::Level Level() const override { return log::Level::Debug; }
  void SetLevel(log::Level) override {}
  // Gives this same logger back and leaves the field out, so lines of derived loggers land in the
  // one list and carry the bare message.
  std::shared_ptr<log::Logger> WithField(std::string_view, const log::FieldValue&) const override {
    return std::const_pointer_cast<recordingLogger>(self_.lock());
  }
  // Build the logger here: without self_ set, WithField would return null. self_ is weak because a
  // shared pointer to itself would keep the object alive for ever.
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
  // kNames is indexed by the level's number, so its order must follow log::Level: Warn is 2, and
  // "disk full" is kept as "WARN disk full".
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

}  // namespace ovmera::log::logtest
