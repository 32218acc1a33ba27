#include "schedule/management/scheduler_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/error_binary.h"
#include "common/text.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/service_text.h"
#include "schedule/management/sch_mapi_conversions.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr std::size_t kTextUnits = 256;

// The export's chain: empty when it succeeded, else rebuilt from the block it left (a failure that left none,
// which only a lack of memory causes, still reads as a failure). The block is freed in every case.
template <typename Call>
Common::Error Run(Call&& call) {
  ScheduleErrorInfo info{};
  const int succeeded = call(&info);
  Common::Error error;
  if (succeeded == 0) {
    error = Common::DeserializeError(info.data, info.size);
    if (!error) error = Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  }
  ScheduleFreeMemory(info.data);
  return error;
}

// An assignment that failed for lack of memory turns a success into a failure.
Common::Error Assigned(Common::Error error, bool assigned) {
  if (!assigned && !error) return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  return error;
}

// The UTF-8 text a reply block holds, up to its first zero, into the string; no length: the empty string.
bool AssignUtf8(ScheduleWideString& value, const ScheduleBuffer& block) {
  if (block.length == 0 || block.data == nullptr) return AssignWideString(value, nullptr, 0);
  const Common::WideString wide = ServiceTextToWide({reinterpret_cast<const char*>(block.data), block.length});
  return AssignWideString(value, wide.c_str(), static_cast<std::uint32_t>(wide.size()));
}

// A zero-terminated buffer up to its first zero unit.
bool AssignUnits(ScheduleWideString& value, const wchar_t* units) {
  return AssignWideString(value, units, static_cast<std::uint32_t>(wcsnlen(units, kTextUnits)));
}

// A text getter: the reply block converted whatever the result, then freed.
template <typename Call>
Common::Error GetText(ScheduleWideString& value, Call&& call) {
  ScheduleBuffer block{};
  Common::Error error = Run([&](ScheduleErrorInfo* info) { return call(&block, info); });
  const bool assigned = AssignUtf8(value, block);
  ScheduleFreeMemory(block.data);
  return Assigned(std::move(error), assigned);
}

std::string Utf8Of(const ScheduleWideString& value) {
  std::string text;
  Common::EncodeUtf8(text, TextOf(value), value.length);
  return text;
}

struct GuidText {
  char text[37];
};
GuidText TextOfGuid(const GUID& guid) {
  GuidText out{};
  FormatGuid(guid, out.text);
  return out;
}

}  // namespace

SchedulerManager::~SchedulerManager() {
  ScheduleDisconnect(&session, nullptr);
}

Common::Error SchedulerManager::CreateTask(std::uint64_t& id, const task_parameters& record) {
  return Run([&](ScheduleErrorInfo* info) { return ScheduleCreateTask(Slot(), &id, &record, info); });
}

Common::Error SchedulerManager::AddTaskFinishedRunNextTime(std::uint64_t id, const ScheduleDateTime& when) {
  return Run(
      [&](ScheduleErrorInfo* info) { return ScheduleAddTaskFinishedRunNextTime(Slot(), id, &when, info); });
}

Common::Error SchedulerManager::DrvSpaceAddVolume(std::uint64_t id, const wchar_t* volume,
                                                  std::uint64_t threshold) {
  return Run([&](ScheduleErrorInfo* info) {
    return ScheduleDrvSpaceAddVolume(Slot(), id, volume, threshold, info);
  });
}

Common::Error SchedulerManager::DrvSpaceReadNextVolume(std::uint64_t id, int* end, ScheduleWideString& volume,
                                                       std::uint64_t* delta, std::uint64_t* current,
                                                       std::uint64_t* last) {
  wchar_t buffer[kTextUnits] = {};
  const std::uint32_t units = volume.length < kTextUnits ? volume.length : kTextUnits - 1;
  std::memcpy(buffer, TextOf(volume), units * sizeof(wchar_t));
  Common::Error error = Run([&](ScheduleErrorInfo* info) {
    return ScheduleDrvSpaceReadNextVolume(Slot(), id, end, buffer, delta, current, last, info);
  });
  buffer[kTextUnits - 1] = 0;
  return Assigned(std::move(error), AssignUnits(volume, buffer));
}

#define SCHEDULE_BLOCK_OPS(Name)                                                                             \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, ScheduleBuffer* result) {                      \
    return Run([&](ScheduleErrorInfo* info) { return ScheduleGet##Name(Slot(), id, result, info); });        \
  }                                                                                                          \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const char* bytes, std::uint32_t length) {     \
    return Run([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, bytes, info, length); }); \
  }
SCHEDULE_BLOCK_OPS(AllowedWiFis)
SCHEDULE_BLOCK_OPS(BannedWiFis)
SCHEDULE_BLOCK_OPS(IPRanges)
#undef SCHEDULE_BLOCK_OPS

