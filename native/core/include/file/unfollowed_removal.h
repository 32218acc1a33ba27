// Removal of a folder tree or a file where others may write, as a service removes it: every entry is opened
// below its parent's open handle without following a reparse point and removed through its own handle. An
// entry is entered only when it is a plain folder both as its parent lists it and as its handle shows it (the
// same file ID where the file system gives one); a link, a junction or an entry swapped after the listing is
// removed as that one entry, never entered. A read-only entry loses that bit and is deleted again.
//
//   if (Common::Error error = Common::RemoveTreeUnfollowed(L"C:\\data\\cache", false)) ...;
//
// A path that starts with a drive (C:\..., \\?\C:\...) is opened from the drive's root, each folder on the way
// below its parent's handle, and a link on the way is refused (0x40007 over Windows error 4395); other forms
// open the entry's folder by its path. Every step that removes a tree or a file as a service uses these;
// RemoveDirRecursive (file/utils.h) is for trees of the user who runs it.
#pragma once

#include "common/error.h"
#include "common/text.h"

namespace Common {

// Hears of each entry that stays.
class RemovalObserver {
 public:
  virtual ~RemovalObserver() = default;
  // The entry at path stays because of error.
  virtual void OnFailure(const WideString& path, const Error& error) = 0;
};

// Removes the folder at path with its tree (with keep, only what it holds); a link there is removed as the
// link (with keep, left alone). Goes on past every failure and answers the first; 0x40011 when nothing is
// there, 0x40007 when the entry is a file.
Error RemoveTreeUnfollowed(const WideChar* path, bool keep, RemovalObserver* observer = nullptr);

// Deletes the file at path by its handle, a link there as the link; 0x40011 when nothing is there, 0x40007
// when the entry is a folder.
Error RemoveFileUnfollowed(const WideChar* path);

}  // namespace Common
