// The .NET Framework check before the mail-server agent is installed: the first installed release under
// HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP ("v" subkeys whose "Install" or "Full\Install" is not 0) at
// or above the required version. The registry is read at the first Validate, once; later calls reuse the
// result, a failure included.
//
//   auto dotnet = AppBackup::Diagnostics::CreateDotNetVersionValidator(required);
//   Common::Error error = dotnet->Validate();  // 0x15D0777, an installer return code, when none is enough
#pragma once

#include <memory>

#include "common/error.h"
#include "dezudororo/applications/include/common/validation.h"
#include "dezudororo/applications/include/common/value_generator.h"
#include "dezudororo/applications/include/common/version.h"

namespace AppBackup {

// The first installed release at least the required one, in the registry's order; absent without the NDP
// key or without such a release. A release subkey whose name does not parse throws.
OptionalVersion FindInstalledDotNetVersion(const Version& required);

namespace Diagnostics {

std::unique_ptr<Validator> CreateDotNetVersionValidator(const Version& required);
// The generator's version (its errors thrown on); the return-code error 0x15D0777 naming the required
// version when it is absent.
Common::Error ValidateDotNetVersion(const Version& required, ValueGenerator<OptionalVersion>& generator);

}  // namespace Diagnostics
}  // namespace AppBackup
