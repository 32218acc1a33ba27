#include "inst_supp/Tavrix/source/customactions/entry_points.h"

#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace {

// An exception that reached the entry point: one line in the action's log style, then the action's result for
// a failure.
template <typename Action>
UINT Guarded(MSIHANDLE install, const wchar_t* name, UINT failure, Action action) noexcept {
  try {
    return action(install);
  } catch (...) {
    try {
      msi_api::logf(install, L"TAVRIX:%s: unexpected exception", name);
    } catch (...) {
    }
    return failure;
  }
}

}  // namespace

extern "C" UINT WINAPI CADataInit(MSIHANDLE install) {
  return Guarded(install, L"CADataInit", ERROR_INSTALL_FAILURE, Tavrix::CADataInit);
}

extern "C" UINT WINAPI CADataDone(MSIHANDLE install) {
  return Guarded(install, L"CADataDone", ERROR_SUCCESS, Tavrix::CADataDone);
}

extern "C" UINT WINAPI NullCustomAction(MSIHANDLE) { return ERROR_SUCCESS; }
