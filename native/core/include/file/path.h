// Canonical Windows paths as the directory classes build them: a base directory combined with a relative,
// drive-relative, rooted, UNC or long-form path, "." and ".." resolved, repeated separators collapsed and
// each name checked. A resolved path always ends with "\" (a stream name is attached with ":").
//
//   Common::WideString path;
//   if (Common::ResolvePath(L"C:\\dir\\", L"..\\x.txt", path, false, false)) { /* path is C:\x.txt\ */ }
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text.h"

namespace Common {

// Resolves input against base (empty, null, or a path this function produced). "\" and "/" both separate.
// streams allows one ":" stream separator; wildcards allows "*" and "?". The result is written only on
// success.
bool ResolvePath(const WideChar* base, const WideChar* input, WideString& result, bool streams,
                 bool wildcards);

// The number of characters of a resolved path's root ("C:\", "\\server\share\", "\\?\C:\"); 0 without one.
std::size_t GetPathRootLength(const WideChar* path);

inline constexpr int kInvalidFileName = 0;
inline constexpr int kPlainFileName = 1;
inline constexpr int kFileNamePattern = 2;

// One name component: kInvalidFileName, kPlainFileName, or kFileNamePattern for a name with "*" or "?" when
// wildcards are allowed.
int CheckFileName(const WideChar* name, bool wildcards);

// The entry kind (file/dir.h) of a Windows drive type (GetDriveTypeW).
std::uint32_t MapDriveType(std::uint32_t drive_type);

}  // namespace Common
