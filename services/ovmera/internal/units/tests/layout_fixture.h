// A fresh agent-core layout per test: the home folder (and with it the data folder) in a temporary root that
// is removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ovmera/internal/fs/fs.h"

namespace ovmera::units::testing {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("ovmera-units-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    ::setenv("DIRLINK_FOLDER_ROOT", root_.c_str(), 1);
    ::setenv("AGENT_HOME", (root_ / "home").c_str(), 1);
    ASSERT_TRUE(fs::InitFromExecutable("/opt/x/ovmera"));
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_FOLDER_ROOT");
    ::unsetenv("AGENT_HOME");
    std::filesystem::remove_all(root_);
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path root_;
};

}  // namespace ovmera::units::testing