#define SCHEDULE_VALUE_OPS(Name)                                                                      \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, std::uint32_t& value) {                 \
    return Run([&](ScheduleErrorInfo* info) { return ScheduleGet##Name(Slot(), id, &value, info); }); \
  }                                                                                                   \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, std::uint32_t value) {                  \
    return Run([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, value, info); });  \
  }
SCHEDULE_VALUE_OPS(DeviceChangedActionType)
SCHEDULE_VALUE_OPS(DeviceChangedHash)
SCHEDULE_VALUE_OPS(EventLogMessageEventID)
SCHEDULE_VALUE_OPS(EventLogMessageEventType)
SCHEDULE_VALUE_OPS(MaxDelayForTrigger)
SCHEDULE_VALUE_OPS(TaskFailedRetriesMax)
SCHEDULE_VALUE_OPS(TaskFailedSecondsInterval)
SCHEDULE_VALUE_OPS(TaskFinishedCriteria)
SCHEDULE_VALUE_OPS(TaskFinishedPolicyFlag)
SCHEDULE_VALUE_OPS(TaskFinishedSecondsInterval)
SCHEDULE_VALUE_OPS(TimeSinceLastPolicyUseSecondsInterval)
#undef SCHEDULE_VALUE_OPS

// Texts: the getter, the core setter over bytes and the adapter setter over a management string.
#define SCHEDULE_TEXT_OPS(Name)                                                                              \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, ScheduleWideString& value) {                   \
    return GetText(value, [&](ScheduleBuffer* block, ScheduleErrorInfo* info) {                              \
      return ScheduleGet##Name(Slot(), id, block, info);                                                     \
    });                                                                                                      \
  }                                                                                                          \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const char* bytes, std::uint32_t length) {     \
    return Run([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, bytes, info, length); }); \
  }
#define SCHEDULE_TEXT_ADAPTER(Name)                                                              \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const ScheduleWideString& value) { \
    const std::string text = Utf8Of(value);                                                      \
    return Set##Name(id, text.c_str(), static_cast<std::uint32_t>(text.size()));                 \
  }
SCHEDULE_TEXT_OPS(DeviceChangedID)
SCHEDULE_TEXT_ADAPTER(DeviceChangedID)
SCHEDULE_TEXT_OPS(EventLogMessageEventChannel)
SCHEDULE_TEXT_ADAPTER(EventLogMessageEventChannel)
SCHEDULE_TEXT_OPS(EventLogMessageEventSource)
SCHEDULE_TEXT_ADAPTER(EventLogMessageEventSource)
SCHEDULE_TEXT_OPS(LogonLogoffSid)
SCHEDULE_TEXT_ADAPTER(LogonLogoffSid)
SCHEDULE_TEXT_OPS(TimeSinceLastPolicyUsePolicyGuid)
#undef SCHEDULE_TEXT_ADAPTER
#undef SCHEDULE_TEXT_OPS

Common::Error SchedulerManager::SetTimeSinceLastPolicyUsePolicyGuid(std::uint64_t id, const GUID& guid) {
  return SetTimeSinceLastPolicyUsePolicyGuid(id, TextOfGuid(guid).text, 36);
}

Common::Error SchedulerManager::GetHostToBeAvailable(std::uint64_t id, ScheduleWideString& host,
                                                     std::uint32_t& port) {
  return GetText(host, [&](ScheduleBuffer* block, ScheduleErrorInfo* info) {
    return ScheduleGetHostToBeAvailable(Slot(), id, block, &port, info);
  });
}

Common::Error SchedulerManager::SetHostToBeAvailable(std::uint64_t id, const char* bytes,
                                                     std::uint32_t length, std::uint32_t port) {
  return Run([&](ScheduleErrorInfo* info) {
    return ScheduleSetHostToBeAvailable(Slot(), id, bytes, port, info, length);
  });
}

Common::Error SchedulerManager::SetHostToBeAvailable(std::uint64_t id, const ScheduleWideString& host,
                                                     std::uint32_t port) {
  const std::string text = Utf8Of(host);
  return SetHostToBeAvailable(id, text.c_str(), static_cast<std::uint32_t>(text.size()), port);
}

Common::Error SchedulerManager::GetTaskFinishedTaskGuid(std::uint64_t id, GUID& guid) {
  ScheduleBuffer block{};
  Common::Error error =
      Run([&](ScheduleErrorInfo* info) { return ScheduleGetTaskFinishedTaskGuid(Slot(), id, &block, info); });
  const std::string text = block.length != 0 && block.data != nullptr
                               ? std::string(reinterpret_cast<const char*>(block.data), block.length)
                               : std::string();
  ParseGuid(text.c_str(), guid);  // the zero GUID when it does not parse
  ScheduleFreeMemory(block.data);
  return error;
}

Common::Error SchedulerManager::SetTaskFinishedTaskGuid(std::uint64_t id, const char* bytes,
                                                        std::uint32_t length) {
  return Run([&](ScheduleErrorInfo* info) {
    return ScheduleSetTaskFinishedTaskGuid(Slot(), id, bytes, info, length);
  });
}

