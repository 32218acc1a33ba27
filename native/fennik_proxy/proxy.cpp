#include "fennik_proxy/proxy.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "common/text.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "inst_supp/msi_api/package.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/security.h"

namespace FennikProxy {
namespace {

constexpr DWORD kTempPathCapacity = 260;
constexpr DWORD kLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr DWORD kFullAccess = GENERIC_ALL;
constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The Binary rows of the cache, in the order they are written.
constexpr const char* kCacheRows[] = {"fennik", "libssl10", "libcrypto10", "msvcr120", "schedule"};

DWORD RealAttributes(const wchar_t* path) {
  return ::GetFileAttributesW(path);
}

DWORD RealOwner(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                 nullptr, descriptor);
}

BOOL RealCreateDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
  return ::CreateDirectoryW(path, security);
}

// The folder without the separator that the directory object's path text ends with.
std::wstring FolderOf(rio_dir& dir) {
  std::wstring path = dir.GetPath() != nullptr ? dir.GetPath() : L"";
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsCaller(PSID sid) {
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, nullptr));
  return user != nullptr && ::EqualSid(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, sid);
}

// The reason the folder may not be loaded from, or empty.
std::wstring Distrust(const std::wstring& folder) {
  const DWORD attributes = detail::g_folder_calls.attributes(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return L"it does not exist";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return L"it is not a folder";
  if (IsReparsePoint(attributes)) return L"it is a reparse point";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = detail::g_folder_calls.owner(folder.c_str(), &owner, &descriptor);
  std::wstring reason;
  if (result != ERROR_SUCCESS || owner == nullptr) {
    reason = L"its owner cannot be read (error " + std::to_wstring(result) + L")";
  } else if (!::IsWellKnownSid(owner, WinLocalSystemSid) &&
             !::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) && !IsCaller(owner)) {
    reason = L"it is owned by another account";
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return reason;
}

// The process's DLL search folder for the scope, the earlier one given back at its end.
class DllDirectoryScope {
 public:
  explicit DllDirectoryScope(const std::wstring& folder) {
    const DWORD length = ::GetDllDirectoryW(0, nullptr);
    if (length > 0) {
      std::vector<wchar_t> earlier(length + 1, 0);
      if (::GetDllDirectoryW(length + 1, earlier.data()) != 0) earlier_ = earlier.data();
    }
    set_ = ::SetDllDirectoryW(folder.c_str()) != FALSE;
  }
  ~DllDirectoryScope() {
    if (set_) ::SetDllDirectoryW(earlier_.empty() ? nullptr : earlier_.c_str());
  }
  DllDirectoryScope(const DllDirectoryScope&) = delete;
  DllDirectoryScope& operator=(const DllDirectoryScope&) = delete;
  bool set() const { return set_; }

 private:
  std::wstring earlier_;
  bool set_ = false;
};

// Removes what stands at the cache's place, which another account may have made and may change meanwhile: a
// link only as the link, a folder with its contents relative to open handles (a folder in it swapped for a link
// is removed as that link, never entered).
void RemoveExisting(const std::wstring& folder) {
  if (detail::g_folder_calls.attributes(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  (void)Common::RemoveTreeUnfollowed(folder.c_str(), false);
}

}  // namespace

FolderCalls detail::g_folder_calls = {&RealAttributes, &RealOwner, &RealCreateDirectory};

std::wstring GetCacheFolderPath(MSIHANDLE install) {
  std::wstring product;
  try {
    product = MsiApi::CreateProduct(MsiApi::CreateWinApi())->GetProperty(install, L"ProductCode");
  } catch (const Common::Error&) {
    product.clear();
  }
  if (product.empty()) return {};
  wchar_t temp[kTempPathCapacity] = {};
  const DWORD length = ::GetTempPathW(kTempPathCapacity, temp);
  if (length == 0 || length > kTempPathCapacity) return {};
  return std::wstring(temp, length) + product;
}

bool IsTrustedCacheFolder(MSIHANDLE install, const std::wstring& folder) {
  const std::wstring reason = Distrust(folder);
  if (reason.empty()) return true;
  msi_api::log(install, L"fennik_proxy: the cache folder '" + folder + L"' is not used: " + reason + L".");
  return false;
}

HMODULE LoadFromCacheFolder(MSIHANDLE install, const char* library) {
  const std::wstring folder = GetCacheFolderPath(install);
  if (folder.empty() || !IsTrustedCacheFolder(install, folder)) return nullptr;
  const std::wstring path = folder + L"\\" + Common::Utf8ToWide(library) + L".dll";
  return ::LoadLibraryExW(path.c_str(), nullptr, kLoadFlags);
}

UINT ForwardCustomAction(MSIHANDLE install, const char* library, const char* entry) noexcept {
  try {
    HMODULE module = LoadFromCacheFolder(install, library);
    if (module == nullptr) return kInstallFailure;
    using Entry = UINT(__stdcall*)(MSIHANDLE);
    auto call = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(module, entry)));
    UINT result = kInstallFailure;
    if (call != nullptr) {
      // Libraries the entry loads later come from the cache folder too, for this call only.
      DllDirectoryScope search(GetCacheFolderPath(install));
      if (search.set()) result = call(install);
    }
    ::FreeLibrary(module);
    return result;
  } catch (...) {
    return kInstallFailure;
  }
}

