// The control-pipe server.
#include "logging/control_pipe.h"

#include <sddl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/unique_handle.h"
#include "logging/commands.h"
#include "logging/manager.h"

namespace Logging {
namespace {

// The pipe's DACL: SYSTEM and Administrators, and the process's own user unless its token is elevated.
std::wstring PipeSddl() {
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  Common::KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::wstring();
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated;
  bool ok = true;
  if (!elevated) {
    ok = false;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    Common::LocalMemory sid;
    if (size != 0 && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                               reinterpret_cast<wchar_t**>(sid.put()))) {
      sddl += L"(A;;GA;;;" + std::wstring(static_cast<const wchar_t*>(sid.get())) + L")";
      ok = true;
    }
  }
  return ok ? sddl : std::wstring();
}

// Waits for one overlapped operation of the pipe: true when it completed within the time-out and before the
// stop event, with the bytes it moved in done. An operation that ran out of time is cancelled.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD timeout, HANDLE stop, DWORD& done) {
  done = 0;
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, waits, FALSE, timeout) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &done, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &done, FALSE) != FALSE;
}

class Connection final : public PipeConnection {
 public:
  Connection(HANDLE pipe, HANDLE event, HANDLE stop) : pipe_(pipe), event_(event), stop_(stop) {}
  bool Write(const void* data, std::uint32_t count, std::uint32_t timeout) override {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    const BOOL started = WriteFile(pipe_, data, count, nullptr, &overlapped);
    DWORD done = 0;
    return Finish(pipe_, overlapped, started, timeout, stop_, done) && done == count;
  }

 private:
  HANDLE pipe_;
  HANDLE event_;
  HANDLE stop_;
};

}  // namespace

std::wstring ControlPipeName(DWORD process_id) {
  return L"\\\\.\\pipe\\logging-control-" + std::to_wstring(process_id);
}

bool ControlPipeServer::Start() {
  if (thread_ != nullptr) return true;
  const std::wstring sddl = PipeSddl();
  Common::LocalMemory descriptor;
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                            descriptor.put(), nullptr)) {
    ReportPanic("Control pipe: cannot build the pipe's security descriptor (%lu)", GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
  pipe_.reset(CreateNamedPipeW(ControlPipeName(GetCurrentProcessId()).c_str(),
                               PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               1, 4096, 4096, 0, &security));
  const DWORD error = GetLastError();
  descriptor.reset();
  if (!pipe_) {
    ReportPanic("Control pipe: cannot create the pipe (%lu)", error);
    return false;
  }
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (stop_ != nullptr) module_ = ReferenceOwnModule();
  if (module_ != nullptr) {
    thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    if (thread_ == nullptr) FreeLibrary(std::exchange(module_, nullptr));
  }
  if (thread_ == nullptr) {
    ReportPanic("Control pipe: cannot start the server (%lu)", GetLastError());
    Stop();
    return false;
  }
  return true;
}

void ControlPipeServer::Stop() {
  if (thread_ != nullptr) {
    SetEvent(stop_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    module_ = nullptr;  // the thread gave its reference back as it ended
  }
  stop_.reset();
  pipe_.reset();
}

// As the library's worker threads: the thread holds the module until its very end.
DWORD WINAPI ControlPipeServer::Run(void* self) {
  auto* server = static_cast<ControlPipeServer*>(self);
  const HMODULE module = server->module_;
  CallGuarded("Control pipe", [server] { server->Serve(); });
  FreeLibraryAndExitThread(module, 0);
}

void ControlPipeServer::Serve() {
  const Common::KernelHandle owned_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (owned_event == nullptr) return;
  const HANDLE event = owned_event.get();
  while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    bool connected =
        ConnectNamedPipe(pipe_.get(), &overlapped) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    DWORD done = 0;
    if (!connected) connected = Finish(pipe_.get(), overlapped, FALSE, INFINITE, stop_.get(), done);
    if (connected) {
      // A request that throws (no memory for its text or its reply) ends its connection only.
      while (CallGuarded("Control pipe: request", false, [&] { return ServeRequest(event); })) {
      }
    } else if (WaitForSingleObject(stop_.get(), 100) == WAIT_OBJECT_0) {
      break;  // a failing pipe is retried at a calm pace
    }
    DisconnectNamedPipe(pipe_.get());
  }
}

bool ControlPipeServer::ReadAll(void* buffer, DWORD count, HANDLE event) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const BOOL started = ReadFile(pipe_.get(), bytes, count, nullptr, &overlapped);
    DWORD done = 0;
    if (!Finish(pipe_.get(), overlapped, started, kFrameTimeout, stop_.get(), done)) return false;
    if (done == 0) return false;
    bytes += done;
    count -= done;
  }
  return true;
}

bool ControlPipeServer::ServeRequest(HANDLE event) {
  char tag[8];
  if (!ReadAll(tag, sizeof tag, event)) return false;
  if (std::memcmp(tag, kFrameTag, 8) != 0) return false;  // the probe too: it carries nothing further
  std::uint8_t length_bytes[4];
  if (!ReadAll(length_bytes, sizeof length_bytes, event)) return false;
  const std::uint32_t length = length_bytes[0] | length_bytes[1] << 8 | length_bytes[2] << 16 |
                               static_cast<std::uint32_t>(length_bytes[3]) << 24;
  if (length == 0 || length > kMaxRequest) return false;
  std::vector<char> text(length);
  if (!ReadAll(text.data(), length, event)) return false;
  const std::string command(text.data(), strnlen(text.data(), length));
  Connection connection(pipe_.get(), event, stop_.get());
  std::string reply;
  ExecuteCommand(manager_, &connection, reply, command);
  return true;
}

}  // namespace Logging
