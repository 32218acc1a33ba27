// Test and fallback companions of the logger.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/io.h"

namespace skelmar::skelmartest {

// A writer that accepts every byte, reports it written and keeps nothing; closing it does nothing.
std::shared_ptr<platform::io::WriteCloser> NewDiscard();

// A writer that keeps every byte in memory, for tests that read the log lines back; safe across threads.
class Lines final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace skelmar::skelmartest
