// The node peer of the local protection service (tests/npm/brakmoor_peer.mjs) on 127.0.0.1:6109 for one
// scope: it answers the state request as scripted, checks a validated hash with bcryptjs (an independent
// bcrypt) against the scripted password, and records every request. The script is the clone's tests/npm/brakmoor_peer.mjs.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/folders.h"
#include "testing/linux_run.h"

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
        L"Z:\\usr\\bin\\node " + native_testing::CloneLinuxPathW("tests/npm/brakmoor_peer.mjs") + L" " +
        std::wstring(folder_.begin(), folder_.end());
    // node is no Windows image: Wine starts it outside this process tree and hands back no handles of its.
    EXPECT_TRUE(native_testing::StartLinux(command));
    // Node's start-up on a loaded machine takes seconds: the wait for its file has a generous bound.
    const ULONGLONG until = GetTickCount64() + 60000;
    while (GetFileAttributesA(WinePath(folder_ + "/ready").c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() < until)
      Sleep(20);
    EXPECT_NE(GetFileAttributesA(WinePath(folder_ + "/ready").c_str()), INVALID_FILE_ATTRIBUTES) << "no peer";
  }
  ~Peer() {
    // Waits for the peer to let its port go, so that the port is free for the next test.
    std::ofstream(WinePath(folder_ + "/stop")) << "stop";
    for (int i = 0; i < 200 && Listening(); ++i) Sleep(50);
    EXPECT_FALSE(Listening()) << "the peer still holds port 6109";
    for (const char* name : {"ready", "requests.log", "script.json", "stop"})
      DeleteFileA(WinePath(folder_ + "/" + name).c_str());
    RemoveDirectoryA(WinePath(folder_).c_str());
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
  // Whether something accepts connections on 127.0.0.1:6109.
  static bool Listening() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6109);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = probe != INVALID_SOCKET &&
                           connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe != INVALID_SOCKET) closesocket(probe);
    WSACleanup();
    return connected;
  }

  std::string folder_;
};

}  // namespace brakmoor_test
