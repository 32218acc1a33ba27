#include "network/pipe.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "common/utilities.h"
#include "winex/security.h"

namespace Network {

namespace detail {
PipeCalls g_pipe_calls = {&::WriteFile, &::Sleep, &::CreateNamedPipeA, &::ImpersonateAnonymousToken};
}  // namespace detail

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH;
constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint32_t kInvalidValue = 0xFFFFFFFF;
constexpr int kDuplicateTries = 100;
constexpr DWORD kDuplicatePause = 50;
constexpr std::uint32_t kProtocolInfoSize = sizeof(WSAPROTOCOL_INFOA);
// How long a connected client may take to send its greeting before the next client is served.
constexpr DWORD kGreetingTimeoutMs = 3000;
static_assert(kProtocolInfoSize == 372);

Common::Error WindowsError(const Common::ErrorLocation& site, DWORD code) {
  Common::Error error = Common::MakeError(site, kNetworkErrorCode);
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
  return error;
}

void TraceDuplicateFailure(const char* text, DWORD code) {
  char line[160];
  std::snprintf(line, sizeof line, text, static_cast<int>(code));
  Common::TraceMessage(1, 3, 0, line);
}

HANDLE CreateEventOrNull(bool manual_reset) { return ::CreateEventW(nullptr, manual_reset, FALSE, nullptr); }

class PipeImpl : public Pipe {
 public:
  explicit PipeImpl(HANDLE handle)
      : handle_(handle),
        write_event_(CreateEventOrNull(true)),
        read_event_(CreateEventOrNull(true)),
        interrupt_event_(CreateEventOrNull(false)) {}
  ~PipeImpl() override { stopped_ = true; }

  bool SendObject(std::uint32_t type, void* objData, std::uint32_t objSize) override;
  bool Write(const void* buffer, std::uint32_t size) override;
  bool ReceiveObject(std::uint32_t type, void* objData, std::uint32_t objSize) override;
  std::uint32_t Read(void* buffer, std::uint32_t size) override;
  bool Interrupt() override {
    ::SetEvent(interrupt_event_.get());
    return true;
  }
  void Close() override {
    if (!stopped_.exchange(true)) Interrupt();
  }
  void Detach(std::vector<std::uint8_t>& kinds, std::unique_ptr<SocketDescriptor>& descriptor) override {
    kinds.push_back(GetKind());
    descriptor = std::make_unique<PipeSocketDescriptor>(handle_.release());
  }
  std::uint8_t GetKind() const override { return kPipeKind; }

  DWORD GetPeerProcessId() const override {
    ULONG id = 0;
    return ::GetNamedPipeServerProcessId(handle_.get(), &id) ? id : 0;
  }

  // One read that also ends, with nothing, when extra (an event of the caller's) is signalled, or once
  // timeout_ms have passed (timed_out then set).
  std::uint32_t ReadUntil(void* buffer, std::uint32_t size, HANDLE extra, DWORD timeout_ms = INFINITE,
                          bool* timed_out = nullptr);

 protected:
  HANDLE Handle() const { return handle_.get(); }

 private:
  // 0 done (transferred set), 1 failed, 2 failed for lack of system resources.
  int HandleAsyncOperation(OVERLAPPED& overlapped, DWORD& transferred, HANDLE extra, DWORD timeout_ms = INFINITE,
                           bool* timed_out = nullptr);
  bool WriteWhole(const std::uint8_t* buffer, std::uint32_t size);
  bool ReadValue(std::uint32_t& value) { return Read(&value, sizeof value) == sizeof value; }
  bool WriteValue(std::uint32_t value) { return Write(&value, sizeof value); }
  bool ReadExactly(void* buffer, std::uint32_t size);
  bool PeerIs(std::uint32_t process_id) const { return process_id != 0 && process_id == GetPeerProcessId(); }
  bool SendHandle(void* objData);
  bool ReceiveHandle(void* objData);
  bool SendSocket(void* objData);
  bool ReceiveSocket(void* objData);

