// The error information that every export hands back: an error chain serialised into a block of the library's
// allocator in the caller's ScheduleErrorInfo, with the routines that make, store and free it, the texts of
// the library's catalogue by entry number, and the caller's process and terminal-session ids.
#pragma once

#include <cstdint>
#include <new>

#include "common/error.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {

// The throw sites whose unit, function and line are part of the library's published errors.
#define SCHEDULE_SITE(unit, function, line) COMMON_ERROR_SITE_AT(unit, function, line)

// Frees the block left in the record and empties it; null does nothing.
void FreeErrorInfo(ScheduleErrorInfo* info) noexcept;

// The chain's binary form in a new block of exactly its size from ScheduleAllocMemory; std::bad_alloc when the
// block cannot be had.
unsigned char* SerializeErrorBlock(const Common::Error& error, std::uint32_t& size);

// Stores the chain in the record (its old block freed first); with no record, true and nothing stored, else
// false, also for the empty chain. When the block cannot be had the record stays {null, 0}.
bool StoreError(ScheduleErrorInfo* info, const Common::Error& error) noexcept;

// An error of the code at the site, stored as StoreError does.
void ReportError(ScheduleErrorInfo* info, const Common::ErrorLocation& site, std::uint32_t code) noexcept;
// The same with a text and the Windows error added as its cause.
void ReportErrorWithText(ScheduleErrorInfo* info, const Common::ErrorLocation& site, std::uint32_t code,
                         const Common::WideChar* text, std::int32_t windows_error) noexcept;

// An error of the code at the site with the text of catalogue entry message / 4 (a message key), the cause
// below it when there is one.
Common::Error CatalogueError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                             const Common::Error& cause = Common::Error());

// The text of catalogue entry n (wide, or 8-bit for the entries stored so); the catalogue is set up at the
// first lookup, which keeps the thread's last Windows error.
const Common::WideChar* CatalogueText(std::uint32_t entry);
const char* CatalogueNarrowText(std::uint32_t entry);

std::uint32_t CurrentProcessId() noexcept;
// The terminal-services session of this process; 0xFFFFFFFF when the system does not tell.
std::uint32_t CurrentSessionId() noexcept;

}  // namespace SchedulerVer3
