#include "dezudororo/installer/include/installer/temporary_directory.h"

#include <sddl.h>

#include "common/text_format.h"
#include "dezudororo/installer/include/installer/common.h"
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

std::unique_ptr<rio_dir> CreateTemporaryDirectory(rio_dir& parent) {
  Common::Guid guid{};
  if (!Common::Guid::Generate(guid)) ThrowInternal(COMMON_ERROR_SITE);
  const std::string narrow = Common::Guid::ToString(guid);
  const std::wstring name(narrow.begin(), narrow.end());
  detail::TemporaryFolderSecurity security;
  parent.CreateDir(name.c_str(), &security);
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

TemporaryFolderSecurity::TemporaryFolderSecurity() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  const Common::KernelHandle owned(token);
  wchar_t user[Windows::kSidTextCapacity] = {};
  if (!Windows::GetTokenUserSidString(user, token)) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(TemporaryFolderSddl(user).c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return;
  }
  descriptor_.reset(descriptor);
  attributes_ = {sizeof attributes_, descriptor, FALSE};
}

_SECURITY_ATTRIBUTES* TemporaryFolderSecurity::Get() {
  return descriptor_ ? &attributes_ : nullptr;
}

}  // namespace detail

TemporaryDirectory::TemporaryDirectory(const std::wstring& parent) {
  std::unique_ptr<rio_dir> parent_dir = GetTempDirectory(parent);
  dir_ = CreateTemporaryDirectory(*parent_dir);
}

TemporaryDirectory::~TemporaryDirectory() {
  if (dir_ == nullptr) return;
  // A file still in use keeps itself and the folder; nothing is reported.
  Common::Error ignored = RemoveDirRecursive(*dir_, false);
  dir_->TakeError();
}

std::wstring TemporaryDirectory::GetPath() const {
  const Common::WideChar* path = dir_->GetPath();
  std::wstring result = path != nullptr ? path : L"";
  if (result.empty() || (result.back() != L'\\' && result.back() != L'/')) result += L'\\';
  return result;
}

}  // namespace DezudororoInstaller
