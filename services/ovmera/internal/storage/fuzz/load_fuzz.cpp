// State files: any bytes either fail to load with an error or load into a record that, stored again,
// loads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/storage/storage.h"
#include "platform/duration.h"
#include "platform/fuzz/scratch.h"

namespace {

struct Inner {
  std::string Path;
  std::int64_t Size = 0;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("path", &Inner::Path), platform::Field("size", &Inner::Size));
  }
};

struct State {
  std::string Name;
  int Count = 0;
  bool On = false;
  double Ratio = 0;
  platform::Duration Every{};
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::vector<Inner> Files;
  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("name", &State::Name), Field("count", &State::Count),
                            Field("on", &State::On), Field("ratio", &State::Ratio),
                            Field("every", &State::Every), Field("args", &State::Args),
                            Field("env", &State::Env), Field("files", &State::Files));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovmera::storage::FileStorage files(false);
  const std::string path = platform::fuzz::ScratchFolder("ovmera-load-fuzz") + "/state.yml";
  if (!files.StoreRaw(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  State first;
  if (!files.Load(path, first)) return 0;
  if (!files.Store(path, first)) std::abort();
  State second;
  auto again = files.Load(path, second);
  const std::string a = platform::ToYaml(first);
  if (!again || platform::ToYaml(second) != a) {
    std::fprintf(stderr, "stored state does not load back:\n%s\n", a.c_str());
    std::abort();
  }
  return 0;
}
