// The agent core's command line: one executable, one command per process.
//
// The first argument names the command; its option record is filled first from etc/<program>.yaml, then from
// the arguments after the name, and the command runs. "help [command]" and "--help" print the help texts.
// Commands end the process themselves on failure: exit code 1 after the error text on standard error, 2 for
// a rejected option; a command that returns leaves the exit code 0.
//
//   int main(int argc, char** argv) {
//     ovmera::cmd::Main({argv, argv + argc});
//     return 0;
//   }
#pragma once

#include <string>
#include <vector>

#include "ovmera/internal/cmd/version.h"
#include "platform/error.h"
#include "platform/record.h"
#include "sevrane/configuration/configuration.h"

namespace ovmera::cmd {

// A command's option record as the settings loader fills it.
class Options {
 public:
  virtual ~Options() = default;
  // The YAML file at path over the record (keys the record lacks are ignored).
  virtual platform::Result<void> Load(const std::string& path) = 0;
  // One option per settable leaf on flags, its default the record's current value.
  virtual platform::Result<void> Build(sevrane::configuration::FlagSet& flags) = 0;
};

template <platform::Record T>
class RecordOptions final : public Options {
 public:
  explicit RecordOptions(T& record) : record_(record) {}
  platform::Result<void> Load(const std::string& path) override {
    return sevrane::configuration::LoadConfigByPath(record_, path);
  }
  platform::Result<void> Build(sevrane::configuration::FlagSet& flags) override {
    return sevrane::configuration::BuildFlags(record_, flags);
  }

 private:
  T& record_;
};

class Command {
 public:
  virtual ~Command() = default;
  // One line for the help.
  virtual std::string Desc() const = 0;
  // Runs the command; failures end the process.
  virtual void Exec() = 0;
  // The option record, or nullptr for a command without options.
  virtual Options* Flags() = 0;
  // The name typed on the command line.
  virtual std::string Name() const = 0;
};

// The whole process: args are the process arguments, the program path first.
void Main(const std::vector<std::string>& args);

}  // namespace ovmera::cmd
