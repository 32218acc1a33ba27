// The task life, reading, account, service-wide, wait and drive-space exports.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "schedule/lib/error_info.h"
#include "schedule/lib/export_helpers.h"

namespace SchedulerVer3 {
namespace {

// Reported by ScheduleGetLibBuild without asking the service.
constexpr std::uint32_t kLibraryBuild = 11482;
// Written to the user index field by the log flag and wait commands, which address no single user.
constexpr std::uint32_t kAllUsers = 0xFFFFFFFF;
// The field's meaning depends on the command: log flags, status word, wait id, kind of change, or
// a volume's delta.
constexpr std::size_t kValueOffset = 16;           // the 32- or 64-bit value of a full message's record start
constexpr std::size_t kParameterOffset = 1072;     // the record's product: run parameter, product identifier
constexpr std::size_t kSecondResultOffset = 2276;  // the record's flags_later
// Derived from the record's own layout, so a GUID put here lands exactly where a full record
// copied to kRecordOffset would have it.
constexpr std::size_t kGuidOffset = kRecordOffset + offsetof(task_parameters, guid);
constexpr std::size_t kVolumeOffset = 560;
constexpr std::size_t kStatusFlagsOffset = 556;
// The same position as kParameterOffset: a run request writes its parameter there, a status reply
// carries the service build.
constexpr std::size_t kStatusBuildOffset = 1072;
constexpr std::size_t kCapabilities2Offset = 2264;
constexpr std::size_t kBatteryOffset = 20;
// The oldest status reply packs capabilities and flags into one word. This mask and the next share
// no bit, so each bit goes to one side at most: 0x1F splits into capabilities 0x1A and flags 0x05.
constexpr std::uint32_t kOldCapabilitiesMask = 0xC6B8FF1A;
constexpr std::uint32_t kOldFlagsMask = 0x38000005;
// A build of 8380 or lower gets the prevent-from-sleeping capability added by the library; from
// 8381 on the reported bits are taken as they are.
constexpr std::uint32_t kPreventFromSleepingBuild = 8381;
// Lies outside the kinds 0 to 17 that are taken from a reply, so a caller can tell a timeout from
// any change.
constexpr std::uint32_t kWaitTimedOutKind = 219;
constexpr std::uint32_t kChangeKindLimit = 18;

// These numbers are sent to the service, so existing ones must not be changed or reused. The fixed
// underlying type lets them be passed as std::uint32_t without a cast.
enum : std::uint32_t {
  kDelete = 1, kReadNext = 2, kRead = 3, kTerminate = 5, kCancelWaiting = 6, kGetWaitId = 7, kStopWait = 9,
  kCheckAccountById = 10, kUserName = 12, kUserSid = 13, kStatusOldest = 14, kGetLogFlags = 15,
  kSetLogFlags = 16, kWait = 18, kWaitFlagged = 93, kWaitWithResult = 117, kReadByGuid = 19,
  kReadByGuidFlagged = 20, kReadIndirect = 21, kAddVolume = 22, kDelVolume = 23, kClearVolumes = 24,
  kReadNextVolume = 25, kReadVolume = 26, kReadNextByGuid = 27, kReadFlagged = 28, kWakeTime = 69, kCopy = 73,
  kConfirmOrderedRun = 84, kSetPostpone = 86, kGetPostpone = 87, kPostponeRunTask = 88, kTimeTesting = 89,
  kGetShutdownTimeout = 90, kSetShutdownTimeout = 91, kShutdownText = 92, kStatusOlder = 106, kStatus = 108,
  kSimulateRunning = 113, kTaskFinishedRunNextTime = 121,
};

// A command that names a task and nothing else.
int TaskCommand(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, std::uint32_t command,
                std::uint32_t length = 0) {
  // An id of 0 names no task and is refused as a bad argument. Length chooses the layout:
  // kShortFormSize puts the id in its short place, any other value, including the default 0, in
  // that of the full message.
  return RunSessionCommand(
      slot, error, id == 0, command, length,
      [&](unsigned char* message) {
        if (length == kShortFormSize) PutShortTaskId(message, id); else PutTaskId(message, id);
      },
      [](const unsigned char*, bool) {});
}

// Reading one task by id: the record is copied whatever the result; 24 counts as success with losses.
int ReadOne(ScheduleSession** slot, std::uint64_t id, ScheduleTaskRecord* record, ScheduleErrorInfo* error,
            int* end, int* losses, std::uint32_t command) {
  if (end != nullptr) *end = 0;
  std::uint32_t result = 0;
  // RunSessionCommand returns 0 for refused arguments and for a failed command alike. Since the
  // filler runs only once the arguments are accepted, setting this flag there tells the two apart.
  bool sent = false;  // the argument check passed
  const int done = RunSessionCommand(
      slot, error, id == 0 || record == nullptr, command, 0,
      [&](unsigned char* message) {
        sent = true;
        PutTaskId(message, id);
      },
      [&](const unsigned char* message, bool) {
        std::memcpy(record, message + kRecordOffset, sizeof *record);
        result = ResultOf(message);
      });
  // Refused arguments leave here with *end at 0 and *losses untouched, because there is no reply
  // to judge.
  if (!sent) return 0;
  if (end != nullptr) *end = result == kReplyNoMoreItems ? 1 : 0;
  if (losses != nullptr) *losses = result == kReplyLosses ? 1 : 0;
  if (done != 0) return done;
  if (result == kReplyLosses) {
    // RunSessionCommand treated this code as a failure. The call now reports success, so the error
    // must go, or the caller would find one beside a result of 1.
    FreeErrorInfo(error);
    return 1;
  }
  return 0;
}

// Reading by GUID: on success (or losses) the reply's id and record, else the id 0 and the record untouched.
int ReadByGuid(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record, const wchar_t* guid,
               ScheduleErrorInfo* error, int* end, int* losses, std::uint32_t command, std::uint64_t after) {
  if (end != nullptr) *end = 0;
  std::uint32_t result = 0;
  std::uint64_t found = 0;
  const bool bad = id == nullptr || record == nullptr || guid == nullptr;
  bool sent = false;  // the argument check passed
  RunSessionCommand(
      slot, error, bad, command, 0,
      [&](unsigned char* message) {
        sent = true;
        PutTaskId(message, after);
        PutText(message, kGuidOffset, guid);
      },
      [&](const unsigned char* message, bool) {
        result = ResultOf(message);
        // Only these two codes bring a task. With any other, found stays 0 and the caller's record
        // keeps its contents.
        if (result == kReplySuccess || result == kReplyLosses) {
          std::memcpy(record, message + kRecordOffset, sizeof *record);
          found = TaskIdOf(message);
        }
      });
  // Also guards the write to *id below: getting past this line means that id, record and guid were
  // not null.
  if (!sent) return 0;
  if (end != nullptr) *end = result == kReplyNoMoreItems ? 1 : 0;
  if (losses != nullptr) *losses = result == kReplyLosses ? 1 : 0;
  *id = found;
  if (result == kReplyLosses) FreeErrorInfo(error);
  return result == kReplySuccess || result == kReplyLosses ? 1 : 0;
}

// The user name or SID of a user index, copied out whatever the result.
int UserText(ScheduleSession** slot, wchar_t* out, ScheduleErrorInfo* error, std::uint32_t user_index,
             std::uint32_t command) {
  // Emptied before the argument check, so a refused or unsent command leaves an empty text and not
  // old contents.
  if (out != nullptr) out[0] = 0;
  return RunSessionCommand(
      slot, error, out == nullptr, command, 0,
      [&](unsigned char* message) { WriteWord(message, kUserIndexOffset, user_index); },
      [&](const unsigned char* message, bool) { GetText(out, message, kAccountOffset); });
}

// A short-20 command with a value at 12 and aux; the reply's aux into *out when given.
int ShortValueCommand(ScheduleSession** slot, ScheduleErrorInfo* error, bool bad, std::uint32_t command,
                      std::uint32_t word, std::uint32_t aux, std::uint32_t* out) {
  // Cleared first, so a getter's caller sees 0 after any failure. Setters pass null here and get
  // no value back.
  if (out != nullptr) *out = 0;
  return RunSessionCommand(
      slot, error, bad, command, kShortFormSize,
      [&](unsigned char* message) {
        WriteWord(message, kWordOffset, word);
        WriteWord(message, kAuxOffset, aux);
      },
      [&](const unsigned char* message, bool succeeded) {
        if (out != nullptr && succeeded) *out = ReadWord(message, kAuxOffset);
      });
}

// Used where a caller gives no time of its own. The daylight mark comes from the system's current
// zone state.
ScheduleDateTime LocalNow() noexcept {
  ScheduleDateTime now{};
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Without a usable zone the date and time stay zero and only the standard-time mark is set, so a
  // caller must be ready for an unset date.
  if (kind == TIME_ZONE_ID_INVALID) {
    now.daylight = kStandardTime;
    return now;
  }
  now.time = {static_cast<std::uint8_t>(local.wSecond), static_cast<std::uint8_t>(local.wMinute),
              static_cast<std::uint8_t>(local.wHour)};
  now.date = {static_cast<std::uint8_t>(local.wDay), static_cast<std::uint8_t>(local.wMonth), local.wYear};
  // TIME_ZONE_ID_UNKNOWN, which Windows returns for zones without daylight saving changes, counts
  // as standard time.
  now.daylight = kind == TIME_ZONE_ID_DAYLIGHT ? kDaylightTime : kStandardTime;
  return now;
}

// A short-28 command naming a task with a date and time at 20.
int TaskTimeCommand(ScheduleSession** slot, std::uint64_t id, const ScheduleDateTime& when, std::uint32_t aux,
                    bool bad, ScheduleErrorInfo* error, std::uint32_t command) {
  return RunSessionCommand(
      slot, error, bad, command, kShort28Size,
      [&](unsigned char* message) {
        PutShortTaskId(message, id);
        WriteWord(message, kAuxOffset, aux);
        // The structure's bytes go out as they lie in memory, which makes the layout of
        // ScheduleDateTime part of the message format.
        std::memcpy(message + kShortValueOffset, &when, sizeof when);
      },
      [](const unsigned char*, bool) {});
}

// The three 64-bit values of a volume reply.
void ReadVolumeValues(const unsigned char* message, std::uint64_t* delta, std::uint64_t* current,
                      std::uint64_t* last) {
  // Three 8-byte values in a row from offset 16. Each pointer is optional, and a null one just
  // skips its value.
  if (delta != nullptr) *delta = ReadWord64(message, 16);
  if (current != nullptr) *current = ReadWord64(message, 24);
  if (last != nullptr) *last = ReadWord64(message, 32);
}

// Called before a volume command is sent, so the outputs read 0 if the command is refused or
// fails.
void ZeroVolumeValues(std::uint64_t* delta, std::uint64_t* current, std::uint64_t* last) {
  for (std::uint64_t* value : {delta, current, last}) {
    if (value != nullptr) *value = 0;
  }
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" {

int ScheduleCreateTask(ScheduleSession** slot, std::uint64_t* id, const ScheduleTaskRecord* record,
                       ScheduleErrorInfo* error) {
  // The id goes both ways: *id is sent with the record and then replaced by the id in the reply,
  // whatever the result. The caller has to initialise it before the call.
  return RunSessionCommand(
      slot, error, id == nullptr || record == nullptr, kCommandCreateTask, 0,
      [&](unsigned char* message) {
        std::memcpy(message + kRecordOffset, record, sizeof *record);
        PutTaskId(message, *id);
      },
      [&](const unsigned char* message, bool) { *id = TaskIdOf(message); });
}

int ScheduleCopyTask(ScheduleSession** slot, std::uint64_t id, std::uint64_t* copy, ScheduleErrorInfo* error) {
  const int done = RunSessionCommand(
      slot, error, copy == nullptr, kCopy, kShort28Size,
      [&](unsigned char* message) {
        // In this short form the target comes first and the source second. What *copy holds on
        // entry is sent along, so it must be initialised; on success the reply brings the new id
        // in the same place.
        WriteWord64(message, kWordOffset, *copy);
        WriteWord64(message, kShortValueOffset, id);
      },
      [&](const unsigned char* message, bool succeeded) { *copy = succeeded ? ReadWord64(message, kWordOffset) : 0; });
  // Covers failures in which the reply handler never ran and *copy would still hold the value
  // passed in. The null test is repeated because this line is also reached after null was refused.
  if (done == 0 && copy != nullptr) *copy = 0;
  return done;
}

int ScheduleDeleteTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error) {
  return TaskCommand(slot, id, error, kDelete);
}
int ScheduleTerminateTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error) {
  return TaskCommand(slot, id, error, kTerminate);
}
int ScheduleCheckAccountByTaskID(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error) {
  return TaskCommand(slot, id, error, kCheckAccountById);
}
int ScheduleConfirmOrderedRun(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error) {
  // Unlike the other commands built on TaskCommand, this one travels in the short form, so the id
  // takes its short place.
  return TaskCommand(slot, id, error, kConfirmOrderedRun, kShortFormSize);
}

int ScheduleRunTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, std::uint32_t parameter,
                    std::uint8_t* byte_result, std::uint32_t* second_result) {
  // Both results are optional and zeroed first, so they are defined even if the command is
  // refused.
  if (byte_result != nullptr) *byte_result = 0;
  if (second_result != nullptr) *second_result = 0;
  return RunSessionCommand(
      slot, error, id == 0, kCommandRunTask, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        // The service is told the caller's session along with the task, as in
        // SchedulePostponeRunTask, which lays out its request the same way.
        WriteWord(message, kAuxOffset, CurrentSessionId());
        WriteWord(message, kParameterOffset, parameter);
      },
      [&](const unsigned char* message, bool) {
        // Taken from the reply even when the run failed, so the two values can add detail to the
        // error.
        if (byte_result != nullptr) *byte_result = message[20];
        if (second_result != nullptr) *second_result = ReadWord(message, kSecondResultOffset);
      });
}

int SchedulePostponeRunTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, std::uint32_t value) {
  return RunSessionCommand(
      slot, error, id == 0, kPostponeRunTask, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        WriteWord(message, kAuxOffset, CurrentSessionId());
        WriteWord(message, kParameterOffset, value);
      },
      [](const unsigned char*, bool) {});
}

// *running is set from the reply code and not from the return value, so the caller can recognise a
// task that is already running whatever the call returns.
int ScheduleCancelWaitingTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, int* running) {
  if (running != nullptr) *running = 0;
  return RunSessionCommand(
      slot, error, id == 0, kCancelWaiting, 0, [&](unsigned char* message) { PutTaskId(message, id); },
      [&](const unsigned char* message, bool) {
        if (running != nullptr) *running = ResultOf(message) == kReplyTaskRunning ? 1 : 0;
      });
}

int ScheduleReadTask(ScheduleSession** slot, std::uint64_t id, ScheduleTaskRecord* record, ScheduleErrorInfo* error,
                     int* end, int* losses, int flag) {
  // The flag changes nothing but the command number; the request and the handling of the reply are
  // the same.
  return ReadOne(slot, id, record, error, end, losses, flag != 0 ? kReadFlagged : kRead);
}

int ScheduleReadTaskIndirect(ScheduleSession** slot, std::uint64_t id, ScheduleTaskRecord* record,
                             ScheduleErrorInfo* error, int* end, int* losses) {
  return ReadOne(slot, id, record, error, end, losses, kReadIndirect);
}

