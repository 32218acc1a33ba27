// Helpers shared by the logger's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/io.h"

namespace skelmar::testing {

// Keeps what is written; counts closes; can be told to fail.
class MemoryWriter final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (fail_writes) return platform::Failf("disk full");
    data_.append(data);
    ++writes_;
    return data.size();
  }
  platform::Result<void> Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    if (fail_close) return platform::Failf("boom");
    return {};
  }
  std::string str() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

  bool fail_writes = false;
  bool fail_close = false;

 private:
  mutable std::mutex mu_;
  std::string data_;
  int writes_ = 0;
  int closes_ = 0;
};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "skelmar-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace skelmar::testing
