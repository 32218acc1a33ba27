#include "ovmera/internal/fs/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>

#include "ovmera/internal/errors/errors.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/executable.h"
#include "platform/os/special_folder.h"

namespace ovmera::fs {

namespace stdfs = std::filesystem;
using platform::Failf;
using platform::Result;
using platform::os::SpecialFolder;

namespace {

constexpr std::string_view kAgent = "ovmera";

struct Layout {
  std::string home;
  std::string data;
  std::string name;
  std::string ext;
  std::string service_name;
  std::string service_folder;
  std::string ipc_name;
};

Layout& State() {
  static Layout layout;
  return layout;
}

// Set once the names are known (by Init or by a test's InitFromExecutable).
std::atomic<bool> initialised{false};

// The parts joined with "/" and cleaned, as a path join that never lets a later part replace the earlier.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return {};
  std::string clean = stdfs::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

Result<std::string> Absolute(std::string_view path) {
  std::error_code ec;
  const stdfs::path abs = stdfs::absolute(stdfs::path(path), ec);
  if (ec) return Failf("%s", ec.message());
  return Join({abs.string()});
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (initialised) return;
    auto exe = platform::os::ExecutablePath();
    if (!exe) return errors::Abort(2, errors::Wrap(exe.error(), "init fs: get executable"));
    if (auto r = InitFromExecutable(*exe); !r) errors::Abort(2, r.error());
  });
}

Result<void> InitFromExecutable(std::string_view executable) {
  const char* env = std::getenv("AGENT_HOME");
  const std::string candidate =
      env != nullptr && *env != '\0' ? std::string(env) : stdfs::path(executable).parent_path().string();
  auto home = Absolute(candidate.empty() ? "." : candidate);
  if (!home) return platform::Fail(errors::Wrap(home.error(), "init fs: get absolute executable path"));

  const auto slash = executable.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? executable : executable.substr(slash + 1);
  const auto dot = file.rfind('.');
  Layout& s = State();
  s.name = std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
  s.ext = dot == std::string_view::npos ? std::string() : std::string(file.substr(dot));
  const bool agent = s.name == kAgent;
  s.service_name = agent ? std::string(kAgent) : s.name;
  s.service_folder = agent ? std::string(kAgent) : "core";
  s.ipc_name = agent ? "ovmera.sock" : "core.sock";
  initialised = true;
  return SetHome(*home);
}

Result<void> SetHome(std::string_view folder) {
  // The special folders first: their failure leaves the layout as it was.
  PLATFORM_TRY(platform::os::SpecialFolderPath(SpecialFolder::kCommonAppData));
  auto home = Absolute(folder);
  if (!home) return platform::Fail(home.error());
  State().home = *home;
  auto data = platform::os::DataFolderOf(*home);
  if (!data) return platform::Fail(errors::Wrap(data.error(), "init fs: set home directory"));
  State().data = *data;
  return {};
}

Result<void> SetDefaultHome() {
  auto program_files = platform::os::SpecialFolderPath(SpecialFolder::kProgramFiles);
  if (!program_files) return platform::Fail(errors::Wrap(program_files.error(), "set default layout"));
  if (auto r = SetHome(Join({*program_files, "Quenlor", "Agent"})); !r) {
    return platform::Fail(errors::Wrap(r.error(), "set default layout"));
  }
  return {};
}

void SetIpcName(std::string_view name) {
  Init();
  State().ipc_name = std::string(name);
}

namespace {
const Layout& Current() {
  Init();
  return State();
}
}  // namespace

std::string HomeDir() {
  return Current().home;
}
std::string DataDir() {
  return Current().data;
}
std::string ExecutableName() {
  return Current().name;
}
std::string ExecutableExt() {
  return Current().ext;
}
std::string ServiceName() {
  return Current().service_name;
}
std::string ServiceFolder() {
  return Current().service_folder;
}
std::string IpcName() {
  return Current().ipc_name;
}

