// Features that checker libraries of the package forbid on an unsuitable machine.
// MsiCheckFeaturesRestrictions (immediate): for each FeatureRestriction row whose feature is about to be
// installed, extracts the row's Binary into a temporary "ca_*.dll", loads it and calls its entry (cdecl, the
// installer handle, a byte: non-zero allows). The first refusal sets FeatureRestricted and
// FeatureRestrictedWarning and ends the checks: 0 under the full user interface, else 1603. A library that
// cannot be extracted, loaded or entered is 1603; no FeatureRestriction table is 0.
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "common/unique_handle.h"

namespace Tavrix {

UINT MsiCheckFeaturesRestrictions(MSIHANDLE install);

// A loaded checker library; releasing it unloads the library and deletes its files (the ".dll" and the name
// the system reserved for it).
class CADll {
 public:
  CADll(HMODULE module, std::wstring path, std::wstring reserved);
  ~CADll();
  CADll(const CADll&) = delete;
  CADll& operator=(const CADll&) = delete;
  HMODULE module() const { return module_.get(); }
  void set_module(HMODULE module) { module_.reset(module); }

 private:
  Common::ModuleHandle module_;
  std::wstring path_;
  std::wstring reserved_;
};

// The Binary row's library, written to the temporary folder and loaded; null when there is none (no row, a
// failing read, write or load, no temporary name), its files deleted then.
std::unique_ptr<CADll> ExtractBinaryToTempDll(MSIHANDLE database, const std::wstring& name);

// Whether the feature is about to be installed (action state local, source or default); logs why not.
bool CheckFeatureInstallAction(MSIHANDLE install, const std::wstring& feature);

}  // namespace Tavrix
