#include "directory_utils.h"

#include "file/windows/win32_dir.h"

void RemoveDirTree(rio_dir* dir, CustomAction::Tracer& tracer) {
  if (dir != nullptr) RemoveTreeTraced(*dir, false, tracer);
}

void RemoveEmptyDir(rio_dir* dir) {
  if (dir != nullptr) dir->RemoveDir(Common::kCurrentDirName);
}

// A directory object of an existing folder, else null.
std::unique_ptr<rio_dir> Existing(rio_dir* opened) {
  std::unique_ptr<rio_dir> dir(opened);
  if (!dir || dir->HasError()) return nullptr;
  std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
  if (!self || self->HasError() || self->GetType() != kind_directory) return nullptr;
  return dir;
}

std::unique_ptr<rio_dir> OpenCommonAppDataFolder(const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) return nullptr;
  std::unique_ptr<i_dir> special(root->OpenSpecialDir(special_common_appdata));
  auto* common = dynamic_cast<win32_dir*>(special.get());
  if (common == nullptr || common->HasError()) return nullptr;
  return Existing(common->OpenWin32Dir(path.c_str()));
}

void RemoveCommonAppDataFolder(const std::wstring& first, const std::wstring& second, const std::wstring& third,
                               CustomAction::Tracer& tracer) {
  std::unique_ptr<rio_dir> top = OpenCommonAppDataFolder(first);
  if (!top) return;
  std::unique_ptr<rio_dir> middle = Existing(top->OpenDir(second.c_str()));
  if (middle) {
    std::unique_ptr<rio_dir> leaf = Existing(middle->OpenDir(third.c_str()));
    if (leaf) RemoveTreeTraced(*leaf, false, tracer);
    leaf.reset();
    RemoveEmptyDir(middle.get());
  }
  top->TakeError();
  middle.reset();
  RemoveEmptyDir(top.get());
}
