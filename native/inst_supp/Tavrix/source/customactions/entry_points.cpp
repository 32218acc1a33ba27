#include "inst_supp/Tavrix/source/customactions/entry_points.h"

#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"
#include "inst_supp/Tavrix/source/customactions/export_guard.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/upgrade_actions.h"

extern "C" UINT WINAPI CADataInit(MSIHANDLE install) {
  return Tavrix::RunTavrixExport(install, L"CADataInit", ERROR_INSTALL_FAILURE, Tavrix::CADataInit);
}

extern "C" UINT WINAPI CADataDone(MSIHANDLE install) {
  return Tavrix::RunTavrixExport(install, L"CADataDone", ERROR_SUCCESS, Tavrix::CADataDone);
}

extern "C" UINT WINAPI NullCustomAction(MSIHANDLE) { return ERROR_SUCCESS; }

#define BROVIN_TRACED_EXPORT(name)                                                        \
  extern "C" UINT WINAPI name(MSIHANDLE install) {                                        \
    return Tavrix::RunTracedExport(install, L## #name, ERROR_INSTALL_FAILURE, Tavrix::name); \
  }
BROVIN_TRACED_EXPORT(DetectMsiMajorUpgradables)
BROVIN_TRACED_EXPORT(DetectRestrictedProducts)
BROVIN_TRACED_EXPORT(DetectUpgradeMode)
BROVIN_TRACED_EXPORT(DetectTargetDir)
#undef BROVIN_TRACED_EXPORT
