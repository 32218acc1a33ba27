#include "inst_supp/msi_supp/custom_action/base64_decode.h"

namespace CustomAction {
namespace {

// The character's table entry; characters above 127 are invalid.
std::uint8_t Entry(wchar_t c, const Base64DecodeTable& table) {
  const auto code = static_cast<std::uint32_t>(c);
  return code < table.size() ? table[code] : kBase64Invalid;
}

// True when only skipped characters remain.
bool OnlySkipped(const wchar_t* first, const wchar_t* last, const Base64DecodeTable& table) {
  for (; first != last; ++first) {
    if (Entry(*first, table) != kBase64Skip) return false;
  }
  return true;
}

}  // namespace

std::uint8_t* Base64DecodeRange(std::uint8_t* out, const wchar_t* first, const wchar_t* last,
                                const Base64DecodeTable& table) {
  std::uint32_t group = 0;
  int pending = 0;
  for (; first != last; ++first) {
    const std::uint8_t entry = Entry(*first, table);
    if (entry == kBase64Skip) continue;
    if (entry == kBase64Invalid) return nullptr;
    if (entry == kBase64Pad) {
      if (pending == 3) {
        *out++ = static_cast<std::uint8_t>(group >> 10);
        *out++ = static_cast<std::uint8_t>(group >> 2);
      } else if (pending == 2) {
        *out++ = static_cast<std::uint8_t>(group >> 4);
        // The second pad, skipped characters allowed before it.
        do {
          ++first;
        } while (first != last && Entry(*first, table) == kBase64Skip);
        if (first == last || Entry(*first, table) != kBase64Pad) return nullptr;
      } else {
        return nullptr;
      }
      return OnlySkipped(first + 1, last, table) ? out : nullptr;
    }
    group = group << 6 | entry;
    if (++pending == 4) {
      *out++ = static_cast<std::uint8_t>(group >> 16);
      *out++ = static_cast<std::uint8_t>(group >> 8);
      *out++ = static_cast<std::uint8_t>(group);
      group = 0;
      pending = 0;
    }
  }
  return pending == 0 ? out : nullptr;
}

}  // namespace CustomAction
