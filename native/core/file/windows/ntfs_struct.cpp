#include "file/windows/ntfs_struct.h"

#include <cstring>

#include "common/assert.h"
#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/file_object.h"

using Common::detail::g_file_calls;

namespace Common {
namespace {

constexpr ULONG kCaseInsensitiveKernelHandle = 0x240;

bool StartsWith(const WideChar* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text != static_cast<WideChar>(*prefix)) return false;
  }
  return true;
}

}  // namespace

SecurityInfoSet::SecurityInfoSet() noexcept
    : entries_{{{DACL_SECURITY_INFORMATION},
                {GROUP_SECURITY_INFORMATION},
                {OWNER_SECURITY_INFORMATION},
                {SACL_SECURITY_INFORMATION}}} {}

void SecurityInfoSet::Capture(const WideChar* path) {
  const auto* wide = reinterpret_cast<LPCWSTR>(path);
  for (Entry& entry : entries_) {
    if (entry.descriptor) AssertionFailed("attributes.SecurityDescriptor == 0", __FILE__, __LINE__);
    if (entry.size != 0) AssertionFailed("attributes.SecurityDescriptorSize == 0", __FILE__, __LINE__);
    entry.descriptor.reset();
    entry.size = 0;
    DWORD needed = 0;
    if (g_file_calls.get_file_security(wide, entry.information, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
      continue;
    }
    auto descriptor = std::make_unique<std::uint8_t[]>(needed);
    DWORD size = needed;
    if (g_file_calls.get_file_security(wide, entry.information, descriptor.get(), size, &needed)) {
      entry.descriptor = std::move(descriptor);
      entry.size = size;
    }
  }
}

Error SecurityInfoSet::Apply(const WideChar* path) const {
  Error first;
  for (const Entry& entry : entries_) {
    if (entry.size == 0) continue;
    if (!g_file_calls.set_file_security(reinterpret_cast<LPCWSTR>(path), entry.information,
                                        entry.descriptor.get()) &&
        !first) {
      first = MakeWindowsFileError(COMMON_ERROR_SITE, "SetFileSecurityW", path, 0x40014,
                                   GetMessageText(Msg::FileAccessDenied));
    }
  }
  return first;
}

std::unique_ptr<std::uint8_t[]> SecurityInfoSet::Write(std::uint32_t& size) const {
  size = 16;
  for (const Entry& entry : entries_) size += entry.size;
  auto blob = std::make_unique<std::uint8_t[]>(size);
  std::uint8_t* at = blob.get();
  for (const Entry& entry : entries_) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(entry.size >> (8 * i));
    if (entry.size != 0) std::memcpy(at, entry.descriptor.get(), entry.size);
    at += entry.size;
  }
  return blob;
}

bool SecurityInfoSet::Read(const std::uint8_t* blob, std::size_t size) {
  std::size_t at = 0;
  for (Entry& iter : entries_) {
    if (iter.descriptor) AssertionFailed("iter->SecurityDescriptor == 0", __FILE__, __LINE__);
    iter.descriptor.reset();
    iter.size = 0;
    std::uint32_t part = 0;
    if (size - at < 4) break;
    for (int i = 0; i < 4; ++i) part |= std::uint32_t{blob[at++]} << (8 * i);
    if (size - at < part) break;
    if (part != 0) {
      iter.descriptor = std::make_unique<std::uint8_t[]>(part);
      std::memcpy(iter.descriptor.get(), blob + at, part);
    }
    iter.size = part;
    at += part;
    if (&iter == &entries_.back()) return true;
  }
  for (Entry& entry : entries_) {
    entry.descriptor.reset();
    entry.size = 0;
  }
  return false;
}

NtObjectName::NtObjectName(const WideChar* path) {
  static constexpr WideChar kPrefix[] = {'\\', '?', '?', '\\', 0};
  static constexpr WideChar kUnc[] = {'U', 'N', 'C', '\\', 0};
  if (StartsWith(path, "\\Device\\")) {
    path_ = path;
  } else if (!StartsWith(path, "\\\\")) {
    path_ = WideString(kPrefix) + path;
  } else if (StartsWith(path, "\\\\?\\")) {
    path_ = WideString(kPrefix) + (path + 4);
  } else {
    path_ = WideString(kPrefix) + kUnc + (path + 2);
  }
  name_.Length = name_.MaximumLength = static_cast<USHORT>(path_.size() * sizeof(WideChar));
  name_.Buffer = reinterpret_cast<PWSTR>(path_.data());
  attributes_.Length = sizeof attributes_;
  attributes_.RootDirectory = nullptr;
  attributes_.ObjectName = &name_;
  attributes_.Attributes = kCaseInsensitiveKernelHandle;
  attributes_.SecurityDescriptor = nullptr;
  attributes_.SecurityQualityOfService = nullptr;
}

}  // namespace Common
