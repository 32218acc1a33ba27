#include "directory_utils.h"

#include "file/utils.h"
#include "file/windows/win32_dir.h"

namespace {

constexpr std::uint32_t kAccessDeniedErrorCode = 0x40014;
constexpr std::uint32_t kReadOnlyAttribute = FILE_ATTRIBUTE_READONLY;

std::wstring PathOf(rio_dir& dir) {
  const Common::WideChar* path = dir.GetPath();
  return path != nullptr ? std::wstring(path) : std::wstring();
}

// Logs what stays; gives a refused file a second try without its read-only bit.
class LoggingObserver final : public RemoveObserver {
 public:
  explicit LoggingObserver(CustomAction::Tracer& tracer) : tracer_(tracer) {}

  Common::Error OnFileRefused(rio_dir& dir, const Common::WideChar* name, Common::Error error) override {
    if (!Common::Error::Find(error, kAccessDeniedErrorCode)) return error;
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name));
    if (!entry) return dir.TakeError();
    const std::uint32_t attributes = entry->GetDOSAttributes();
    entry.reset();
    if (attributes != 0xFFFFFFFF && (attributes & kReadOnlyAttribute) != 0) {
      dir.SetDOSAttributes(name, attributes & ~kReadOnlyAttribute);
      if (Common::Error failure = dir.TakeError()) return failure;
    }
    dir.Remove(name);
    return dir.TakeError();
  }

  void OnFailure(rio_dir& dir, const Common::WideChar* name, const Common::Error& error) override {
    std::wstring path = PathOf(dir);
    if (name != nullptr) path += name;
    LogRemoveFailure(tracer_, path, error);
  }

 private:
  CustomAction::Tracer& tracer_;
};

}  // namespace

void LogRemoveFailure(CustomAction::Tracer& tracer, const std::wstring& path, const Common::Error& error) {
  CustomAction::TraceLine(tracer, L"Failed to remove '" + path + L"' with error: " + Common::FormatErrorChain(error));
}

void RemoveDirRecursive(rio_dir& dir, bool keep_root, CustomAction::Tracer& tracer) {
  CustomAction::TraceLine(tracer, L"Remove directory '" + PathOf(dir) + L"'");
  LoggingObserver observer(tracer);
  // No directory reparse point is entered, whatever its kind: what a link points to is never removed.
  Common::Error result = RemoveDirRecursive(dir, keep_root, false, &observer);
  if (Common::Error::GetCode(result) == Common::kInvalidFileObjectErrorCode) throw result;
}

void RemoveDirTree(rio_dir* dir, CustomAction::Tracer& tracer) {
  if (dir != nullptr) RemoveDirRecursive(*dir, false, tracer);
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
    if (leaf) RemoveDirRecursive(*leaf, false, tracer);
    leaf.reset();
    RemoveEmptyDir(middle.get());
  }
  top->TakeError();
  middle.reset();
  RemoveEmptyDir(top.get());
}
