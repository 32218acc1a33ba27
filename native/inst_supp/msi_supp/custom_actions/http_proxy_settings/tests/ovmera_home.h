// A fresh agent-core home for one test, given to the linked configuration functions through OVMERA_HOME,
// and the library's own reader of a configuration key.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zarn/zarn.h"

namespace inst_supp_test {

class OvmeraHome {
 public:
  OvmeraHome() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    path_ = std::filesystem::path(temp) / ("ovmera-home-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    // With a trailing backslash, which the library drops.
    ::SetEnvironmentVariableW(L"OVMERA_HOME", (path_.wstring() + L"\\").c_str());
  }
  ~OvmeraHome() {
    ::SetEnvironmentVariableW(L"OVMERA_HOME", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OvmeraHome(const OvmeraHome&) = delete;
  OvmeraHome& operator=(const OvmeraHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file() const { return path_ / "etc" / "ovmera.yaml"; }

 private:
  std::filesystem::path path_;
};

// The key's value, or "<missing>".
inline std::string GetOvmeraValue(const char* key) {
  char buffer[1024];
  uint64_t length = 0;
  if (zarn_error* e = zarn_config_get_value(key, buffer, sizeof buffer, &length)) {
    zarn_error_free(e);
    return "<missing>";
  }
  return buffer;
}

}  // namespace inst_supp_test