  std::atomic<bool> stopped_{false};
  Common::KernelHandle handle_;
  Common::KernelHandle write_event_;
  Common::KernelHandle read_event_;
  Common::KernelHandle interrupt_event_;
  OVERLAPPED write_overlapped_{};
  OVERLAPPED read_overlapped_{};
};

class ServerPipeImpl final : public PipeImpl {
 public:
  ServerPipeImpl(HANDLE handle, HANDLE semaphore) : PipeImpl(handle), semaphore_(semaphore) {}
  ~ServerPipeImpl() override { Close(); }
  void Close() override {
    // A detached handle stays connected elsewhere: its slot is not given back.
    if (Handle() == nullptr || Handle() == INVALID_HANDLE_VALUE || !connected_.exchange(false)) return;
    ::FlushFileBuffers(Handle());
    ::DisconnectNamedPipe(Handle());
    if (semaphore_ != nullptr) ::ReleaseSemaphore(semaphore_, 1, nullptr);
  }
  std::uint8_t GetKind() const override { return kServerPipeKind; }
  DWORD GetPeerProcessId() const override {
    ULONG id = 0;
    return ::GetNamedPipeClientProcessId(Handle(), &id) ? id : 0;
  }

 private:
  HANDLE semaphore_;
  std::atomic<bool> connected_{true};
};

int ResultOf(DWORD code) {
  Common::TraceError(1, WindowsError(COMMON_ERROR_SITE, code));
  return code == ERROR_NO_SYSTEM_RESOURCES ? 2 : 1;
}

int PipeImpl::HandleAsyncOperation(OVERLAPPED& overlapped, DWORD& transferred, HANDLE extra, DWORD timeout_ms,
                                   bool* timed_out) {
  const DWORD code = ::GetLastError();
  if (code != ERROR_IO_PENDING) return ResultOf(code);
  HANDLE events[3] = {overlapped.hEvent, interrupt_event_.get(), extra};
  const DWORD count = extra != nullptr ? 3 : 2;
  const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, timeout_ms);
  if (waited == WAIT_TIMEOUT && timed_out != nullptr) *timed_out = true;
  if (waited == WAIT_OBJECT_0) {
    if (::GetOverlappedResult(handle_.get(), &overlapped, &transferred, FALSE)) return 0;
    return ResultOf(::GetLastError());
  }
  if (waited == WAIT_OBJECT_0 + 1 || waited == WAIT_OBJECT_0 + 2 || waited == WAIT_TIMEOUT) {
    ::CancelIoEx(handle_.get(), &overlapped);
    if (::GetOverlappedResult(handle_.get(), &overlapped, &transferred, TRUE)) return 0;
    const DWORD cancelled = ::GetLastError();
    if (cancelled == ERROR_OPERATION_ABORTED) return 0;
    return ResultOf(cancelled);
  }
  return ResultOf(::GetLastError());
}

std::uint32_t PipeImpl::ReadUntil(void* buffer, std::uint32_t size, HANDLE extra, DWORD timeout_ms,
                                  bool* timed_out) {
  if (buffer == nullptr || size == 0) return 0;
  ::ResetEvent(read_event_.get());
  read_overlapped_ = {};
  read_overlapped_.hEvent = read_event_.get();
  DWORD got = 0;
  if (::ReadFile(handle_.get(), buffer, size, &got, &read_overlapped_)) {
    // Completed at once; the overlapped record holds the count on an overlapped handle.
    ::GetOverlappedResult(handle_.get(), &read_overlapped_, &got, FALSE);
    return got;
  }
  got = 0;
  return HandleAsyncOperation(read_overlapped_, got, extra, timeout_ms, timed_out) == 0 ? got : 0;
}

std::uint32_t PipeImpl::Read(void* buffer, std::uint32_t size) { return ReadUntil(buffer, size, nullptr); }

bool PipeImpl::WriteWhole(const std::uint8_t* buffer, std::uint32_t size) {
  ::ResetEvent(write_event_.get());
  write_overlapped_ = {};
  write_overlapped_.hEvent = write_event_.get();
  DWORD put = 0;
  int result = 0;
  if (detail::g_pipe_calls.write_file(handle_.get(), buffer, size, &put, &write_overlapped_)) {
    ::GetOverlappedResult(handle_.get(), &write_overlapped_, &put, FALSE);
  } else {
    result = HandleAsyncOperation(write_overlapped_, put, nullptr);
  }
  if (result == 0) return put == size;
  if (result != 2 || size < kPipeBufferSize) return false;
  // Short of system resources: in halves, each split again by the same rule.
  const std::uint32_t half = size / 2;
  return Write(buffer, half) && Write(buffer + half, size - half);
}

