// The per-task field exports: 32-bit values, texts and blobs with the older services' size protocol, and the
// exit and last-run errors of a task.
#include <cstring>
#include <vector>

#include "schedule/lib/error_info.h"
#include "schedule/lib/export_helpers.h"

namespace SchedulerVer3 {
namespace {

// Command numbers of the exports written out below. An Older number is sent only after the service
// answered its newer counterpart with kReplyUnknown.
constexpr std::uint32_t kAutoEnableDelay = 112;
constexpr std::uint32_t kSetBinaryData = 71;
constexpr std::uint32_t kRemoveBinaryData = 78;
constexpr std::uint32_t kGetBinaryData = 103;
constexpr std::uint32_t kGetBinaryDataOlder = 72;
constexpr std::uint32_t kGetHost = 100;
constexpr std::uint32_t kGetHostOlder = 48;
constexpr std::uint32_t kSetHost = 47;
constexpr std::uint32_t kGetExitError = 94;
constexpr std::uint32_t kGetExitErrorOlder = 30;
constexpr std::uint32_t kSetExitError = 95;
constexpr std::uint32_t kSetOwnExitError = 85;
constexpr std::uint32_t kGetLastRunError = 83;
// The 4 bytes taken off match the id's high word at 16, which comes before a text at 20. The zero
// counts towards the limit, so the longest text is 3,367 bytes.
constexpr std::size_t kLargestText = kCommandAreaSize - 4;  // 3,368 bytes with the zero

// Writes the short form's header fields of a task command into the session's cleared message.
void PrepareShort(ScheduleSession* session, std::uint64_t id, std::uint32_t aux) noexcept {
  // Clearing comes first because it would wipe fields written before it. Both callers already hold
  // the session's lock when they get here, as the message is shared by the commands of a session.
  ClearCommandArea(session);
  PutShortTaskId(session->message, id);
  WriteWord(session->message, kAuxOffset, aux);
}

int GetValue(ScheduleSession** slot, std::uint64_t id, std::uint32_t* value, ScheduleErrorInfo* error,
             std::uint32_t command) {
  // Zeroed before anything can fail, so the caller reads 0 after every failed call. A null value
  // is passed on as a bad parameter, which the reply lambda relies on when it writes through the
  // pointer.
  if (value != nullptr) *value = 0;
  return RunSessionCommand(
      slot, error, id == 0 || value == nullptr, command, kShort24Size,
      [&](unsigned char* message) { PutShortTaskId(message, id); },
      [&](const unsigned char* message, bool succeeded) {
        if (succeeded) *value = ReadWord(message, kShortValueOffset);
      });
}

int SetValue(ScheduleSession** slot, std::uint64_t id, std::uint32_t value, ScheduleErrorInfo* error,
             std::uint32_t command) {
  // The value takes the 4 bytes at 20, right after the short form, which makes the 24 bytes sent.
  // ScheduleSetBinaryData also comes through here to remove a blob, with the kind as the value.
  return RunSessionCommand(
      slot, error, id == 0, command, kShort24Size,
      [&](unsigned char* message) {
        PutShortTaskId(message, id);
        WriteWord(message, kShortValueOffset, value);
      },
      [](const unsigned char*, bool) {});
}

// What a block getter returns besides its block.
struct BlockGetter {
  std::uint32_t newer;
  std::uint32_t older;
  // Sent with the newer and the older command alike: 0 for texts, the kind for binary data.
  std::uint32_t aux;
  bool text;                       // the block ends in a zero that stays outside the length
  std::uint32_t* number = nullptr;  // the host's number: the reply's aux
  int* end = nullptr;               // set when the service has no such block
};

// The newer command's out-block into the result buffer; on 50 the older command through the size protocol.
int GetBlock(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result, ScheduleErrorInfo* error,
             const BlockGetter& getter, bool number_required) {
  // The outputs are reset before the parameter check, so an early return leaves no stale length,
  // number or end flag. The buffer's block itself is kept for reuse.
  if (result != nullptr) result->length = 0;
  if (getter.number != nullptr) *getter.number = 0;
  if (getter.end != nullptr) *getter.end = 0;
  // Declared before the lock guard, so it is destroyed after it: the mutex is released while the
  // session is still held.
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, id == 0 || result == nullptr || (number_required && getter.number == nullptr),
                           held)) {
    return 0;
  }
  // The reply's block arrives through the error record, as data on success and as an error on
  // failure. A record is therefore needed even when the caller passed none, and own takes that
  // place.
  ScheduleErrorInfo own{};
  ScheduleErrorInfo* info = error != nullptr ? error : &own;
  ScheduleSession* session = held.get();
  std::lock_guard<std::mutex> hold(session->lock);
  PrepareShort(session, id, getter.aux);
  bool succeeded = send_command(session, getter.newer, info, nullptr, kShortFormSize);
  // Read now, because the older command below runs on the same session and its message.
  const std::uint32_t code = ResultOf(session->message);
  if (succeeded) {
    const std::uint32_t size = info->size;
    // A text "abc" arrives as 4 bytes and gets length 3 with capacity 4. The test for 0 keeps an
    // empty block from wrapping to a length of 0xFFFFFFFF.
    const std::uint32_t length = getter.text ? (size != 0 ? size - 1 : 0) : size;
    // The block changes owner here without a copy. The record is emptied right after, otherwise
    // the same block would be freed a second time through it.
    AdoptBuffer(result, info->data, size, length);
    *info = {};
    if (getter.number != nullptr) *getter.number = ReadWord(session->message, kAuxOffset);
  } else if (code == kReplyUnknown) {
    std::vector<unsigned char> payload;
    bool end = false;
    std::uint32_t second_aux = 0;
    succeeded = RunSizeProtocol(session, getter.older, id, getter.aux, getter.text, payload, end, info, &second_aux);
    // The payload lives in a vector, so this path copies it into the buffer, unlike the newer
    // command's block, which is adopted.
    if (succeeded) succeeded = AssignBuffer(result, payload.data(), static_cast<std::uint32_t>(payload.size()));
    if (!succeeded) result->length = 0;
    if (succeeded && getter.number != nullptr) *getter.number = second_aux;
    // On this path the flag comes from the size protocol and not from the first reply, whose code
    // only said that the command is unknown.
    if (getter.end != nullptr) *getter.end = end ? 1 : 0;
  } else if (getter.end != nullptr) {
    *getter.end = code == kReplyNoMoreItems ? 1 : 0;
  }
  // Frees an error nobody asked for. When the caller gave a record, own was never filled and this
  // does nothing.
  FreeErrorInfo(&own);
  return succeeded ? 1 : 0;
}

