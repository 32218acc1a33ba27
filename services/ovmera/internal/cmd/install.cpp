/*
 * Installs, updates and removes the service together with its folders, its executable and its
 * entry on the system search path. Both Exec methods set the home folder first, because the paths
 * used afterwards come from fs. A fresh install runs installSteps and, when a step fails, undoes
 * the work through uninstallFiles, which uninstall uses as well. A step prints its name and leaves
 * the line open until its outcome is known, so the error text of a failed step lands on that same
 * line.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/cmd/detail/install.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/svc/service.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/executable.h"
#include "platform/os/pipe.h"
#include "platform/os/registry.h"
#include "platform/os/removal.h"

namespace ovmera::cmd {

namespace stdfs = std::filesystem;
namespace os = platform::os;
using platform::Failf;
using platform::Result;

namespace {

// The value under this key is one text of folders separated by semicolons, which splitPath and
// joinPath take apart and put together.
constexpr std::string_view kEnvKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kPathValue = "Path";

// Empty entries are kept, so that joinPath gives back the same text: "a;;b" becomes "a", "" and
// "b". An empty value gives no parts at all, not one empty part.
std::vector<std::string> splitPath(std::string_view value) {
  std::vector<std::string> parts;
  if (value.empty()) return parts;
  for (;;) {
    const auto sep = value.find(';');
    parts.emplace_back(value.substr(0, sep));
    if (sep == std::string_view::npos) return parts;
    value.remove_prefix(sep + 1);
  }
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // Testing out alone would lose a leading empty entry: for "" and "a" it is still empty at the
    // second part, and the address test adds the semicolon that makes ";a".
    if (!out.empty() || &p != &parts.front()) out += ';';
    out += p;
  }
  return out;
}

// Reads "Path", lets edit change its folders and writes it back with the type it had.
Result<void> changePath(std::string_view folder, const std::function<void(std::vector<std::string>&)>& edit) {
  // No "OK" is printed in this function; printOutcome ends the line with it or with the error.
  print(" %s ... ", folder);
  auto value = os::ReadLocalMachineValue(kEnvKey, kPathValue);
  if (!value) return Failf("get path value: %v", value.error());
  auto parts = splitPath(value->data);
  edit(parts);
  if (auto r =
          os::WriteLocalMachineValue(kEnvKey, kPathValue, {.type = value->type, .data = joinPath(parts)});
      !r) {
    return Failf("set path value: %v", r.error());
  }
  return {};
}

// Makes folder with its missing parents, printed as one step.
Result<void> makeFolder(const std::string& folder, mode_t bits) {
  print(" %s ... ", folder);
  PLATFORM_TRY(platform::MakeFolders(folder, bits));
  print("OK\n");
  return {};
}

Result<void> chmodFolder(const std::string& folder, mode_t bits) {
  print(" %s ... ", folder);
  if (::chmod(folder.c_str(), bits) != 0) return Failf("chmod %s: %s", folder, std::strerror(errno));
  print("OK\n");
  return {};
}

std::string currentExecutable() {
  auto exe = platform::os::ExecutablePath();
  if (!exe) errors::Abort(1, platform::Errorf("failed to get current executable name: %v", exe.error()));
  return *exe;
}

// Steps 6 to 10 of the installation; the first failure is returned for the rollback.
Result<void> installSteps(const std::string& current, bool start) {
  print("making directories:\n");
  // With 0711 other users can pass through a folder to a known name but cannot list it; 0700 keeps
  // them out altogether.
  const struct {
    std::string folder;
    mode_t bits;
  } folders[] = {
      {fs::DataDir(), 0711},
      {fs::HomeDir(), 0700},
      {fs::BinDir(), 0700},
      {fs::LibDir(), 0700},
      {fs::ConfigDir(), 0700},
      {fs::StateDir(), 0700},
      {fs::LogDir(), 0750},  // the service's logs are not
                             // everyone's to read
      {fs::TempDir(), 0711},
  };
  for (const auto& f : folders) PLATFORM_TRY(makeFolder(f.folder, f.bits));
  // The local socket's folder, which the running service checks again.
  print(" %s ... ", os::PipeFolder());
  PLATFORM_TRY(os::EnsurePipeFolder());
  print("OK\n");
  print("adjusting directory privileges:\n");
  // The two root folders may have existed before or have been made as missing parents above, so
  // their bits are set explicitly; chmod, unlike mkdir, is not narrowed by the umask.
  PLATFORM_TRY(chmodFolder(fs::TempRootDir(), 0711));
  PLATFORM_TRY(chmodFolder(fs::DataRootDir(), 0711));
  print("installing executable ... ");
  PLATFORM_TRY(copyFile(current, fs::Executable()));
  print("OK\n");
  print("creating configuration ... ");
  PLATFORM_TRY(createDefaultConfiguration());
  print("OK\n");
  print("installing the service ... ");
  // Comes last because with start set the service may run at once and needs the folders,
  // executable and configuration made above.
  if (auto r = svc::Install(start); !r) {
    // Registered but not started: the next install would be refused.
    if (auto installed = svc::IsInstalled(); installed && *installed) (void)svc::Uninstall();
    return r;
  }
  print("OK\n");
  return {};
}

// A search-path change never fails the command: its error text stands in place of "OK".
void printOutcome(const Result<void>& r) {
  if (r) {
    print("OK\n");
  } else {
    print("%v\n", r.error());
  }
}

void setHome(const std::string& path) {
  auto r = path.empty() ? fs::SetDefaultHome() : fs::SetHome(path);
  if (!r) errors::Abort(1, r.error());
}

}  // namespace

std::string exeDir() {
  return stdfs::path(fs::Executable()).parent_path().string();
}

bool exists(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Just a missing path counts as absent. Were a permission error taken for absence, install
    // would believe that there was no earlier data, and its rollback would delete it.
    if (errno == ENOENT) return false;
    errors::Abort(1, platform::Errorf("failed to open file: open %s: %s", path, std::strerror(errno)));
    return false;
  }
  ::close(fd);
  return true;
}

Result<void> copyFile(const std::string& source, const std::string& destination) {
  const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Failf("open %s: %s", source, std::strerror(errno));
  struct stat st {};
  // A stat failure other than ENOENT counts as "may be there" and takes the route through the
  // second name.
  const bool missing = ::stat(destination.c_str(), &st) != 0 && errno == ENOENT;
  // The second name lies in the same folder, so the rename stays within one file system and swaps
  // the file in one step. For "/x/agent" at second 1700000000 it is "/x/agent.1700000000". A
  // running program keeps its old file, which could not be opened for writing while it executes.
  const std::string target =
      missing ? destination : destination + "." + std::to_string(static_cast<long long>(std::time(nullptr)));
  platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (out.get() < 0) return Failf("open %s: %s", target, std::strerror(errno));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) return Failf("read %s: %s", source, std::strerror(errno));
    if (n == 0) break;
    // write may take less than it is given: of 65536 bytes read it may accept 40000, and the next
    // turn then sends the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0) return Failf("write %s: %s", target, std::strerror(errno));
      done += w;
    }
  }
  // The descriptor is released first so that UniqueFd does not close it a second time. A write
  // error can surface as late as close, so it is checked before the rename puts the copy in place.
  if (::close(out.release()) != 0) return Failf("close %s: %s", target, std::strerror(errno));
  if (!missing && ::rename(target.c_str(), destination.c_str()) != 0) {
    return Failf("rename %s %s: %s", target, destination, std::strerror(errno));
  }
  return {};
}

Result<void> delayedDelete(const std::string& path) {
  return os::DeleteAtNextStart(path);
}

Result<void> recursiveDelayedDelete(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so the link itself is registered and the folder it
  // points to is left alone.
  const auto status = stdfs::symlink_status(path, ec);
  if (ec) {
    // A path that is already gone needs no deletion and counts as success.
    if (status.type() == stdfs::file_type::not_found) return {};
    return Failf("open %s: %s", path, ec.message());
  }
  if (status.type() == stdfs::file_type::directory) {
    // The names are gathered first so that the folder is closed again before the recursion opens
    // the next level.
    std::vector<std::string> entries;
    for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path().string());
    }
    if (ec) return Failf("read %s: %s", path, ec.message());
    // Entries are registered before their folder, which has to be empty by the time its own turn
    // comes.
    for (const auto& entry : entries) PLATFORM_TRY(recursiveDelayedDelete(entry));
  }
  return delayedDelete(path);
}

void removeAll(const std::string& path, bool& reboot) {
  print(" %s ... ", path);
  if (os::RemoveAll(path)) {
    print("OK\n");
    return;
  }
  if (auto r = recursiveDelayedDelete(path); !r) errors::Abort(1, r.error());
  // Set but not cleared, so one flag can gather the outcome of several calls, as in
  // uninstallFiles.
  reboot = true;
  print("OK (on reboot)\n");
}

Result<void> addToPath(const std::string& folder) {
  return changePath(folder, [&](std::vector<std::string>& parts) {
    // Listed once: every install would otherwise lengthen the value.
    if (std::find(parts.begin(), parts.end(), folder) == parts.end()) parts.push_back(folder);
  });
}

Result<void> removeFromPath(const std::string& folder) {
  // Drops all entries that equal folder exactly; "/opt/x/" stays when "/opt/x" is removed.
  return changePath(folder, [&](std::vector<std::string>& parts) { std::erase(parts, folder); });
}

void postInstall() {
  print("adding to search paths:\n");
  printOutcome(addToPath(exeDir()));
}

void postUninstall() {
  print("removing from search paths:\n");
  printOutcome(removeFromPath(exeDir()));
}

bool uninstallFiles(bool removeData) {
  print("uninstalling files:\n");
  bool reboot = false;
  for (const auto& path :
       {fs::Executable(), fs::BinDir(), fs::LibRootDir(), fs::ConfigDir(), fs::TempRootDir()}) {
    removeAll(path, reboot);
  }
  if (removeData) removeAll(fs::DataRootDir(), reboot);
  // In a rollback the folder has not been added by this run yet, because postInstall follows a
  // successful installSteps.
  postUninstall();
  return reboot;
}

Result<void> install::update(const std::string& current) {
  print("updating '%s'\n", fs::BinDir());
  const bool running = svc::Status() == svc::State::Running;
  if (running) {
    print("stopping service ... ");
    // A service that cannot be stopped ends the update here, with the old executable still in
    // place.
    PLATFORM_TRY(svc::Stop());
    print("OK\n");
  }
  print("updating executable ... ");
  if (auto r = copyFile(current, fs::Executable()); !r) {
    // The service ran before, so it is started again even with NoStart; the copy's error is the
    // one reported, whatever this start returns.
    if (running) (void)svc::Start();
    return r;
  }
  print("OK\n");
  // A service that was stopped before the update stays stopped.
  if (running && !flags.NoStart) {
    print("starting service ... ");
    PLATFORM_TRY(svc::Start());
    print("OK\n");
  }
  print("OK\n");
  return {};
}

void install::Exec() {
  setHome(flags.Path);
  const std::string current = currentExecutable();
  auto installed = svc::IsInstalled();
  if (!installed) return errors::Abort(1, installed.error());
  if (*installed) {
    if (!flags.Update) return errors::Abort(1, platform::Errorf("the service is already installed"));
    if (auto r = update(current); !r) errors::Abort(1, r.error());
    return;
  }
  print("install to '%s'\n", fs::BinDir());
  // Both checks have to precede installSteps, which makes these folders itself. The rollback
  // removes the data just when neither folder was there before.
  const bool hadData = exists(fs::DataRootDir());
  if (hadData) print("detected pre-existing data directory: %s\n", fs::DataRootDir());
  const bool hadLog = exists(fs::LogRootDir());
  if (hadLog) print("detected pre-existing log directory: %s\n", fs::LogRootDir());
  if (auto r = installSteps(current, !flags.NoStart); !r) {
    print("%v\n", r.error());
    print("rolling back:\n");
    const bool reboot = uninstallFiles(!hadData && !hadLog);
    print(reboot ? "rollback is successful, some changes will take effect after system reboot\n"
                 : "rollback is successful\n");
    return errors::Exit(1);
  }
  postInstall();
  print("OK\n");
}

void uninstall::Exec() {
  setHome(flags.Path);
  print("uninstall from '%s'\n", fs::BinDir());
  if (!exists(fs::Executable())) {
    if (!flags.Force) return errors::Abort(1, platform::Errorf("agent installation was not found"));
    print("warning: agent installation was not found\n");
  }
  bool installed = false;
  if (auto r = svc::IsInstalled(); !r) {
    if (!flags.Force) return errors::Abort(1, platform::Errorf("check for service installed: %w", r.error()));
    print("check for service installed: %v\n", r.error());
  } else {
    installed = *r;
  }
  // The service is unregistered before its files go, so a failure here leaves the installation's
  // files untouched.
  if (installed) {
    print("uninstalling the service ... ");
    if (auto r = svc::Uninstall(); !r) return errors::Abort(1, r.error());
    print("OK\n");
  }
  print(uninstallFiles(flags.Clean)
            ? "uninstallation is successful, some changes will take effect after system reboot\n"
            : "OK\n");
}

}  // namespace ovmera::cmd
