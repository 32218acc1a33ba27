#include "dezudororo/zentrova/raw/common/config/uuid_custom/custom_action.h"

#include "common/error.h"
#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "common/text_format.h"

namespace UseInstanceUuidCustomAction {

namespace {

constexpr char kUuidKeyResource[] = "use_instance_uuid_key";
constexpr char kEsxKeyResource[] = "zentrova_esx_key";
constexpr wchar_t kScope[] = L"UseInstanceUuidPrepn";
constexpr wchar_t kEsxScope[] = L"`anonymous-namespace'::UseInstanceUuidPrepn";

void SetValue(CustomAction::PropertyStorageApi& properties, const std::wstring& value) {
  properties.SetProperty(kValueProperty, value);  // the result is not examined
}

}  // namespace

std::wstring GetStringFromResources(const std::string& name) {
  const wchar_t* text = Common::FindStringResource(name.c_str());
  if (text == nullptr) {
    const std::string message = "Can't get resource " + name;
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kResourceErrorCode, message.c_str());
  }
  return text;
}

PrepareCA::PrepareCA(std::shared_ptr<CustomAction::Tracer> tracer,
                     std::shared_ptr<CustomAction::PropertyStorageApi> properties, MSIHANDLE install,
                     std::string key_resource, bool update)
    : tracer_(std::move(tracer)),
      properties_(std::move(properties)),
      install_(install),
      key_resource_(std::move(key_resource)),
      update_(update) {
  if (tracer_ == nullptr || properties_ == nullptr)
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kResourceErrorCode, "");
  CustomAction::TraceLine(*tracer_, "PrepareCA: created successfully");
}

void PrepareCA::Execute() {
  CustomAction::TraceLine(*tracer_, "PrepareCA: started");
  CustomAction::TraceLine(*tracer_, "Getting ") << key_resource_ << " from resources";
  const std::wstring key = GetStringFromResources(key_resource_);
  CustomAction::TraceLine(*tracer_, "Getting use_instance_uuid from resources");
  const std::wstring value_name = GetStringFromResources(kValueNameResource);
  unsigned long value = 1;
  if (!update_) {
    SetValue(*properties_, Common::ToWideString(static_cast<unsigned long long>(value)));
    CustomAction::TraceLine(*tracer_, "The value of use_instance_uuid key was set to ") << L"1";
  } else if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, value_name, value, false)) {
    SetValue(*properties_, L"1");
    CustomAction::TraceLine(*tracer_, "The value of use_instance_uuid key was upgraded to 1 by default.");
  } else {
    const std::wstring text = Common::ToWideString(static_cast<unsigned long long>(value));
    SetValue(*properties_, text);
    CustomAction::TraceLine(*tracer_, "The value of use_instance_uuid key was set to ") << text;
  }
  CustomAction::TraceLine(*tracer_, "PrepareCA: completed successfully");
}

std::unique_ptr<CustomAction::Command> PrepareCAFactory::CreateCommand() {
  return std::make_unique<PrepareCA>(tracer_, std::make_shared<CustomAction::CMDProperties>(install_),
                                     install_, key_resource_, update_);
}

UINT RunPreparation(MSIHANDLE install, const std::string& key_resource, bool update,
                    const std::wstring& scope) {
  std::shared_ptr<CustomAction::Tracer> tracer(
      CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install), scope + L": "));
  CustomAction::TraceLine(*tracer, "started");
  PrepareCAFactory factory(tracer, install, key_resource, update);
  return CustomAction::BaseCustomActionLogic(*tracer, factory).Execute();
}

UINT UseInstanceUuidPrepnInstall(MSIHANDLE install) {
  return RunPreparation(install, kUuidKeyResource, false, kScope);
}
UINT UseInstanceUuidPrepnUpdate(MSIHANDLE install) {
  return RunPreparation(install, kUuidKeyResource, true, kScope);
}
UINT EsxUseInstanceUuidPrepnInstall(MSIHANDLE install) {
  return RunPreparation(install, kEsxKeyResource, false, kEsxScope);
}
UINT EsxUseInstanceUuidPrepnUpdate(MSIHANDLE install) {
  return RunPreparation(install, kEsxKeyResource, true, kEsxScope);
}

}  // namespace UseInstanceUuidCustomAction
