// Unit and process files: whatever reads and normalises is written back and reads back to an equal
// description; a process file reads back to the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/unit.h"
#include "platform/yaml.h"

namespace {

// The abort makes the fuzzer stop and report the input as a crash. The input has no terminating
// zero, so its length is passed to the format; printing still ends at a zero byte inside it.
[[noreturn]] void Fault(const char* what, std::string_view input, const std::string& written) {
  std::fprintf(stderr, "%s: input \"%.*s\", written \"%s\"\n", what, static_cast<int>(input.size()),
               input.data(), written.c_str());
  std::abort();
}

void InitLayout() {
  // A function-local static runs its initialiser once per process, so repeated calls of the entry
  // point share one layout.
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() / "ovmera-unit-fuzz" / "home";
    ::setenv("AGENT_HOME", home.c_str(), 1);
    return static_cast<bool>(ovmera::fs::InitFromExecutable("/opt/fuzz/ovmera"));
  }();
  if (!done) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovmera::units;
  InitLayout();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = platform::FromYaml<Unit>(text)) {
    if (auto unit = normalizeUnit(*read)) {
      const std::string written = platform::ToYaml(*unit);
      // The written text is read without being normalised again, so normalizeUnit's result must
      // survive the YAML form by itself.
      auto back = platform::FromYaml<Unit>(written);
      if (!back) Fault("unit does not read back", text, written + back.error().Message());
      // These two fields are compared beside equalUnits, so that a change in them is caught
      // whatever equalUnits looks at.
      if (!equalUnits(*back, *unit) || back->EventEndpoint != unit->EventEndpoint ||
          back->Hooks.Registration.Pre != unit->Hooks.Registration.Pre) {
        Fault("unit reads back different", text, written);
      }
    }
  }
  // The same bytes are tried as a process file too, whether or not they gave a unit.
  if (auto proc = platform::FromYaml<unitProc>(text)) {
    const std::string written = platform::ToYaml(*proc);
    auto back = platform::FromYaml<unitProc>(written);
    if (!back) Fault("process file does not read back", text, written + back.error().Message());
    if (back->Name != proc->Name || back->Location != proc->Location || back->Pid != proc->Pid ||
        back->Disabled != proc->Disabled || back->State != proc->State ||
        back->StartTime.value != proc->StartTime.value) {
      Fault("process file reads back different", text, written);
    }
  }
  return 0;
}
