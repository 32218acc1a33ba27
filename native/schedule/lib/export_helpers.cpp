/*
 * Moves task ids, 64-bit words and fixed-width texts in and out of raw message bytes, and manages
 * the block of a caller's ScheduleBuffer. Fields are copied with memcpy, so an offset need not be
 * aligned for its type. AssignBuffer relies on ReserveBuffer for room, while AdoptBuffer takes
 * over a finished block without copying.
 */
#include "schedule/lib/export_helpers.h"

#include <cstring>

namespace SchedulerVer3 {

void PutTaskId(unsigned char* message, std::uint64_t id) noexcept {
  WriteWord(message, kWordOffset, static_cast<std::uint32_t>(id));
  WriteWord(message, kUserIndexOffset, static_cast<std::uint32_t>(id >> 32));
}

void PutShortTaskId(unsigned char* message, std::uint64_t id) noexcept {
  WriteWord(message, kWordOffset, static_cast<std::uint32_t>(id));
  WriteWord(message, kHeaderSize, static_cast<std::uint32_t>(id >> 32));
}

// Reverses PutTaskId only; a message written by PutShortTaskId has its high word elsewhere. Id
// 0x0000000500000007 is stored as 7 in the low word and 5 in the high one.
std::uint64_t TaskIdOf(const unsigned char* message) noexcept {
  return (std::uint64_t{ReadWord(message, kUserIndexOffset)} << 32) | ReadWord(message, kWordOffset);
}

std::uint64_t ReadWord64(const unsigned char* message, std::size_t offset) noexcept {
  std::uint64_t value;
  std::memcpy(&value, message + offset, sizeof value);
  return value;
}

void WriteWord64(unsigned char* message, std::size_t offset, std::uint64_t value) noexcept {
  std::memcpy(message + offset, &value, sizeof value);
}

void PutText(unsigned char* message, std::size_t offset, const wchar_t* text) noexcept {
  std::size_t units = 0;
  if (text != nullptr) {
    while (units < kTextUnits - 1 && text[units] != 0) {
      const auto unit = static_cast<char16_t>(text[units]);
      std::memcpy(message + offset + 2 * units, &unit, 2);
      ++units;
    }
  }
  // Only the terminating unit is written; the rest of the field keeps its earlier bytes.
  std::memset(message + offset + 2 * units, 0, 2);
}

void GetText(wchar_t* out, const unsigned char* message, std::size_t offset) noexcept {
  std::size_t units = 0;
  // The 256th unit is not read, so a field without a zero still gives a terminated text of 255
  // units.
  for (; units < kTextUnits - 1; ++units) {
    char16_t unit;
    std::memcpy(&unit, message + offset + 2 * units, 2);
    if (unit == 0) break;
    out[units] = static_cast<wchar_t>(unit);
  }
  out[units] = 0;
}

void ClearBuffer(ScheduleBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  ScheduleFreeMemory(buffer->data);
  *buffer = {};
}

void AdoptBuffer(ScheduleBuffer* buffer, unsigned char* block, std::uint32_t size, std::uint32_t length) noexcept {
  // Handing the buffer the block it already holds must not free it.
  if (buffer->data != block) ScheduleFreeMemory(buffer->data);
  buffer->data = block;
  buffer->capacity = block != nullptr ? size : 0;
  buffer->length = block != nullptr ? length : 0;
}

bool ReserveBuffer(ScheduleBuffer* buffer, std::uint32_t length) noexcept {
  if (length == 0xFFFFFFFFu) return false;
  // Strictly less, because the zero after the bytes needs a place too: capacity 100 holds at most
  // 99 bytes.
  if (buffer->data != nullptr && length < buffer->capacity) return true;
  std::uint64_t capacity = std::uint64_t{buffer->capacity} + buffer->capacity / 2;
  // With capacity 100, a length of 120 gives 150, and a length of 200 gives 201. The sums are
  // 64-bit so that they cannot wrap before the checks.
  if (capacity < std::uint64_t{length} + 1) capacity = std::uint64_t{length} + 1;
  if (capacity > 0xFFFFFFFFu) capacity = std::uint64_t{length} + 1;
  auto* block = static_cast<unsigned char*>(ScheduleAllocMemory(static_cast<std::uint32_t>(capacity)));
  if (block == nullptr) return false;
  if (buffer->data != nullptr) std::memcpy(block, buffer->data, buffer->length < length ? buffer->length : length);
  ScheduleFreeMemory(buffer->data);
  buffer->data = block;
  buffer->capacity = static_cast<std::uint32_t>(capacity);
  return true;
}

bool AssignBuffer(ScheduleBuffer* buffer, const unsigned char* bytes, std::uint32_t length) noexcept {
  if (!ReserveBuffer(buffer, length)) {
    // The old block and its capacity stay with the buffer; only the content counts as gone.
    buffer->length = 0;
    return false;
  }
  if (length != 0) std::memcpy(buffer->data, bytes, length);
  buffer->data[length] = 0;
  buffer->length = length;
  return true;
}

}  // namespace SchedulerVer3
