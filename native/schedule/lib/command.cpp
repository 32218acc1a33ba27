#include "schedule/lib/command.h"

#include <algorithm>
#include <iterator>

#include "schedule/lib/error_info.h"
#include "schedule/lib/transport.h"

namespace SchedulerVer3 {
namespace {

constexpr const wchar_t* kPrivilegeNames[] = {L"SeTakeOwnershipPrivilege", L"SeBackupPrivilege",
                                              L"SeRestorePrivilege", L"SeShutdownPrivilege",
                                              L"SeRemoteShutdownPrivilege"};
constexpr DWORD kBasePrivileges = 3;
constexpr DWORD kAllPrivileges = std::size(kPrivilegeNames);

// TOKEN_PRIVILEGES with room for all five entries.
struct PrivilegeList {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[kAllPrivileges];
};
PrivilegeList g_command_privileges{};
PrivilegeList g_command_privileges_with_shutdown{};

const TokenApi kSystemTokenApi = {::OpenThreadToken, ::OpenProcessToken, ::AdjustTokenPrivileges, ::CloseHandle};
const TokenApi* g_token_calls = &kSystemTokenApi;

}  // namespace

const TokenApi* SetTokenApi(const TokenApi* api) noexcept {
  const TokenApi* previous = g_token_calls;
  g_token_calls = api != nullptr ? api : &kSystemTokenApi;
  return previous;
}

void InitCommandPrivileges() noexcept {
  g_command_privileges.PrivilegeCount = kBasePrivileges;
  g_command_privileges_with_shutdown.PrivilegeCount = kAllPrivileges;
  for (DWORD i = 0; i < kAllPrivileges; ++i) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, kPrivilegeNames[i], &luid)) luid = LUID{};
    g_command_privileges_with_shutdown.Privileges[i] = {luid, SE_PRIVILEGE_ENABLED};
    if (i < kBasePrivileges) g_command_privileges.Privileges[i] = {luid, SE_PRIVILEGE_ENABLED};
  }
}

const TOKEN_PRIVILEGES& CommandPrivilegeSet(std::uint32_t command) noexcept {
  const bool with_shutdown = command == kCommandRunTask || command == kCommandPrivileges || command == kCommandConnect;
  return *reinterpret_cast<const TOKEN_PRIVILEGES*>(with_shutdown ? &g_command_privileges_with_shutdown
                                                                  : &g_command_privileges);
}

HANDLE OpenCallerToken(DWORD access, bool open_as_self) noexcept {
  HANDLE token = nullptr;
  if (g_token_calls->OpenThreadToken(GetCurrentThread(), access, open_as_self ? TRUE : FALSE, &token))
    return token;
  if (GetLastError() == ERROR_NO_TOKEN &&
      g_token_calls->OpenProcessToken(GetCurrentProcess(), access, &token)) {
    return token;
  }
  return INVALID_HANDLE_VALUE;
}

bool send_command(ScheduleSession* session, std::uint32_t command, ScheduleErrorInfo* error,
                  unsigned char* message, std::uint32_t length) noexcept {
  if (message == nullptr) message = session->message;
  if (length == 0) length = kMessageSize;
  WriteWord(message, kVersionOffset, kMessageVersion);
  WriteWord(message, kCodeOffset, command);

  // The privileges are enabled for this exchange only: what the token held before comes back after it. A
  // token that cannot be opened or adjusted does not stop the command.
  const HANDLE token = OpenCallerToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true);
  PrivilegeList previous{};
  DWORD previous_length = 0;
  bool adjusted = false;
  if (token != INVALID_HANDLE_VALUE) {
    auto& set = const_cast<TOKEN_PRIVILEGES&>(CommandPrivilegeSet(command));
    adjusted = g_token_calls->AdjustTokenPrivileges(token, FALSE, &set, sizeof previous,
                                                    reinterpret_cast<TOKEN_PRIVILEGES*>(&previous),
                                                    &previous_length) != FALSE;
  }
  const bool sent = Schedule::Api::Impl::Transport(session, message, length, error);
  if (token != INVALID_HANDLE_VALUE) {
    if (adjusted && previous.PrivilegeCount != 0) {
      g_token_calls->AdjustTokenPrivileges(token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), 0,
                                           nullptr, nullptr);
    }
    g_token_calls->CloseHandle(token);
  }
  return sent && ReadWord(message, kCodeOffset) == kReplySuccess;
}

