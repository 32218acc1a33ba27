// Two records of the NT side of the file library: the four parts of a file's security descriptor, captured,
// applied and carried as a blob; and the object attributes naming a file for the NT open calls.
#pragma once

#include <windows.h>

#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/text.h"

namespace Common {

// The DACL, group, owner and SACL of a file, each a self-relative descriptor holding that one part, or empty.
//
// The blob form: for each part in that order its size (u32, little-endian), then its bytes.
class SecurityInfoSet {
 public:
  struct Entry {
    std::uint32_t information;
    std::unique_ptr<std::uint8_t[]> descriptor;
    std::uint32_t size = 0;
  };

  SecurityInfoSet() noexcept;

  // Reads every part; one that cannot be read (the SACL without the security privilege) stays empty.
  void Capture(const WideChar* path);
  // Sets every part that is not empty, in order, also after a failure; the first failure.
  Error Apply(const WideChar* path) const;
  // The blob, 16 bytes plus the parts' sizes.
  std::unique_ptr<std::uint8_t[]> Write(std::uint32_t& size) const;
  // Fills the (empty) parts from a blob; false, the set left empty, when the blob is cut short.
  bool Read(const std::uint8_t* blob, std::size_t size);

  const std::array<Entry, 4>& Entries() const noexcept { return entries_; }

 private:
  std::array<Entry, 4> entries_;
};

// Object attributes naming a Win32 path as an NT path: "\Device\..." kept, "\\?\x" as "\??\x", "\\server\share"
// as "\??\UNC\server\share", anything else behind "\??\". Points into itself, so it cannot be copied.
class NtObjectName {
 public:
  explicit NtObjectName(const WideChar* path);
  NtObjectName(const NtObjectName&) = delete;
  NtObjectName& operator=(const NtObjectName&) = delete;

  OBJECT_ATTRIBUTES* Attributes() noexcept { return &attributes_; }
  const WideString& Path() const noexcept { return path_; }

 private:
  WideString path_;
  UNICODE_STRING name_;
  OBJECT_ATTRIBUTES attributes_;
};

}  // namespace Common
