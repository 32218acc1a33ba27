// What brovin's actions ask about earlier installations: the first installed product related to an upgrade
// code, and whether the custom-action data marks this installation as an upgrade. Both log "TAVRIX:" lines
// of what they found and report no errors.
//
//   std::wstring product;
//   DetectInstalledProduct(install, upgrade_code, product);   // "" when none is installed
//   if (dorvik::IsUpgradeMode(install)) ...;
#pragma once

#include <windows.h>

#include <msi.h>

#include <string>

// The product code of the installed product of that index (the first by default) related to the upgrade
// code, or the empty text.
void DetectInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code, DWORD index,
                            std::wstring& product_code);
inline void DetectInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code, std::wstring& product_code) {
  DetectInstalledProduct(install, upgrade_code, 0, product_code);
}

namespace dorvik {

// True when the nil branch of the custom-action data holds UPGRADE_MODE exactly "1".
bool IsUpgradeMode(MSIHANDLE install);

}  // namespace dorvik
