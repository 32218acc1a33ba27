// Recursive operations over any directory, and a plain copy between two file objects. Each returns its
// outcome (null for success) instead of leaving it in an object, takes the error states of the objects it
// uses, and destroys every object it opens before it returns; the objects passed in stay the caller's.
//
//   if (Common::Error error = CreateDirRecursive(*target)) return error;
#pragma once

#include <cstdint>

#include "common/error.h"
#include "file/dir.h"

// Creates the place the directory names and every missing parent; success also when it exists already, or
// when another process creates it at the same time.
Common::Error CreateDirRecursive(rio_dir& dir);

// What a tree removal reports as it goes.
class RemoveObserver {
 public:
  virtual ~RemoveObserver() = default;
  // The deletion of a file of dir failed with error: the outcome after the observer's own attempt (null:
  // removed after all).
  virtual Common::Error OnFileRefused(rio_dir& dir, const Common::WideChar* name, Common::Error error) {
    static_cast<void>(dir);
    static_cast<void>(name);
    return error;
  }
  // A failure that stays: of a file of dir, or of dir itself (name null).
  virtual void OnFailure(rio_dir& dir, const Common::WideChar* name, const Common::Error& error) = 0;
};

// For trees of the user who runs it only: it lists a folder and empties each subfolder later by its path, so a
// folder swapped for a link in between is entered. A step that runs as a service in a place others may write
// uses Common::RemoveTreeUnfollowed (file/unfollowed_removal.h).
//
// Removes the tree depth first, links as entries (what they point to is never entered); keep empties the
// directory but leaves it in place. With enter_reparse_points false every directory that is a reparse point,
// of whatever kind, is removed as a link too. Works on after every failure and answers the first one, or
// 0x40031 for a listing that broke off (its cause the listing's error). The observer, when given, hears of
// each file and directory that stays.
Common::Error RemoveDirRecursive(rio_dir& dir, bool keep, bool enter_reparse_points = true,
                                 RemoveObserver* observer = nullptr);

// The entry's attributes say it is a reparse point (unknown attributes do not).
bool IsReparsePointEntry(i_dir::iterator& entry);

// Copies the input to its end through one buffer of buffer_size bytes; copied counts the bytes written, also
// when a read or write fails. A null input is 0x40001, a null output 0x40003.
Common::Error SimpleCopyFile(i_file* input, o_file* output, std::uint64_t& copied, std::uint32_t buffer_size);
