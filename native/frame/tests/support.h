// What the frame's tests share: the folder of the running test program (the build puts every program, DLL and
// package there) and child processes with their full 32-bit exit codes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/folders.h"

namespace frame_test {

using native_testing::ProgramFolder;

struct Finished {
  DWORD exit_code = 0;
  std::string output;  // stdout and stderr together
};

// Starts command_line (CreateProcess quoting rules); the caller waits for it and closes the handle.
HANDLE Start(const std::wstring& command_line);

// Waits for the process and returns its exit code; STILL_ACTIVE when timeout_ms ran out.
DWORD Wait(HANDLE process, DWORD timeout_ms);

// Runs command_line to its end and collects its output.
Finished Run(const std::wstring& command_line, DWORD timeout_ms = 120000);

// An installer log as ASCII text: msiexec writes it in UTF-16 or in the ANSI code page; other characters of a
// UTF-16 log become '?'. Empty when the file cannot be read.
std::string ReadInstallerLog(const std::wstring& path);

// The file's bytes, read with read sharing; none when it cannot be opened.
std::optional<std::vector<char>> ReadFileBytes(const std::wstring& path);

}  // namespace frame_test
