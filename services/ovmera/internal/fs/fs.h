// The agent core's file layout: every file and folder of the agent core and of its units is named here.
//
// At start the package settles the home folder H (the executable, bin and lib), the data folder D (etc and
// var; D is H unless H lies in the program files folders, whose data lives under the common application
// data folder) and the names taken from the executable: N (its name without extension), X (the extension),
// the service name ("ovmera" for an executable named exactly "ovmera", else N), the service folder S
// ("ovmera", else "core") and the pipe name P ("ovmera.sock", else "core.sock").
//
//   fs::ConfigFile()        D/etc/N.yaml
//   fs::DataFile("reg.yml") D/var/S/reg.yml
//   fs::IpcPath()           \\.\pipe\P
//
// The values are set before any task starts (Init, then SetHome / SetDefaultHome / SetIpcName on the
// start-up path) and only read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace ovmera::fs {

// Start-up: the running executable's path, AGENT_HOME (when set and not empty) or else the executable's
// folder as home. A failure is written to standard error and ends the process with exit code 2. Every
// function below calls it first; calling it again does nothing.
void Init();
// Sets N, X and the names from executable and the home from AGENT_HOME or executable's folder (what Init
// does with the running executable; tests use it with other names).
platform::Result<void> InitFromExecutable(std::string_view executable);

platform::Result<void> SetHome(std::string_view folder);
// SetHome of <program files>/Quenlor/Agent.
platform::Result<void> SetDefaultHome();
void SetIpcName(std::string_view name);

std::string HomeDir();
std::string DataDir();
std::string ExecutableName();
std::string ExecutableExt();
std::string ServiceName();
std::string ServiceFolder();
std::string IpcName();

std::string Executable();
std::string BinDir();
std::string BinFile(std::string_view f);
// BinFile(f) for a relative f, f itself when absolute; refused unless it lies inside BinDir.
platform::Result<std::string> CheckedBinFile(std::string_view f);
std::string LibRootDir();
std::string LibDir();
std::string UnitLibDir(std::string_view unit);
std::string ConfigDir();
std::string ConfigFile();
std::string UnitCfgDir(std::string_view unit);
std::string DataRootDir();
std::string StateDir();
std::string DataFile(std::string_view f);
std::string UnitStateDir(std::string_view unit);
std::string LogRootDir();
std::string LogDir();
// Empty when f is empty or "stdout".
std::string LogFile(std::string_view f);
// LogFile(f), refused unless it lies inside LogDir; empty stays empty.
platform::Result<std::string> CheckedLogFile(std::string_view f);
std::string UnitLogDir(std::string_view unit);
std::string TempRootDir();
std::string TempDir();
std::string TempFile(std::string_view f);
std::string UnitTempDir(std::string_view unit);
std::string ServiceInfoFile();
std::string IpcPath();
std::string DefaultLogName();
// <common application data>/Quenlor/ApiGateway/api_gateway.json, refused when it does not exist ("stat
// <path>: <system text>", of kind platform::ErrNotExist when there is no such file).
platform::Result<std::string> GetApiGatewayConfig();

// Removes the first symbolic link on the way from D down to path (path itself included) and returns its
// path; empty when there is none. Nothing outside D is touched: a path outside D is refused.
platform::Result<std::string> RemoveSymlinks(std::string_view path);

// A name that may become a file or folder name as it stands: not empty, not "." or "..", without "/", "\",
// ":" and NUL, and at most kMaxFileName bytes (room left for the suffixes of the files named after it);
// else "name %q is not a plain file name".
inline constexpr std::size_t kMaxFileName = 200;
platform::Result<void> CheckFileName(std::string_view name);

// path made absolute and clean, accepted when it is dir or lies inside it (by whole components); else
// "file \"%s\" is out of allowed directory".
platform::Result<std::string> checkedPath(std::string_view path, std::string_view dir);

}  // namespace ovmera::fs
