// The agent core's configuration file and command line: the input is a file text, then after a NUL byte the
// arguments, one a line. A file that reads and arguments that parse give a record that is written and read
// back unchanged. Arguments are taken as UTF-8 texts, as a file's are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/cmd/config.h"
#include "platform/text.h"
#include "platform/yaml.h"
#include "sevrane/configuration/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view file = input.substr(0, nul);
  std::vector<std::string> args;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty()) {
      const std::size_t eol = rest.find('\n');
      if (!platform::text::ValidUTF8(rest.substr(0, eol))) return 0;
      args.emplace_back(rest.substr(0, eol));
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    }
  }
  ovmera::cmd::Config config;
  auto doc = platform::YamlDocument::Parse(file);
  if (!doc || !doc->ReadInto(config)) return 0;
  sevrane::configuration::FlagSet flags("run");
  (void)sevrane::configuration::BuildFlags(config, flags);
  if (!flags.Parse(args)) return 0;
  const std::string written = ovmera::cmd::ConfigYaml(config);
  auto back = platform::FromYaml<ovmera::cmd::Config>(written);
  if (!back || ovmera::cmd::ConfigYaml(*back) != written) {
    std::fprintf(stderr, "configuration does not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
