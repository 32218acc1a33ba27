// The error kinds of the file utilities and the guard that wraps the library's errors in them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/file_object.h"

namespace FileUtils::detail {

// code with the message and path over cause.
Common::Error PathError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                        const std::wstring& path, const Common::Error& cause);
Common::Error TwoPathError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                           const std::wstring& path1, const std::wstring& path2, const Common::Error& cause);

// Throws the object's held error.
void ThrowIfError(file_object& object);
// Throws the error of the first object that holds one (null objects are skipped).
void ThrowIfError(file_object* first, file_object* second);

// 0x40011 or 0x40007.
bool IsNotFound(const Common::Error& error);

template <typename Body>
auto Guard(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
           const std::wstring& path, Body body) {
  try {
    return body();
  } catch (const Common::Error& error) {
    throw PathError(site, code, message, path, error);
  }
}

}  // namespace FileUtils::detail
