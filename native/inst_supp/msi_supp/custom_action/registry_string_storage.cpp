#include "inst_supp/msi_supp/custom_action/registry_string_storage.h"

#include <variant>

#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomAction {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_action\\impl\\registry_string_storage";

std::wstring GetStringValueFromRegValue(std::unique_ptr<Common::RegValue> value) {
  Common::RegValueData data;
  if (Common::Error error = value->GetValue(data, false)) throw error;
  if (const auto* text = std::get_if<std::wstring>(&data)) return *text;
  throw MakeLayerError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::GetStringValueFromRegValue", 36),
                       kRegValueNotStringErrorCode, Msg::RegValueNotString);
}

std::wstring Quoted(const std::wstring& text) {
  return L"'" + text + L"'";
}

// Runs steps; a Common::Error from them is traced and thrown as wrapper's cause.
template <typename Steps>
auto Wrapped(Tracer& tracer, const wchar_t* operation, Common::Error wrapper, Steps steps) {
  try {
    return steps();
  } catch (const Common::Error& error) {
    TraceLine(tracer, L"RegistryStringStorage::") << operation << L": failed with error:\n"
                                                  << Common::FormatErrorChain(error);
    Common::Error::SetCause(wrapper, error);
    throw wrapper;
  }
}

}  // namespace

RegistryStringStorage::RegistryStringStorage(std::shared_ptr<Tracer> tracer,
                                             std::unique_ptr<Common::RegKey> root, std::wstring path)
    : tracer_(std::move(tracer)), root_(std::move(root)), path_(std::move(path)) {
  if (root_ == nullptr) {
    throw MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "CustomAction::RegistryStringStorage::RegistryStringStorage", 50),
        kNoTracerErrorCode, Msg::InternalError);
  }
}

void RegistryStringStorage::Store(const std::wstring& name, const std::wstring& data) {
  Wrapped(*tracer_, L"Store",
          MakeLayerError(COMMON_ERROR_SITE_AT(kUnit, "CustomAction::RegistryStringStorage::Store", 134),
                         kStoreStringErrorCode, Msg::StoreStringFailed, {name, data}),
          [&] { StoreSteps(name, data); });
}

std::wstring RegistryStringStorage::Retrieve(const std::wstring& name) {
  return Wrapped(
      *tracer_, L"Retrieve",
      MakeLayerError(COMMON_ERROR_SITE_AT(kUnit, "CustomAction::RegistryStringStorage::Retrieve", 97),
                     kRetrieveStringErrorCode, Msg::RetrieveStringFailed, {name}),
      [&] { return RetrieveSteps(name); });
}

void RegistryStringStorage::Delete(const std::wstring& name) {
  Wrapped(*tracer_, L"Delete",
          MakeLayerError(COMMON_ERROR_SITE_AT(kUnit, "CustomAction::RegistryStringStorage::Delete", 178),
                         kDeleteStringErrorCode, Msg::DeleteStringFailed, {name}),
          [&] { DeleteSteps(name); });
}

void RegistryStringStorage::StoreSteps(const std::wstring& name, const std::wstring& data) {
  Tracer& tracer = *tracer_;
  TraceLine(tracer, "RegistryStringStorage::Store: started.");
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = root_->CreateSubkey(path_, key)) {
    TraceLine(tracer, L"Failed to create subkey ") << Quoted(path_);
    throw error;
  }
  TraceLine(tracer, L"RegistryStringStorage::Store: subkey ") << Quoted(path_) << L" was created.";
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = key->CreateValue(name, value)) {
    TraceLine(tracer, L"RegistryStringStorage::Store: failed to create value ")
        << Quoted(name) << L" in key " << Quoted(path_) << L".";
    throw error;
  }
  TraceLine(tracer, L"RegistryStringStorage::Store: value ") << Quoted(name) << L" was created.";
  if (Common::Error error = value->SetValue(Common::RegValueData(data), false)) {
    TraceLine(tracer, L"RegistryStringStorage::Store: failed to set data ")
        << Quoted(data) << L" to value " << Quoted(name) << L" in " << Quoted(path_) << L" key.";
    throw error;
  }
  TraceLine(tracer, L"RegistryStringStorage::Store: completed, data=")
      << Quoted(data) << L" was set to registry.";
}

std::unique_ptr<Common::RegKey> RegistryStringStorage::OpenPath(const wchar_t* operation) {
  Tracer& tracer = *tracer_;
  const std::wstring prefix = std::wstring(L"RegistryStringStorage::") + operation + L": ";
  TraceLine(tracer, prefix + L"started.");
  TraceLine(tracer, prefix + L"RegistryPath=") << Quoted(path_) << L".";
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = root_->OpenSubkey(path_, key)) {
    if (Common::Error::Find(error, Common::kRegSubkeyNotFound)) {
      TraceLine(tracer, prefix + L"sub key ") << Quoted(path_) << L" was not found in registry.";
      return nullptr;
    }
    TraceLine(tracer, prefix + L"failed to open ") << Quoted(path_) << L" sub key in registry.";
    throw error;
  }
  TraceLine(tracer, prefix + L"key RegistryPath=") << Quoted(path_) << L" was opened.";
  return key;
}

std::wstring RegistryStringStorage::RetrieveSteps(const std::wstring& name) {
  std::unique_ptr<Common::RegKey> key = OpenPath(L"Retrieve");
  if (key == nullptr) return {};
  Tracer& tracer = *tracer_;
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = key->OpenValue(name, value)) {
    if (Common::Error::Find(error, Common::kRegValueNotFound)) {
      TraceLine(tracer, L"RegistryStringStorage::Retrieve: value ")
          << Quoted(name) << L" was not found in key " << Quoted(path_) << L".";
      return {};
    }
    TraceLine(tracer, L"RegistryStringStorage::Retrieve: failed to open value ")
        << Quoted(name) << L" in key " << Quoted(path_) << L".";
    throw error;
  }
  TraceLine(tracer, L"RegistryStringStorage::Retrieve: value ") << Quoted(name) << L" was opened.";
  std::wstring data = GetStringValueFromRegValue(std::move(value));
  TraceLine(tracer, L"RegistryStringStorage::Retrieve: completed, data=") << Quoted(data) << L".";
  return data;
}

void RegistryStringStorage::DeleteSteps(const std::wstring& name) {
  std::unique_ptr<Common::RegKey> key = OpenPath(L"Delete");
  if (key == nullptr) return;
  Tracer& tracer = *tracer_;
  if (Common::Error error = key->DeleteValue(name)) {
    if (Common::Error::Find(error, Common::kRegValueNotFound)) {
      TraceLine(tracer, L"RegistryStringStorage::Delete: value ")
          << Quoted(name) << L" was not found in key " << Quoted(path_) << L".";
      return;
    }
    TraceLine(tracer, L"RegistryStringStorage::Delete: failed to open value ")
        << Quoted(name) << L" in key " << Quoted(path_) << L".";
    throw error;
  }
  TraceLine(tracer, L"RegistryStringStorage::Delete: value ") << Quoted(name) << L" was deleted.";
}

}  // namespace CustomAction