Common::Error SchedulerManager::SetTaskFinishedTaskGuid(std::uint64_t id, const GUID& guid) {
  return SetTaskFinishedTaskGuid(id, TextOfGuid(guid).text, 36);
}

Common::Error SchedulerManager::GetUserSid(ScheduleWideString& sid, std::uint32_t user_index) {
  wchar_t buffer[kTextUnits] = {};
  Common::Error error =
      Run([&](ScheduleErrorInfo* info) { return ScheduleGetUserSid(Slot(), buffer, info, user_index); });
  buffer[kTextUnits - 1] = 0;
  return Assigned(std::move(error), AssignUnits(sid, buffer));
}

Common::Error SchedulerManager::ReadTaskByGuidOp(std::uint64_t& id, task_parameters& record,
                                                 const wchar_t* guid, bool* end, bool* losses, int flag) {
  int end_value = 0, losses_value = 0;
  Common::Error error = Run([&](ScheduleErrorInfo* info) {
    return ScheduleReadTaskByGuid(Slot(), &id, &record, guid, info, end != nullptr ? &end_value : nullptr,
                                  losses != nullptr ? &losses_value : nullptr, flag);
  });
  if (end != nullptr) *end = end_value != 0;
  if (losses != nullptr) *losses = losses_value != 0;
  return error;
}

Common::Error ResolveNativeIdsByGuid(const std::vector<std::shared_ptr<NativeTaskEntry>>& entries,
                                     SchedulerManager& manager) {
  for (const std::shared_ptr<NativeTaskEntry>& entry : entries) {
    if (entry == nullptr || entry->id != 0 || entry->record == nullptr) continue;
    auto read = std::make_shared<task_parameters>();
    std::uint64_t id = 0;
    const auto* guid = reinterpret_cast<const wchar_t*>(entry->record->guid);
    if (manager.ReadTaskByGuidOp(id, *read, guid, nullptr, nullptr, 0)) continue;
    entry->id = id;
    entry->record = std::move(read);
  }
  return Common::Error();
}

GUID ParseGuidText(const ScheduleWideString& text) {
  std::string narrow(text.length, '\0');
  const wchar_t* units = TextOf(text);
  for (std::uint32_t i = 0; i < text.length; ++i) narrow[i] = static_cast<char>(units[i] & 0xFF);
  GUID guid{};
  ParseGuid(narrow.c_str(), guid);
  return guid;
}

Common::Error SchedulerManager::DeleteTask(std::uint64_t id) {
  return Run([&](ScheduleErrorInfo* info) { return ScheduleDeleteTask(Slot(), id, info); });
}

Common::Error SchedulerManager::GetPolicyGuid(std::uint64_t id, ScheduleWideString& policy) {
  ScheduleBuffer text{};
  Common::Error error = Run([&](ScheduleErrorInfo* info) { return ScheduleGetPolicyGuid(Slot(), id, &text, info); });
  // The text counts whatever the result: each byte one unit, up to its first zero.
  const auto* bytes = text.data;
  const auto length =
      bytes != nullptr ? static_cast<std::uint32_t>(std::find(bytes, bytes + text.length, 0) - bytes) : 0u;
  const bool assigned = ResizeWideString(policy, length);
  if (assigned) std::copy(bytes, bytes + length, policy.data);
  ScheduleFreeMemory(text.data);
  return Assigned(std::move(error), assigned);
}

Common::Error SchedulerManager::SetPolicyGuid(std::uint64_t id, std::wstring_view policy) {
  std::string narrowed(policy.size(), '\0');
  std::transform(policy.begin(), policy.end(), narrowed.begin(), [](wchar_t unit) { return static_cast<char>(unit); });
  return Run([&](ScheduleErrorInfo* info) {
    return ScheduleSetPolicyGuid(Slot(), id, narrowed.data(), info, static_cast<std::uint32_t>(narrowed.size()));
  });
}

Common::Error SchedulerManager::ReadTask(std::uint64_t id, task_parameters& record, bool* end, bool* losses,
                                         bool flagged) {
  int end_value = 0, losses_value = 0;
  Common::Error error = Run([&](ScheduleErrorInfo* info) {
    return ScheduleReadTask(Slot(), id, &record, info, &end_value, &losses_value, flagged ? 1 : 0);
  });
  if (end != nullptr) *end = end_value != 0;
  if (losses != nullptr) *losses = losses_value != 0;
  return error;
}

bool SchedulerManager::ReadTaskGuid(std::uint64_t id, GUID& guid) {
  auto record = std::make_unique<task_parameters>();
  if (ReadTask(id, *record, nullptr, nullptr, false)) return false;
  char text[37] = {};
  for (std::size_t i = 0; i < 36; ++i) text[i] = static_cast<char>(record->guid[i]);
  return ParseGuid(text, guid);
}

}  // namespace SchedulerVer3::ScheduleManagement
