// The registry accessor: one open, one call and one close per operation, all through the NT call layer.
#include "winex/registry.h"

#include <vector>

#include "common/unique_handle.h"
#include "winex/layer_nt.h"

namespace Windows {
namespace {

constexpr DWORD kNameCapacity = 2048;
constexpr DWORD kTreeNameCapacity = 256;

bool AtLeastWindowsXP() {
  static const DWORD version = ::GetVersion();
  const DWORD major = LOBYTE(LOWORD(version));
  const DWORD minor = HIBYTE(LOWORD(version));
  return major > 5 || (major == 5 && minor >= 1);
}

LayerNT& Layer() {
  return *LayerNT::Instance;
}

}  // namespace

DWORD GetWow64KeyFlag() {
  return AtLeastWindowsXP() ? KEY_WOW64_64KEY : 0;
}
DWORD GetWow32KeyFlag() {
  return AtLeastWindowsXP() ? KEY_WOW64_32KEY : 0;
}

Registry::Registry(HKEY root, int view_kind) {
  SetRoot(root, view_kind);
}

void Registry::SetRoot(HKEY root, int view_kind) {
  root_ = root;
  view_flag_ = 0;
  if (view_kind == 1 || view_kind == 2) view_flag_ = GetWow64KeyFlag();
  if (view_kind == 3) view_flag_ = GetWow32KeyFlag();
}

std::wstring Registry::MakeFullPath(const std::wstring& subkey) const {
  if (base_path.empty()) return subkey;
  if (subkey.empty()) return base_path;
  return base_path + L"\\" + subkey;
}

LONG Registry::Open(const std::wstring& subkey, REGSAM access, HKEY& key) const {
  key = nullptr;
  return Layer().RegOpenKeyExW(root_, MakeFullPath(subkey).c_str(), 0, access | view_flag_, &key);
}

namespace {
Common::Error SecurityError(const Common::ErrorLocation& site, std::uint32_t code, const char* operation,
                            LONG status) {
  Common::Error error = Common::MakeErrorWithText(site, code, operation);
  Common::Error::AddWindowsError(error, status);
  return error;
}
constexpr DWORD kDescriptorFirstSize = 1024;
}  // namespace

Common::Error Registry::GetSecurityInformation(const std::wstring& path,
                                               std::unique_ptr<SecurityAttributes>& descriptor) const {
  constexpr char kOperation[] = "Windows::Registry::GetSecurityInformation";
  Common::RegistryKey key;
  LONG result = Open(path, KEY_READ, *key.put());
  if (result != ERROR_SUCCESS) return SecurityError(COMMON_ERROR_SITE, kRegistryKeyOpenFailed, kOperation, result);
  std::vector<unsigned char> buffer(kDescriptorFirstSize);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    result =
        detail::g_acl_calls.RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, buffer.data(), &size);
    // A size no larger than the buffer with the same answer would repeat for ever.
    if (result != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) break;
    buffer.resize(size);
  }
  if (result != ERROR_SUCCESS) return SecurityError(COMMON_ERROR_SITE, kRegistrySecurityFailed, kOperation, result);
  descriptor = std::make_unique<SecurityAttributes>(static_cast<PSECURITY_DESCRIPTOR>(buffer.data()));
  return {};
}

Common::Error Registry::SetSecurityInformation(const std::wstring& path, const SecurityAttributes& attributes,
                                               bool use_acl) const {
  constexpr char kOperation[] = "Windows::Registry::SetSecurityInformation";
  Common::RegistryKey key;
  LONG result = Open(path, WRITE_DAC, *key.put());
  if (result != ERROR_SUCCESS) return SecurityError(COMMON_ERROR_SITE, kRegistryKeyOpenFailed, kOperation, result);
  result = use_acl ? static_cast<LONG>(detail::g_acl_calls.SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                                                                           DACL_SECURITY_INFORMATION, nullptr,
                                                                           nullptr, attributes.acl, nullptr))
                   : detail::g_acl_calls.RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION,
                                                           attributes.head.lpSecurityDescriptor);
  if (result != ERROR_SUCCESS) return SecurityError(COMMON_ERROR_SITE, kRegistrySecurityFailed, kOperation, result);
  return {};
}

