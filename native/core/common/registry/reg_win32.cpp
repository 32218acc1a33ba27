// Keys, values and iterators over the registry access object, the value conversions and their errors.
#include <windows.h>

#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/messages.h"
#include "common/registry/force_delete.h"
#include "common/registry/registry.h"

namespace Common {
namespace {

// Texts of a registry error: the message, then the fields path and name (all wide).
WideString RegErrorText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const WideChar* RegErrorWideField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path") == 0) return static_cast<const WideChar*>(GetErrorRecordText(record, 1));
  if (std::strcmp(name, "name") == 0) return static_cast<const WideChar*>(GetErrorRecordText(record, 2));
  return nullptr;
}

const ErrorKind kRegErrorKind = {DestroyErrorRecord,
                                 CloneSizedErrorRecord,
                                 RegErrorText,
                                 NoNumberField,
                                 ErrorRecord::GetModuleField,
                                 RegErrorWideField,
                                 [](const ErrorRecord*) { return "path,name,$module"; }};

Error RegError(const ErrorLocation& site, std::uint32_t code, std::uint32_t message, const std::wstring& path,
               const std::wstring& name) {
  const ErrorText texts[] = {{GetMessageText(message), true}, {path.c_str(), true}, {name.c_str(), true}};
  return Error(MakeTextsErrorRecord(site, code, &kRegErrorKind, texts));
}

Error RegError(const ErrorLocation& site, std::uint32_t code, std::uint32_t message, const std::wstring& path,
               const std::wstring& name, LONG windows_error) {
  Error error = RegError(site, code, message, path, name);
  return Error::AddWindowsError(error, windows_error);
}

// parent, a backslash unless parent is empty or already ends with one, then name.
std::wstring JoinKeyPath(const std::wstring& parent, const std::wstring& name) {
  if (parent.empty()) return name;
  if (parent.back() == L'\\') return parent + name;
  return parent + L'\\' + name;
}

// The state with which SetValue visits the union.
struct WinRegWorker {
  WinRegWorker(RegistryPtr registry, const std::wstring& key_path, const std::wstring& name, bool expand)
      : registry(std::move(registry)), key_path(key_path), name(name), expand(expand) {
    if (!this->registry) AssertionFailed("WinRegWorker", __FILE__, __LINE__);
  }
  RegistryPtr registry;
  const std::wstring& key_path;
  const std::wstring& name;
  bool expand;
};

struct SetValueVisitor {
  const WinRegWorker& worker;

  Error Failed(const ErrorLocation& site, std::uint32_t code, std::uint32_t message) const {
    return RegError(site, code, message, worker.key_path, worker.name);
  }
  bool SetData(const void* data, std::size_t size, DWORD type) const {
    return worker.registry->SetValue(worker.key_path, worker.name, data, static_cast<DWORD>(size), type);
  }

  Error operator()(const std::wstring& text) const {
    if (worker.registry->SetString(worker.key_path, worker.name, text,
                                   worker.expand ? REG_EXPAND_SZ : REG_SZ))
      return Error();
    return Failed(COMMON_ERROR_SITE, kRegStringWriteFailed, Msg::RegistryStringWriteFailed);
  }
  Error operator()(const std::vector<std::wstring>& items) const {
    if (worker.registry->SetString(worker.key_path, worker.name, JoinMultiString(items), REG_MULTI_SZ))
      return Error();
    return Failed(COMMON_ERROR_SITE, kRegMultiStringWriteFailed, Msg::RegistryMultiStringWriteFailed);
  }
  Error operator()(std::uint32_t number) const {
    if (worker.registry->SetDword(worker.key_path, worker.name, number)) return Error();
    return Failed(COMMON_ERROR_SITE, kRegDwordWriteFailed, Msg::RegistryDwordWriteFailed);
  }
  Error operator()(std::uint64_t number) const {
    if (SetData(&number, sizeof number, REG_QWORD)) return Error();
    return Failed(COMMON_ERROR_SITE, kRegQwordWriteFailed, Msg::RegistryQwordWriteFailed);
  }
  Error operator()(const std::vector<std::uint8_t>& bytes) const {
    if (SetData(bytes.empty() ? nullptr : bytes.data(), bytes.size(), REG_BINARY)) return Error();
    return Failed(COMMON_ERROR_SITE, kRegBinaryWriteFailed, Msg::RegistryBinaryWriteFailed);
  }
  Error operator()(const RegRawValue& raw) const {
    if (SetData(raw.bytes.empty() ? nullptr : raw.bytes.data(), raw.bytes.size(), raw.type)) return Error();
    return Failed(COMMON_ERROR_SITE, kRegBinaryWriteFailed, Msg::RegistryBinaryWriteFailed);
  }
};

}  // namespace

