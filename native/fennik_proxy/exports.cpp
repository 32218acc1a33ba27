// The exports: the two cache steps and one forwarding routine per name of the generated table.
#include <windows.h>

#include <msi.h>

#include "fennik_proxy/proxy.h"

extern "C" {

UINT __stdcall CreateCustomActionsCache(MSIHANDLE install) {
  return FennikProxy::CreateCustomActionsCache(install);
}

UINT __stdcall RemoveCustomActionsCache(MSIHANDLE install) {
  return FennikProxy::RemoveCustomActionsCache(install);
}

#define FENNIK_PROXY_FORWARD(name)                                     \
  UINT __stdcall name(MSIHANDLE install) {                             \
    return FennikProxy::ForwardCustomAction(install, "fennik", #name); \
  }
#include "fennik_proxy/forwarded_names.inc"
#undef FENNIK_PROXY_FORWARD

}  // extern "C"