int GetTaskText(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result, ScheduleErrorInfo* error,
            std::uint32_t newer, std::uint32_t older) {
  return GetBlock(slot, id, result, error, {newer, older, 0, true}, false);
}

// The text's bytes and a zero from 20; length + 21 bytes sent.
int SetTaskText(ScheduleSession** slot, std::uint64_t id, const char* text, ScheduleErrorInfo* error,
            std::uint32_t length, std::uint32_t command, std::uint32_t aux = 0) {
  // Length 0 asks for the text to be measured, which also covers the empty text. With a length
  // given, the text needs no zero of its own, as one is added in the message.
  if (length == 0 && text != nullptr) length = static_cast<std::uint32_t>(std::strlen(text));
  // The sum is 64-bit because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass the test. The
  // 32-bit message size below can wrap for such a length, but the call is then already marked bad.
  const bool bad = id == 0 || text == nullptr || std::uint64_t{length} + 1 > kLargestText;
  return RunSessionCommand(
      slot, error, bad, command, kShortFormSize + length + 1,
      [&](unsigned char* message) {
        PutShortTaskId(message, id);
        WriteWord(message, kAuxOffset, aux);
        std::memcpy(message + kShortFormSize, text, length);
        message[kShortFormSize + length] = 0;
      },
      [](const unsigned char*, bool) {});
}

