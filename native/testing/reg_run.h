// Test helper: reg.exe as an outside reader of the registry, run as a separate process.
//
//   EXPECT_NE(native_testing::RunReg("query \"HKCU\\Software\\Test\" /s").find("value"), std::string::npos);
#pragma once

#include <cstdio>
#include <string>

namespace native_testing {

// What reg.exe prints for the arguments, standard error included. reg always prints something (the values, a
// confirmation or an error); nothing means that Wine could not start it under load, and it is started again
// (twice at most).
inline std::string RunReg(const std::string& arguments) {
  std::string output;
  for (int attempt = 0; attempt < 3 && output.empty(); ++attempt) {
    FILE* pipe = _popen(("reg " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) continue;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    _pclose(pipe);
  }
  return output;
}

}  // namespace native_testing