// Steps through the tasks with *id as cursor. A success, with or without losses, moves it to the
// task just read; the end sets it to 0 with *end at 1. Any other failure leaves it where it was,
// so the same step can be tried again.
int ScheduleReadNextTask(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                         ScheduleErrorInfo* error, int* end, int* losses) {
  if (end != nullptr) *end = 0;
  // Starts as a code that means neither the end nor losses, so a command that brings no reply is
  // treated as a plain failure.
  std::uint32_t result = kReplyUnknown;
  std::uint64_t next = 0;
  bool sent = false;  // the argument check passed
  const int done = RunSessionCommand(
      slot, error, id == nullptr || record == nullptr, kReadNext, 0,
      [&](unsigned char* message) {
        sent = true;
        PutTaskId(message, *id);
      },
      [&](const unsigned char* message, bool) {
        std::memcpy(record, message + kRecordOffset, sizeof *record);
        result = ResultOf(message);
        next = TaskIdOf(message);
      });
  if (!sent) return 0;
  if (losses != nullptr) *losses = result == kReplyLosses ? 1 : 0;
  if (result == kReplyNoMoreItems) {
    *id = 0;
    if (end != nullptr) *end = 1;
    return 0;
  }
  // A record read with losses also moves the cursor. Without that, a loop would read the same
  // damaged task again and again.
  if (done != 0 || result == kReplyLosses) *id = next;
  if (result == kReplyLosses) {
    FreeErrorInfo(error);
    return 1;
  }
  return done;
}

