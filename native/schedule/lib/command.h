// The command message that every export exchanges with the scheduler service, the session that owns one such
// message and its mutex, the argument check that opens every export and send_command, which enables the
// command privileges on the caller's token for the exchange.
//
// A message is a 16-byte header (version 4, command code / result code, aux, a per-command word) and a
// 3,372-byte command area, all numbers little-endian. The reply overwrites the bytes sent.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "schedule/schedule_api.h"

namespace SchedulerVer3 {

inline constexpr std::uint32_t kMessageVersion = 4;
inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::uint32_t kCommandAreaSize = 3372;
inline constexpr std::uint32_t kMessageSize = kHeaderSize + kCommandAreaSize;  // 3,388
// Header words.
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kCodeOffset = 4;  // command code; in the reply the result code
inline constexpr std::size_t kAuxOffset = 8;
inline constexpr std::size_t kWordOffset = 12;  // task id low word or a per-command value
inline constexpr std::size_t kUserIndexOffset = 3312;  // task id high word in full messages
inline constexpr std::uint32_t kShortFormSize = 20;      // header and the task id high word at 16
// The record's account name and password (256 UTF-16 units each), by message offset.
inline constexpr std::size_t kAccountOffset = 1240;
inline constexpr std::size_t kPasswordOffset = 1752;
inline constexpr std::size_t kCredentialTextBytes = 512;

inline constexpr std::uint32_t kBadArgumentsErrorCode = 0x901F6;
inline constexpr std::uint32_t kNotConnectedErrorCode = 0x901F7;

// Command and reply codes the library names.
enum Command : std::uint32_t {
  kCommandCreateTask = 0,
  kCommandRunTask = 4,
  kCommandCheckAccountByCredentials = 11,
  kCommandPrivileges = 17,
  kCommandConnect = 70,
  kCommandLogon = 79,
};
enum Reply : std::uint32_t {
  kReplySuccess = 0,
  kReplyLosses = 24,     // a record delivered with losses; in the size protocol: the payload did not fit
  kReplyUnknown = 50,    // the service does not know the command
  kReplyTimedOut = 1053,
  kReplyNoMoreItems = 15000,
  kReplyTaskRunning = 15001,
};

inline std::uint32_t ReadWord(const unsigned char* message, std::size_t offset) noexcept {
  std::uint32_t value;
  std::memcpy(&value, message + offset, sizeof value);
  return value;
}
inline void WriteWord(unsigned char* message, std::size_t offset, std::uint32_t value) noexcept {
  std::memcpy(message + offset, &value, sizeof value);
}

}  // namespace SchedulerVer3

// One connected session: its command message and the mutex held from the first write into it to the last read
// of the reply. holders counts the slot and each command in flight (under the transport lock): the session, and
// the binding with the last one, go when the count drops to zero, so a disconnect from another thread never
// frees what a running command uses.
struct ScheduleSession {
  unsigned char message[SchedulerVer3::kMessageSize] = {};
  std::mutex lock;
  std::uint32_t holders = 1;
};

