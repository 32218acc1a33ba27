#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

#include "common/messages.h"
#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace CustomActionFramework {
namespace {

void TraceValue(Tracer& tracer, HiddenProperties& hidden, const std::wstring& name, const std::wstring& value) {
  Trace(tracer, L"propertyName") << L" = " << name << L", " << L"value" << L" = "
                                 << (hidden.IsHidden(name) ? std::wstring(kHiddenValueMask) : value);
}

MSIHANDLE RunningInstall() { return CreateContextForReading()->GetHandle(); }

}  // namespace

bool CMDProperties::GetProperty(const std::wstring& name, std::wstring& value) {
  return msi_api::getprop(install_, name, value);
}

bool CMDProperties::SetProperty(const std::wstring& name, const std::wstring& value) {
  return msi_api::setprop(install_, name.c_str(), value.c_str());
}

CADHiddenProperties::CADHiddenProperties(PropertyStorageApi& storage) {
  std::wstring value;
  if (!storage.GetProperty(kHiddenPropertiesName, value)) {
    throw MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, kHiddenPropertiesName);
  }
  names_ = SplitList(value, L";");
}

bool CADHiddenProperties::IsHidden(const std::wstring& name) { return names_.count(name) != 0; }

void CADHiddenProperties::Add(const std::wstring& name) { names_.insert(name); }

CADataInputTraced::CADataInputTraced(TracerPtr tracer, std::shared_ptr<CustomActionData> data,
                                     std::shared_ptr<PropertyStorageApi> properties,
                                     std::shared_ptr<HiddenProperties> hidden)
    : tracer_(std::move(tracer)), data_(std::move(data)), properties_(std::move(properties)),
      hidden_(std::move(hidden)) {}

void CADataInputTraced::RememberInputProperty(const std::wstring& name) {
  ScopeTrace scope(tracer_, L"CustomActionFramework::CADataInputTraced::RememberInputProperty", false);
  Trace(*tracer_, L"propertyName") << L" = " << name;
  std::wstring value;
  if (!properties_->GetProperty(name, value)) {
    throw MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, name);
  }
  CADataInput& self = *this;
  self.SetProperty(name, value);
}

void CADataInputTraced::SetProperty(const std::wstring& name, const std::wstring& value) {
  ScopeTrace scope(tracer_, L"CustomActionFramework::CADataInputTraced::SetProperty", false);
  TraceValue(*tracer_, *hidden_, name, value);
  if (!data_->SetProperty(name, value)) throw MakeFrameworkError(COMMON_ERROR_SITE, kSetPropertyErrorCode, name);
}

CADataOutputTraced::CADataOutputTraced(TracerPtr tracer, std::shared_ptr<CustomActionData> data,
                                       std::shared_ptr<HiddenProperties> hidden)
    : tracer_(std::move(tracer)), data_(std::move(data)), hidden_(std::move(hidden)) {}

std::wstring CADataOutputTraced::GetProperty(const std::wstring& name) {
  ScopeTrace scope(tracer_, L"CustomActionFramework::CADataOutputTraced::GetProperty", false);
  std::wstring value;
  if (!data_->GetProperty(name, value)) throw MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, name);
  TraceValue(*tracer_, *hidden_, name, value);
  return value;
}

bool CADataPropertyStorage::GetProperty(const std::wstring& name, std::wstring& value) {
  return data_->GetProperty(name, value);
}

bool CADataPropertyStorage::SetProperty(const std::wstring& name, const std::wstring& value) {
  return data_->SetProperty(name, value);
}

std::shared_ptr<CustomActionData> OpenCustomActionData(const GUID& family) {
  std::shared_ptr<CustomActionData> data(CustomActionData::Open(RunningInstall(), family));
  if (!data && ca_data::Refused()) throw MakeStoreRefusedError(COMMON_ERROR_SITE);
  if (!data) throw MakeFrameworkError(COMMON_ERROR_SITE, kInternalErrorCode);
  return data;
}

Common::Error MakeStoreRefusedError(const Common::ErrorLocation& site) {
  return Common::MakeErrorWithMessage(site, ca_data::kOpenFailedErrorCode,
                                      Common::GetMessageText(Msg::OpenCustomActionDataFailed));
}

std::shared_ptr<PropertyStorageApi> CreateCommonBranchStorage() {
  return std::make_shared<CADataPropertyStorage>(OpenCustomActionData(kCommonFamily));
}

std::shared_ptr<PropertyStorageApi> CreateCMDProperties() { return std::make_shared<CMDProperties>(RunningInstall()); }

std::shared_ptr<HiddenProperties> CreateHiddenProperties() {
  const std::shared_ptr<PropertyStorageApi> common = CreateCommonBranchStorage();
  return std::make_shared<CADHiddenProperties>(*common);
}

std::shared_ptr<CADataInput> CreateCADataInput(const GUID& family) {
  return CreateCADataInputWithHidden(family, CreateHiddenProperties());
}

std::shared_ptr<CADataInput> CreateCADataInputWithHidden(const GUID& family,
                                                         std::shared_ptr<HiddenProperties> hidden) {
  return std::make_shared<CADataInputTraced>(GetTracer(), OpenCustomActionData(family),
                                             std::make_shared<CMDProperties>(RunningInstall()), std::move(hidden));
}

std::shared_ptr<CADataOutput> CreateCADataOutput(const GUID& family) {
  return CreateCADataOutputWithHidden(family, CreateHiddenProperties());
}

std::shared_ptr<CADataOutput> CreateCADataOutputWithHidden(const GUID& family,
                                                           std::shared_ptr<HiddenProperties> hidden) {
  return std::make_shared<CADataOutputTraced>(GetTracer(), OpenCustomActionData(family), std::move(hidden));
}

std::set<std::wstring> SplitList(const std::wstring& text, const std::wstring& separator) {
  std::set<std::wstring> items;
  Core::ExpressionWriter<std::set<std::wstring>> writer(items);
  Common::SplitTokens(text, {{separator}, L""}, writer);
  return items;
}

}  // namespace CustomActionFramework