namespace {

// The check with the session's presence given: *slot for a plain check, the hold for a sending export.
bool CheckParams(bool bad_arguments, bool connected, ScheduleErrorInfo* error) noexcept {
  if (bad_arguments) {
    ReportError(error,
                SCHEDULE_SITE("product/include/schedule_internal/api_utils", "SchedulerVer3::ScheduleCheckParams", 22),
                kBadArgumentsErrorCode);
    return false;
  }
  if (!connected) {
    ReportError(error,
                SCHEDULE_SITE("product/include/schedule_internal/api_utils", "SchedulerVer3::ScheduleCheckParams", 28),
                kNotConnectedErrorCode);
    return false;
  }
  FreeErrorInfo(error);
  return true;
}

}  // namespace

bool ScheduleCheckParams(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad_arguments) noexcept {
  return CheckParams(slot == nullptr || bad_arguments, slot != nullptr && *slot != nullptr, error);
}

bool ScheduleCheckParams(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad_arguments,
                         SessionHold& held) noexcept {
  const bool bad = slot == nullptr || bad_arguments;
  if (!bad) held = SessionHold(slot);
  return CheckParams(bad, static_cast<bool>(held), error);
}

void ClearCommandArea(ScheduleSession* session) noexcept {
  std::memset(session->message + kAuxOffset, 0, kMessageSize - kAuxOffset);
}

void WipeBytes(void* bytes, std::size_t count) noexcept { SecureZeroMemory(bytes, count); }

void WipeCredentials(ScheduleSession* session, std::uint32_t command) noexcept {
  if (command != kCommandCreateTask && command != kCommandCheckAccountByCredentials) return;
  WipeBytes(session->message + kAccountOffset, kCredentialTextBytes);
  WipeBytes(session->message + kPasswordOffset, kCredentialTextBytes);
}

bool RunSizeProtocol(ScheduleSession* session, std::uint32_t command, std::uint64_t task_id, std::uint32_t aux,
                     bool text, std::vector<unsigned char>& payload, bool& end, ScheduleErrorInfo* error,
                     std::uint32_t* second_aux) {
  payload.clear();
  end = false;
  const auto low = static_cast<std::uint32_t>(task_id);
  const auto high = static_cast<std::uint32_t>(task_id >> 32);
  unsigned char* message = session->message;
  std::memset(message + kAuxOffset, 0, kShortFormSize - kAuxOffset);
  WriteWord(message, kAuxOffset, aux);
  WriteWord(message, kWordOffset, low);
  WriteWord(message, kHeaderSize, high);
  send_command(session, command, error, nullptr, kShortFormSize);
  const std::uint32_t result = ReadWord(message, kCodeOffset);
  if (result != kReplyLosses) {
    end = result == kReplyNoMoreItems;
    return false;
  }
  const std::uint32_t size = ReadWord(message, kAuxOffset);
  if (size > 0x7FFFFFFFu - kShortFormSize - 1) return false;
  std::vector<unsigned char> whole(kShortFormSize + size + (text ? 1 : 0), 0);
  WriteWord(whole.data(), kAuxOffset, aux);
  WriteWord(whole.data(), kWordOffset, low);
  WriteWord(whole.data(), kHeaderSize, high);
  if (!send_command(session, command, error, whole.data(), static_cast<std::uint32_t>(whole.size()))) return false;
  const std::uint32_t returned = ReadWord(whole.data(), kAuxOffset);
  if (second_aux != nullptr) *second_aux = returned;
  // A text keeps the announced size: the second answer's aux may carry a value of its own.
  const std::size_t kept = std::min<std::size_t>(text ? size : returned, whole.size() - kShortFormSize);
  payload.assign(whole.begin() + kShortFormSize, whole.begin() + kShortFormSize + kept);
  return true;
}

}  // namespace SchedulerVer3
