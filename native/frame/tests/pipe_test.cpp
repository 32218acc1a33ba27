/*
 * Starts the pipe server as a separate process, sends it one message as a client and checks both
 * the echoed reply and the exit code, which carries the message length. A second test opens a name
 * nobody serves.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

TEST(NamedPipe, MessageCrossesToAServerInAnotherProcess) {
  // The process id keeps test processes running at the same time on different pipes.
  const std::wstring name = L"dirlink-frame-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\frame_pipe_peer.exe\" " + name);
  const std::wstring path = L"\\\\.\\pipe\\" + name;

  HANDLE pipe = INVALID_HANDLE_VALUE;
  // WaitNamedPipeW fails at once while the pipe does not exist yet, so the Sleep sets the pace:
  // 200 tries give the server about ten seconds to start.
  for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    if (WaitNamedPipeW(path.c_str(), 100)) {
      pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
      Sleep(50);
    }
  }
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << "no server on " << std::string(path.begin(), path.end());
  // A client handle starts in byte mode, even on a message pipe.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr));

  // These 19 bytes make the expected exit code 0x2A000 + 19 = 0x2A013.
  const std::string message = "hello over the pipe";
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &put, nullptr));
  char buffer[256];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(buffer, got), "echo:" + message);
  CloseHandle(pipe);

  // The peer's exit code is wider than 8 bits and arrives whole.
  EXPECT_EQ(frame_test::Wait(server, 30000), 0x2A000u + message.size());
  CloseHandle(server);
}

TEST(NamedPipe, OpeningAPipeWithoutServerFails) {
  const std::wstring path = L"\\\\.\\pipe\\dirlink-frame-absent-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
