// The server side of the named-pipe check: serves one message on \\.\pipe\<name>, answers "echo:<message>"
// and exits with 0x2A000 plus the message's length, a code wider than 8 bits.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  HANDLE pipe =
      CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    return 3;
  }
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    return 4;
  }
  char buffer[4096];
  DWORD got = 0;
  if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
    return 5;
  }
  const std::string reply = "echo:" + std::string(buffer, got);
  DWORD put = 0;
  if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr) ||
      put != reply.size()) {
    return 6;
  }
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  return 0x2A000 + static_cast<int>(got);
}
