/*
 * Turns error chains into blocks that the caller's record owns, and looks up catalogue texts and
 * process ids. ErrorToInfo, ReportError and ReportErrorWithText all end in StoreError, which
 * empties the record, has SerializeErrorBlock allocate and fill a block, and then sets data and
 * size. The block belongs to the record until FreeErrorInfo hands it to ScheduleFreeMemory.
 */
#include "schedule/lib/error_info.h"

#include <windows.h>

#include "common/messages.h"
#include "common/static_buffer.h"

namespace SchedulerVer3 {

void FreeErrorInfo(ScheduleErrorInfo* info) noexcept {
  if (info == nullptr) return;
  ScheduleFreeMemory(info->data);
  info->data = nullptr;
  info->size = 0;
}

unsigned char* SerializeErrorBlock(const Common::Error& error, std::uint32_t& size) {
  // The first pass has no buffer and only yields the size; the second writes into a block of
  // exactly that size.
  const std::uint32_t needed = Common::SerializeErrorToBuffer(error, nullptr, 0);
  auto* block = static_cast<unsigned char*>(ScheduleAllocMemory(needed));
  if (block == nullptr) throw std::bad_alloc();
  Common::SerializeErrorToBuffer(error, block, needed);
  size = needed;
  return block;
}

bool StoreError(ScheduleErrorInfo* info, const Common::Error& error) noexcept {
  if (info == nullptr) return true;
  // Emptying the record before serialising means a std::bad_alloc below cannot leave a pointer to
  // the freed block.
  FreeErrorInfo(info);
  try {
    std::uint32_t size = 0;
    info->data = SerializeErrorBlock(error, size);
    info->size = size;
  } catch (const std::bad_alloc&) {
    // The record stays empty: an export never lets the failure out.
  }
  return false;
}

void ErrorToInfo(ScheduleErrorInfo* info, const Common::Error& error) noexcept { StoreError(info, error); }

void ReportError(ScheduleErrorInfo* info, const Common::ErrorLocation& site, std::uint32_t code) noexcept {
  StoreError(info, Common::MakeError(site, code));
}

void ReportErrorWithText(ScheduleErrorInfo* info, const Common::ErrorLocation& site, std::uint32_t code,
                         const Common::WideChar* text, std::int32_t windows_error) noexcept {
  Common::Error error = Common::MakeErrorWithMessage(site, code, text);
  Common::Error::AddWindowsError(error, windows_error);
  StoreError(info, error);
}

Common::Error CatalogueError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                             const Common::Error& cause) {
  // The key is divided here and multiplied by 4 again in CatalogueText, so its low two bits drop
  // out: 42 gives entry 10, looked up as 40.
  Common::Error error = Common::MakeErrorWithMessage(site, code, CatalogueText(message / 4));
  if (cause) Common::Error::SetCause(error, cause);
  return error;
}

const Common::WideChar* CatalogueText(std::uint32_t entry) { return Common::GetEntryText(4 * entry); }

const char* CatalogueNarrowText(std::uint32_t entry) {
  return reinterpret_cast<const char*>(Common::GetEntryText(4 * entry));
}

std::uint32_t CurrentProcessId() noexcept { return GetCurrentProcessId(); }

std::uint32_t CurrentSessionId() noexcept {
  DWORD session = 0xFFFFFFFF;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 0xFFFFFFFF;
  return session;
}

}  // namespace SchedulerVer3
