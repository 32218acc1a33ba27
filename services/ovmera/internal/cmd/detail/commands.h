// The command table, the option records of the commands and the pieces of the entry.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/cmd/cmd.h"
#include "ovmera/internal/cmd/config.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/record.h"
#include "sevrane/configuration/flags.h"

namespace ovmera::cmd {

// ---- Option records

struct infoOptions {
  bool Raw = false;
  static constexpr auto Fields() {
    return platform::Fields(Field("raw", &infoOptions::Raw).Info("print raw output"));
  }
};

struct envOptions {
  bool All = false;
  std::string Unit;
  bool Self = false;
  static constexpr auto Fields() {
    using C = envOptions;
    return platform::Fields(Field("all", &C::All).Info("display the entire env"),
                            Field("unit", &C::Unit).Info("display the env for the certain unit"),
                            Field("self", &C::Self).Info("display the env for self"));
  }
};

struct metricsOptions {
  std::string Format;
  static constexpr auto Fields() {
    return platform::Fields(Field("format", &metricsOptions::Format)
                                .Info("output format, one of [plain, json], default [ plain ]"));
  }
};

struct installOptions {
  std::string Path;
  bool NoStart = false;
  bool Update = false;
  static constexpr auto Fields() {
    using C = installOptions;
    return platform::Fields(Field("path", &C::Path).Info("path to the installation directory"),
                            Field("no-start", &C::NoStart).Info("do not start service after installation"),
                            Field("update", &C::Update).Info("update agent if it's already installed"));
  }
};

struct uninstallOptions {
  std::string Path;
  bool Clean = false;
  bool Force = false;
  static constexpr auto Fields() {
    using C = uninstallOptions;
    return platform::Fields(Field("path", &C::Path).Info("path to the installed agent core"),
                            Field("clean", &C::Clean).Info("remove all data"),
                            Field("force", &C::Force).Info("continue if the agent is not installed"));
  }
};

struct registrationOptions {
  bool Cloud = false;
  std::string Origin;
  std::string Server;
  std::string Cluster;
  std::string Tenant;
  std::string DeploymentTag;
  std::string Token;
  std::string User;
  std::string Password;
  bool Clean = false;
  static constexpr auto Fields() {
    using C = registrationOptions;
    return platform::Fields(
        Field("cloud", &C::Cloud).Info("registration server is in the cloud"),
        Field("origin", &C::Origin).Info("origin field to differentiate one product from another"),
        Field("server", &C::Server).Info("server address"),
        Field("cluster", &C::Cluster).Info("cluster id if the agent is part of a cluster, empty otherwise"),
        Field("tenant", &C::Tenant).Info("owner tenant id"),
        Field("deployment-tag", &C::DeploymentTag)
            .Info("deployment tag if agent is registered as part of remote deployment, empty otherwise"),
        Field("token", &C::Token).Info("registration token, used instead user name / password").Secret(),
        Field("user", &C::User).Info("user name"), Field("password", &C::Password).Info("password").Secret(),
        Field("clean", &C::Clean).Info("unregister before new registration"));
  }
};

struct unregistrationOptions {
  bool Force = false;
  std::string Token;
  std::string User;
  std::string Password;
  static constexpr auto Fields() {
    using C = unregistrationOptions;
    return platform::Fields(
        Field("force", &C::Force).Info("ignore network errors"),
        Field("token", &C::Token).Info("unregistration token, used instead user name / password").Secret(),
        Field("user", &C::User).Info("user name"), Field("password", &C::Password).Info("password").Secret());
  }
};

struct unitOptions {
  std::string Unit;
  bool External = false;
  bool Async = false;
  static constexpr auto Fields() {
    using C = unitOptions;
    return platform::Fields(
        Field("unit", &C::Unit).Info("unit name"),
        Field("external", &C::External).Info("is the unit external"),
        Field("async", &C::Async).Info("execute asynchronously, doesn't work with restart command"));
  }
};

struct unitsInfoOptions {
  bool All = false;
  static constexpr auto Fields() {
    return platform::Fields(Field("all", &unitsInfoOptions::All).Info("display all parameters"));
  }
};

struct attachOptions {
  std::string Location;
  static constexpr auto Fields() { return platform::Fields(Field("location", &attachOptions::Location)); }
};

struct pullSettingsOptions {
  bool Force = false;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("force", &pullSettingsOptions::Force).Info("download without checksum compare"));
  }
};

struct validateRootCAOptions {
  std::string OutDir;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("out-dir", &validateRootCAOptions::OutDir).Info("directory to store all invalid certificates"));
  }
};

// ---- Commands

// A command whose option record is R (none for void).
template <class R>
class optionsCommand : public Command {
 public:
  Options* Flags() override { return &options_; }
  R flags;

