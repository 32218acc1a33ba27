// The scope of one native file-system call of the file library. A 32-bit build may run on 64-bit Windows,
// where it would see the redirected system folder: there the scope switches redirection off for the calling
// thread and back at its end (Windows::FsRedirectionGuard). A 64-bit process sees the native folders anyway.
//
//   const Common::detail::NativeFileScope native;  // first statement of the operation
#pragma once

#include "winex/wow64.h"

namespace Common::detail {

#ifdef _WIN64
struct NativeFileScope {
  NativeFileScope() {}  // user-provided: a scope object, not an unused variable
  NativeFileScope(const NativeFileScope&) = delete;
  NativeFileScope& operator=(const NativeFileScope&) = delete;
};
#else
using NativeFileScope = Windows::FsRedirectionGuard;
#endif

}  // namespace Common::detail
