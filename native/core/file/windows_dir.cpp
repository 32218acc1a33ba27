// The operations the Windows directories share.
#include "file/windows_dir.h"

#include "common/messages.h"

// Opens a directory from an identifier, or the parent of a path, by passing a name on to the
// OpenDir overload that takes one.
rio_dir* windows_dir::OpenDir(const file_identifier* id) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  if (identifier == nullptr) {
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
    return nullptr;
  }
  return OpenDir(identifier->GetName());
}

rio_dir* windows_dir::OpenParentDir(const Common::WideChar*& path) {
  const Common::WideChar* last = nullptr;
  for (const Common::WideChar* p = path; p != nullptr && *p != 0; ++p) {
    if (*p == L'/' || *p == L'\\' || *p == L':') last = p;
  }
  if (last == nullptr) return OpenDir(L".");
  const Common::WideString parent(path, last + 1);
  rio_dir* dir = OpenDir(parent.c_str());
  if (dir != nullptr) path = last + 1;
  return dir;
}
