// Shared pieces of the client tests: environment guards, streams and a connected client.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/io.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/zarntest/agent_core.h"

namespace zarn::testing {

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The byte at offset i of a pattern body.
inline char PatternByte(std::size_t i) {
  return static_cast<char>('a' + (i * 7 + i / 251) % 26);
}

inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = PatternByte(i);
  return s;
}

// A stream that cannot seek, counting its closes.
class PatternStream final : public platform::io::ReadCloser {
 public:
  PatternStream(std::size_t size, std::shared_ptr<std::atomic<int>> closes)
      : size_(size), closes_(std::move(closes)) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t n = 0;
    for (; n < buffer.size() && pos_ < size_; ++n, ++pos_) buffer[n] = PatternByte(pos_);
    return n;
  }
  platform::Result<void> Close() override {
    ++*closes_;
    return {};
  }

 private:
  std::size_t size_;
  std::size_t pos_ = 0;
  std::shared_ptr<std::atomic<int>> closes_;
};

// A unit "morlent" connected to a stand-in agent core with the shared key pair.
struct Connected : ::testing::Test {
  ScopedEnv unit{"AGENT_UNIT_NAME", "morlent"};
  zarntest::AgentCore core;
  std::shared_ptr<Client> client;
  platform::Context ctx = platform::Context::Background();

  void SetUp() override {
    auto c = Connect(core.Location(), std::make_shared<AuthSharedKeypair>());
    ASSERT_TRUE(c) << c.error().Message();
    client = *c;
  }

  std::vector<zarntest::Received> At(const std::string& path) const {
    std::vector<zarntest::Received> out;
    for (auto& r : core.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

}  // namespace zarn::testing