int ScheduleReadTaskByGuid(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                           const wchar_t* guid, ScheduleErrorInfo* error, int* end, int* losses, int flag) {
  if (id != nullptr) *id = 0;
  // The search starts from id 0, so what *id held before does not matter.
  // ScheduleReadNextTaskByGuid goes on from the id found here.
  return ReadByGuid(slot, id, record, guid, error, end, losses, flag != 0 ? kReadByGuidFlagged : kReadByGuid, 0);
}

int ScheduleReadNextTaskByGuid(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                               const wchar_t* guid, ScheduleErrorInfo* error, int* end, int* losses) {
  // *id is read while the arguments are built, before ReadByGuid stores the new id in it. At the
  // end it becomes 0; passing that 0 on would start the search over.
  return ReadByGuid(slot, id, record, guid, error, end, losses, kReadNextByGuid, id != nullptr ? *id : 0);
}

int ScheduleCheckAccountByCredentials(ScheduleSession** slot, const wchar_t* account, const wchar_t* password,
                                      ScheduleErrorInfo* error) {
  return RunSessionCommand(
      slot, error, account == nullptr || password == nullptr, kCommandCheckAccountByCredentials, 0,
      [&](unsigned char* message) {
        PutText(message, kAccountOffset, account);
        PutText(message, kPasswordOffset, password);
      },
      [](const unsigned char*, bool) {});
}

