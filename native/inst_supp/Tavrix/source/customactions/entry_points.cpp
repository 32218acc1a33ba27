#include "inst_supp/Tavrix/source/customactions/entry_points.h"

#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"
#include "inst_supp/Tavrix/source/customactions/export_guard.h"

extern "C" UINT WINAPI CADataInit(MSIHANDLE install) {
  return Tavrix::RunTavrixExport(install, L"CADataInit", ERROR_INSTALL_FAILURE, Tavrix::CADataInit);
}

extern "C" UINT WINAPI CADataDone(MSIHANDLE install) {
  return Tavrix::RunTavrixExport(install, L"CADataDone", ERROR_SUCCESS, Tavrix::CADataDone);
}

extern "C" UINT WINAPI NullCustomAction(MSIHANDLE) { return ERROR_SUCCESS; }