std::string Executable() {
  return Join({HomeDir(), ExecutableName() + ExecutableExt()});
}
std::string BinDir() {
  return Join({HomeDir(), "bin"});
}
std::string BinFile(std::string_view f) {
  return Join({HomeDir(), "bin", f});
}
Result<std::string> CheckedBinFile(std::string_view f) {
  // A normalised unit keeps its program as an absolute path, which is read back as it stands.
  if (f.starts_with('/')) return checkedPath(f, BinDir());
  return checkedPath(BinFile(f), BinDir());
}
std::string LibRootDir() {
  return Join({HomeDir(), "lib"});
}
std::string LibDir() {
  return Join({HomeDir(), "lib", ServiceFolder()});
}
std::string UnitLibDir(std::string_view unit) {
  return Join({HomeDir(), "lib", unit});
}
std::string ConfigDir() {
  return Join({DataDir(), "etc"});
}
std::string ConfigFile() {
  return Join({DataDir(), "etc", ExecutableName() + ".yaml"});
}
std::string UnitCfgDir(std::string_view unit) {
  return Join({DataDir(), "etc", unit});
}
std::string DataRootDir() {
  return Join({DataDir(), "var"});
}
std::string StateDir() {
  return Join({DataDir(), "var", ServiceFolder()});
}
std::string DataFile(std::string_view f) {
  return Join({DataDir(), "var", ServiceFolder(), f});
}
std::string UnitStateDir(std::string_view unit) {
  return Join({DataDir(), "var", unit});
}
std::string LogRootDir() {
  return Join({DataDir(), "var", "log"});
}
std::string LogDir() {
  return Join({DataDir(), "var", "log", ServiceFolder()});
}
std::string LogFile(std::string_view f) {
  if (f.empty() || f == "stdout") return {};
  return Join({DataDir(), "var", "log", ServiceFolder(), f});
}
Result<std::string> CheckedLogFile(std::string_view f) {
  const std::string file = LogFile(f);
  if (file.empty()) return file;
  return checkedPath(file, LogDir());
}
std::string UnitLogDir(std::string_view unit) {
  return Join({DataDir(), "var", "log", unit});
}
std::string TempRootDir() {
  return Join({DataDir(), "var", "run"});
}
std::string TempDir() {
  return Join({DataDir(), "var", "run", ServiceFolder()});
}
std::string TempFile(std::string_view f) {
  return Join({DataDir(), "var", "run", ServiceFolder(), f});
}
std::string UnitTempDir(std::string_view unit) {
  return Join({DataDir(), "var", "run", unit});
}
std::string ServiceInfoFile() {
  return Join({DataDir(), "var", "run", ServiceFolder(), ServiceFolder() + ".info"});
}
std::string IpcPath() {
  return "\\\\.\\pipe\\" + IpcName();
}
std::string DefaultLogName() {
  return ExecutableName() + ".log";
}

Result<std::string> GetApiGatewayConfig() {
  const std::string app_data = PLATFORM_TRY(platform::os::SpecialFolderPath(SpecialFolder::kCommonAppData));
  const std::string file = Join({app_data, "Quenlor", "ApiGateway", "api_gateway.json"});
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return platform::Fail(platform::Error::Make<platform::FileError>("stat", file, errno));
  }
  return file;
}

Result<std::string> checkedPath(std::string_view path, std::string_view dir) {
  auto candidate = Absolute(path);
  if (!candidate) return candidate;
  auto allowed = Absolute(dir);
  if (!allowed) return allowed;
  const std::string inside = *allowed == "/" ? *allowed : *allowed + "/";
  if (*candidate == *allowed || candidate->starts_with(inside)) return candidate;
  return Failf("file \"%s\" is out of allowed directory", *candidate);
}

Result<std::string> RemoveSymlinks(std::string_view path) {
  const std::string data = DataDir();
  const std::string target = PLATFORM_TRY(Absolute(path));
  const stdfs::path rel = stdfs::path(target).lexically_relative(data);
  if (rel.empty() || *rel.begin() == "..")
    return Failf("path %q is outside the data folder %q", target, data);
  stdfs::path current = data;
  for (const auto& part : rel) {
    if (part == ".") continue;
    current /= part;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::string();
      return Failf("lstat %s: %s", current.string(), std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      ::unlink(current.c_str());  // a failure to remove is ignored, as the caller opens its file anyway
      return current.string();
    }
  }
  return std::string();
}

Result<void> CheckFileName(std::string_view name) {
  constexpr std::string_view kSeparators("/\\:\0", 4);
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileName ||
      name.find_first_of(kSeparators) != std::string_view::npos) {
    return Failf("name %q is not a plain file name", name.substr(0, kMaxFileName));
  }
  return {};
}

}  // namespace ovmera::fs
