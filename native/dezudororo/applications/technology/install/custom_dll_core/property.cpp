#include <cstring>
#include <memory>

#include "common/module_resources.h"
#include "common/text_format.h"
#include "common/tls.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "thunks.h"

namespace AppBackupInstall {
namespace {

struct CustomPropertyContext {
  const char* guid_resource = nullptr;  // the string whose GUID names the store's family
  bool has_data = false;
  std::unique_ptr<CustomActionData> data;
  bool dirty = false;
  std::wstring last_set;  // the name of the last property set
};

void DeleteContext(void* value) { delete static_cast<CustomPropertyContext*>(value); }

// The thread's context, made again when a handler of another component runs on the thread.
CustomPropertyContext& Context() {
  static Common::TlsObject slot(&DeleteContext, nullptr);
  const char* guid_resource = ComponentGuidResource();
  auto* current = static_cast<CustomPropertyContext*>(slot.Get());
  if (current != nullptr && std::strcmp(current->guid_resource, guid_resource) == 0) return *current;
  auto context = std::make_unique<CustomPropertyContext>();
  context->guid_resource = guid_resource;
  if (Common::FindStringResource(guid_resource) != nullptr) {
    const GUID family = LoadWindowsGuidResource(guid_resource);
    context->data.reset(CustomActionData::Open(InstallHandle(), family));
    context->has_data = context->data != nullptr;
  }
  CustomPropertyContext* made = context.get();
  if (!slot.Set(made)) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  context.release();
  delete current;
  return *made;
}

CustomActionData& CustomPropertyData() {
  CustomPropertyContext& context = Context();
  if (!context.has_data) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  return *context.data;
}

}  // namespace

std::wstring GetCustomProperty(const std::wstring& name) {
  std::wstring value;
  if (!CustomPropertyData().GetProperty(name, value)) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
  return value;
}

bool TryGetCustomProperty(const std::wstring& name, std::wstring& value) {
  return CustomPropertyData().GetProperty(name, value);
}

void SetCustomProperty(const std::wstring& name, const std::wstring& value) {
  if (!CustomPropertyData().SetProperty(name, value)) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
  CustomPropertyContext& context = Context();
  context.dirty = true;
  context.last_set = name;
}

void FlushCustomPropertyData() {
  CustomPropertyContext& context = Context();
  if (!context.has_data || !context.dirty) return;
  if (context.data->Flush()) return;
  // Every store object writes the whole document when it is destroyed, so another one (the informer's) may
  // have written these changes already and left nothing to write: set the last value again and write, so that
  // only a failing write fails.
  std::wstring value;
  if (!context.data->GetProperty(context.last_set, value) || !context.data->SetProperty(context.last_set, value) ||
      !context.data->Flush()) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
}

void InitMsiPropertyData() {
  const MSIHANDLE install = InstallHandle();
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, kPropertySnapshotFamily));
  if (store == nullptr) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
  TQueryVec rows;
  try {
    msiread reader(install);
    reader.Query(L"SELECT `Property`, `Value` FROM `Property`", {}, rows);
    reader.Close();
  } catch (const msier::query& failure) {
    Common::Error error = Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
    throw Common::Error::AddWindowsError(error, failure.code());
  }
  for (const TRecVec& row : rows) {
    if (row.size() < 2 || !store->SetProperty(row[0], row[1])) {
      throw Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
    }
  }
  if (!store->Flush()) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kBrokenPackageErrorCode);
}

void InitSpecialProperties() {
  CustomPropertyContext& context = Context();
  if (!context.has_data) return;
  const MSIHANDLE install = InstallHandle();
  const GUID guid = GetComponentGuid();
  Common::Guid plain{};
  static_assert(sizeof(plain) == sizeof(guid));
  std::memcpy(&plain, &guid, sizeof(guid));
  const std::string narrow = "{" + Common::Guid::ToString(plain) + "}";
  const std::wstring text(narrow.begin(), narrow.end());
  std::wstring path;
  if (!msi_api::get_filepath_byguid(install, text, path)) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
  if (!context.data->SetProperty(kKeyFilePathProperty, path)) {
    throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  }
  context.dirty = true;
  SetCustomProperty(kWillBeInstalledProperty,
                    Detail::PropertyValueCast<std::wstring>(IsComponentWillBeInstalled(install, text)));
}

}  // namespace AppBackupInstall
