// Pieces shared by the task and per-task field exports: task ids in full and short messages, the fixed
// 256-unit texts of the record, and the caller's ScheduleBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "schedule/lib/command.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3 {

inline constexpr std::size_t kTextUnits = 256;
inline constexpr std::size_t kRecordOffset = kHeaderSize;  // message offset of the record
inline constexpr std::size_t kShortValueOffset = 20;        // the 32- or 64-bit value of short 24 and 28
inline constexpr std::uint32_t kShort24Size = 24;
inline constexpr std::uint32_t kShort28Size = 28;

// The reply's result code.
inline std::uint32_t ResultOf(const unsigned char* message) noexcept { return ReadWord(message, kCodeOffset); }

// Full messages carry the high word at 3312, short forms at 16.
void PutTaskId(unsigned char* message, std::uint64_t id) noexcept;
void PutShortTaskId(unsigned char* message, std::uint64_t id) noexcept;
std::uint64_t TaskIdOf(const unsigned char* message) noexcept;

std::uint64_t ReadWord64(const unsigned char* message, std::size_t offset) noexcept;
void WriteWord64(unsigned char* message, std::size_t offset, std::uint64_t value) noexcept;

// At most 255 units of text (null: empty) and a zero unit into a 256-unit field of the message.
void PutText(unsigned char* message, std::size_t offset, const wchar_t* text) noexcept;
// The field's text, at most 255 units and a zero unit, into a caller buffer of 256 units.
void GetText(wchar_t* out, const unsigned char* message, std::size_t offset) noexcept;

// Frees the buffer's block and empties it.
void ClearBuffer(ScheduleBuffer* buffer) noexcept;
// The buffer takes the block as its data (capacity = size); the old block is freed.
void AdoptBuffer(ScheduleBuffer* buffer, unsigned char* block, std::uint32_t size, std::uint32_t length) noexcept;
// Makes room for length bytes and the zero after them: the capacity grows by half, or to length + 1 when that
// is more. False (the buffer unchanged) when no block can be had.
bool ReserveBuffer(ScheduleBuffer* buffer, std::uint32_t length) noexcept;
// The bytes as the buffer's content, with the zero after them.
bool AssignBuffer(ScheduleBuffer* buffer, const unsigned char* bytes, std::uint32_t length) noexcept;

}  // namespace SchedulerVer3
