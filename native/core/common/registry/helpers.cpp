// The one-call helpers over keys and values.
#include "common/registry/helpers.h"

#include <cstring>
#include <vector>

#include "winex/registry.h"

namespace Common {
namespace {

int ViewKind(int view) {
  switch (view) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

Error OpenWinRegKey(std::unique_ptr<RegKey>& key, HKEY root, const wchar_t* path, bool read_only, int view) {
  const auto registry = std::make_shared<const Windows::Registry>(root, ViewKind(view));
  return WinRegKey::MakeRegKey(key, registry, path != nullptr ? std::wstring(path) : std::wstring(),
                               std::wstring(), read_only, false);
}

Error OpenRegRoot(HKEY root, bool read_only, std::unique_ptr<RegKey>& key) {
  return OpenWinRegKey(key, root, nullptr, read_only, 0);
}

Error OpenRegKey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key, bool read_only) {
  std::unique_ptr<RegKey> root_key;
  if (Error error = OpenRegRoot(root, read_only, root_key)) return error;
  return root_key->OpenSubkey(path, key);
}

Error CreateRegKey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<RegKey> root_key;
  if (Error error = OpenRegRoot(root, false, root_key)) return error;
  return root_key->CreateSubkey(path, key);
}

Error ReadKeyValue(const RegKey& key, const std::wstring& name, RegValueData& data, bool expand) {
  std::unique_ptr<RegValue> value;
  if (Error error = key.OpenValue(name, value)) return error;
  return value->GetValue(data, expand);
}

Error WriteKeyValue(const RegKey& key, const std::wstring& name, const RegValueData& data, bool expand) {
  std::unique_ptr<RegValue> value;
  if (Error error = key.CreateValue(name, value)) return error;
  return value->SetValue(data, expand);
}

namespace {

// A text value read through one open and one query, as the key and value objects below would give it; false
// for any other type and for any failure, which those objects then name.
bool ReadStoredText(HKEY root, const std::wstring& path, const std::wstring& name, RegValueData& data,
                    bool expand) {
  if (path.empty()) return false;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> bytes;
  if (!Windows::Registry(root, ViewKind(0)).ReadStoredValue(path, name, type, bytes)) return false;
  if (type != REG_SZ && !(type == REG_EXPAND_SZ && !expand)) return false;
  std::wstring text;
  if (bytes.size() >= 2) {
    // An odd last byte is completed by a zero byte; one closing 0 goes, and for REG_SZ one more.
    text.assign((bytes.size() + 1) / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    if (text.back() == L'\0') text.pop_back();
    if (type == REG_SZ && !text.empty() && text.back() == L'\0') text.pop_back();
  }
  data = std::move(text);
  return true;
}

}  // namespace

Error ReadRegValue(HKEY root, const std::wstring& path, const std::wstring& name, RegValueData& data,
                   bool expand) {
  if (ReadStoredText(root, path, name, data, expand)) return Error();
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegKey(root, path, key, true)) return error;
  return ReadKeyValue(*key, name, data, expand);
}

Error WriteRegValue(HKEY root, const std::wstring& path, const std::wstring& name, const RegValueData& data,
                    bool expand) {
  std::unique_ptr<RegKey> key;
  if (Error error = CreateRegKey(root, path, key)) return error;
  return WriteKeyValue(*key, name, data, expand);
}

}  // namespace Common
