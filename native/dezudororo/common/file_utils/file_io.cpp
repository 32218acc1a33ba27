// Tests, opens, copies and deletes files through the parent directory of each path.
#include <memory>

#include "common/messages.h"
#include "errors.h"
#include "file/detail/message_error.h"
#include "file/dir.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "file_utils.h"
#include "parent_dir.h"

namespace FileUtils {
namespace {

using detail::FullPath;
using detail::Guard;
using detail::IsNotFound;
using detail::LookUp;
using detail::OpenParent;
using detail::OpenRoot;
using detail::Parent;
using detail::ThrowIfError;
using Iterator = std::unique_ptr<i_dir::iterator>;

constexpr std::uint32_t kCopyBufferSize = 65536;
constexpr std::uint32_t kPathNotFoundCode = 0x4002D;

}  // namespace

namespace detail {

std::unique_ptr<win32_dir> OpenRoot() {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) {
    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                           Common::Msg::FileNoMemory);
  }
  return root;
}

Parent OpenParent(const std::wstring& path) {
  Parent parent{OpenRoot()};
  parent.name = path.c_str();
  parent.dir.reset(parent.root->OpenParentDir(parent.name));
  ThrowIfError(*parent.root);
  if (!parent.dir) {
    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                           Common::Msg::FileOpenFailed);
  }
  Iterator self(parent.dir->GetSelfIterator());
  ThrowIfError(parent.dir.get(), self.get());
  return parent;
}

Iterator LookUp(Parent& parent) {
  Iterator entry(parent.dir->GetIterator(parent.name));
  ThrowIfError(parent.dir.get(), entry.get());
  if (!entry) {
    throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode,
                                           Common::Msg::FileNotFound);
  }
  return entry;
}

std::wstring FullPath(Parent& parent) {
  const Common::WideChar* directory = parent.dir->GetPath();
  return std::wstring(directory != nullptr ? directory : L"") + parent.name;
}

}  // namespace detail

bool FileExist(const std::wstring& path) {
  return Guard(COMMON_ERROR_SITE, kStatFileCode, Common::Msg::FileUtilsStatFile, path, [&] {
    try {
      Parent parent = OpenParent(path);
      LookUp(parent);
      return true;
    } catch (const Common::Error& error) {
      if (IsNotFound(error)) return false;
      throw;
    }
  });
}

bool DirectoryExist(const std::wstring& path) {
  return Guard(COMMON_ERROR_SITE, kStatDirectoryCode, Common::Msg::FileUtilsStatDirectory, path, [&] {
    try {
      std::unique_ptr<win32_dir> root = OpenRoot();
      std::unique_ptr<rio_dir> dir(root->OpenDir(path.c_str()));
      ThrowIfError(*root);
      if (!dir) return false;
      Iterator self(dir->GetSelfIterator());
      ThrowIfError(dir.get(), self.get());
      return true;
    } catch (const Common::Error& error) {
      if (IsNotFound(error) || Common::Error::GetCode(error) == kPathNotFoundCode) return false;
      throw;
    }
  });
}

void DeleteFile(const std::wstring& path) {
  Guard(COMMON_ERROR_SITE, kDeleteFileCode, Common::Msg::FileUtilsDeleteFile, path, [&] {
    Parent parent = OpenParent(path);
    try {
      LookUp(parent);
    } catch (const Common::Error& error) {
      if (IsNotFound(error)) return;
      throw;
    }
    parent.dir->Remove(parent.name);
    ThrowIfError(*parent.dir);
  });
}

void DeleteFileUnfollowed(const std::wstring& path) {
  Guard(COMMON_ERROR_SITE, kDeleteFileCode, Common::Msg::FileUtilsDeleteFile, path, [&] {
    Common::Error error = Common::RemoveFileUnfollowed(path.c_str());
    if (error && Common::Error::GetCode(error) != Common::kFileNotFoundErrorCode) throw error;
  });
}

FileInfo StatFile(const std::wstring& path) {
  return Guard(COMMON_ERROR_SITE, kStatFileCode, Common::Msg::FileUtilsStatFile, path, [&] {
    Parent parent = OpenParent(path);
    Iterator entry = LookUp(parent);
    FileInfo info;
    const Common::WideChar* directory = parent.dir->GetPath();
    info.directory_path = directory != nullptr ? directory : L"";
    const Common::WideChar* name = entry->GetName();
    info.name = name != nullptr ? name : L"";
    info.full_path = info.directory_path + info.name;
    return info;
  });
}

std::unique_ptr<si_file> OpenFileI(const std::wstring& path, std::wstring& full_path, bool share) {
  full_path = path;
  return Guard(COMMON_ERROR_SITE, kOpenFileCode, Common::Msg::FileUtilsOpenFile, full_path, [&] {
    Parent parent = OpenParent(path);
    full_path = FullPath(parent);
    std::unique_ptr<si_file> file(parent.dir->OpenI(parent.name, share));
    ThrowIfError(parent.dir.get(), file.get());
    return file;
  });
}

std::unique_ptr<si_file> OpenFileI(const std::wstring& path, bool share) {
  std::wstring full_path;
  return OpenFileI(path, full_path, share);
}

std::unique_ptr<rio_file> OpenOrCreateFileIO(const std::wstring& path, std::wstring& full_path) {
  full_path = path;
  return Guard(COMMON_ERROR_SITE, kCreateFileCode, Common::Msg::FileUtilsCreateFile, full_path, [&] {
    Parent parent = OpenParent(path);
    full_path = FullPath(parent);
    std::unique_ptr<rio_file> file(parent.dir->OpenIO(parent.name, false));
    if (parent.dir->HasError()) {
      Common::Error error = parent.dir->TakeError();
      if (!Common::Error::Find(error, Common::kFileNotFoundErrorCode)) throw error;
      file.reset(parent.dir->CreateO(parent.name, false, nullptr));
    }
    ThrowIfError(parent.dir.get(), file.get());
    return file;
  });
}

void CopyFile(const std::wstring& source, const std::wstring& destination) {
  std::unique_ptr<si_file> input = OpenFileI(source, true);
  std::wstring full_path;
  std::unique_ptr<rio_file> output = OpenOrCreateFileIO(destination, full_path);
  std::uint64_t copied = 0;
  Common::Error error = SimpleCopyFile(input.get(), output.get(), copied, kCopyBufferSize);
  if (!error) {
    // A longer destination keeps no tail of its old content.
    output->Truncate(copied);
    error = output->TakeError();
  }
  if (error) {
    throw detail::TwoPathError(COMMON_ERROR_SITE, kWriteFileCode, Common::Msg::FileUtilsWriteFile, source,
                               full_path, error);
  }
}

std::unique_ptr<rio_file> CreateFileIO(const std::wstring& path, std::wstring& full_path,
                                       std::uint32_t options) {
  full_path = path;
  return Guard(
      COMMON_ERROR_SITE_AT("dezudororo/common/file_utils/source/file_io", "FileUtils::CreateFileIO", 76),
      kCreateFileCode, Common::Msg::FileUtilsCreateFile, full_path, [&] {
        Parent parent = OpenParent(path);
        full_path = FullPath(parent);
        std::unique_ptr<rio_file> file(parent.dir->CreateO(parent.name, options != 0, nullptr));
        ThrowIfError(parent.dir.get(), file.get());
        if (!file) {
          throw Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                                 Common::Msg::FileNoMemory);
        }
        return file;
      });
}

}  // namespace FileUtils
