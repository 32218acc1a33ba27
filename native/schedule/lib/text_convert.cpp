#include "schedule/lib/text_convert.h"

#include <cstdint>

#include "schedule/schedule_api.h"

namespace SchedulerVer3 {

char* NarrowText(const wchar_t* text, std::size_t units) noexcept {
  if (text == nullptr || units >= 0xFFFFFFFFu) return nullptr;
  auto* block = static_cast<char*>(ScheduleAllocMemory(static_cast<std::uint32_t>(units + 1)));
  if (block == nullptr) return nullptr;
  for (std::size_t i = 0; i < units; ++i) block[i] = static_cast<char>(text[i] & 0xFF);
  block[units] = 0;
  return block;
}

wchar_t* WidenText(const char* text, std::size_t bytes) noexcept {
  if (text == nullptr || bytes >= 0x7FFFFFFFu) return nullptr;
  auto* block = static_cast<wchar_t*>(ScheduleAllocMemory(static_cast<std::uint32_t>((bytes + 1) * sizeof(wchar_t))));
  if (block == nullptr) return nullptr;
  for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(text[i]);
  block[bytes] = 0;
  return block;
}

}  // namespace SchedulerVer3