// A prefixed message of its own: header, the value at 16, then the payload; the session's mutex is not taken.
int SendPrefixed(ScheduleSession* session, std::uint32_t command, std::uint32_t aux, std::uint32_t word,
                 std::uint32_t high, const void* data, std::uint32_t size, ScheduleErrorInfo* error) {
  // Built in a local vector and not in the session's message, so the payload is not bound by
  // kLargestText. A 10-byte payload makes a message of 30 bytes; a payload of 0 bytes leaves the
  // short form alone.
  std::vector<unsigned char> message(kShortFormSize + std::size_t{size}, 0);
  WriteWord(message.data(), kAuxOffset, aux);
  WriteWord(message.data(), kWordOffset, word);
  WriteWord(message.data(), kHeaderSize, high);
  if (size != 0) std::memcpy(message.data() + kShortFormSize, data, size);
  return send_command(session, command, error, message.data(), static_cast<std::uint32_t>(message.size())) ? 1 : 0;
}

// The stored error of a task into the result pair; 15000 counts as success with an empty result.
int GetErrorBlob(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* result, ScheduleErrorInfo* error,
                 int* end, std::uint32_t command, std::uint32_t older) {
  SessionHold held;
  // A refused call still empties the result, so the caller never takes an older error for this
  // task's.
  if (!ScheduleCheckParams(slot, error, id == 0 || result == nullptr, held)) {
    FreeErrorInfo(result);
    if (end != nullptr) *end = 0;
    return 0;
  }
  ScheduleSession* session = held.get();
  std::lock_guard<std::mutex> hold(session->lock);
  PrepareShort(session, id, 0);
  // The reply's block lands in result whatever it means; the reply's aux word then tells whether
  // it is the task's stored error or the request's own.
  bool succeeded = send_command(session, command, result, nullptr, kShortFormSize);
  const std::uint32_t code = ResultOf(session->message);
  if (ReadWord(session->message, kAuxOffset) == 0) {
    // The block is an error of the request itself.
    FreeErrorInfo(error);
    // The block moves to the caller's error record, or is freed when there is none. Clearing
    // result afterwards leaves the block with one owner.
    if (error != nullptr) *error = *result; else FreeErrorInfo(result);
    *result = {};
  }
  if (end != nullptr) *end = code == kReplyNoMoreItems ? 1 : 0;
  // No stored error is a normal answer: both records are emptied and the caller learns of it
  // through end.
  if (code == kReplyNoMoreItems) {
    FreeErrorInfo(result);
    FreeErrorInfo(error);
    return 1;
  }
  // An older command of 0 means there is none to fall back on, as for the last-run error.
  if (!succeeded && code == kReplyUnknown && older != 0) {
    std::vector<unsigned char> payload;
    bool first_end = false;
    succeeded = RunSizeProtocol(session, older, id, 0, false, payload, first_end, error);
    if (end != nullptr) *end = first_end ? 1 : 0;
    if (succeeded) {
      FreeErrorInfo(result);
      auto* block = static_cast<unsigned char*>(ScheduleAllocMemory(static_cast<std::uint32_t>(payload.size())));
      // A null block is a failure only when there are bytes to store; an empty payload is a
      // success with size 0.
      if (block == nullptr && !payload.empty()) {
        ReportError(error, COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
        return 0;
      }
      if (!payload.empty()) std::memcpy(block, payload.data(), payload.size());
      // From here the block belongs to the caller's record, just like one delivered by the newer
      // command.
      result->data = block;
      result->size = static_cast<std::uint32_t>(payload.size());
    }
  }
  return succeeded ? 1 : 0;
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

// Each use defines a Get and Set pair, the getter's number first: (TaskFinishedCriteria, 34, 33)
// sends 34 from ScheduleGetTaskFinishedCriteria and 33 from ScheduleSetTaskFinishedCriteria.
#define SCHEDULE_VALUE_EXPORTS(Name, getter, setter)                                                             \
  int ScheduleGet##Name(ScheduleSession** slot, std::uint64_t id, std::uint32_t* value, ScheduleErrorInfo* error) { \
    return GetValue(slot, id, value, error, getter);                                                           \
  }                                                                                                              \
  int ScheduleSet##Name(ScheduleSession** slot, std::uint64_t id, std::uint32_t value, ScheduleErrorInfo* error) { \
    return SetValue(slot, id, value, error, setter);                                                           \
  }