bool PipeImpl::Write(const void* buffer, std::uint32_t size) {
  if (stopped_) return false;
  if (buffer == nullptr || size == 0) return size == 0;
  return WriteWhole(static_cast<const std::uint8_t*>(buffer), size);
}

bool PipeImpl::ReadExactly(void* buffer, std::uint32_t size) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::uint32_t left = size;
  while (left > 0) {
    const std::uint32_t got = Read(at, left);
    if (got == 0) return false;
    at += got;
    left -= got;
  }
  return true;
}

bool CheckObject(std::uint32_t type, void* objData, std::uint32_t objSize) {
  if (objData == nullptr || objSize == 0) {
    Common::AssertionFailed("objData && objSize", __FILE__, __LINE__);
    return false;
  }
  if (type == kObjectSocket) {
    if (objSize != sizeof(SOCKET)) {
      Common::AssertionFailed("objSize == sizeof(SOCKET)", __FILE__, __LINE__);
      return false;
    }
  } else if (objSize != sizeof(HANDLE)) {
    Common::AssertionFailed("objSize == sizeof(HANDLE)", __FILE__, __LINE__);
    return false;
  }
  return true;
}

// Windows older than 5.2 moves a socket as a handle.
bool SocketsMoveAsHandles() {
  const DWORD version = ::GetVersion();
  const DWORD major = LOBYTE(LOWORD(version));
  const DWORD minor = HIBYTE(LOWORD(version));
  return major < 5 || (major == 5 && minor < 2);
}

bool PipeImpl::SendObject(std::uint32_t type, void* objData, std::uint32_t objSize) {
  if (type == kObjectNone) return false;
  if (type != kObjectHandle && type != kObjectSocket) {
    Common::AssertionFailed("!\"Invalid object type.\"", __FILE__, __LINE__);
    return false;
  }
  if (stopped_) return false;
  if (!CheckObject(type, objData, objSize)) return false;
  if (type == kObjectSocket && !SocketsMoveAsHandles()) return SendSocket(objData);
  return SendHandle(objData);
}

bool PipeImpl::ReceiveObject(std::uint32_t type, void* objData, std::uint32_t objSize) {
  if (type == kObjectNone) return false;
  if (type != kObjectHandle && type != kObjectSocket) {
    Common::AssertionFailed("!\"Invalid object type.\"", __FILE__, __LINE__);
    return false;
  }
  if (!CheckObject(type, objData, objSize)) return false;
  if (type == kObjectSocket && !SocketsMoveAsHandles()) return ReceiveSocket(objData);
  return ReceiveHandle(objData);
}

std::uint32_t Low32(HANDLE handle) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}
HANDLE FromLow32(std::uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

// A duplicate made in another process, closed there.
void CloseInProcess(DWORD process_id, HANDLE handle) {
  const Common::KernelHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id));
  if (process == nullptr) return;
  ::DuplicateHandle(process.get(), handle, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
}

bool PipeImpl::SendHandle(void* objData) {
  HANDLE handle = *static_cast<HANDLE*>(objData);
  std::uint32_t receiver = 0;
  if (!ReadValue(receiver) || !PeerIs(receiver)) return false;
  if (!WriteValue(Low32(handle)) || !WriteValue(::GetCurrentProcessId())) return false;
  for (int tries = 0; tries < kDuplicateTries; ++tries) {
    HANDLE duplicate = DuplicateHandleTo(receiver, handle);
    const bool valid = duplicate != INVALID_HANDLE_VALUE;
    if (!WriteValue(valid ? Low32(duplicate) : kInvalidValue)) {
      if (valid) CloseInProcess(receiver, duplicate);
      return false;
    }
    if (valid) return true;
    std::uint32_t answer = 0;
    if (!ReadValue(answer)) return false;
    if (answer != kInvalidValue) return true;
    detail::g_pipe_calls.sleep(kDuplicatePause);
  }
  return false;
}

bool PipeImpl::ReceiveHandle(void* objData) {
  std::uint32_t value = 0;
  std::uint32_t sender = 0;
  if (!WriteValue(::GetCurrentProcessId()) || !ReadValue(value) || !ReadValue(sender) || !PeerIs(sender)) {
    return false;
  }
  for (int tries = 0; tries < kDuplicateTries; ++tries) {
    std::uint32_t result = 0;
    if (!ReadValue(result)) return false;
    if (result != kInvalidValue) {
      *static_cast<std::uint64_t*>(objData) = result;
      return true;
    }
    Common::KernelHandle duplicate(DuplicateHandleFrom(sender, FromLow32(value)));
    const bool valid = duplicate.get() != INVALID_HANDLE_VALUE;
    if (!WriteValue(valid ? Low32(duplicate.get()) : kInvalidValue)) return false;
    if (valid) {
      *static_cast<HANDLE*>(objData) = duplicate.release();  // the caller's
      return true;
    }
    detail::g_pipe_calls.sleep(kDuplicatePause);
  }
  return false;
}

