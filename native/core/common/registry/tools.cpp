// The registry tools over keys, values and iterators.
#include "common/registry/tools.h"

#include <cstring>

#include "common/assert.h"
#include "common/messages.h"

namespace Common {
namespace {

WideString PathErrorText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const WideChar* PathErrorWideField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path") == 0) return static_cast<const WideChar*>(GetErrorRecordText(record, 1));
  return nullptr;
}

// A message and the field path.
const ErrorKind kPathErrorKind = {DestroyErrorRecord,
                                  CloneSizedErrorRecord,
                                  PathErrorText,
                                  NoNumberField,
                                  ErrorRecord::GetModuleField,
                                  PathErrorWideField,
                                  [](const ErrorRecord*) { return "path,$module"; }};

bool IsKeySeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

}  // namespace

Error OpenRegSubkeyIterator(HKEY root, const std::wstring& path,
                            std::unique_ptr<RegKey::KeyIterator>& iterator, bool read_only) {
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegKey(root, path, key, read_only)) return error;
  iterator = key->EnumSubkeys();
  return Error();
}

Error OpenRegValueIterator(HKEY root, const std::wstring& path,
                           std::unique_ptr<RegKey::ValueIterator>& iterator, bool read_only) {
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegKey(root, path, key, read_only)) return error;
  iterator = key->EnumValues();
  return Error();
}

Error IsRegKeyExists(HKEY root, const std::wstring& path, bool& exists) {
  exists = false;
  std::unique_ptr<RegKey> key;
  Error error = OpenRegKey(root, path, key, true);
  if (!error) {
    exists = true;
    return error;
  }
  return Error::GetCode(error) == kRegSubkeyNotFound ? Error() : error;
}

Error IsRegValueExists(HKEY root, const std::wstring& path, const std::wstring& name, bool& exists) {
  exists = false;
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegKey(root, path, key, true))
    return Error::GetCode(error) == kRegSubkeyNotFound ? Error() : error;
  std::unique_ptr<RegValue> value;
  Error error = key->OpenValue(name, value);
  if (!error) {
    exists = true;
    return error;
  }
  return Error::GetCode(error) == kRegValueNotFound ? Error() : error;
}

Error DeleteKeyValueIfExists(const RegKey& key, const std::wstring& name) {
  Error error = key.DeleteValue(name);
  return Error::GetCode(error) == kRegValueNotFound ? Error() : error;
}

Error DeleteRegValueIfExists(HKEY root, const std::wstring& path, const std::wstring& name) {
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegKey(root, path, key, false))
    return Error::GetCode(error) == kRegSubkeyNotFound ? Error() : error;
  return DeleteKeyValueIfExists(*key, name);
}

void WriteInstallationTime(const std::wstring& path, std::uint64_t seconds) {
  if (Error error = WriteRegValue(HKEY_LOCAL_MACHINE, path, kInstallationTimeValue, RegValueData(seconds), false))
    throw error;
}

void DeleteKeyIfInstallationTime(const std::wstring& path) {
  bool marked = false;
  if (IsRegValueExists(HKEY_LOCAL_MACHINE, path, kInstallationTimeValue, marked) || !marked) return;
  if (Error error = DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, path)) throw error;
}

Error DeleteRegKeyIfExists(HKEY root, const std::wstring& path) {
  std::unique_ptr<RegKey> root_key;
  if (Error error = OpenRegRoot(root, false, root_key)) return error;
  Error error = root_key->DeleteSubkey(path);
  return Error::GetCode(error) == kRegSubkeyNotFound ? Error() : error;
}

Error DeleteRegKeyIfEmpty(HKEY root, const std::wstring& path) {
  // A key that is not there is as good as deleted.
  std::unique_ptr<RegKey::KeyIterator> subkeys;
  if (Error error = OpenRegSubkeyIterator(root, path, subkeys, false))
    return Error::GetCode(error) == kRegSubkeyNotFound ? Error() : error;
  std::unique_ptr<RegKey::ValueIterator> values;
  if (Error error = OpenRegValueIterator(root, path, values, false)) return error;
  if (subkeys->IsValid() || values->IsValid()) return Error();
  return DeleteRegKeyIfExists(root, path);
}

Error CreateKeyRecursive(std::unique_ptr<RegKey>& key, const RegKey& parent, const std::wstring& path) {
  if (path.empty())
    return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegSubkeyPathInvalid,
                                GetMessageText(Msg::RegistrySubkeyPathInvalid));
  const std::wstring head = TrimTrailingKeySeparators(path);
  if (!parent.OpenSubkey(head, key)) return Error();
  const std::size_t separator = head.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return parent.CreateSubkey(head, key);
  COMMON_SAFE_ASSERT(separator < head.length() - 1);
  std::unique_ptr<RegKey> upper;
  if (Error error = CreateKeyRecursive(upper, parent, head.substr(0, separator))) return error;
  return upper->CreateSubkey(head.substr(separator + 1), key);
}

Error CreateRegistryKeyRecursive(std::unique_ptr<RegKey>& key, const RegKey& parent,
                                 const std::wstring& path) {
  Error cause = CreateKeyRecursive(key, parent, path);
  if (!cause) return cause;
  const ErrorText texts[] = {{GetMessageText(Msg::RegistrySubkeyCreateFailed), true}, {path.c_str(), true}};
  Error error(MakeTextsErrorRecord(COMMON_ERROR_SITE, kRegSubkeyCreateFailed, &kPathErrorKind, texts));
  return Error::SetCause(error, cause);
}

Error CopyRegKeyTree(const RegKey& source, const RegKey& destination, bool recursive) {
  for (std::unique_ptr<RegKey::ValueIterator> values = source.EnumValues(); values && values->IsValid();
       values->Next()) {
    const std::unique_ptr<RegValue> value = values->CurrentValue();
    if (!value) continue;
    std::wstring name;
    RegRawValue stored;
    std::unique_ptr<RegValue> target;
    if (Error error = value->GetName(name)) return error;
    if (Error error = value->GetStoredValue(stored)) return error;
    if (Error error = destination.CreateValue(name, target)) return error;
    if (Error error = target->SetValue(RegValueData(std::move(stored)), false)) return error;
  }
  if (!recursive) return Error();
  for (std::unique_ptr<RegKey::KeyIterator> keys = source.EnumSubkeys(); keys && keys->IsValid(); keys->Next()) {
    const std::unique_ptr<RegKey> child = keys->CurrentKey();
    if (!child)
      return MakeErrorWithMessage(COMMON_ERROR_SITE, kRegSubkeyOpenFailed,
                                  GetMessageText(Msg::RegistrySubkeyOpenFailed));
    std::wstring name;
    std::unique_ptr<RegKey> target;
    if (Error error = child->GetName(name)) return error;
    if (Error error = destination.CreateSubkey(name, target)) return error;
    if (Error error = CopyRegKeyTree(*child, *target, true)) return error;
  }
  return Error();
}

Error MultiStringFromList(const std::vector<std::wstring>& list, std::wstring& multi_string) {
  multi_string = JoinMultiString(list);
  return Error();
}

Error ListFromMultiString(const std::wstring& multi_string, std::vector<std::wstring>& list) {
  for (std::wstring& item : SplitMultiString(multi_string)) list.push_back(std::move(item));
  return Error();
}

std::wstring TrimTrailingKeySeparators(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && IsKeySeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

}  // namespace Common