 private:
  RecordOptions<R> options_{flags};
};

template <>
class optionsCommand<void> : public Command {
 public:
  Options* Flags() override { return nullptr; }
};

// `run`: the agent core's server.
class serve final : public optionsCommand<Config> {
 public:
  std::string Desc() const override { return "run as server"; }
  void Exec() override;
  std::string Name() const override { return "run"; }
};

// `version`: prints the banner.
class ver final : public optionsCommand<void> {
 public:
  std::string Desc() const override { return "display version"; }
  void Exec() override;
  std::string Name() const override { return "version"; }
};

class info final : public optionsCommand<infoOptions> {
 public:
  std::string Desc() const override { return "describe running server"; }
  void Exec() override;
  std::string Name() const override { return "info"; }
};

class env final : public optionsCommand<envOptions> {
 public:
  std::string Desc() const override { return "display environment and file layout"; }
  void Exec() override;
  std::string Name() const override { return "env"; }
};

class metrics final : public optionsCommand<metricsOptions> {
 public:
  std::string Desc() const override { return "get metrics"; }
  void Exec() override;
  std::string Name() const override { return "metrics"; }
};

class install final : public optionsCommand<installOptions> {
 public:
  std::string Desc() const override { return "install agent core"; }
  void Exec() override;
  std::string Name() const override { return "install"; }
  // Replaces the executable of the installed service with current, stopping and starting a running service.
  platform::Result<void> update(const std::string& current);
};

class uninstall final : public optionsCommand<uninstallOptions> {
 public:
  std::string Desc() const override { return "uninstall agent core"; }
  void Exec() override;
  std::string Name() const override { return "uninstall"; }
};

class registration final : public optionsCommand<registrationOptions> {
 public:
  std::string Desc() const override { return "register with upstream server"; }
  void Exec() override;
  std::string Name() const override { return "register"; }
};

class unregistration final : public optionsCommand<unregistrationOptions> {
 public:
  std::string Desc() const override { return "unregister with upstream server"; }
  void Exec() override;
  std::string Name() const override { return "unregister"; }
};

// The seven unit commands: enable, disable, start, stop, restart, kill and status.
class unit final : public optionsCommand<unitOptions> {
 public:
  explicit unit(std::string op) : operation(std::move(op)) {}
  // Ends the process with "unsupported operation %s" for an operation outside the seven.
  std::string Desc() const override;
  void Exec() override;
  std::string Name() const override { return operation; }

  std::string operation;
};

class unitsInfo final : public optionsCommand<unitsInfoOptions> {
 public:
  std::string Desc() const override { return "list units"; }
  void Exec() override;
  std::string Name() const override { return "units"; }
};

class attach final : public optionsCommand<attachOptions> {
 public:
  std::string Desc() const override { return "attach unmanaged unit"; }
  void Exec() override;
  std::string Name() const override { return "attach"; }
};

class reload final : public optionsCommand<void> {
 public:
  std::string Desc() const override { return "reload unit configurations"; }
  void Exec() override;
  std::string Name() const override { return "reload"; }
};

class pullSettings final : public optionsCommand<pullSettingsOptions> {
 public:
  std::string Desc() const override { return "update unit settings from cloud"; }
  void Exec() override;
  std::string Name() const override { return "pull"; }
};

class validateRootCA final : public optionsCommand<validateRootCAOptions> {
 public:
  std::string Desc() const override { return "validate system root certificates"; }
  void Exec() override;
  std::string Name() const override { return "validate-root-ca"; }
};

// The commands in table order: the help lists them so and the name search walks them so.
std::vector<std::unique_ptr<Command>>& commands();
// The first command named exactly name, or nullptr.
Command* findCommand(std::string_view name);

// ---- Output

// One step's text on standard output, flushed at once so that it stands before a failure's text.
template <class... A>
void print(std::string_view format, const A&... args) {
  const std::string text = platform::Sprintf(format, args...);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- Entry

// Fills options from the configuration file, then from args (the arguments after the command's name) with the
// options built on flags. false after "failed to parse configuration file, %v" or "failed to build command
// line flags, %v" on standard output. A rejected option ends the process with exit code 2, "-h" with 0, each
// after the usage of command on standard error.
bool parse(Options* options, const std::vector<std::string>& args, sevrane::configuration::FlagSet& flags,
           std::string_view command);
// The general help on standard output.
void defHelp(std::string_view program);
// The help of one command: its line on standard output, its options on standard error.
void cmdHelp(std::string_view program, std::string_view command);

// Writes the default configuration file, etc/<program>.yaml, mode 0600, over a file that is there.
platform::Result<void> createDefaultConfiguration();

}  // namespace ovmera::cmd
