#include "frame/tests/support.h"

#include <sddl.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "testing/linux_run.h"

namespace frame_test {

namespace {

HANDLE Create(const std::wstring& command_line, HANDLE output) {
  std::wstring line = command_line;  // CreateProcessW may write into its command line
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                      &startup, &info)) {
    throw std::runtime_error("CreateProcess failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

}  // namespace

HANDLE Start(const std::wstring& command_line) {
  return Create(command_line, nullptr);
}

DWORD Wait(HANDLE process, DWORD timeout_ms) {
  if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) {
    return STILL_ACTIVE;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

Finished Run(const std::wstring& command_line, DWORD timeout_ms) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = nullptr;
  try {
    process = Create(command_line, write_end);
  } catch (...) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    throw;
  }
  CloseHandle(write_end);
  Finished finished;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    finished.output.append(buffer, got);
  }
  CloseHandle(read_end);
  finished.exit_code = Wait(process, timeout_ms);
  CloseHandle(process);
  return finished;
}

std::string ReadInstallerLog(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    }
    return text;
  }
  return bytes;
}

std::optional<std::vector<char>> ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<char> bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

std::string UnixPath(const std::wstring& path) {
  return native_testing::UnixPath(path);
}

bool MakeLinuxLink(const std::wstring& target, const std::wstring& link) {
  return native_testing::MakeLinuxLink(target, link);
}

void RemoveLinuxLink(const std::wstring& link) {
  native_testing::RemoveLinuxLink(link);
}

std::vector<AllowedEntry> AllowedEntries(PACL acl) {
  std::vector<AllowedEntry> entries;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(&allowed->SidStart, &sid)) continue;
    const std::wstring text(sid);
    LocalFree(sid);
    entries.push_back({std::string(text.begin(), text.end()), allowed->Mask});
  }
  return entries;
}

}  // namespace frame_test
