#include "peer_process.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "testing/folders.h"

namespace schedule_testing {

std::wstring TemporaryFolder(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  const std::wstring folder = std::wstring(base) + name + L"_" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return folder;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text.empty() ? "-" : text;
}

std::uint32_t WordAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

PeerProcess::PeerProcess(const std::wstring& journal) : journal_(journal) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\schedule_peer_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                 std::to_wstring(GetTickCount());
  std::wstring command = L"\"" + native_testing::ProgramFolder() + L"\\schedule_peer.exe\" \"" + pipe_name +
                         L"\" \"" + journal + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
    return;
  }
  // Until the peer opens its control pipe or ends; the limit is far beyond a start on a loaded machine.
  const ULONGLONG deadline = GetTickCount64() + 120000;
  while (GetTickCount64() < deadline) {
    pipe_ = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) return;
    if (WaitForSingleObject(process_.hProcess, 50) == WAIT_OBJECT_0) return;
  }
}

PeerProcess::~PeerProcess() {
  if (pipe_ != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(pipe_, "quit\n", 5, &written, nullptr);
    CloseHandle(pipe_);
  }
  if (process_.hProcess != nullptr) {
    if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
}

std::string PeerProcess::Control(const std::string& line) {
  if (pipe_ == INVALID_HANDLE_VALUE) throw std::runtime_error("no peer");
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(pipe_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  std::string answer;
  char c;
  DWORD read = 0;
  while (ReadFile(pipe_, &c, 1, &read, nullptr) && read == 1 && c != '\n') answer.push_back(c);
  return answer;
}

std::vector<unsigned char> PeerProcess::Message(std::uint32_t n) const {
  wchar_t name[32];
  std::swprintf(name, 32, L"\\%06u.msg", n);
  HANDLE file = CreateFileW((journal_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<unsigned char> bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

}  // namespace schedule_testing
