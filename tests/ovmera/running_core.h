// A real `ovmera run` for process tests: a temporary root with the stand-in folders moved by their
// environment variables (special folders, local sockets, service manager, registry), the built program
// copied into a home there with the test unit program in its bin folder, and the current user's NTLM
// secret in a user file. The core runs interactively or as the service "ovmera" of the service manager's
// stand-in; Ovmera runs the copied program's command line against it. Install puts it in place with
// `ovmera install` instead, and the fixture then follows the installed folders.
//
//   ovmera::testing::RunningCore core;
//   core.Unit("m", "cmd: testunit\nargs: [--serve]\nroutes: [/api/m]\n");
//   ASSERT_TRUE(core.Start()) << core.Log();              // or core.StartService()
//   auto ran = core.Ovmera({"status", "-unit", "m"});     // exit status, stdout, stderr
//
// The variables are set in the test process too (the stand-in service manager starts the service with the
// caller's environment) and restored when the object goes; AGENT_* variables are dropped for the children.
// Going, the object stops the core and ends any unit process that outlived it.
// One RunningCore at a time per process.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_home.h"
#include "peer.h"
#include "platform/file.h"
#include "platform/os/service_manager.h"
#include "test_paths.h"

namespace ovmera::testing {

class RunningCore {
 public:
  using Streams = platform::http::testing::Streams;

  RunningCore() : home_(std::filesystem::path(dir_.path()) / "home"), data_(home_) {
    namespace stdfs = std::filesystem;
    for (const char* d : {"bin", "etc", "var/ovmera", "var/log/ovmera"}) stdfs::create_directories(home_ / d);
    for (const char* d : {"root", "pipes", "services", "registry"}) stdfs::create_directories(Root() / d);
    stdfs::copy_file(test_paths::OvmeraBinary(), home_ / "ovmera");
    stdfs::copy_file(test_paths::TestunitBinary(), home_ / "bin" / "testunit");
    std::ofstream(Root() / "ntlm-users") << "WORKGROUP:" << CurrentUser() << ":s3cret\n";
    // The system search path as a fresh machine has it.
    const auto env_key = Root() / "registry" /
                         "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
    stdfs::create_directories(env_key);
    std::ofstream(env_key / "Path") << "REG_EXPAND_SZ\n%SystemRoot%\\system32";
    Config("");
    env_ = {{"DIRLINK_FOLDER_ROOT", (Root() / "root").string()},
            {"DIRLINK_PIPE_DIR", (Root() / "pipes").string()},
            {"DIRLINK_SERVICE_DIR", (Root() / "services").string()},
            {"DIRLINK_REGISTRY_DIR", (Root() / "registry").string()},
            {"NTLM_USER_FILE", (Root() / "ntlm-users").string()}};
    for (const auto& [k, v] : env_) {
      const char* was = std::getenv(k.c_str());
      saved_.emplace_back(k, was == nullptr ? std::nullopt : std::optional<std::string>(was));
      ::setenv(k.c_str(), v.c_str(), 1);
    }
    if (const char* was = std::getenv("AGENT_HOME")) {
      saved_.emplace_back("AGENT_HOME", std::string(was));
      ::unsetenv("AGENT_HOME");
    }
  }