int ScheduleCheckAccountByTaskParams(ScheduleSession** slot, const ScheduleTaskRecord* record,
                                     ScheduleErrorInfo* error) {
  return RunSessionCommand(
      slot, error, record == nullptr, kCommandCheckAccountByCredentials, 0,
      [&](unsigned char* message) {
        // Copies the whole fixed field, not just the text up to its terminator, since a record's
        // text may fill the field completely. The two clears below therefore have to come after
        // the copies.
        std::memcpy(message + kAccountOffset, record->user, kCredentialTextBytes);
        std::memcpy(message + kPasswordOffset, record->password, kCredentialTextBytes);
        // The record's texts are closed in their field like every text the library sends.
        std::memset(message + kAccountOffset + kCredentialTextBytes - 2, 0, 2);
        std::memset(message + kPasswordOffset + kCredentialTextBytes - 2, 0, 2);
      },
      [](const unsigned char*, bool) {});
}

int ScheduleGetUserName(ScheduleSession** slot, wchar_t* name, ScheduleErrorInfo* error, std::uint32_t user_index) {
  return UserText(slot, name, error, user_index, kUserName);
}
int ScheduleGetUserSid(ScheduleSession** slot, wchar_t* sid, ScheduleErrorInfo* error, std::uint32_t user_index) {
  return UserText(slot, sid, error, user_index, kUserSid);
}

int ScheduleGetLogFlags(ScheduleSession** slot, std::uint32_t* flags, ScheduleErrorInfo* error) {
  if (flags != nullptr) *flags = 0;
  return RunSessionCommand(
      slot, error, flags == nullptr, kGetLogFlags, 0,
      [](unsigned char* message) { WriteWord(message, kUserIndexOffset, kAllUsers); },
      [&](const unsigned char* message, bool succeeded) {
        if (succeeded) *flags = ReadWord(message, kValueOffset);
      });
}

int ScheduleSetLogFlags(ScheduleSession** slot, std::uint32_t flags, ScheduleErrorInfo* error) {
  return RunSessionCommand(
      slot, error, false, kSetLogFlags, 0,
      [&](unsigned char* message) {
        WriteWord(message, kValueOffset, flags);
        WriteWord(message, kUserIndexOffset, kAllUsers);
      },
      [](const unsigned char*, bool) {});
}

// Tries the newest status command first and falls back to older ones until one is answered. It
// does not go through RunSessionCommand, because it makes up to three attempts and reads the reply
// from the session's shared message, all under one hold of the lock.
int ScheduleGetServiceStatus(ScheduleSession** slot, ScheduleServiceStatus* status, ScheduleErrorInfo* error) {
  if (status != nullptr) *status = {};
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, status == nullptr, held)) return 0;
  ScheduleSession* session = held.get();
  // Declared after held, so it is destroyed first: the mutex is released while the session is
  // still being held. The lock must last until the reply has been read out of the shared message.
  std::lock_guard<std::mutex> hold(session->lock);
  for (const std::uint32_t command : {kStatus, kStatusOlder, kStatusOldest}) {
    // Needed before each attempt, as the area may still hold the request or reply of the one
    // before.
    ClearCommandArea(session);
    // A failed attempt leads on to the next older command; after the last one the function returns
    // 0.
    if (!send_command(session, command, error, nullptr, 0)) continue;
    const unsigned char* reply = session->message;
    const std::uint32_t word = ReadWord(reply, kValueOffset);
    if (command == kStatusOldest) {
      status->capabilities = word & kOldCapabilitiesMask;
      status->flags = word & kOldFlagsMask;
    } else {
      status->capabilities = word;
      status->flags = ReadWord(reply, kStatusFlagsOffset);
    }
    // Only the newest reply carries these two fields. For the older commands they keep the 0 set
    // at the start.
    if (command == kStatus) {
      status->capabilities2 = ReadWord(reply, kCapabilities2Offset);
      status->battery_level = reply[kBatteryOffset];
    }
    status->service_build = ReadWord(reply, kStatusBuildOffset);
    status->current_user_index = ReadWord(reply, kUserIndexOffset);
    if (status->service_build < kPreventFromSleepingBuild) status->capabilities |= kCapabilityPreventFromSleeping;
    // An earlier command may have failed and left its error behind, although the call as a whole
    // succeeded.
    FreeErrorInfo(error);
    return 1;
  }
  return 0;
}

