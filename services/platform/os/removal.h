// Deleting files and folders, and the stand-in of deleting a path when the machine next starts.
//
// RemoveAll deletes a path with everything below it through a replaceable remover, so that tests can refuse a
// path the way Windows refuses to delete a running executable. DeleteAtNextStart(path) (MoveFileEx with no
// new name and the delay-until-reboot flag) appends the path to the pending-deletion list, the file
// "pending-deletions" in the registry folder, one path a line; RunPendingDeletions carries the list out in
// its order, as the machine's start does, and empties it.
//
//   if (!os::RemoveAll(path)) PLATFORM_TRY(os::DeleteAtNextStart(path));
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::os {

// Deletes path with everything below it; a missing path is no failure.
Result<void> RemoveAll(std::string_view path);
using RemoveFunc = std::function<Result<void>(std::string_view path)>;
// Replaces the remover behind RemoveAll (tests); returns the one it replaced.
RemoveFunc SetRemoveFunc(RemoveFunc fn);
// The remover that RemoveAll starts with.
Result<void> RemoveAllNow(std::string_view path);

std::string PendingDeletionsFile();
// Registers path for deletion at the next start; a path holding a line break is refused.
Result<void> DeleteAtNextStart(std::string_view path);
// Deletes each registered path (a file, or a folder that is empty by then) in the order of registration and
// empties the list. Every path is tried; the first failure is returned.
Result<void> RunPendingDeletions();

}  // namespace platform::os