// The numbers are newer getter, older getter, setter: for LogonLogoffSid the getter sends 96 and,
// if that is unknown, 32, while the setter sends 31 and has no fallback.
#define SCHEDULE_TEXT_EXPORTS(Name, getter, older, setter)                                                         \
  int ScheduleGet##Name(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result, ScheduleErrorInfo* error) { \
    return GetTaskText(slot, id, result, error, getter, older);                                                          \
  }                                                                                                                  \
  int ScheduleSet##Name(ScheduleSession** slot, std::uint64_t id, const char* text, ScheduleErrorInfo* error,        \
                        std::uint32_t length) {                                                                      \
    return SetTaskText(slot, id, text, error, length, setter);                                                           \
  }

extern "C" {

// The numbers are plain integers, so the compiler does not notice a getter and a setter in the
// wrong order.
SCHEDULE_VALUE_EXPORTS(TaskFinishedCriteria, 34, 33)
SCHEDULE_VALUE_EXPORTS(TaskFinishedSecondsInterval, 38, 37)
SCHEDULE_VALUE_EXPORTS(TaskFinishedPolicyFlag, 40, 39)
SCHEDULE_VALUE_EXPORTS(TimeSinceLastPolicyUseSecondsInterval, 46, 45)
SCHEDULE_VALUE_EXPORTS(TaskFailedSecondsInterval, 50, 49)
SCHEDULE_VALUE_EXPORTS(TaskFailedRetriesMax, 52, 51)
SCHEDULE_VALUE_EXPORTS(MaxDelayForTrigger, 54, 53)
SCHEDULE_VALUE_EXPORTS(DeviceChangedHash, 56, 55)
SCHEDULE_VALUE_EXPORTS(DeviceChangedActionType, 58, 57)
SCHEDULE_VALUE_EXPORTS(EventLogMessageEventID, 60, 59)
SCHEDULE_VALUE_EXPORTS(EventLogMessageEventType, 62, 61)
SCHEDULE_TEXT_EXPORTS(LogonLogoffSid, 96, 32, 31)
SCHEDULE_TEXT_EXPORTS(TaskFinishedTaskGuid, 97, 36, 35)
SCHEDULE_TEXT_EXPORTS(PolicyGuid, 98, 42, 41)
SCHEDULE_TEXT_EXPORTS(TimeSinceLastPolicyUsePolicyGuid, 99, 44, 43)
SCHEDULE_TEXT_EXPORTS(EventLogMessageEventChannel, 101, 66, 65)
SCHEDULE_TEXT_EXPORTS(EventLogMessageEventSource, 102, 64, 63)
SCHEDULE_TEXT_EXPORTS(BannedWiFis, 107, 105, 104)
SCHEDULE_TEXT_EXPORTS(IPRanges, 111, 110, 109)
SCHEDULE_TEXT_EXPORTS(DeviceChangedID, 116, 115, 114)
SCHEDULE_TEXT_EXPORTS(AllowedWiFis, 120, 119, 118)

int ScheduleSetAutoEnableDelay(ScheduleSession** slot, std::uint64_t id, std::uint32_t delay, ScheduleErrorInfo* error) {
  // The delay travels in the aux word, so the bare short form is enough and no value field follows
  // it.
  return RunSessionCommand(
      slot, error, id == 0, kAutoEnableDelay, kShortFormSize,
      [&](unsigned char* message) {
        PutShortTaskId(message, id);
        WriteWord(message, kAuxOffset, delay);
      },
      [](const unsigned char*, bool) {});
}

int ScheduleGetHostToBeAvailable(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result,
                                 std::uint32_t* number, ScheduleErrorInfo* error) {
  // The number comes back in the reply's aux word, the same place where the setter below sends it.
  // It is required here: a null pointer refuses the call.
  BlockGetter getter{kGetHost, kGetHostOlder, 0, true};
  getter.number = number;
  return GetBlock(slot, id, result, error, getter, true);
}

int ScheduleSetHostToBeAvailable(ScheduleSession** slot, std::uint64_t id, const char* text, std::uint32_t number,
                                 ScheduleErrorInfo* error, std::uint32_t length) {
  return SetTaskText(slot, id, text, error, length, kSetHost, number);
}

int ScheduleGetBinaryData(ScheduleSession** slot, std::uint64_t id, std::uint32_t kind, ScheduleBuffer* result,
                          ScheduleErrorInfo* error, int* end) {
  // As the block is not a text, its length is its full size. A block adopted from the newer
  // command has no spare byte for a zero, so callers must go by length.
  BlockGetter getter{kGetBinaryData, kGetBinaryDataOlder, kind, false};
  getter.end = end;
  return GetBlock(slot, id, result, error, getter, false);
}

int ScheduleSetBinaryData(ScheduleSession** slot, std::uint64_t id, std::uint32_t kind, const void* data,
                          std::uint32_t size, ScheduleErrorInfo* error) {
  // Null data means removal, whatever the size says. The kind then goes into the value field at
  // 20, not into the aux word as it does when storing.
  if (data == nullptr) return SetValue(slot, id, kind, error, kRemoveBinaryData);
  SessionHold held;
  // The upper limit keeps payload and short form within a signed 32-bit length: 2,147,483,627
  // bytes plus 20 make exactly 0x7FFFFFFF.
  if (!ScheduleCheckParams(slot, error, id == 0 || size == 0 || size > 0x7FFFFFFFu - kShortFormSize, held)) return 0;
  return SendPrefixed(held.get(), kSetBinaryData, kind, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32),
                      data, size, error);
}