bool Registry::CreateKey(const std::wstring& subkey, DWORD options, LPSECURITY_ATTRIBUTES security,
                         LONG* status) const {
  Common::RegistryKey key;
  const LONG result = Layer().RegCreateKeyExW(root_, MakeFullPath(subkey).c_str(), 0, nullptr, options,
                                              KEY_ALL_ACCESS | view_flag_, security, key.put(), nullptr);
  if (status != nullptr) *status = result;
  if (result != ERROR_SUCCESS) return false;
  return true;
}

bool Registry::OpenKey(const std::wstring& subkey, DWORD options, bool read_only, LONG* status) const {
  Common::RegistryKey key;
  const LONG result = Layer().RegOpenKeyExW(root_, MakeFullPath(subkey).c_str(), options,
                                            (read_only ? KEY_READ : KEY_ALL_ACCESS) | view_flag_, key.put());
  if (status != nullptr) *status = result;
  if (result != ERROR_SUCCESS) return false;
  return true;
}

bool Registry::DeleteKey(const std::wstring& subkey, bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  Common::RegistryKey key;
  if (Open(subkey, KEY_READ | DELETE, *key.put()) == ERROR_SUCCESS) {
    DWORD count = 0;
    ::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    for (DWORD index = count; index-- > 0;) {
      wchar_t name[kTreeNameCapacity] = {};
      DWORD length = kTreeNameCapacity;
      if (Layer().RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        continue;
      const std::wstring child = subkey.empty() ? std::wstring(name) : subkey + L"\\" + name;
      if (!DeleteKey(child)) return false;
    }
    key.reset();  // closed before the key is deleted
  }
  const LONG status = Layer().RegDeleteKeyExW(root_, MakeFullPath(subkey).c_str(), view_flag_, 0);
  if (not_found != nullptr) *not_found = status == ERROR_FILE_NOT_FOUND;
  return status == ERROR_SUCCESS;
}

bool Registry::DeleteValue(const std::wstring& subkey, const std::wstring& name, bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  Common::RegistryKey key;
  if (Open(subkey, KEY_WRITE, *key.put()) != ERROR_SUCCESS) return false;
  const LONG status = Layer().RegDeleteValueW(key.get(), name.c_str());
  if (not_found != nullptr) *not_found = status == ERROR_FILE_NOT_FOUND;
  return status == ERROR_SUCCESS;
}

bool Registry::EnumKey(const std::wstring& subkey, DWORD index, std::wstring& name) const {
  Common::RegistryKey key;
  if (Open(subkey, KEY_ENUMERATE_SUB_KEYS, *key.put()) != ERROR_SUCCESS) return false;
  std::vector<wchar_t> buffer(kNameCapacity, L'\0');
  DWORD length = kNameCapacity;
  const LONG status =
      Layer().RegEnumKeyExW(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return false;
  name.assign(buffer.data(), length);
  return true;
}

bool Registry::EnumValue(const std::wstring& subkey, DWORD index, std::wstring& name, DWORD* data_size,
                         DWORD* type) const {
  Common::RegistryKey key;
  if (Open(subkey, KEY_QUERY_VALUE, *key.put()) != ERROR_SUCCESS) return false;
  std::vector<wchar_t> buffer(kNameCapacity, L'\0');
  DWORD length = kNameCapacity;
  const LONG status =
      Layer().RegEnumValueW(key.get(), index, buffer.data(), &length, nullptr, type, nullptr, data_size);
  if (status != ERROR_SUCCESS) return false;
  name.assign(buffer.data(), length);
  return true;
}

bool Registry::QueryValue(const std::wstring& subkey, const std::wstring& name, DWORD& size, DWORD* type,
                          bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  Common::RegistryKey key;
  if (Open(subkey, KEY_READ, *key.put()) != ERROR_SUCCESS) return false;
  const LONG status = Layer().RegQueryValueExW(key.get(), name.c_str(), nullptr, type, nullptr, &size);
  if (not_found != nullptr) *not_found = status == ERROR_FILE_NOT_FOUND;
  return status == ERROR_SUCCESS;
}

bool Registry::ReadStoredValue(const std::wstring& subkey, const std::wstring& name, DWORD& type,
                               std::vector<std::uint8_t>& bytes) const {
  Common::RegistryKey key;
  if (Open(subkey, KEY_READ, *key.put()) != ERROR_SUCCESS) return false;
  // Most values fit the first buffer; one that grows between the reads is asked for again.
  bytes.resize(512);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(bytes.size());
    const LONG status = Layer().RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, bytes.data(), &size);
    if (status == ERROR_SUCCESS) {
      bytes.resize(size);
      return true;
    }
    if (status != ERROR_MORE_DATA) return false;
    bytes.resize(size);
  }
  return false;
}