std::vector<std::wstring> SplitMultiString(const std::wstring& text) {
  std::vector<std::wstring> items;
  std::size_t position = 0;
  while (position < text.size() && text[position] != L'\0') {
    std::size_t end = text.find(L'\0', position);
    if (end == std::wstring::npos) end = text.size();
    items.push_back(text.substr(position, end - position));
    position = end + 1;
  }
  return items;
}

std::wstring JoinMultiString(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& item : items) {
    text += item;
    text.push_back(L'\0');
  }
  return text;
}

// Values.

WinRegValue::WinRegValue(RegistryPtr registry, std::wstring key_path, std::wstring name)
    : registry_(std::move(registry)), key_path_(std::move(key_path)), name_(std::move(name)) {}

Error WinRegValue::GetName(std::wstring& name) const {
  name = name_;
  return Error();
}

Error WinRegValue::GetValue(RegValueData& data, bool expand) const {
  if (!registry_)
    return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegNotInitialized,
                                GetMessageText(Msg::RegistryNotInitialized));
  const Windows::Registry& reg = *registry_;
  DWORD size = 0;
  DWORD type = 0;
  bool not_found = false;
  if (!reg.QueryValue(key_path_, name_, size, &type, &not_found)) {
    if (not_found)
      return RegError(COMMON_ERROR_SITE, kRegValueNotFound, Msg::RegistryValueNotFound, key_path_, name_);
    return RegError(COMMON_ERROR_SITE, kRegValueSizeFailed, Msg::RegistryValueSizeFailed, key_path_, name_);
  }
  switch (type) {
    case REG_SZ: {
      std::wstring text = reg.GetString(key_path_, name_, L"");
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      data = std::move(text);
      return Error();
    }
    case REG_EXPAND_SZ:
      data = expand ? reg.GetExpandedString(key_path_, name_, L"") : reg.GetString(key_path_, name_, L"");
      return Error();
    case REG_DWORD:
      data = static_cast<std::uint32_t>(reg.GetDword(key_path_, name_, 0));
      return Error();
    case REG_MULTI_SZ:
      data = SplitMultiString(reg.GetString(key_path_, name_, L""));
      return Error();
    case REG_QWORD: {
      std::uint64_t number = 0;
      if (!reg.QueryValueData(key_path_, name_, &number, sizeof number, nullptr))
        return RegError(COMMON_ERROR_SITE, kRegQwordReadFailed, Msg::RegistryQwordReadFailed, key_path_,
                        name_);
      data = number;
      return Error();
    }
    default: {
      std::vector<std::uint8_t> bytes(size, 0);
      if (size != 0 && reg.GetBinary(key_path_, name_, bytes.data(), size) != size)
        return RegError(COMMON_ERROR_SITE, kRegBinaryReadFailed, Msg::RegistryBinaryReadFailed, key_path_,
                        name_);
      if (type == REG_BINARY)
        data = std::move(bytes);
      else
        data = RegRawValue{type, std::move(bytes)};
      return Error();
    }
  }
}

