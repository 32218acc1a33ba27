// The base of the Win32 and NT directories: opening a child by its identifier's name, and the split of a path
// into the directory of its last component and that component.
#pragma once

#include "file/dir.h"

class windows_dir : public rio_dir {
 public:
  using rio_dir::OpenDir;

  // The child named by a the_identifier; any other or a null identifier is "Error occurred while opening the
  // file." (0x40007).
  rio_dir* OpenDir(const file_identifier* id) override;
  // "/", "\" and ":" all end a directory part; without one the directory itself (".") and path unchanged.
  rio_dir* OpenParentDir(const Common::WideChar*& path) override;
};
