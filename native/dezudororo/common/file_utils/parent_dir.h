// The steps that the file utilities share: a root directory object, the parent directory of a path with its
// last component, and the entry of that component.
#pragma once

#include <memory>
#include <string>

#include "file/dir.h"
#include "file/windows/win32_dir.h"

namespace FileUtils::detail {

// A new root directory object; throws when none can be made.
std::unique_ptr<win32_dir> OpenRoot();

// The parent directory of path, whose own entry exists; name points at the last component.
struct Parent {
  std::unique_ptr<win32_dir> root;
  std::unique_ptr<rio_dir> dir;
  const Common::WideChar* name = nullptr;
};

// Throws the library's error when the parent cannot be opened; path must outlive the result.
Parent OpenParent(const std::wstring& path);
// The entry of the name in the parent; throws the lookup's error (0x40011 when there is none).
std::unique_ptr<i_dir::iterator> LookUp(Parent& parent);
// The parent's full path followed by the name.
std::wstring FullPath(Parent& parent);

}  // namespace FileUtils::detail
