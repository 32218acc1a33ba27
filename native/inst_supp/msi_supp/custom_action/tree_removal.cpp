#include "inst_supp/msi_supp/custom_action/tree_removal.h"

#include "file/unfollowed_removal.h"

namespace {

std::wstring PathOf(rio_dir& dir) {
  const Common::WideChar* path = dir.GetPath();
  return path != nullptr ? std::wstring(path) : std::wstring();
}

class LoggingObserver final : public Common::RemovalObserver {
 public:
  explicit LoggingObserver(CustomAction::Tracer& tracer) : tracer_(tracer) {}

  void OnFailure(const Common::WideString& path, const Common::Error& error) override {
    LogRemoveFailure(tracer_, path, error);
    heard = true;
  }

  bool heard = false;

 private:
  CustomAction::Tracer& tracer_;
};

}  // namespace

void LogRemoveFailure(CustomAction::Tracer& tracer, const std::wstring& path, const Common::Error& error) {
  CustomAction::TraceLine(tracer, L"Failed to remove '" + path + L"' with error: " + Common::FormatErrorChain(error));
}

void RemoveTreeTraced(rio_dir& dir, bool keep_root, CustomAction::Tracer& tracer) {
  const std::wstring path = PathOf(dir);
  CustomAction::TraceLine(tracer, L"Remove directory '" + path + L"'");
  LoggingObserver observer(tracer);
  Common::Error result = Common::RemoveTreeUnfollowed(path.c_str(), keep_root, &observer);
  // A refusal before the walk (a link on the way, a file in the folder's place) is logged too.
  if (result && !observer.heard && Common::Error::GetCode(result) != Common::kFileNotFoundErrorCode)
    LogRemoveFailure(tracer, path, result);
  if (Common::Error::GetCode(result) == Common::kInvalidFileObjectErrorCode) throw result;
}
