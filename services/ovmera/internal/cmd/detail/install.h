// The pieces of `install` and `uninstall`: files copied, deleted now or at the next start, and the home
// folder on the system search path. Each step prints " <path> ... " and its outcome on standard output.
#pragma once

#include <string>

#include "platform/error.h"

namespace ovmera::cmd {

// The folder of the installed executable.
std::string exeDir();
// Whether path can be opened; a failure other than "does not exist" ends the process.
bool exists(const std::string& path);
// Copies source to destination with the bits 0755; a destination that may be there is written under
// "<destination>.<seconds since 1970>" and renamed over it.
platform::Result<void> copyFile(const std::string& source, const std::string& destination);
// Registers path, and first everything below it, for deletion at the next start.
platform::Result<void> recursiveDelayedDelete(const std::string& path);
platform::Result<void> delayedDelete(const std::string& path);
// Deletes path now or else at the next start (setting reboot); ends the process when neither works.
void removeAll(const std::string& path, bool& reboot);
// Appends folder to the system search path (once) or drops it, keeping the value's type.
platform::Result<void> addToPath(const std::string& folder);
platform::Result<void> removeFromPath(const std::string& folder);
void postInstall();
void postUninstall();
// Removes the installed files (and var with removeData); true when a deletion waits for the next start.
bool uninstallFiles(bool removeData);

}  // namespace ovmera::cmd
