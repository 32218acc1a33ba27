#include "dezudororo/zentrova/raw/common/install_steps/install_steps.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/tokens.h"
#include "fennik/machine_checks.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

void HideAdvertisedProducts::Execute() {
  auto select = queries_->CreateSelectQueryBuilder(L"Upgrade");
  select->AddColumn(L"ActionProperty");
  std::vector<std::wstring> names;
  for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next())
    names.push_back(cursor->GetTextValue(0));
  for (const std::wstring& name : names) {
    std::wstring value;
    if (!properties_->GetProperty(name, value) || value.empty()) continue;
    CustomActionFramework::Trace(*tracer_, L"actionProperty")
        << L" = " << name << L", " << L"value" << L" = " << value;
    std::vector<std::wstring> kept;
    bool dropped = false;
    for (const std::wstring& code : Common::Split(value, L";")) {
      const INSTALLSTATE state = api_->QueryProductState(code);
      CustomActionFramework::Trace(*tracer_, L"code")
          << L" = " << code << L", " << L"state" << L" = " << static_cast<int>(state);
      if (state == INSTALLSTATE_ADVERTISED) {
        CustomActionFramework::Trace(*tracer_, L"Hide product '") << code << L"'.";
        dropped = true;
      } else {
        kept.push_back(code);
      }
    }
    if (dropped) properties_->SetProperty(name, Common::JoinQuoted(kept, L";", L""));  // result not examined
  }
}

void Cancel::DisableCancelCommand::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Cancel::DisableCancelCommand::Execute");
  control_->Enable(false);
}

std::unique_ptr<CustomActionFramework::Command> MakeHideAdvertisedProducts() {
  const MSIHANDLE install = CustomActionFramework::CreateContextForReading()->GetHandle();
  return std::make_unique<HideAdvertisedProducts>(
      CustomActionFramework::GetTracer(), std::make_shared<SimpleDB::Msi::QueriesFactory>(install),
      CustomActionFramework::CreateCMDProperties(), MsiApi::CreateWinApi());
}

std::unique_ptr<CustomActionFramework::Command> MakeDisableCancelCommand() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  const MSIHANDLE install = CustomActionFramework::CreateContextForReading()->GetHandle();
  return std::make_unique<Cancel::DisableCancelCommand>(
      tracer, std::make_unique<CustomActionFramework::MsiCancelControl>(install, tracer));
}

namespace {

constexpr wchar_t kHyperVCheck[] = L"HyperVCheckOS";
constexpr wchar_t kRoleProperty[] = L"HYPERV_ROLE_ENABLED";

const wchar_t* BoolText(bool value) {
  return value ? L"true" : L"false";
}

}  // namespace

UINT MsiHyperVCheckOSBody(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:%s called", kHyperVCheck);
  const bool suitable = ZentrovaRaw::CheckHyperVOperatingSystem();
  msi_api::logf(install, L"TAVRIX:ZentrovaRaw::CheckHyperVOperatingSystem returns '%s'",
                BoolText(suitable));
  if (!suitable) return ERROR_INSTALL_FAILURE;
  bool enabled = false;
  std::wstring name;
  const Common::Error error = ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name);
  if (error) enabled = false;
  // The line names the feature the check asked for, not the caption of what it found.
  name = ZentrovaRaw::detail::g_machine_calls.is_version_or_greater(6, 1, 0) ? L"Microsoft-Hyper-V" : L"20";
  msi_api::logf(install, L"TAVRIX:ZentrovaRaw::IsHyperVFeatureEnabled returns '%s', name = '%s'",
                BoolText(enabled), name.c_str());
  if (error) {
    msi_api::logf(install, L"TAVRIX:ZentrovaRaw::IsHyperVFeatureEnabled returns error:\n%s",
                  Common::FormatErrorChain(error).c_str());
  }
  if (!enabled) return ERROR_INSTALL_FAILURE;
  if (!msi_api::setprop(install, kRoleProperty, L"1"))
    msi_api::logf(install, L"TAVRIX:%s: %s property cannot be set", kHyperVCheck, kRoleProperty);
  return ERROR_SUCCESS;
}
