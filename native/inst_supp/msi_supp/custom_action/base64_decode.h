// The Base64 reader of protected texts: a 128-entry table gives each character its 6 bits or a mark (invalid,
// skipped, pad); line breaks, tabs and blanks are skipped; "=" padding ends the text.
//
//   std::vector<std::uint8_t> bytes((text.size() * 3 + 6) / 4);
//   std::uint8_t* end = CustomAction::Base64DecodeRange(bytes.data(), text.data(), text.data() + text.size(),
//                                                       CustomAction::kBase64DecodeTable);
//   if (end == nullptr) ...   // not Base64
#pragma once

#include <array>
#include <cstdint>

namespace CustomAction {

inline constexpr std::uint8_t kBase64Invalid = 0xFF;
inline constexpr std::uint8_t kBase64Skip = 0xFE;
inline constexpr std::uint8_t kBase64Pad = 0xFD;

using Base64DecodeTable = std::array<std::uint8_t, 128>;

inline constexpr Base64DecodeTable kBase64DecodeTable = [] {
  Base64DecodeTable table{};
  table.fill(kBase64Invalid);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (char skipped : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(skipped)] = kBase64Skip;
  table['='] = kBase64Pad;
  return table;
}();

// Decodes [first, last) into out, which holds at least (length * 3 + 6) / 4 bytes; the end of the written
// bytes, or null when the text is not valid (bytes may have been written then).
std::uint8_t* Base64DecodeRange(std::uint8_t* out, const wchar_t* first, const wchar_t* last,
                                const Base64DecodeTable& table);

}  // namespace CustomAction
