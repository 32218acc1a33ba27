// Named pipes of the network library: a listener that owns one server instance, accepts clients on a worker
// thread of its own, checks each client's 32-bit greeting (2, or nothing at all) and hands the connection to
// a handler; pipe objects with overlapped reads and writes that another thread can interrupt, and two small
// protocols that move a kernel handle or a socket to the process at the other end.
//
//   class Handler : public Network::PipeHandler { void OnConnection(std::unique_ptr<Network::Pipe>) ...; };
//   Handler handler;
//   std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("helper-1", handler);
//   listener->Start();                                                   // clients: Network::ConnectPipe
//
// Every instance rejects remote clients; security modes 0 and 1 grant SYSTEM, Administrators and the creating
// token's user read and write (mode 1 also Anonymous Logon, the instance created as the anonymous token), mode
// 2 leaves the process's default security. Failures that the library turns into errors carry 0x30002 with the
// Windows error attached; the listen loop, reads, writes and transfers never throw.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "network/detail/logon_type_name.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/unique_handle.h"

namespace Network {

inline constexpr std::uint32_t kNetworkErrorCode = 0x30002;
inline constexpr std::uint32_t kGreeting = 2;  // the 32-bit value a client writes first
inline constexpr DWORD kPipeBufferSize = 1024;

// Object types of SendObject and ReceiveObject.
inline constexpr std::uint32_t kObjectNone = 0;
inline constexpr std::uint32_t kObjectHandle = 1;
inline constexpr std::uint32_t kObjectSocket = 3;

// Kinds of GetKind.
inline constexpr std::uint8_t kServerPipeKind = 1;
inline constexpr std::uint8_t kPipeKind = 2;

// The name itself when it starts with exactly "\\.\pipe\" (case matters), else that prefix and the name.
std::string GetFullPipeName(const std::string& name);

class SocketDescriptor : Common::NonCopyable {
 public:
  virtual ~SocketDescriptor() = default;
  virtual bool IsValid() const = 0;
  virtual SOCKET GetSocket() const = 0;
  virtual SOCKET ReleaseSocket() = 0;
  virtual HANDLE GetHandle() const = 0;
};

// One pipe handle, closed by the destructor; both socket operations answer INVALID_SOCKET.
class PipeSocketDescriptor final : public SocketDescriptor {
 public:
  explicit PipeSocketDescriptor(HANDLE handle) : handle_(handle) {}
  ~PipeSocketDescriptor() override;
  bool IsValid() const override { return static_cast<bool>(handle_); }
  SOCKET GetSocket() const override { return INVALID_SOCKET; }
  SOCKET ReleaseSocket() override { return INVALID_SOCKET; }
  HANDLE GetHandle() const override { return handle_.get(); }

 private:
  Common::KernelHandle handle_;
};

class Pipe {
 public:
  virtual ~Pipe() = default;
  // Moves the object in the 64-bit slot objData to the peer process: kObjectHandle or kObjectSocket.
  virtual bool SendObject(std::uint32_t type, void* objData, std::uint32_t objSize) = 0;
  // True when every byte was written; false at once on a stopped pipe.
  virtual bool Write(const void* buffer, std::uint32_t size) = 0;
  virtual bool ReceiveObject(std::uint32_t type, void* objData, std::uint32_t objSize) = 0;
  // One read: what has arrived, at most size bytes; 0 on failure, end or interruption.
  virtual std::uint32_t Read(void* buffer, std::uint32_t size) = 0;
  // Cancels the one pending or next read, write or transfer wait.
  virtual bool Interrupt() = 0;
  // A client end stops (no more writes) and interrupts; a server end disconnects its client once and gives the
  // listener's connection slot back.
  virtual void Close() = 0;
  // Appends GetKind to kinds and hands the handle to a new PipeSocketDescriptor in descriptor.
  virtual void Detach(std::vector<std::uint8_t>& kinds, std::unique_ptr<SocketDescriptor>& descriptor) = 0;
  virtual std::uint8_t GetKind() const = 0;
  // The process at the other end (the client of a server end, the server of a client end); 0 when unknown.
  virtual DWORD GetPeerProcessId() const = 0;

  // A handle value of another process made valid here (same access, not inheritable), or
  // INVALID_HANDLE_VALUE; failures go to the trace hook.
  static HANDLE DuplicateHandleFrom(DWORD process_id, HANDLE handle);
  // A handle of this process made valid in the other one: the value there, or INVALID_HANDLE_VALUE.
  static HANDLE DuplicateHandleTo(DWORD process_id, HANDLE handle);
};

class PipeHandler {
 public:
  virtual ~PipeHandler() = default;
  // An accepted connection, on the listener's thread; destroying it disconnects the client.
  virtual void OnConnection(std::unique_ptr<Pipe> pipe) = 0;
  // The listener cannot go on; on its thread.
  virtual void OnError(const Common::Error& error) = 0;
  // Never called by the listener.
  virtual void OnIdle() {}
};

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// A single-connection listener of security mode 0 on the full name; the first instance is created here, so
// a name in use throws 0x30002.
std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler);
// The same with the connection mode and security mode given.
std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 bool single_connection, int security_mode);

// One server instance (what the listener creates): throws 0x30002.
HANDLE CreatePipe(const std::string& full_name, bool first_instance, int security_mode);

// The client end: connects to the full name within timeout_ms (ERROR_PIPE_BUSY waited out) and writes the
// greeting unless greeting is false. Null with the last error set when it cannot connect.
std::unique_ptr<Pipe> ConnectPipe(const std::string& name, DWORD timeout_ms, bool greeting = true);

namespace detail {
// The calls the tests replace: the pipe write (to make it fail for lack of resources), the pause between
// handle-duplication tries, the instance creation (Wine ignores the first-instance flag) and the anonymous
// impersonation of mode 1 (a stub under Wine).
struct PipeCalls {
  BOOL(WINAPI* write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  void(WINAPI* sleep)(DWORD);
  HANDLE(WINAPI* create_named_pipe)(LPCSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES);
  BOOL(WINAPI* impersonate_anonymous)(HANDLE thread);
};
extern PipeCalls g_pipe_calls;
}  // namespace detail

}  // namespace Network
