// The control pipe: \\.\pipe\logging-control-<pid>, through which the log console sends channel commands to a
// running process. One thread serves one client after another; each request frame ("Mulvetsg", length, text
// and zero) runs one command and is answered with one reply frame. A connection that starts with "Nop--Nop" is
// a probe and is closed at once; a wrong tag, a length of 0 or over kMaxRequest, or a read that takes longer
// than the frame time-out closes the connection.
//
// Only this machine may connect; the pipe admits SYSTEM, Administrators and, for a process that is not
// elevated, its own user. Without that descriptor there is no pipe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/unique_handle.h"

namespace Logging {

class LoggingManager;

inline constexpr std::uint32_t kMaxRequest = 65536;

std::wstring ControlPipeName(DWORD process_id);

class ControlPipeServer {
 public:
  explicit ControlPipeServer(LoggingManager& manager) : manager_(manager) {}
  ~ControlPipeServer() { Stop(); }
  ControlPipeServer(const ControlPipeServer&) = delete;
  ControlPipeServer& operator=(const ControlPipeServer&) = delete;

  // Creates the pipe and starts serving; false (reported on "panic") when the pipe cannot be made.
  bool Start();
  // Ends the connection being served and the thread.
  void Stop();

 private:
  static DWORD WINAPI Run(void* self);
  void Serve();
  bool ServeRequest(HANDLE event);
  bool ReadAll(void* buffer, DWORD count, HANDLE event);

  LoggingManager& manager_;
  Common::KernelHandle pipe_;
  Common::KernelHandle stop_;
  Common::KernelHandle thread_;
  HMODULE module_ = nullptr;  // the serving thread's reference on the library's module
};

}  // namespace Logging
