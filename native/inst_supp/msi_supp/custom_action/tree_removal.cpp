#include "inst_supp/msi_supp/custom_action/tree_removal.h"

#include <windows.h>

#include <memory>

#include "file/utils.h"

namespace {

constexpr std::uint32_t kSystemCallErrorCode = 0x40014;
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
    if (!Common::Error::Find(error, kSystemCallErrorCode)) return error;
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
