/*
 * Runs the command named by the first argument once its options are filled, or prints help
 * instead. Main answers help and --help before any lookup; otherwise parse loads the configuration
 * file and then the arguments into the command's options, and Exec follows. cmdHelp takes the same
 * path through parse with no arguments, so as to list the flags rather than run the command.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/cmd/detail/version.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/format.h"

namespace ovmera::cmd {

namespace {

using sevrane::configuration::FlagSet;

// Flushed at once, so that it comes before what follows on standard error.
template <class... A>
void printOut(std::string_view format, const A&... args) {
  std::fputs(platform::Sprintf(format, args...).c_str(), stdout);
  std::fflush(stdout);
}

void printUsage(std::string_view command, const FlagSet& flags) {
  std::fputs(platform::Sprintf("Usage of %s %s:\n%s", ProgramName(), command, flags.Usage()).c_str(), stderr);
}

// A path that stat cannot find is no file; any other failure is left for the reader to report.
bool mayExist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

// A command without options returns true at once, so its arguments are not looked at. Otherwise
// the order matters: the file is loaded before the flags are built from the same options, and the
// arguments come last so that they can override the file.
bool parse(Options* options, const std::vector<std::string>& args, FlagSet& flags, std::string_view command) {
  if (options == nullptr) return true;
  const std::string path = fs::ConfigFile();
  if (mayExist(path)) {
    if (auto r = options->Load(path); !r) {
      printOut("failed to parse configuration file, %v\n", r.error());
      return false;
    }
  }
  if (auto r = options->Build(flags); !r) {
    printOut("failed to build command line flags, %v\n", r.error());
    return false;
  }
  if (auto r = flags.Parse(args); !r) {
    // A request for help prints the usage alone and exits with 0; a bad argument prints its error
    // first and exits with 2.
    const bool help = platform::Is(r.error(), sevrane::configuration::ErrHelp);
    if (!help) {
      std::fputs((r.error().Message() + "\n").c_str(), stderr);
    }
    printUsage(command, flags);
    errors::Exit(help ? 0 : 2);
    return false;
  }
  return true;
}

void defHelp(std::string_view program) {
  // 14 is the length of "help [command]", so descriptions line up with the two fixed lines below:
  // "install" gets 7 spaces of padding.
  std::size_t width = 14;
  for (const auto& command : commands()) width = std::max(width, command->Name().size());
  printOut("%s usage:\n\n", program);
  for (const auto& command : commands()) {
    const std::string name = command->Name();
    printOut("%s %s %s %s\n", program, name, std::string(width - name.size(), ' '), command->Desc());
  }
  printOut("%s help [command]  display help for specific command\n", program);
  printOut("%s --help          display this help\n", program);
}

void cmdHelp(std::string_view program, std::string_view name) {
  Command* command = findCommand(name);
  if (command == nullptr) {
    printOut("unknown command '%v'\n", name);
    defHelp(program);
    return;
  }
  if (name.empty()) {
    printOut("%s - %s\n\n", program, command->Desc());
  } else {
    printOut("%s %s - %s\n\n", program, name, command->Desc());
  }
  FlagSet& flags = sevrane::configuration::CommandLine();
  // The configuration file is loaded here too, so one that fails to parse leaves just its error
  // and no flag list.
  if (parse(command->Flags(), {}, flags, name)) {
    std::fputs(flags.Usage().c_str(), stderr);
  }
}

void Main(const std::vector<std::string>& args) {
  // The program's tasks run on the network threads and the blocking-work pool, which keep at least two
  // threads each on a one-processor machine.
  SetVersion(detail::kBuildVersion, detail::kBuildNumber);
  const std::string program = ProgramName();
  // An empty args yields an empty rest, since the offset is then 0 and not 1.
  const std::vector<std::string> rest(args.begin() + std::min<std::ptrdiff_t>(1, std::ssize(args)),
                                      args.end());
  if (!rest.empty() && rest[0] == "help") return cmdHelp(program, rest.size() > 1 ? rest[1] : "");
  if (!rest.empty() && rest[0] == "--help") return defHelp(program);

  const std::string name = rest.empty() ? "" : rest[0];
  Command* command = findCommand(name);
  if (command == nullptr) {
    printOut("unknown command '%v'\n", name);
    return defHelp(program);
  }
  const std::vector<std::string> options(rest.begin() + 1, rest.end());
  // A false here comes from the configuration file or from building the flags, whose cause parse
  // has printed.
  if (!parse(command->Flags(), options, sevrane::configuration::CommandLine(), name)) {
    errors::Abort(1, platform::Error::New("bad options"));
    return;
  }
  command->Exec();
}

}  // namespace ovmera::cmd
