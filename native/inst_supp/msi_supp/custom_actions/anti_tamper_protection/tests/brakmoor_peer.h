// The node peer of the local protection service (tests/npm/brakmoor_peer.mjs) on 127.0.0.1:6109 for one
// scope: it answers the state request as scripted, checks a validated hash with bcryptjs (an independent
// bcrypt) against the scripted password, and records every request. BRAKMOOR_PEER_W: the script's path.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace brakmoor_test {

inline std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

// The node peer, started for one scope.
class Peer {
 public:
  Peer() {
    folder_ = "/tmp/brakmoor_peer_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
    CreateDirectoryA(WinePath(folder_).c_str(), nullptr);
    Script(200, "{}", "x");
    std::wstring command =
        L"Z:\\usr\\bin\\node " BRAKMOOR_PEER_W L" " + std::wstring(folder_.begin(), folder_.end());
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    // Node's start-up on a loaded machine takes seconds: the wait for its file has a generous bound.
    const ULONGLONG until = GetTickCount64() + 60000;
    while (GetFileAttributesA(WinePath(folder_ + "/ready").c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() < until)
      Sleep(20);
    EXPECT_NE(GetFileAttributesA(WinePath(folder_ + "/ready").c_str()), INVALID_FILE_ATTRIBUTES) << "no peer";
  }
  ~Peer() {
    // Waits for the peer to end, so that the port is free for the next test.
    std::ofstream(WinePath(folder_ + "/stop")) << "stop";
    if (process_ != nullptr) {
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
  }
  void Script(int status, const std::string& body, const std::string& password, int validate_status = 200) {
    std::string escaped;
    for (char c : body) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    std::ofstream(WinePath(folder_ + "/script.json"), std::ios::binary | std::ios::trunc)
        << "{\"status\":" << status << ",\"body\":\"" << escaped << "\",\"password\":\"" << password
        << "\",\"salt\":\"Qv7#Lk2pZr9$Wm4x\",\"validateStatus\":" << validate_status << "}";
  }
  std::vector<std::string> Requests() {
    std::ifstream in(WinePath(folder_ + "/requests.log"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string folder_;
  HANDLE process_ = nullptr;
};

}  // namespace brakmoor_test
