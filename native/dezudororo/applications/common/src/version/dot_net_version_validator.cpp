// The .NET version validator and the search of the NDP releases.
#include "dezudororo/applications/include/common/diagnostics/dot_net_version_validator.h"

#include <functional>

#include "common/messages.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/enumerator/enumerators.h"
#include "dezudororo/applications/include/common/path_builder.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

constexpr wchar_t kNdpPath[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

bool IsInstallSet(HKEY root, const std::wstring& key) {
  if (!IsRegistryKeyPresent(key, root)) return false;
  const Core::Optional<unsigned long> install = ReadOptionalDword(root, key, L"Install");
  return install.IsPresent() && install.Value() != 0;
}

bool IsDotNetVersionKeyInstalled(HKEY root, const std::wstring& path, const std::wstring& name) {
  const std::unique_ptr<PathBuilder> release = CreateBackslashPathBuilder(path)->AddChild(name);
  return IsInstallSet(root, release->GetPath()) || IsInstallSet(root, release->AddChild(L"Full")->GetPath());
}

bool IsReleaseKeyName(const std::wstring& name) {
  return StartsWithIgnoreCase(name, L"v");
}

Version ReleaseKeyVersion(const std::wstring& name) {
  return GetVersionFromStringVersion(SubstringFrom(name, 1));
}

class DotNetVersionValidator final : public Diagnostics::Validator {
 public:
  DotNetVersionValidator(const Version& required, std::shared_ptr<ValueGenerator<OptionalVersion>> generator)
      : required_(required), generator_(std::move(generator)) {}

  Common::Error Validate() override { return Diagnostics::ValidateDotNetVersion(required_, *generator_); }

 private:
  Version required_;
  std::shared_ptr<ValueGenerator<OptionalVersion>> generator_;
};

}  // namespace

OptionalVersion FindInstalledDotNetVersion(const Version& required) {
  const HKEY root = CreateLocalRegistryRootHolderFactory()->CreateRootHolder(0)->GetRoot();
  const std::wstring path = kNdpPath;
  if (!IsRegistryKeyPresent(path, root)) return {};
  auto releases = CreateFilteringDataEnumerator(CreateRegistrySubkeysEnumerator(path, root), &IsReleaseKeyName);
  auto installed = CreateFilteringDataEnumerator(
      std::move(releases), [root, path](const std::wstring& name) { return IsDotNetVersionKeyInstalled(root, path, name); });
  auto versions = CreateUnaryTransformingDataEnumerator(std::move(installed), &ReleaseKeyVersion);
  for (; versions->IsValid(); versions->MoveNext()) {
    const Version version = versions->GetValue();
    if (IsVersionAtLeast(version, required)) return OptionalVersion(version);
  }
  return {};
}

namespace Diagnostics {

std::unique_ptr<Validator> CreateDotNetVersionValidator(const Version& required) {
  auto generator = std::make_shared<LazyValueGenerator<OptionalVersion>>(
      std::bind(&FindInstalledDotNetVersion, required));
  return std::make_unique<DotNetVersionValidator>(required, std::move(generator));
}

Common::Error ValidateDotNetVersion(const Version& required, ValueGenerator<OptionalVersion>& generator) {
  if (generator.Get().IsPresent()) return {};
  const std::wstring text =
      Common::Format(std::wstring(Common::GetMessageText(CustomActionFramework::Msg::AppBackupUnsupportedDotNet)),
                     {VersionToString(required)});
  return DezudororoInstaller::MakeReturnCodeError(
      COMMON_ERROR_SITE_AT("dezudororo/applications/common/include/diagnostics/dot_net_version_validator",
                           "AppBackup::Diagnostics::ValidateDotNetVersion", __LINE__),
      kUnsupportedDotNetVersionCode, text.c_str());
}

}  // namespace Diagnostics
}  // namespace AppBackup
