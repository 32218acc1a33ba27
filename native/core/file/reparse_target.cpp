#include "file/reparse_target.h"

namespace Common {
namespace {

constexpr std::uint32_t kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

std::uint32_t Read16(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8);
}

std::uint32_t Read32(const std::uint8_t* data) {
  return Read16(data) | (Read16(data + 2) << 16);
}

bool IsLetter(WideChar c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

ReparseTarget DecodeReparseTarget(const std::uint8_t* data, std::size_t size, WideString& target) {
  target.clear();
  if (data == nullptr || size < 8) return ReparseTarget::invalid;
  const std::uint32_t tag = Read32(data);
  if (tag == kDfsTag || tag == kDfsrTag) return ReparseTarget::none;
  if (tag != kMountPointTag && tag != kSymlinkTag) return ReparseTarget::invalid;
  // The path buffer follows the four name fields, and for a symbolic link its flags.
  const std::size_t base = tag == kMountPointTag ? 16 : 20;
  if (size < base) return ReparseTarget::invalid;
  const std::size_t start = base + Read16(data + 8);
  const std::size_t length = Read16(data + 10);
  if (start > size || length > size - start) return ReparseTarget::invalid;
  WideString text;
  for (std::size_t at = start; at + 1 < start + length; at += 2) {
    const auto c = static_cast<WideChar>(Read16(data + at));
    if (c == 0) break;
    text += c;
  }
  if (tag == kSymlinkTag && (Read32(data + 16) & kSymlinkRelative) != 0) {
    target = std::move(text);
    return ReparseTarget::found;
  }
  if (text.size() < 4 || text[0] != '\\' || text[1] != '?' || text[2] != '?' || text[3] != '\\') {
    return ReparseTarget::invalid;
  }
  text.erase(0, 4);
  const bool drive =
      text.size() >= 2 && IsLetter(text[0]) && text[1] == ':' && (text.size() == 2 || text[2] == '\\');
  if (drive && text.size() == 2) {
    text += '\\';
  } else if (!drive) {
    static constexpr WideChar kLongPrefix[] = {'\\', '\\', '?', '\\', 0};
    text.insert(0, kLongPrefix);
  }
  target = std::move(text);
  return ReparseTarget::found;
}

}  // namespace Common