int ScheduleGetCapabilities(ScheduleSession** slot, std::uint32_t* capabilities, ScheduleErrorInfo* error) {
  if (capabilities != nullptr) *capabilities = 0;
  ScheduleServiceStatus status{};
  // A null capabilities pointer is passed on as a null status, so the argument check there refuses
  // it. A result other than 0 therefore proves that the pointer may be written through.
  const int done = ScheduleGetServiceStatus(slot, capabilities != nullptr ? &status : nullptr, error);
  if (done != 0) *capabilities = status.capabilities;
  return done;
}

int ScheduleGetAgentBuild(ScheduleSession**, std::uint32_t* build, ScheduleErrorInfo* error) {
  if (build != nullptr) *build = 0;
  FreeErrorInfo(error);
  return 1;
}

// Needs no session: the slot is ignored, nothing is sent, and the call succeeds even with a null
// build.
int ScheduleGetLibBuild(ScheduleSession**, std::uint32_t* build, ScheduleErrorInfo* error) {
  if (build != nullptr) *build = kLibraryBuild;
  FreeErrorInfo(error);
  return 1;
}

// Reads the clock of this machine without contacting the service, so it works without an open
// session.
int ScheduleGetCurTime(ScheduleSession**, ScheduleDateTime* now, ScheduleErrorInfo* error) {
  if (now != nullptr) *now = LocalNow();
  FreeErrorInfo(error);
  return 1;
}

// The request has no fields to fill. The reply's 64-bit time needs the 28-byte form, since it
// starts at the short value offset and would not fit in the shorter one.
int ScheduleGetNextWakeTime(ScheduleSession** slot, std::uint64_t* wake, ScheduleErrorInfo* error) {
  if (wake != nullptr) *wake = 0;
  return RunSessionCommand(
      slot, error, wake == nullptr, kWakeTime, kShort28Size, [](unsigned char*) {},
      [&](const unsigned char* message, bool succeeded) {
        if (succeeded) *wake = ReadWord64(message, kShortValueOffset);
      });
}

// The kind selects the value, which comes back in the aux field; ScheduleSetPostponeRun sends the
// new value in that same field.
int ScheduleGetPostponeRun(ScheduleSession** slot, std::uint32_t kind, std::uint32_t* value, ScheduleErrorInfo* error) {
  return ShortValueCommand(slot, error, value == nullptr, kGetPostpone, kind, 0, value);
}
int ScheduleSetPostponeRun(ScheduleSession** slot, std::uint32_t kind, std::uint32_t value, ScheduleErrorInfo* error) {
  return ShortValueCommand(slot, error, false, kSetPostpone, kind, value, nullptr);
}
int ScheduleGetShutdownTimeout(ScheduleSession** slot, std::uint32_t product, std::uint32_t* value,
                               ScheduleErrorInfo* error) {
  return ShortValueCommand(slot, error, value == nullptr, kGetShutdownTimeout, product, 0, value);
}
int ScheduleSetShutdownTimeout(ScheduleSession** slot, std::uint32_t product, std::uint32_t value,
                               ScheduleErrorInfo* error) {
  return ShortValueCommand(slot, error, false, kSetShutdownTimeout, product, value, nullptr);
}
// The flag travels in the aux field, where the other setters put their value, and the leading word
// stays 0.
int ScheduleSetTimeTestingFlag(ScheduleSession** slot, std::uint32_t flag, ScheduleErrorInfo* error) {
  return ShortValueCommand(slot, error, false, kTimeTesting, 0, flag, nullptr);
}

int ScheduleSetShutdownText(ScheduleSession** slot, std::uint32_t kind, const wchar_t* text, ScheduleErrorInfo* error,
                            std::uint32_t length) {
  // A null text means an empty one, whatever length says. With a text, a length of 0 asks for
  // counting up to the terminator; any other length is taken as given and the text is not searched
  // for its end.
  if (text == nullptr) length = 0;
  if (length == 0 && text != nullptr) length = static_cast<std::uint32_t>(std::wcslen(text));
  // A length whose message would not fit a 32-bit size is refused.
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, length > (0x7FFFFFFFu - kShortFormSize) / 2, held)) return 0;
  // The text follows the short form directly and without a terminator, so its length is known from
  // the message size alone. With a 20-byte form, three characters make 20 + 2 * 3 = 26 bytes.
  std::vector<unsigned char> message(kShortFormSize + 2 * std::size_t{length}, 0);
  WriteWord(message.data(), kWordOffset, kind);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Two bytes are sent per character whatever the size of wchar_t, which keeps the message in
    // step with the size computed above.
    const auto unit = static_cast<char16_t>(text[i]);
    std::memcpy(message.data() + kShortFormSize + 2 * i, &unit, 2);
  }
  return send_command(held.get(), kShutdownText, error, message.data(), static_cast<std::uint32_t>(message.size()))
             ? 1
             : 0;
}