namespace SchedulerVer3 {

// The token calls of send_command, replaceable by tests (Wine keeps no privileges on its tokens).
struct TokenApi {
  BOOL(WINAPI* OpenThreadToken)(HANDLE thread, DWORD access, BOOL open_as_self, HANDLE* token);
  BOOL(WINAPI* OpenProcessToken)(HANDLE process, DWORD access, HANDLE* token);
  BOOL(WINAPI* AdjustTokenPrivileges)(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* state, DWORD length,
                                      TOKEN_PRIVILEGES* previous, DWORD* returned);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
};
// The system's calls; SetTokenApi(nullptr) goes back to them. Returns the previous table.
const TokenApi* SetTokenApi(const TokenApi* api) noexcept;

// The calling thread's token, else (no token of its own) the process token; INVALID_HANDLE_VALUE on failure.
HANDLE OpenCallerToken(DWORD access, bool open_as_self) noexcept;

// The privilege list of a command: five entries (take-ownership, backup, restore, shutdown, remote shutdown)
// for commands 4, 17 and 70, the first three for every other one, each enabled; a name the system does not know
// keeps a zero identifier.
const TOKEN_PRIVILEGES& CommandPrivilegeSet(std::uint32_t command) noexcept;
// Looks the identifiers up; run once at load, before any export.
void InitCommandPrivileges() noexcept;

// Sends one command: version 4 and the code into the message (null: the session's; length 0: 3,388), the
// command's privileges enabled on the caller's token for the exchange and restored after it, then Transport.
// True when the exchange went through and the reply's result code is 0.
bool send_command(ScheduleSession* session, std::uint32_t command, ScheduleErrorInfo* error,
                  unsigned char* message, std::uint32_t length) noexcept;

// The slot's session held for one command: taken under the transport lock, given back when it goes out of scope.
// Empty when the slot held no session.
class SessionHold {
 public:
  SessionHold() noexcept = default;
  explicit SessionHold(ScheduleSession** slot) noexcept;
  // Takes over a holder counted already (a new session's, for its handshake).
  static SessionHold Adopt(ScheduleSession* session) noexcept;
  SessionHold(SessionHold&& other) noexcept;
  SessionHold& operator=(SessionHold&& other) noexcept;
  ~SessionHold();

  ScheduleSession* get() const noexcept { return session_; }
  explicit operator bool() const noexcept { return session_ != nullptr; }

 private:
  ScheduleSession* session_ = nullptr;
};

// The check that opens every export: 0x901F6 for a null slot or bad arguments, 0x901F7 for a slot without a
// session; on success the caller's old error block is freed.
bool ScheduleCheckParams(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad_arguments) noexcept;
// The same check for an export that sends: on success held keeps the slot's session for the command.
bool ScheduleCheckParams(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad_arguments,
                         SessionHold& held) noexcept;

// Clears everything after the version and code words of the session's message, so that a command sends
// only the fields it writes.
void ClearCommandArea(ScheduleSession* session) noexcept;
// Overwrites bytes that carried credentials once the exchange is over.
void WipeBytes(void* bytes, std::size_t count) noexcept;
// Wipes the account and password areas of the session's message after the commands that carry them (0, 11).
void WipeCredentials(ScheduleSession* session, std::uint32_t command) noexcept;

// The frame of an export that sends from the session's message: the argument check, then under the session's
// mutex a cleared message, write(message), send_command, read(message, succeeded) whatever the result, and
// the credentials wiped. The export's result: 1 when the command succeeded.
template <typename Write, typename Read>
int RunSessionCommand(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad_arguments, std::uint32_t command,
                      std::uint32_t length, Write&& write, Read&& read) {
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, bad_arguments, held)) return 0;
  ScheduleSession* session = held.get();
  std::lock_guard<std::mutex> hold(session->lock);
  ClearCommandArea(session);
  write(session->message);
  const bool succeeded = send_command(session, command, error, nullptr, length);
  read(static_cast<const unsigned char*>(session->message), succeeded);
  WipeCredentials(session, command);
  return succeeded ? 1 : 0;
}

// The size protocol of older services for a task's text or blob: the short-20 form of the older command
// (task id low at 12, high at 16, aux), and when the answer is 24 with the size in aux, a message of that many
// payload bytes (one more for a text's zero) sent whole. payload gets the bytes (a text cut to the announced
// size); end is set when the first answer is 15000; second_aux, when given, gets the aux of the second answer.
// True when the payload came.
bool RunSizeProtocol(ScheduleSession* session, std::uint32_t command, std::uint64_t task_id, std::uint32_t aux,
                     bool text, std::vector<unsigned char>& payload, bool& end, ScheduleErrorInfo* error,
                     std::uint32_t* second_aux = nullptr);

}  // namespace SchedulerVer3
