// The console's side of a process's logging control pipe: the pipe object with time-limited overlapped reads
// and writes, opening the client end, the connection probe and one command exchange per connection.
//
//   if (Mulvet::CheckConnection(0, &error)) Mulvet::SendCommand("list");  // reply text in Mulvet::Response
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Logging {

class WaitableObject {
 public:
  virtual HANDLE GetWaitHandle() = 0;
};

class Pipe : public WaitableObject {
 public:
  virtual ~Pipe() = default;
  virtual bool Connect() = 0;
  virtual BOOL Disconnect() = 0;
  // n when exactly n bytes moved within the time, else 0.
  virtual DWORD Read(void* buffer, DWORD n, DWORD time_ms) = 0;
  virtual DWORD Write(const void* bytes, DWORD n, DWORD time_ms) = 0;
};

// A named pipe over one owned handle; one overlapped record (and its event) serves every operation.
class WinPipe : public Pipe {
 public:
  explicit WinPipe(HANDLE handle);
  ~WinPipe() override;
  WinPipe(const WinPipe&) = delete;
  WinPipe& operator=(const WinPipe&) = delete;

  HANDLE GetWaitHandle() override { return overlapped_.hEvent; }
  bool Connect() override;  // server side
  BOOL Disconnect() override;
  DWORD Read(void* buffer, DWORD n, DWORD time_ms) override;
  DWORD Write(const void* bytes, DWORD n, DWORD time_ms) override;

 private:
  DWORD Transfer(bool write, void* buffer, DWORD n, DWORD time_ms);

  HANDLE handle_;
  OVERLAPPED overlapped_{};
  bool connected_ = false;
};

}  // namespace Logging

namespace Mulvet {

inline constexpr std::size_t kResponseSize = 4096;
inline constexpr char kFrameTag[] = "Mulvetsg";
inline constexpr DWORD kFrameTime = 3000;

// The last reply's text; the byte after the 4096 is always zero, so a full reply without its own zero still
// reads as a text that ends inside the buffer.
extern char Response[kResponseSize + 1];

// The pipe name every connection opens ("logging-control-<pid>").
void SetPipeName(const std::string& name);
const std::string& PipeName();

// Opens \\.\pipe\<name>, waiting up to wait_ms for a busy pipe (0: the server's default); on failure the
// system error (258 for a busy pipe that stayed busy) goes to *error when given.
std::unique_ptr<Logging::WinPipe> OpenClientPipe(const std::string& name, DWORD wait_ms, DWORD* error);
// The current pipe could be opened; sends the probe "Nop--Nop" alone.
bool CheckConnection(DWORD wait_ms, DWORD* error);
// One exchange; prints an "ok" reply (yellow) and an error reply (red) itself. False on no connection, no
// reply or an error reply.
bool SendCommand(const std::string& text);
// One complete reply frame into Response.
bool ReadResponse(Logging::Pipe& pipe);

}  // namespace Mulvet
