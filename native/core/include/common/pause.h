// The pause of the native code between tries: code that waits before trying again calls Common::Pause, and a
// test replaces the one seam for a scope to record the pauses instead of waiting:
//
//   native_testing::Override pause(Common::detail::g_pause, &RecordPause);
#pragma once

#include <windows.h>

namespace Common {

namespace detail {
extern void (*g_pause)(DWORD milliseconds);
}  // namespace detail

inline void Pause(DWORD milliseconds) { detail::g_pause(milliseconds); }

}  // namespace Common