bool StartSockets() {
  WSADATA data{};
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool PipeImpl::SendSocket(void* objData) {
  const SOCKET socket = *static_cast<SOCKET*>(objData);
  std::uint32_t receiver = 0;
  if (!ReadValue(receiver) || !PeerIs(receiver) || !StartSockets()) return false;
  WSAPROTOCOL_INFOA info{};
  if (::WSADuplicateSocketA(socket, receiver, &info) != 0) return false;
  return Write(&info, kProtocolInfoSize);
}

bool PipeImpl::ReceiveSocket(void* objData) {
  WSAPROTOCOL_INFOA info{};
  if (!WriteValue(::GetCurrentProcessId()) || !ReadExactly(&info, kProtocolInfoSize) || !StartSockets()) {
    return false;
  }
  const SOCKET socket = ::WSASocketA(AF_INET, SOCK_STREAM, 0, &info, 0, WSA_FLAG_OVERLAPPED);
  if (socket == INVALID_SOCKET) return false;
  *static_cast<SOCKET*>(objData) = socket;
  return true;
}

// Everyone of the instance: SYSTEM, Administrators and the creating token's user; mode 1 adds Anonymous Logon.
class PipeSecurity {
 public:
  explicit PipeSecurity(int mode) {
    if (mode == 2) return;
    attributes_ = std::make_unique<Windows::SecurityAttributes>(L"S-1-5-18", kReadWrite, 0, L"S-1-5-32-544",
                                                                kReadWrite, 0, L"!CurUser", kReadWrite, 0,
                                                                nullptr);
    status_ = attributes_->status;
    if (status_ == 0 && mode == 1) {
      Windows::SecurityAttributes anonymous(L"S-1-5-7", kReadWrite, 0, nullptr);
      status_ = anonymous.status != 0 ? anonymous.status : attributes_->MergeAcl(anonymous);
    }
  }
  DWORD status() const { return status_; }
  LPSECURITY_ATTRIBUTES get() const { return attributes_ ? &attributes_->head : nullptr; }

 private:
  std::unique_ptr<Windows::SecurityAttributes> attributes_;
  DWORD status_ = 0;
};

}  // namespace

PipeSocketDescriptor::~PipeSocketDescriptor() = default;

std::string GetFullPipeName(const std::string& name) {
  if (name.compare(0, sizeof kPipePrefix - 1, kPipePrefix) == 0) return name;
  return kPipePrefix + name;
}

