#include "inst_supp/msi_supp/utils.h"

#include <cwctype>
#include <memory>

#include "common/assert.h"
#include "common/module_resources.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "file/windows/win32_file.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/layer_nt.h"
#include "winex/security.h"

namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\utils";
constexpr DWORD kComputerNameCapacity = MAX_COMPUTERNAME_LENGTH + 1;
constexpr DWORD kLookupCapacity = 260;

Windows::LayerNT& Layer() {
  return *Windows::LayerNT::Instance;
}

// The SID text of the account, or 1603 after its line.
UINT AccountSidText(MSIHANDLE install, const std::wstring& account, std::wstring& text) {
  if (Windows::IsNetworkServiceAccount(account)) {
    text = Windows::WellKnownSids::kNetworkService;
    return ERROR_SUCCESS;
  }
  BYTE sid[kLookupCapacity] = {};
  DWORD sid_size = sizeof sid;
  wchar_t domain[kLookupCapacity] = {};
  DWORD domain_size = kLookupCapacity;
  SID_NAME_USE use = SidTypeUnknown;
  if (!::LookupAccountNameW(nullptr, account.c_str(), sid, &sid_size, domain, &domain_size, &use)) {
    msi_api::logf(install, L"TAVRIX:LookupAccountNameW failed with ec = %d",
                  static_cast<int>(::GetLastError()));
    return ERROR_INSTALL_FAILURE;
  }
  if (use != SidTypeUser && use != SidTypeWellKnownGroup) {
    msi_api::logf(install, L"TAVRIX:No user object was found for name \"%s\"", account.c_str());
    return ERROR_INSTALL_FAILURE;
  }
  wchar_t buffer[Windows::kSidTextCapacity] = {};
  if (!Windows::SidToString(buffer, sid)) {
    msi_api::logf(install, L"TAVRIX:Failed to convert a SID to text.");
    return ERROR_INSTALL_FAILURE;
  }
  text = buffer;
  return ERROR_SUCCESS;
}

UINT GrantModify(MSIHANDLE install, const std::wstring& domain, const std::wstring& user,
                 const std::wstring& folder) {
  std::wstring resolved = domain;
  if (domain.empty() || domain == L".") {
    wchar_t name[kComputerNameCapacity] = {};
    DWORD size = kComputerNameCapacity;
    if (!Layer().GetComputerNameW(name, &size)) {
      msi_api::logf(install, L"TAVRIX:GetComputerNameW failed with ec = %d",
                    static_cast<int>(::GetLastError()));
      return ERROR_INSTALL_FAILURE;
    }
    resolved = name;
  }
  std::wstring sid;
  if (const UINT result = AccountSidText(install, resolved + L"\\" + user, sid)) return result;
  if (folder.size() > kMaxFolderPath) {
    msi_api::logf(install, L"TAVRIX:Lenght of the passed folder path exeedes MAXPATH: ");
    return ERROR_INSTALL_FAILURE;
  }
  std::unique_ptr<Windows::SecurityAttributes> current =
      Windows::SecurityAttributes::FromNamedObject(SE_FILE_OBJECT, folder.c_str());
  if (current->status != 0) {
    msi_api::logf(install, L"TAVRIX:Failed to obtain a named security descriptor for '%s', error = %d.",
                  folder.c_str(), static_cast<int>(current->status));
    return ERROR_INSTALL_FAILURE;
  }
  Windows::SecurityAttributes granted(sid.c_str(), kFolderModifyMask,
                                      static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                                      static_cast<const wchar_t*>(nullptr));
  if (granted.status != 0) {
    msi_api::logf(install, L"TAVRIX:Failed to obtain a new security descriptor for '%s', error = %d.",
                  folder.c_str(), static_cast<int>(granted.status));
    return ERROR_INSTALL_FAILURE;
  }
  if (const DWORD merged = granted.MergeAcl(*current)) {
    msi_api::logf(install, L"TAVRIX:Failed to merge security descriptors for '%s', error = %d.",
                  folder.c_str(), static_cast<int>(merged));
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring path = folder;
  const DWORD result = Windows::detail::g_acl_calls.SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, granted.acl, nullptr);
  if (result != 0) {
    msi_api::logf(install, L"TAVRIX:SetNamedSecurityInfo failed with ec = %d", static_cast<int>(result));
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

// The output file: replacing one there, or (create_new) only as a new file.
std::unique_ptr<o_file> CreateOutput(const std::wstring& out, bool create_new) {
  if (create_new) {
    HANDLE handle = Layer().CreateFileW(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<win32_file>(handle);
  }
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) return nullptr;
  return std::unique_ptr<o_file>(root->CreateO(out.c_str(), false, nullptr));
}

bool Extract(const std::wstring& entry, const std::wstring& out, bool create_new) {
  if (entry.empty()) Common::AssertionFailed("!ZipFile.empty()", kUnit, 52);
  if (out.empty()) Common::AssertionFailed("!OutFile.empty()", kUnit, 53);
  if (entry.empty() || out.empty()) return false;
  std::unique_ptr<SIFileWrapper> input = Common::OpenModuleZipEntry(entry.c_str());
  if (input == nullptr || input->HasError()) return false;
  std::unique_ptr<o_file> output = CreateOutput(out, create_new);
  if (output == nullptr) return false;
  std::uint64_t copied = 0;
  const bool copied_all = !SimpleCopyFile(input.get(), output.get(), copied, kExtractBufferSize);
  output.reset();
  if (!copied_all) Layer().DeleteFileW(out.c_str());
  return copied_all;
}

}  // namespace

UINT EnableDirectoryWriteAccess(MSIHANDLE install, const std::wstring& domain, const std::wstring& user,
                                const std::wstring& folder) {
  try {
    return GrantModify(install, domain, user, folder);
  } catch (...) {
    msi_api::logf(install, L"TAVRIX:EnableDirectoryWriteAccess failed due to unknow error");
    return ERROR_INSTALL_FAILURE;
  }
}

bool ExtractModuleFile(const std::wstring& entry, const std::wstring& out) {
  return Extract(entry, out, false);
}

bool ExtractModuleFileToTemp(const std::wstring& entry, std::wstring& out) {
  if (out.empty()) out = entry;
  wchar_t temp[MAX_PATH] = {};
  const DWORD length = Layer().GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring path(temp, length);
  if (path.back() != L'\\') path += L'\\';
  out = path + out;
  // A file of that name, perhaps placed by someone else, goes first; a failure to remove it fails.
  if (!Layer().DeleteFileW(out.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  return Extract(entry, out, true);
}

std::wstring ToLowerCopy(const std::wstring& text) {
  std::wstring lower(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) lower[i] = static_cast<wchar_t>(std::towlower(text[i]));
  return lower;
}