std::unique_ptr<rio_dir> OpenCacheFolder(MSIHANDLE install) {
  const std::wstring path = GetCacheFolderPath(install);
  if (path.empty()) return nullptr;
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) return nullptr;
  std::unique_ptr<rio_dir> dir(root->OpenWin32Dir(path.c_str()));
  if (dir == nullptr || root->HasError()) return nullptr;
  return dir;
}

UINT CreateCacheFolder(MSIHANDLE install) {
  std::unique_ptr<rio_dir> dir = OpenCacheFolder(install);
  if (dir == nullptr) return kInstallFailure;
  const std::wstring folder = FolderOf(*dir);
  dir.reset();
  // The temporary folder is open to every user: what stands there may be theirs, so the cache is made anew.
  RemoveExisting(folder);
  if (detail::g_folder_calls.attributes(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return kInstallFailure;
  // Missing parents are made as the file library makes folders; the cache itself with its own access list.
  std::unique_ptr<win32_dir> root(CreateRootDir());
  std::unique_ptr<rio_dir> parent(root ? root->OpenWin32Dir(folder.substr(0, folder.rfind(L'\\')).c_str())
                                       : nullptr);
  if (parent == nullptr || CreateDirRecursive(*parent)) return kInstallFailure;
  Windows::SecurityAttributes security(L"S-1-5-18", kFullAccess, kInherit, L"S-1-5-32-544", kFullAccess,
                                       kInherit, L"!CurUser", kFullAccess, kInherit, nullptr);
  if (security.status != 0 || security.head.lpSecurityDescriptor == nullptr) return kInstallFailure;
  if (!::SetSecurityDescriptorControl(security.head.lpSecurityDescriptor, SE_DACL_PROTECTED,
                                      SE_DACL_PROTECTED)) {
    return kInstallFailure;
  }
  // Fails as well when the folder reappeared since it was removed.
  if (!detail::g_folder_calls.create_directory(folder.c_str(), security)) return kInstallFailure;
  return 0;
}

bool ExtractBinaryToCacheFile(MSIHANDLE install, rio_dir& folder, const char* name) {
  try {
    const std::wstring row = Common::Utf8ToWide(name);
    std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
    MsiApi::MsiHandle database(api->GetActiveDatabase(install));
    std::shared_ptr<MsiApi::Package> package = MsiApi::CreatePackage(api);
    const std::wstring path = std::wstring(folder.GetPath()) + row + L".dll";
    package->ExtractDataFromBinaryTableToFile(database.get(), row, path);
    return true;
  } catch (const Common::Error&) {
    return false;
  }
}

UINT ExtractToCacheFolder(MSIHANDLE install, const char* name) {
  std::unique_ptr<rio_dir> dir = OpenCacheFolder(install);
  if (dir == nullptr) return kInstallFailure;
  return ExtractBinaryToCacheFile(install, *dir, name) ? 0 : kInstallFailure;
}

UINT DeleteCacheFolder(MSIHANDLE install) {
  std::unique_ptr<rio_dir> dir = OpenCacheFolder(install);
  if (dir == nullptr) return 0;
  const std::wstring folder = FolderOf(*dir);
  dir.reset();
  RemoveExisting(folder);
  return 0;
}

UINT CreateCustomActionsCache(MSIHANDLE install) noexcept {
  try {
    if (CreateCacheFolder(install) != 0) return kInstallFailure;
    for (const char* name : kCacheRows) {
      if (const UINT result = ExtractToCacheFolder(install, name); result != 0) return result;
    }
    return 0;
  } catch (...) {
    return kInstallFailure;
  }
}

UINT RemoveCustomActionsCache(MSIHANDLE install) noexcept {
  try {
    DeleteCacheFolder(install);
  } catch (...) {
  }
  return 0;
}

}  // namespace FennikProxy
