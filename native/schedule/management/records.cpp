// The management records' texts, lists, shared handles, release routines and task defaults.
#include <cstring>
#include <cwchar>

#include "schedule/schedule_management_api.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr wchar_t kEmptyText[1] = {0};

// The payload's texts and lists begin right after the 16-byte header of an alarm or condition.
template <typename Payload>
Payload* PayloadOf(void* record) noexcept {
  return reinterpret_cast<Payload*>(static_cast<unsigned char*>(record) + sizeof(Alarm));
}

void FreeRecordAndCount(SharedItem& item) noexcept {
  ScheduleFreeMemory(item.record);
  ScheduleFreeMemory(item.count);
  item = {};
}

void ClearItemList(ItemList& list) noexcept {
  WalkItemList(list, [](ItemListNode* node) {
    ReleaseSharedItem(reinterpret_cast<SharedItemNode*>(node)->item);
    ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(list);
}

}  // namespace

const wchar_t* TextOf(const ScheduleWideString& text) noexcept {
  return text.length == 0 || text.data == nullptr ? kEmptyText : text.data;
}

bool ResizeWideString(ScheduleWideString& text, std::uint32_t n) noexcept {
  if (n >= text.capacity) {
    std::uint64_t capacity = std::uint64_t{text.capacity} + text.capacity / 2;
    if (capacity <= n) capacity = std::uint64_t{n} + 1;
    if (capacity * sizeof(wchar_t) > 0xFFFFFFFFu) return false;
    auto* block =
        static_cast<wchar_t*>(ScheduleAllocMemory(static_cast<std::uint32_t>(capacity * sizeof(wchar_t))));
    if (block == nullptr) return false;
    if (text.length != 0 && text.data != nullptr)
      std::memcpy(block, text.data, text.length * sizeof(wchar_t));
    ScheduleFreeMemory(text.data);
    text.data = block;
    text.capacity = static_cast<std::uint32_t>(capacity);
  }
  text.data[n] = 0;
  text.length = n;
  return true;
}

bool AssignWideString(ScheduleWideString& text, const wchar_t* units, std::uint32_t n) noexcept {
  if (n == 0) {
    text.length = 0;
    if (text.data != nullptr && text.capacity != 0) text.data[0] = 0;
    return true;
  }
  if (n < text.capacity) {
    std::memmove(text.data, units, n * sizeof(wchar_t));
    text.data[n] = 0;
    text.length = n;
    return true;
  }
  // A new block by the growth rule, filled before the old one goes: the units may lie in it.
  ScheduleWideString grown{nullptr, text.capacity, 0};
  if (!ResizeWideString(grown, n)) return false;
  std::memcpy(grown.data, units, n * sizeof(wchar_t));
  ScheduleFreeMemory(text.data);
  text = grown;
  return true;
}

void FreeWideString(ScheduleWideString& text) noexcept {
  ScheduleFreeMemory(text.data);
  text = {};
}

void InitItemList(ItemList& list) noexcept {
  list.last = Sentinel(list);
  list.first = Sentinel(list);
  list.count = 0;
}

void AppendNode(ItemList& list, ItemListNode* node) noexcept {
  ItemListNode* sentinel = Sentinel(list);
  node->next = sentinel;
  node->prev = list.last;
  list.last->next = node;  // the sentinel's own next (its first) when the list is empty
  list.last = node;
  ++list.count;
}

bool MakeSharedItem(SharedItem& item, void* record) noexcept {
  auto* count = static_cast<std::uint32_t*>(ScheduleAllocMemory(sizeof(std::uint32_t)));
  if (count == nullptr) return false;
  *count = 1;
  item = {record, count};
  return true;
}

SharedItem AddRef(const SharedItem& item) noexcept {
  if (item.count != nullptr) ++*item.count;
  return item;
}

void ReleaseSharedItem(SharedItem& item) noexcept {
  if (item.count == nullptr || *item.count == 0) {
    item = {};
    return;
  }
  if (--*item.count == 0) {
    DiscardRecord(item.record);
    ScheduleFreeMemory(item.count);
  }
  item = {};
}

// Alarms and conditions share the header layout: the release routine comes first.
void DiscardRecord(void* record) noexcept {
  if (record == nullptr) return;
  if (const ReleaseRoutine release = static_cast<const Alarm*>(record)->release) release(record);
  ScheduleFreeMemory(record);
}

bool AppendSharedItem(ItemList& list, void* record) noexcept {
  auto* node = static_cast<SharedItemNode*>(ScheduleAllocMemory(sizeof(SharedItemNode)));
  if (node == nullptr || !MakeSharedItem(node->item, record)) {
    ScheduleFreeMemory(node);
    DiscardRecord(record);
    return false;
  }
  AppendNode(list, &node->links);
  return true;
}

bool AppendVolume(ItemList& volumes, const wchar_t* volume, std::uint64_t threshold) noexcept {
  auto* node = static_cast<VolumeNode*>(ScheduleAllocMemory(sizeof(VolumeNode)));
  if (node == nullptr) return false;
  *node = {};
  node->threshold = threshold;
  const std::size_t units = volume != nullptr ? std::wcslen(volume) : 0;
  if (units > 0xFFFFFFF0u || !AssignWideString(node->volume, volume, static_cast<std::uint32_t>(units))) {
    ScheduleFreeMemory(node);
    return false;
  }
  AppendNode(volumes, &node->links);
  return true;
}

void ReleaseOneText(void* record) noexcept {
  FreeWideString(*PayloadOf<ScheduleWideString>(record));
}

void ReleaseTwoTexts(void* record) noexcept {
  ScheduleWideString* texts = PayloadOf<ScheduleWideString>(record);
  FreeWideString(texts[0]);
  FreeWideString(texts[1]);
}

void ReleaseVolumeList(void* record) noexcept {
  ItemList& volumes = *PayloadOf<ItemList>(record);
  ItemListNode* node = volumes.first;
  ItemListNode* const sentinel = Sentinel(volumes);
  // The list reads as empty from here on; the former nodes are freed after.
  volumes.first = sentinel;
  volumes.last = sentinel;
  while (node != sentinel) {
    ItemListNode* next = node->next;
    FreeWideString(reinterpret_cast<VolumeNode*>(node)->volume);
    ScheduleFreeMemory(node);
    if (volumes.count != 0) --volumes.count;
    node = next;
  }
}

void ReleaseCalendarHandle(void* record) noexcept {
  SharedItem& calendar = static_cast<TimeAlarm*>(record)->calendar;
  if (calendar.count != nullptr && *calendar.count != 0 && --*calendar.count == 0) {
    FreeRecordAndCount(calendar);
  }
  calendar = {};
}

void ReleaseTextArray(void* record) noexcept {
  WideStringArray& ranges = *PayloadOf<WideStringArray>(record);
  for (std::uint32_t i = 0; ranges.data != nullptr && i < ranges.count; ++i) FreeWideString(ranges.data[i]);
  ScheduleFreeMemory(ranges.data);
  ranges = {};
}

void InitTask(Task& task) noexcept {
  task = Task{};
  task.statistics.state = 1;
  task.ordered_run_client = 2;
  InitItemList(task.schedule.alarms);
  InitItemList(task.schedule.conditions);
  task.schedule.max_delay_for_trigger = -1;
  task.schedule.max_delay_mode = 2;
  task.schedule.prevent_from_sleeping = 1;
}

void DestroyTask(Task& task) noexcept {
  ClearItemList(task.schedule.alarms);
  ClearItemList(task.schedule.conditions);
  FreeWideString(task.account);
  FreeWideString(task.password);
  FreeWideString(task.program);
  FreeWideString(task.command_line);
  ScheduleFreeMemory(task.statistics.exit_error.data);
  InitTask(task);
}

}  // namespace SchedulerVer3::ScheduleManagement