int ScheduleSimulateTaskRunning(ScheduleSession** slot, std::uint64_t id, const ScheduleDateTime* when,
                                std::uint32_t value, ScheduleErrorInfo* error) {
  // A null time means now, taken from this machine's local clock.
  const ScheduleDateTime at = when != nullptr ? *when : LocalNow();
  return TaskTimeCommand(slot, id, at, value, id == 0, error, kSimulateRunning);
}

int ScheduleAddTaskFinishedRunNextTime(ScheduleSession** slot, std::uint64_t id, const ScheduleDateTime* when,
                                       ScheduleErrorInfo* error) {
  // A null time is refused, unlike in ScheduleSimulateTaskRunning. The empty value only stands in
  // so that the call reaches the argument check without reading through the null pointer.
  const ScheduleDateTime at = when != nullptr ? *when : ScheduleDateTime{};
  return TaskTimeCommand(slot, id, at, 0, id == 0 || when == nullptr, error, kTaskFinishedRunNextTime);
}

// The id obtained here is what the wait calls expect as wait_id; they refuse 0, the value left
// after a failure.
int ScheduleGetWaitID(ScheduleSession** slot, std::uint32_t* wait_id, ScheduleErrorInfo* error) {
  if (wait_id != nullptr) *wait_id = 0;
  return RunSessionCommand(
      slot, error, wait_id == nullptr, kGetWaitId, 0, [](unsigned char*) {},
      [&](const unsigned char* message, bool) { *wait_id = ReadWord(message, kWordOffset); });
}

// Waits for a change and reports it through optional outputs. The message is a buffer of the
// call's own, not the session's shared one, and this function takes no session lock itself. If a
// result is wanted, the command that delivers one is tried first, with the plain wait as fallback.
int ScheduleWaitChangesEx(ScheduleSession** slot, std::uint32_t wait_id, std::uint64_t* id, std::uint32_t* kind,
                          std::uint32_t* second, ScheduleBuffer* result, ScheduleErrorInfo* error,
                          std::uint32_t product, std::uint32_t flag) {
  if (kind != nullptr) *kind = 0;
  if (second != nullptr) *second = 0;
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, wait_id == 0, held)) return 0;
  std::vector<unsigned char> message(kMessageSize, 0);
  // Builds the request from scratch. It has to run again before a second send, because the first
  // reply has overwritten the message.
  const auto fill = [&] {
    std::fill(message.begin(), message.end(), 0);
    WriteWord(message.data(), kAuxOffset, flag);
    // Only the low 32 bits of the id are sent; the reply brings a full id back.
    WriteWord(message.data(), kWordOffset, id != nullptr ? static_cast<std::uint32_t>(*id) : 0);
    WriteWord(message.data(), kValueOffset, wait_id);
    WriteWord(message.data(), kParameterOffset, product);
    WriteWord(message.data(), kUserIndexOffset, kAllUsers);
  };
  const std::uint32_t plain = flag != 0 ? kWaitFlagged : kWait;
  std::uint32_t command = result != nullptr ? kWaitWithResult : plain;
  // Collects what send_command hands out: the result data after a successful kWaitWithResult,
  // otherwise an error. It is kept apart from the caller's error until it is clear which of the
  // two it is.
  ScheduleErrorInfo own{};
  fill();
  bool succeeded = send_command(held.get(), command, &own, message.data(), kMessageSize);
  // A service that answers kReplyUnknown to the command with a result is asked once more with the
  // plain one. Its error is dropped first, as the second attempt reuses own.
  if (command == kWaitWithResult && ResultOf(message.data()) == kReplyUnknown) {
    FreeErrorInfo(&own);
    command = plain;
    fill();
    succeeded = send_command(held.get(), command, &own, message.data(), kMessageSize);
  }
  if (command == kWaitWithResult && succeeded) {
    AdoptBuffer(result, own.data, own.size, own.size);
    // The buffer now owns the data, so own is emptied without freeing; freeing it would leave the
    // caller with a dangling pointer.
    own = {};
    FreeErrorInfo(error);
  } else {
    ClearBuffer(result);
    if (error != nullptr) {
      // The caller's old contents are released before own is moved in. After that own must not be
      // freed here, because the caller has taken over its data.
      FreeErrorInfo(error);
      *error = own;
    } else {
      FreeErrorInfo(&own);
    }
  }
  const unsigned char* reply = message.data();
  if (id != nullptr) *id = TaskIdOf(reply);
  const std::uint32_t code = ResultOf(reply);
  if (kind != nullptr) {
    // A timeout counts as a success with a kind of its own, and its error is removed. This happens
    // only if the caller asked for the kind; without it there would be no way to tell a timeout
    // from a change, so the plain result stands.
    if (code == kReplyTimedOut) {
      *kind = kWaitTimedOutKind;
      FreeErrorInfo(error);
      succeeded = true;
    } else if (ReadWord(reply, kValueOffset) < kChangeKindLimit) {
      *kind = ReadWord(reply, kValueOffset);
    }
  }
  // Read from the reply whatever the outcome, like the id above.
  if (second != nullptr) *second = ReadWord(reply, kSecondResultOffset);
  return succeeded ? 1 : 0;
}

