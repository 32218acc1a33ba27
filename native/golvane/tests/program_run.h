// golvane.exe beside the test program as a child: its whole exit code and its two streams apart, CR LF line
// ends turned into LF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct ProgramRun {
  std::uint32_t code = 0;
  std::string out;
  std::string err;
};

// The test program's folder.
std::filesystem::path TestFolder();
ProgramRun RunProgram(const std::filesystem::path& program, const std::wstring& arguments);
// golvane.exe of the test program's folder.
ProgramRun Golvane(const std::wstring& arguments);
