// Folders of the settings library: created with their parents and listed for their plain files.
#include <memory>

#include "common/messages.h"
#include "errors.h"
#include "file/detail/message_error.h"
#include "file/utils.h"
#include "file_utils.h"
#include "parent_dir.h"

#define FILE_UTILS_OS_PATH_SITE(function, line) \
  COMMON_ERROR_SITE_AT("dezudororo/common/file_utils/source/os_path", function, line)

namespace FileUtils {
namespace {

using detail::ThrowIfError;
using Iterator = std::unique_ptr<i_dir::iterator>;

i_dir::iterator* OpenOwnIterator(rio_dir& folder) {
  return folder.GetIterator();
}

std::unique_ptr<rio_dir> OpenFolder(win32_dir& root, const std::wstring& path) {
  std::unique_ptr<rio_dir> dir(root.OpenDir(path.c_str()));
  ThrowIfError(root);
  if (!dir) {
    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                           Common::Msg::FileOpenFailed);
  }
  return dir;
}

// The folder opens as itself, not only as a name.
void CheckOpens(rio_dir& dir) {
  Iterator self(dir.GetSelfIterator());
  ThrowIfError(&dir, self.get());
}

// The file a link leads to, as (name, full path); false when it cannot be looked up or is no plain file.
bool LinkTarget(const std::wstring& target, std::wstring& name, std::wstring& full_path) {
  try {
    detail::Parent parent = detail::OpenParent(target);
    Iterator entry = detail::LookUp(parent);
    if (entry->GetType() != kind_file) return false;
    const Common::WideChar* stored = entry->GetName();
    name = stored != nullptr ? stored : parent.name;
    const Common::WideChar* folder = parent.dir->GetPath();
    full_path = std::wstring(folder != nullptr ? folder : L"") + name;
    return true;
  } catch (const Common::Error&) {
    return false;
  }
}

bool ListFolder(std::wstring& path, const EnumerateCallback& callback, bool recursive, bool follow_links) {
  std::unique_ptr<win32_dir> root = detail::OpenRoot();
  std::unique_ptr<rio_dir> dir = OpenFolder(*root, path);
  const Common::WideChar* full = dir->GetPath();
  if (full != nullptr) path = full;
  CheckOpens(*dir);
  Iterator entries(detail::g_folder_iterator_calls.open_folder_iterator(*dir));
  ThrowIfError(*dir);
  if (!entries) {
    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                           Common::Msg::FileNoMemory);
  }
  for (;; entries->Next()) {
    if (entries->HasError()) {
      Common::Error error = entries->TakeError();
      if (Common::Error::GetCode(error) == Common::kEndOfFileErrorCode) return false;
      throw Common::detail::MakeMessageError(
          FILE_UTILS_OS_PATH_SITE("FileUtils::EnumerateFilesInDirectory", 246),
          Common::kInvalidFileObjectErrorCode, Common::Msg::FileObjectInvalid, error);
    }
    const Common::WideChar* entry_name = entries->GetName();
    const std::wstring name = entry_name != nullptr ? entry_name : L"";
    switch (entries->GetType()) {
      case kind_file:
        if (callback(name, path + name)) return true;
        break;
      case kind_symlink_file: {
        const Common::WideChar* target = entries->GetLinkTarget();
        std::wstring target_name, target_path;
        if (follow_links && target != nullptr && *target != 0 &&
            LinkTarget(target, target_name, target_path) && callback(target_name, target_path)) {
          return true;
        }
        break;
      }
      case kind_directory:
        // Below the top, links are never followed.
        if (recursive && EnumerateFilesInDirectory(path + name, callback, true, false)) return true;
        break;
      default:
        break;
    }
  }
}

}  // namespace

namespace detail {
FolderIteratorCalls g_folder_iterator_calls = {OpenOwnIterator};
}  // namespace detail

void CreateDirectory(const std::wstring& path) {
  detail::Guard(FILE_UTILS_OS_PATH_SITE("FileUtils::CreateDirectory", 427), kCreateDirectoryCode,
                Common::Msg::FileUtilsCreateDirectory, path, [&] {
                  std::unique_ptr<win32_dir> root = detail::OpenRoot();
                  std::unique_ptr<rio_dir> dir = OpenFolder(*root, path);
                  if (Common::Error error = CreateDirRecursive(*dir)) throw error;
                  std::unique_ptr<rio_dir> itself(dir->OpenDir(Common::kCurrentDirName));
                  ThrowIfError(dir.get(), itself.get());
                  if (!itself) {
                    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                                           Common::Msg::FileOpenFailed);
                  }
                  CheckOpens(*itself);
                });
}

bool EnumerateFilesInDirectory(const std::wstring& path, EnumerateCallback callback, bool recursive,
                               bool follow_links) {
  std::wstring folder = path;
  return detail::Guard(FILE_UTILS_OS_PATH_SITE("FileUtils::EnumerateFilesInDirectory", 307),
                       kEnumerateDirectoryCode, Common::Msg::FileUtilsEnumerateDirectory, folder,
                       [&] { return ListFolder(folder, callback, recursive, follow_links); });
}

}  // namespace FileUtils
