#include "common/pause.h"

namespace Common {
namespace {
void SystemPause(DWORD milliseconds) { ::Sleep(milliseconds); }
}  // namespace

namespace detail {
void (*g_pause)(DWORD milliseconds) = &SystemPause;
}  // namespace detail

}  // namespace Common
