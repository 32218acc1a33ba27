#include "dezudororo/installer/include/installer/temporary_directory.h"

#include <sddl.h>

#include "common/text_format.h"
#include "dezudororo/installer/include/installer/common.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "winex/security.h"

namespace DezudororoInstaller {
namespace {

[[noreturn]] void ThrowInternal(const Common::ErrorLocation& site) {
  throw MakeInternalError(site);
}

void ThrowIfError(file_object& object) {
  if (Common::Error error = object.TakeError()) throw error;
}

std::unique_ptr<rio_dir> GetTempDirectory(const std::wstring& parent_path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) ThrowInternal(COMMON_ERROR_SITE);
  std::unique_ptr<rio_dir> parent;
  if (parent_path.empty()) {
    i_dir* special = root->OpenSpecialDir(special_temp);
    parent.reset(dynamic_cast<rio_dir*>(special));
    if (parent == nullptr) delete special;
  } else {
    parent.reset(root->OpenDir(parent_path.c_str()));
  }
  ThrowIfError(*root);
  if (parent == nullptr) ThrowInternal(COMMON_ERROR_SITE);
  ThrowIfError(*parent);
  if (Common::Error error = CreateDirRecursive(*parent)) throw error;
  return parent;
}

std::unique_ptr<rio_dir> CreateTemporaryDirectory(rio_dir& parent, security_provider* given) {
  Common::Guid guid{};
  if (!Common::Guid::Generate(guid)) ThrowInternal(COMMON_ERROR_SITE);
  const std::string narrow = Common::Guid::ToString(guid);
  const std::wstring name(narrow.begin(), narrow.end());
  detail::TemporaryFolderSecurity default_security;
  parent.CreateDir(name.c_str(), given != nullptr ? given : &default_security);
  ThrowIfError(parent);
  std::unique_ptr<rio_dir> dir(parent.OpenDir(name.c_str()));
  ThrowIfError(parent);
  if (dir == nullptr) ThrowInternal(COMMON_ERROR_SITE);
  ThrowIfError(*dir);
  return dir;
}

}  // namespace

namespace detail {

std::wstring TemporaryFolderSddl(const std::wstring& user_sid) {
  return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user_sid + L")";
}

namespace {

// The default SDDL for the process token's user; empty when the user cannot be read.
std::wstring ProcessUserFolderSddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  const Common::KernelHandle owned(token);
  wchar_t user[Windows::kSidTextCapacity] = {};
  if (!Windows::GetTokenUserSidString(user, token)) return std::wstring();
  return TemporaryFolderSddl(user);
}

}  // namespace

TemporaryFolderSecurity::TemporaryFolderSecurity() : SddlSecurity(ProcessUserFolderSddl()) {}

}  // namespace detail

SddlSecurity::SddlSecurity(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                            &descriptor, nullptr)) {
    return;
  }
  descriptor_.reset(descriptor);
  attributes_ = {sizeof attributes_, descriptor, FALSE};
}

_SECURITY_ATTRIBUTES* SddlSecurity::Get() {
  return descriptor_ ? &attributes_ : nullptr;
}

TemporaryDirectory::TemporaryDirectory(const std::wstring& parent, security_provider* security) {
  std::unique_ptr<rio_dir> parent_dir = GetTempDirectory(parent);
  dir_ = CreateTemporaryDirectory(*parent_dir, security);
}

TemporaryDirectory::~TemporaryDirectory() {
  if (dir_ == nullptr) return;
  // Elevated or as a service this runs beside folders others may write: the tree goes relative to open
  // handles, its own handle closed first. A file still in use keeps itself and the folder; nothing is reported.
  const std::wstring path = GetPath();
  dir_.reset();
  Common::Error ignored = Common::RemoveTreeUnfollowed(path.c_str(), false);
}

std::wstring TemporaryDirectory::GetPath() const {
  const Common::WideChar* path = dir_->GetPath();
  std::wstring result = path != nullptr ? path : L"";
  if (result.empty() || (result.back() != L'\\' && result.back() != L'/')) result += L'\\';
  return result;
}

}  // namespace DezudororoInstaller
