#include "mulvet/include/mulvet/pipe_client.h"

#include <cstdint>
#include <cstring>

#include "common/assert.h"
#include "mulvet/include/mulvet/console.h"

namespace Logging {

WinPipe::WinPipe(HANDLE handle) : handle_(handle) {
  overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped_.hEvent == nullptr) Common::AssertionFailed("Overlapped.hEvent", __FILE__, __LINE__);
}

WinPipe::~WinPipe() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(handle_);
    DisconnectNamedPipe(handle_);
    CloseHandle(handle_);
  }
  if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
}

bool WinPipe::Connect() {
  if (!connected_) {
    if (!ConnectNamedPipe(handle_, &overlapped_) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_PIPE_CONNECTED)
      return false;
    connected_ = true;
  }
  return overlapped_.Internal != STATUS_PENDING;
}

BOOL WinPipe::Disconnect() {
  FlushFileBuffers(handle_);
  const BOOL result = DisconnectNamedPipe(handle_);
  connected_ = false;
  return result;
}

DWORD WinPipe::Read(void* buffer, DWORD n, DWORD time_ms) {
  return Transfer(false, buffer, n, time_ms);
}

DWORD WinPipe::Write(const void* bytes, DWORD n, DWORD time_ms) {
  return Transfer(true, const_cast<void*>(bytes), n, time_ms);
}

DWORD WinPipe::Transfer(bool write, void* buffer, DWORD n, DWORD time_ms) {
  DWORD done = 0;
  ResetEvent(overlapped_.hEvent);
  const BOOL started = write ? WriteFile(handle_, buffer, n, &done, &overlapped_)
                             : ReadFile(handle_, buffer, n, &done, &overlapped_);
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    if (WaitForSingleObject(overlapped_.hEvent, time_ms) != WAIT_OBJECT_0) {
      CancelIo(handle_);
      // The cancelled operation still owns the record and the buffer until it has ended.
      GetOverlappedResult(handle_, &overlapped_, &done, TRUE);
      return 0;
    }
    if (!GetOverlappedResult(handle_, &overlapped_, &done, FALSE)) {
      if (!write) return 0;
      Common::AssertionFailed("f", __FILE__, __LINE__);
    }
  }
  return done == n ? n : 0;
}

}  // namespace Logging

namespace Mulvet {

char Response[kResponseSize + 1];

namespace {
std::string g_pipe_name;
}  // namespace

void SetPipeName(const std::string& name) {
  g_pipe_name = name;
}
const std::string& PipeName() {
  return g_pipe_name;
}

std::unique_ptr<Logging::WinPipe> OpenClientPipe(const std::string& name, DWORD wait_ms, DWORD* error) {
  const std::string path = "\\\\.\\pipe\\" + name;
  auto open = [&path] {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  };
  HANDLE handle = open();
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
    if (!WaitNamedPipeA(path.c_str(), wait_ms)) {
      if (error != nullptr) *error = WAIT_TIMEOUT;
      return nullptr;
    }
    handle = open();
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<Logging::WinPipe>(handle);
}

bool CheckConnection(DWORD wait_ms, DWORD* error) {
  auto pipe = OpenClientPipe(g_pipe_name, wait_ms, error);
  if (!pipe) return false;
  pipe->Write("Nop--Nop", 8, kFrameTime);
  return true;
}

bool ReadResponse(Logging::Pipe& pipe) {
  Response[0] = 0;
  char tag[8];
  if (pipe.Read(tag, 8, kFrameTime) != 8 || std::memcmp(tag, kFrameTag, 8) != 0) return false;
  std::uint32_t nb = 0;
  if (pipe.Read(&nb, 4, kFrameTime) != 4) return false;
  if (nb > kResponseSize) {
    Common::AssertionFailed("nb <= sizeof(Response)", __FILE__, __LINE__);
    return false;
  }
  if (nb == 0) return true;
  return pipe.Read(Response, nb, kFrameTime) == nb;
}

bool SendCommand(const std::string& text) {
  auto pipe = OpenClientPipe(g_pipe_name, kFrameTime, nullptr);
  if (!pipe) return false;
  const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 1);
  pipe->Write(kFrameTag, 8, kFrameTime);
  pipe->Write(&length, 4, kFrameTime);
  pipe->Write(text.c_str(), length, kFrameTime);
  if (!ReadResponse(*pipe)) return false;
  if (std::strstr(Response, "Error:") != nullptr) {
    Print("\33[1;31m%s\n", Response);
    return false;
  }
  if (std::strcmp(Response, "ok") == 0) Print("\33[1;33m%s\n", Response);
  return true;
}

}  // namespace Mulvet
