// The result check of the runtime redistributable's package run.
//
//   HalbrinInstaller::VcRedistInstallationResultHandler handler(pattern);
//   handler.OnOperationFinished(L"vc_redist.x64.exe", 0);  // 0x627573 without a usable ucrtbase.dll
#pragma once

#include <cstdint>
#include <string>

#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"

namespace HalbrinInstaller {

// The runtime redistributable's package: 0 and 1638 succeed only with ucrtbase.dll of 10.0.10240.0 or later
// (else 0x627573; an error of that check is logged and counts as missing); other codes as the MSI handler.
inline constexpr std::uint32_t kRuntimeMissingCode = 0x00627573;
class VcRedistInstallationResultHandler final : public MsiInstallationResultHandler {
 public:
  using MsiInstallationResultHandler::MsiInstallationResultHandler;
  void OnOperationFinished(const std::wstring& name, std::uint32_t result) override;
};

}  // namespace HalbrinInstaller