  ~RunningCore() {
    namespace os = platform::os;
    if (auto s = os::QueryServiceStatus("ovmera")) {
      if (s->CurrentState != os::kServiceStopped && os::ControlService("ovmera", os::kControlStop)) {
        WaitState(os::kServiceStopped);
      }
      (void)os::DeleteService("ovmera");
    }
    Stop();
    KillStrayUnits();
    for (const auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

  RunningCore(const RunningCore&) = delete;
  RunningCore& operator=(const RunningCore&) = delete;

  static std::string CurrentUser() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw == nullptr ? std::string() : std::string(pw->pw_name);
  }

  // The temporary root; the home (the program, etc, var) lies in it.
  std::filesystem::path Root() const { return dir_.path(); }
  // The folder of the program and the data root (etc and var); the same folder until Install.
  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& Data() const { return data_; }
  std::filesystem::path InfoFile() const { return data_ / "var" / "run" / "ovmera" / "ovmera.info"; }
  std::string Info() const { return ReadText(InfoFile()); }
  // The environment the core and its command line run with.
  const std::map<std::string, std::string>& Env() const { return env_; }

  // etc/ovmera.yaml.
  void Config(const std::string& yaml) const { std::ofstream(data_ / "etc" / "ovmera.yaml") << yaml; }
  // var/ovmera/<name>.unit with "name: <name>" and body; "cmd: testunit" runs the test unit program.
  void Unit(const std::string& name, const std::string& body) const {
    std::ofstream(data_ / "var" / "ovmera" / (name + ".unit")) << "name: " << name << "\n" << body;
  }

  // An interactive `ovmera run -listen-http 127.0.0.1:0 args...`; true once the information file names it.
  bool Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"run", "-listen-http", "127.0.0.1:0"});
    core_ = std::make_unique<platform::http::testing::Service>((home_ / "ovmera").string(), args, env_,
                                                               LogFile().string());
    return WaitRunning();
  }
  // The same run registered as the service "ovmera" and started through the service manager's stand-in;
  // standard output and error go to var/log/ovmera.
  bool StartService(std::vector<std::string> args = {}) {
    namespace os = platform::os;
    args.insert(args.begin(), {"run", "-listen-http", "127.0.0.1:0"});
    if (!os::CreateService({.Name = "ovmera", .Executable = (home_ / "ovmera").string(), .Arguments = args}))
      return false;
    if (!os::StartService("ovmera")) return false;
    return WaitState(os::kServiceRunning).CurrentState == os::kServiceRunning && WaitRunning();
  }

  // Ends the interactive run with SIGTERM (its units stop with it); its exit status, or -1.
  int Stop() {
    if (!core_) return -1;
    if (core_->Running()) core_->Signal(SIGTERM);
    return core_->Wait(20000);
  }

  // The file of the interactive run's output.
  std::filesystem::path LogFile() const { return Root() / "core.log"; }
  // The core's output: the interactive run's log, or the service's redirected standard output.
  std::string Log() const {
    if (core_) return core_->Log();
    return platform::ReadFile(data_ / "var" / "log" / "ovmera" / "stdout").value_or("");
  }
  // The interactive run's process (null before Start).
  platform::http::testing::Service* Process() const { return core_.get(); }

  // The program in the home with args, env added to the core's environment; killed after timeout_ms.
  Streams Ovmera(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                 int timeout_ms = 20000) const {
    return Run((home_ / "ovmera").string(), args, env, timeout_ms);
  }
  // Another program (another build of ovmera) the same way.
  Streams Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, int timeout_ms = 20000) const {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto all = env_;
    for (const auto& [k, v] : env) all[k] = v;
    return platform::http::testing::RunProgramApart(argv, all, "AGENT_", timeout_ms);
  }

  // `ovmera install args...` from the home into the default folders of the moved root; once it succeeds the
  // home and the data root are the installed ones. The installed service listens where the default
  // configuration says (127.0.0.1:9877).
  Streams Install(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{"install"};
    all.insert(all.end(), args.begin(), args.end());
    const Streams ran = Ovmera(all);
    if (ran.status == 0) {
      home_ = Root() / "root" / "opt" / "Quenlor" / "Agent";
      data_ = Root() / "root" / "var" / "lib" / "Quenlor" / "Agent";
    }
    return ran;
  }

  // The current state of the service "ovmera" once it is state (or the time is up).
  platform::os::ServiceStatus WaitState(std::uint32_t state) const {
    platform::os::ServiceStatus s;
    WaitFor([&] {
      s = platform::os::QueryServiceStatus("ovmera").value_or(platform::os::ServiceStatus{});
      return s.CurrentState == state;
    });
    return s;
  }
  // Until the information file names a running process.
  bool WaitRunning() const { return WaitInfoRunning(InfoFile()); }
  // Ends the processes still running a program of the home's bin folder: units of an agent core that
  // crashed or was killed outlive it.
  void KillStrayUnits() const {
    namespace stdfs = std::filesystem;
    const std::string bin = (home_ / "bin").string() + "/";
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code gone;
      const std::string exe = stdfs::read_symlink(entry.path() / "exe", gone).string();
      if (!gone && exe.starts_with(bin)) ::kill(std::stoi(name), SIGKILL);
    }
  }

 private:
  platform::http::testing::TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  std::map<std::string, std::string> env_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<platform::http::testing::Service> core_;
};

}  // namespace ovmera::testing