Error WinRegValue::SetValue(const RegValueData& data, bool expand) const {
  if (!registry_)
    return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegNotInitialized,
                                GetMessageText(Msg::RegistryNotInitialized));
  const WinRegWorker worker(registry_, key_path_, name_, expand);
  return std::visit(SetValueVisitor{worker}, data);
}

Error WinRegValue::GetStoredValue(RegRawValue& raw) const {
  if (!registry_)
    return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegNotInitialized,
                                GetMessageText(Msg::RegistryNotInitialized));
  DWORD size = 0;
  DWORD type = REG_NONE;
  bool not_found = false;
  if (!registry_->QueryValue(key_path_, name_, size, &type, &not_found)) {
    if (not_found)
      return RegError(COMMON_ERROR_SITE, kRegValueNotFound, Msg::RegistryValueNotFound, key_path_, name_);
    return RegError(COMMON_ERROR_SITE, kRegValueSizeFailed, Msg::RegistryValueSizeFailed, key_path_, name_);
  }
  // A value that grew since its size was read fails the read rather than being cut.
  std::vector<std::uint8_t> bytes(size, 0);
  if (size != 0 && !registry_->QueryValueData(key_path_, name_, bytes.data(), size, &type))
    return RegError(COMMON_ERROR_SITE, kRegBinaryReadFailed, Msg::RegistryBinaryReadFailed, key_path_, name_);
  raw = RegRawValue{type, std::move(bytes)};
  return Error();
}

// Keys.

WinRegKey::WinRegKey(RegistryPtr registry, std::wstring path, bool read_only)
    : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only) {}

Error WinRegKey::MakeRegKey(std::unique_ptr<RegKey>& out, const RegistryPtr& registry,
                            const std::wstring& name, const std::wstring& parent_path, bool read_only,
                            bool create) {
  std::wstring full_path = JoinKeyPath(parent_path, name);
  if (full_path.empty()) {
    out = std::make_unique<WinRegKey>(registry, std::wstring(), read_only);
    return Error();
  }
  LONG status = -1;
  if (registry->OpenKey(full_path, 0, read_only, &status)) {
    out = std::make_unique<WinRegKey>(registry, std::move(full_path), read_only);
    return Error();
  }
  if (read_only || !create) {
    if (status == ERROR_FILE_NOT_FOUND)
      return RegError(COMMON_ERROR_SITE, kRegSubkeyNotFound, Msg::RegistrySubkeyNotFound, parent_path, name);
    return RegError(COMMON_ERROR_SITE, kRegSubkeyOpenFailed, Msg::RegistrySubkeyOpenFailed, parent_path, name,
                    status);
  }
  if (!registry->CreateKey(full_path, 0, nullptr, &status))
    return RegError(COMMON_ERROR_SITE, kRegSubkeyCreateFailed, Msg::RegistrySubkeyCreateFailed, parent_path,
                    name, status);
  out = std::make_unique<WinRegKey>(registry, std::move(full_path), false);
  return Error();
}

Error WinRegKey::GetName(std::wstring& name) const {
  std::wstring path = path_;
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  const std::size_t slash = path.rfind(L'\\');
  name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return Error();
}

std::unique_ptr<RegKey::ValueIterator> WinRegKey::EnumValues() const {
  return std::make_unique<ValueIterator>(registry_, path_);
}

std::unique_ptr<RegKey::KeyIterator> WinRegKey::EnumSubkeys() const {
  return std::make_unique<KeyIterator>(registry_, path_, read_only_);
}

Error WinRegKey::CreateValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const {
  value = std::make_unique<WinRegValue>(registry_, path_, name);
  return Error();
}

Error WinRegKey::OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value) const {
  DWORD size = 0;
  bool not_found = false;
  if (!registry_->QueryValue(path_, name, size, nullptr, &not_found)) {
    if (not_found)
      return RegError(COMMON_ERROR_SITE, kRegValueNotFound, Msg::RegistryValueNotFound, path_, name);
    return RegError(COMMON_ERROR_SITE, kRegValueSizeFailed, Msg::RegistryValueSizeFailed, path_, name);
  }
  value = std::make_unique<WinRegValue>(registry_, path_, name);
  return Error();
}

