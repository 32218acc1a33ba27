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

// Starts command_line (CreateProcess quoting rules); the caller waits for it and closes the handle. Windows
// programs only: Linux ones through native_testing::StartLinux or RunLinux.
HANDLE Start(const std::wstring& command_line);

// Waits for the process and returns its exit code; STILL_ACTIVE when timeout_ms ran out.
DWORD Wait(HANDLE process, DWORD timeout_ms);

// Runs command_line (a Windows program) to its end and collects its output.
Finished Run(const std::wstring& command_line, DWORD timeout_ms = 120000);

// An installer log as ASCII text: msiexec writes it in UTF-16 or in the ANSI code page; other characters of a
// UTF-16 log become '?'. Empty when the file cannot be read.
std::string ReadInstallerLog(const std::wstring& path);

// The file's bytes, read with read sharing; none when it cannot be opened.
std::optional<std::vector<char>> ReadFileBytes(const std::wstring& path);

// The Linux path of a path of the prefix (Wine's wine_get_unix_file_name); empty when there is none.
std::string UnixPath(const std::wstring& path);

// A Linux symbolic link at link to target, made by Linux's ln; Wine shows it as a reparse point. False when a
// path has no Linux form or the link does not show as one.
bool MakeLinuxLink(const std::wstring& target, const std::wstring& link);
// Removes such a link (Linux's rm), leaving its target alone.
void RemoveLinuxLink(const std::wstring& link);

struct AllowedEntry {
  std::string sid;  // its text form
  DWORD mask = 0;
};
// The access-allowed entries of an access list, in order (none for a null list).
std::vector<AllowedEntry> AllowedEntries(PACL acl);

}  // namespace frame_test