bool Registry::ReadValueData(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD size,
                             DWORD type) const {
  return QueryValueData(subkey, name, buffer, size, &type);
}

bool Registry::QueryValueData(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD size,
                              DWORD* type) const {
  Common::RegistryKey key;
  if (Open(subkey, KEY_READ, *key.put()) != ERROR_SUCCESS) return false;
  const LONG status =
      Layer().RegQueryValueExW(key.get(), name.c_str(), nullptr, type, static_cast<LPBYTE>(buffer), &size);
  return status == ERROR_SUCCESS;
}

DWORD Registry::GetBinary(const std::wstring& subkey, const std::wstring& name, void* buffer,
                          DWORD buffer_size) const {
  DWORD size = 0;
  DWORD type = 0;
  if (!QueryValue(subkey, name, size, &type)) return 0;
  if (size <= buffer_size) ReadValueData(subkey, name, buffer, size, type);
  return size;
}

DWORD Registry::GetDword(const std::wstring& subkey, const std::wstring& name, DWORD default_value) const {
  DWORD size = 0;
  DWORD type = 0;
  if (!QueryValue(subkey, name, size, &type) || size != sizeof(DWORD)) return default_value;
  DWORD value = 0;
  return ReadValueData(subkey, name, &value, sizeof value, type) ? value : default_value;
}

std::wstring Registry::ReadString(const std::wstring& subkey, const std::wstring& name,
                                  const std::wstring& default_value, bool expand) const {
  DWORD size = 0;
  DWORD type = 0;
  if (!QueryValue(subkey, name, size, &type) || size < 2) return default_value;
  // Rounded up, so that an odd last byte is kept and completed by the buffer's zero byte.
  std::vector<wchar_t> buffer((size + 1) / 2, L'\0');
  if (!QueryValueData(subkey, name, buffer.data(), size, &type)) return default_value;
  if (buffer.back() == L'\0') buffer.pop_back();
  std::wstring result(buffer.begin(), buffer.end());
  if (expand && type == REG_EXPAND_SZ) {
    const DWORD needed = Layer().ExpandEnvironmentStringsW(result.c_str(), nullptr, 0);
    if (needed != 0) {
      std::vector<wchar_t> expanded(needed, L'\0');
      const DWORD written = Layer().ExpandEnvironmentStringsW(result.c_str(), expanded.data(), needed);
      if (written != 0 && written <= needed) {
        expanded.resize(written);
        if (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
        result.assign(expanded.begin(), expanded.end());
      }
    }
  }
  return result;
}

std::wstring Registry::GetString(const std::wstring& subkey, const std::wstring& name,
                                 const std::wstring& default_value) const {
  return ReadString(subkey, name, default_value, false);
}

std::wstring Registry::GetExpandedString(const std::wstring& subkey, const std::wstring& name,
                                         const std::wstring& default_value) const {
  return ReadString(subkey, name, default_value, true);
}

bool Registry::SetValue(const std::wstring& subkey, const std::wstring& name, const void* data, DWORD size,
                        DWORD type) const {
  Common::RegistryKey key;
  if (Layer().RegCreateKeyExW(root_, MakeFullPath(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_flag_,
                              nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  const LONG status =
      Layer().RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  return status == ERROR_SUCCESS;
}

bool Registry::SetDword(const std::wstring& subkey, const std::wstring& name, DWORD value) const {
  return SetValue(subkey, name, &value, sizeof value, REG_DWORD);
}

bool Registry::SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value,
                         DWORD type) const {
  return SetValue(subkey, name, value.c_str(), static_cast<DWORD>(value.size() * 2 + 2), type);
}

}  // namespace Windows