int ScheduleGetExitError(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* result, ScheduleErrorInfo* error,
                         int* end) {
  return GetErrorBlob(slot, id, result, error, end, kGetExitError, kGetExitErrorOlder);
}

int ScheduleSetExitError(ScheduleSession** slot, const void* blob, std::uint32_t size, ScheduleErrorInfo* error,
                         std::uint64_t id, std::uint32_t value) {
  // Without a blob the size must be 0, or SendPrefixed would copy from null.
  if (blob == nullptr) size = 0;
  // Only a size whose message would not fit a 32-bit length is refused.
  SessionHold held;
  if (!ScheduleCheckParams(slot, error, size > 0x7FFFFFFFu - kShortFormSize, held)) return 0;
  if (id != 0) {
    return SendPrefixed(held.get(), kSetExitError, value, static_cast<std::uint32_t>(id),
                        static_cast<std::uint32_t>(id >> 32), blob, size, error);
  }
  // With id 0 the error is stored for the calling process: its process id takes the place of the
  // id's low word, under a command of its own.
  return SendPrefixed(held.get(), kSetOwnExitError, value, CurrentProcessId(), 0, blob, size, error);
}

int ScheduleGetLastRunError(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* result,
                            ScheduleErrorInfo* error) {
  // No end flag and no older command: kReplyUnknown is simply a failure here.
  return GetErrorBlob(slot, id, result, error, nullptr, kGetLastRunError, 0);
}

}  // extern "C"