Error WinRegKey::DeleteValue(const std::wstring& name) const {
  bool not_found = false;
  if (registry_->DeleteValue(path_, name, &not_found)) return Error();
  if (not_found)
    return RegError(COMMON_ERROR_SITE, kRegValueNotFound, Msg::RegistryValueNotFound, path_, name);
  return RegError(COMMON_ERROR_SITE, kRegValueDeleteFailed, Msg::RegistryValueDeleteFailed, path_, name);
}

Error WinRegKey::CreateSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const {
  return MakeRegKey(key, registry_, path, path_, read_only_, true);
}

Error WinRegKey::OpenSubkey(const std::wstring& path, std::unique_ptr<RegKey>& key) const {
  return MakeRegKey(key, registry_, path, path_, read_only_, false);
}

Error WinRegKey::DeleteSubkey(const std::wstring& path) const {
  bool not_found = false;
  if (registry_->DeleteKey(JoinKeyPath(path_, path), &not_found)) return Error();
  if (not_found)
    return RegError(COMMON_ERROR_SITE, kRegSubkeyNotFound, Msg::RegistrySubkeyNotFound, path_, path);
  return RegError(COMMON_ERROR_SITE, kRegSubkeyDeleteFailed, Msg::RegistrySubkeyDeleteFailed, path_, path);
}

Error WinRegKey::DeleteSubkeyForced(const std::wstring& path, REGSAM extra_rights) const {
  const std::wstring full_path = registry_->MakeFullPath(JoinKeyPath(path_, path));
  const LONG status = Windows::ForceDeleteKey(registry_->root(), full_path.c_str(), extra_rights);
  if (status == ERROR_SUCCESS) return Error();
  return RegError(COMMON_ERROR_SITE, kRegSubkeyForcedDeleteFailed, Msg::RegistrySubkeyForcedDeleteFailed,
                  path_, path, status);
}

// Iterators.

WinRegKey::KeyIterator::KeyIterator(RegistryPtr registry, std::wstring path, bool read_only)
    : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only) {
  Read();
}

void WinRegKey::KeyIterator::Read() {
  if (!registry_ || !registry_->EnumKey(path_, index_, name_)) name_.clear();
}

void WinRegKey::KeyIterator::Next() {
  ++index_;
  Read();
}

bool WinRegKey::KeyIterator::IsValid() const {
  return !name_.empty();
}

std::unique_ptr<RegItem> WinRegKey::KeyIterator::Current() const {
  return CurrentKey();
}

std::unique_ptr<RegKey> WinRegKey::KeyIterator::CurrentKey() const {
  if (!IsValid()) return nullptr;
  std::unique_ptr<RegKey> key;
  if (MakeRegKey(key, registry_, name_, path_, read_only_, false)) return nullptr;
  return key;
}

WinRegKey::ValueIterator::ValueIterator(RegistryPtr registry, std::wstring path)
    : registry_(std::move(registry)), path_(std::move(path)) {
  Read();
}

void WinRegKey::ValueIterator::Read() {
  valid_ = registry_ && registry_->EnumValue(path_, index_, name_);
}

void WinRegKey::ValueIterator::Next() {
  if (!valid_) return;
  ++index_;
  Read();
}

bool WinRegKey::ValueIterator::IsValid() const {
  return valid_;
}

std::unique_ptr<RegItem> WinRegKey::ValueIterator::Current() const {
  return CurrentValue();
}

std::unique_ptr<RegValue> WinRegKey::ValueIterator::CurrentValue() const {
  if (!valid_) return nullptr;
  return std::make_unique<WinRegValue>(registry_, path_, name_);
}

}  // namespace Common