namespace {

// One duplication between this process and another, in either direction; failures traced by the operation's
// name.
HANDLE DuplicateWith(DWORD process_id, HANDLE handle, bool to_other, const char* operation) {
  char text[96];
  const Common::KernelHandle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id));
  if (process == nullptr) {
    std::snprintf(text, sizeof text, "Pipe::%s: OpenProcess failed (%%d).", operation);
    TraceDuplicateFailure(text, ::GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  HANDLE source = to_other ? ::GetCurrentProcess() : process.get();
  HANDLE target = to_other ? process.get() : ::GetCurrentProcess();
  HANDLE duplicate = nullptr;
  const BOOL made = ::DuplicateHandle(source, handle, target, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
  const DWORD code = ::GetLastError();
  if (!made) {
    std::snprintf(text, sizeof text, "Pipe::%s: DuplicateHandle failed (%%d).", operation);
    TraceDuplicateFailure(text, code);
    return INVALID_HANDLE_VALUE;
  }
  return duplicate;
}

}  // namespace

HANDLE Pipe::DuplicateHandleFrom(DWORD process_id, HANDLE handle) {
  return DuplicateWith(process_id, handle, false, "DuplicateHandleFrom");
}

HANDLE Pipe::DuplicateHandleTo(DWORD process_id, HANDLE handle) {
  return DuplicateWith(process_id, handle, true, "DuplicateHandleTo");
}

HANDLE CreatePipe(const std::string& full_name, bool first_instance, int security_mode) {
  PipeSecurity security(security_mode);
  if (security.status() != 0) throw WindowsError(COMMON_ERROR_SITE, security.status());
  const DWORD open_mode = kOpenMode | (first_instance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  if (security_mode == 1) {
    // Created as the anonymous token; the thread's earlier identity comes back right after, whatever the
    // create call answered.
    Common::ThreadToken saved;
    if (!detail::g_pipe_calls.impersonate_anonymous(::GetCurrentThread())) {
      throw WindowsError(COMMON_ERROR_SITE, ::GetLastError());
    }
    pipe = detail::g_pipe_calls.create_named_pipe(full_name.c_str(), open_mode, kPipeMode,
                                                  PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize,
                                                  0, security.get());
    code = ::GetLastError();
    ::RevertToSelf();
    saved.Impersonate();
  } else {
    pipe = detail::g_pipe_calls.create_named_pipe(full_name.c_str(), open_mode, kPipeMode,
                                                  PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize,
                                                  0, security.get());
    code = ::GetLastError();
  }
  if (pipe == INVALID_HANDLE_VALUE) throw WindowsError(COMMON_ERROR_SITE, code);
  return pipe;
}

namespace {

class PipeListenerImpl final : public PipeListener {
 public:
  PipeListenerImpl(const std::string& full_name, PipeHandler& handler, bool single_connection, int security_mode)
      : name_(full_name), single_connection_(single_connection), handler_(handler), security_mode_(security_mode) {
    instance_.reset(CreatePipe(name_, true, security_mode_));
    if (single_connection_) {
      semaphore_.reset(::CreateSemaphoreW(nullptr, 1, 1, nullptr));
      if (semaphore_ == nullptr) Fail(COMMON_ERROR_SITE);
    }
    stop_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (stop_event_ == nullptr) Fail(COMMON_ERROR_SITE);
    connect_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (connect_event_ == nullptr) Fail(COMMON_ERROR_SITE);
  }
  ~PipeListenerImpl() override {
    if (thread_) Stop();
    Release();
  }

  void Start() override {
    stop_ = false;
    thread_ = std::make_unique<Common::Thread>(&PipeListenerImpl::ThreadMain, this);
  }
  void Stop() override {
    stop_ = true;
    ::SetEvent(stop_event_.get());
    if (thread_) thread_->Wait();
  }

 private:
  [[noreturn]] void Fail(const Common::ErrorLocation& site) {
    const Common::Error error = WindowsError(site, ::GetLastError());
    Release();
    throw error;
  }
  void Release() {
    for (Common::KernelHandle* handle : {&connect_event_, &stop_event_, &semaphore_}) handle->reset();
    instance_.reset();
  }

  static DWORD ThreadMain(void* argument) {
    auto* listener = static_cast<PipeListenerImpl*>(argument);
    if (listener == nullptr) {
      Common::AssertionFailed("listener", __FILE__, __LINE__);
      return 1;
    }
    try {
      listener->ListenLoop();
    } catch (...) {
      // A handler that throws ends the loop; nothing leaves the thread.
      listener->stop_ = true;
    }
    return 0;
  }

  void StopLoop() {
    stop_ = true;
    if (single_connection_) ::ReleaseSemaphore(semaphore_.get(), 1, nullptr);
  }

  // Connects the current instance; false when the loop is to go on (recreated) or stop (flag set).
  bool Connect();
  void Serve(HANDLE connection);
  void ListenLoop();

  Common::KernelHandle instance_;
  Common::KernelHandle semaphore_;
  Common::KernelHandle connect_event_;
  Common::KernelHandle stop_event_;
  std::string name_;
  bool single_connection_;
  PipeHandler& handler_;
  std::unique_ptr<Common::Thread> thread_;
  std::atomic<bool> stop_{false};
  int security_mode_;
};

bool PipeListenerImpl::Connect() {
  OVERLAPPED overlapped{};
  overlapped.hEvent = connect_event_.get();
  if (::ConnectNamedPipe(instance_.get(), &overlapped)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_PIPE_CONNECTED) return true;
  if (code == ERROR_IO_PENDING) {
    HANDLE events[2] = {connect_event_.get(), stop_event_.get()};
    const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    DWORD ignored = 0;
    if (waited == WAIT_OBJECT_0 && ::GetOverlappedResult(instance_.get(), &overlapped, &ignored, FALSE))
      return true;
    if (waited == WAIT_OBJECT_0 + 1) {
      ::CancelIoEx(instance_.get(), &overlapped);
      if (!::GetOverlappedResult(instance_.get(), &overlapped, &ignored, TRUE)) {
        const DWORD cancelled = ::GetLastError();
        if (cancelled != ERROR_OPERATION_ABORTED) {
          const Common::Error error = WindowsError(COMMON_ERROR_SITE, cancelled);
          Common::TraceError(1, error);
          handler_.OnError(error);
        }
      } else {
        // A client came in as the stop arrived: let it go.
        ::DisconnectNamedPipe(instance_.get());
      }
    } else {
      handler_.OnError(WindowsError(COMMON_ERROR_SITE, ::GetLastError()));
    }
    StopLoop();
    return false;
  }
  // The client left before the connect (or another failure): a fresh instance, and listen on.
  Common::TraceError(1, WindowsError(COMMON_ERROR_SITE, code));
  try {
    instance_.reset(CreatePipe(name_, false, security_mode_));
    if (single_connection_) ::ReleaseSemaphore(semaphore_.get(), 1, nullptr);
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    StopLoop();
  }
  return false;
}

void PipeListenerImpl::Serve(HANDLE connection) {
  auto pipe = std::make_unique<ServerPipeImpl>(connection, semaphore_.get());
  std::uint32_t greeting = kGreeting;
  bool timed_out = false;
  const std::uint32_t got =
      pipe->ReadUntil(&greeting, sizeof greeting, stop_event_.get(), kGreetingTimeoutMs, &timed_out);
  // A client that sent nothing and left is served too; a stop never waits for a silent client, but a client
  // whose greeting has come is still served. One that stays silent is let go, so that it holds no instance.
  if (timed_out && got == 0) {
    Common::TraceError(1, WindowsError(COMMON_ERROR_SITE, WAIT_TIMEOUT));
    return;
  }
  if ((got == 0 && stop_) || (got != 0 && got != sizeof greeting) || greeting != kGreeting) return;
  handler_.OnConnection(std::move(pipe));
}

void PipeListenerImpl::ListenLoop() {
  while (!stop_) {
    if (single_connection_) {
      HANDLE events[2] = {semaphore_.get(), stop_event_.get()};
      if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        stop_ = true;
        continue;
      }
    }
    if (!Connect()) continue;
    HANDLE connection = INVALID_HANDLE_VALUE;
    if (single_connection_) {
      if (!::DuplicateHandle(::GetCurrentProcess(), instance_.get(), ::GetCurrentProcess(), &connection, 0,
                             FALSE, DUPLICATE_SAME_ACCESS)) {
        const Common::Error error = WindowsError(COMMON_ERROR_SITE, ::GetLastError());
        Common::TraceError(1, error);
        handler_.OnError(error);
        ::DisconnectNamedPipe(instance_.get());
        StopLoop();
        continue;
      }
    } else {
      connection = instance_.release();
      try {
        instance_.reset(CreatePipe(name_, false, security_mode_));
      } catch (const Common::Error& error) {
        Common::TraceError(1, error);
        stop_ = true;
      }
    }
    Serve(connection);
  }
}

}  // namespace

std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 bool single_connection, int security_mode) {
  return std::make_unique<PipeListenerImpl>(GetFullPipeName(name), handler, single_connection, security_mode);
}

std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler) {
  return CreatePipeListener(name, handler, true, 0);
}

std::unique_ptr<Pipe> ConnectPipe(const std::string& name, DWORD timeout_ms, bool greeting) {
  const std::string full = GetFullPipeName(name);
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (;;) {
    handle = ::CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD code = ::GetLastError();
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline || (code != ERROR_PIPE_BUSY && code != ERROR_FILE_NOT_FOUND)) return nullptr;
    // A busy instance is waited for; a listener not there yet is asked again shortly.
    if (code == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeA(full.c_str(), static_cast<DWORD>(deadline - now));
    } else {
      detail::g_pipe_calls.sleep(10);
    }
  }
  auto pipe = std::make_unique<PipeImpl>(handle);
  if (greeting) {
    const std::uint32_t value = kGreeting;
    if (!pipe->Write(&value, sizeof value)) return nullptr;
  }
  return pipe;
}

}  // namespace Network
