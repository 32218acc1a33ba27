#include "schedule/lib/text_convert.h"

#include <cstdint>

#include "common/text.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {

bool Utf16ToUtf8(std::string& out, const wchar_t* text, std::size_t units) {
  out.clear();
  for (std::size_t i = 0; i < units; ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return false;
    }
  }
  return Common::EncodeUtf8(out, text, units);
}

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