int ScheduleWaitChanges(ScheduleSession** slot, std::uint32_t wait_id, std::uint64_t* id, std::uint32_t* kind,
                        std::uint32_t* second, ScheduleErrorInfo* error, std::uint32_t product, std::uint32_t flag) {
  // With no result buffer the command that returns a result is never chosen, so the wait goes out
  // once and without a fallback.
  return ScheduleWaitChangesEx(slot, wait_id, id, kind, second, nullptr, error, product, flag);
}

int ScheduleStopWaitChanges(ScheduleSession** slot, std::uint32_t wait_id, ScheduleErrorInfo* error) {
  // The wait id goes to the word offset here, whereas the wait itself sends it at the value
  // offset.
  return RunSessionCommand(
      slot, error, wait_id == 0, kStopWait, 0, [&](unsigned char* message) { WriteWord(message, kWordOffset, wait_id); },
      [](const unsigned char*, bool) {});
}

int ScheduleDrvSpaceAddVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume, std::uint64_t delta,
                              ScheduleErrorInfo* error) {
  return RunSessionCommand(
      slot, error, id == 0 || volume == nullptr, kAddVolume, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        PutText(message, kVolumeOffset, volume);
        // The threshold is sent at offset 16, the same place from which the reading calls take
        // delta.
        WriteWord64(message, kValueOffset, delta);
      },
      [](const unsigned char*, bool) {});
}

int ScheduleDrvSpaceDelVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume,
                              ScheduleErrorInfo* error) {
  return RunSessionCommand(
      slot, error, id == 0 || volume == nullptr, kDelVolume, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        PutText(message, kVolumeOffset, volume);
      },
      [](const unsigned char*, bool) {});
}

int ScheduleDrvSpaceClearVolumes(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error) {
  return TaskCommand(slot, id, error, kClearVolumes);
}

// The volume buffer is input and output: it carries the previous name in, empty for the first
// call, and takes the next one out. On failure the name is left alone, so the position is kept.
int ScheduleDrvSpaceReadNextVolume(ScheduleSession** slot, std::uint64_t id, int* end, wchar_t* volume,
                                   std::uint64_t* delta, std::uint64_t* current, std::uint64_t* last,
                                   ScheduleErrorInfo* error) {
  ZeroVolumeValues(delta, current, last);
  if (end != nullptr) *end = 0;
  return RunSessionCommand(
      slot, error, id == 0 || volume == nullptr, kReadNextVolume, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        PutText(message, kVolumeOffset, volume);
      },
      [&](const unsigned char* message, bool succeeded) {
        // Has to come before the return below, since the end of the list is not a success and
        // would otherwise go unreported.
        if (end != nullptr) *end = ResultOf(message) == kReplyNoMoreItems ? 1 : 0;
        if (!succeeded) return;
        GetText(volume, message, kVolumeOffset);
        ReadVolumeValues(message, delta, current, last);
      });
}

// Looks up one named volume, so the name is only read and there is no end to report. After any
// failure the three values are 0.
int ScheduleDrvSpaceReadVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume, std::uint64_t* delta,
                               std::uint64_t* current, std::uint64_t* last, ScheduleErrorInfo* error) {
  ZeroVolumeValues(delta, current, last);
  return RunSessionCommand(
      slot, error, id == 0 || volume == nullptr, kReadVolume, 0,
      [&](unsigned char* message) {
        PutTaskId(message, id);
        PutText(message, kVolumeOffset, volume);
      },
      [&](const unsigned char* message, bool succeeded) {
        if (succeeded) ReadVolumeValues(message, delta, current, last);
      });
}

}  // extern "C"
