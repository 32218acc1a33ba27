// The upgrade tool's output framing on any bytes, fed whole and again in pieces whose lengths the input's
// first byte chooses: both give the same objects, each starting with "{" and ending with "}", balanced outside
// strings, within the size and depth bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dezudororo/tools/upgrade/client/json_framer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> Frame(const char* bytes, std::size_t size, std::size_t piece) {
  DezudororoUpgrade::JsonFramer framer;
  std::vector<std::string> objects;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t count = size - at < piece ? size - at : piece;
    framer.Feed(bytes + at, count, [&](const std::string& object) { objects.push_back(object); });
  }
  return objects;
}

void CheckShape(const std::string& object) {
  Check(object.size() >= 2 && object.size() <= DezudororoUpgrade::kMaxMessageBytes);
  Check(object.front() == '{' && object.back() == '}');
  int depth = 0;
  bool in_string = false;
  bool escape = false;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const char c = object[i];
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{') Check(++depth <= DezudororoUpgrade::kMaxMessageDepth);
    if (c == '}') --depth;
    Check(depth > 0 || i + 1 == object.size());
  }
  Check(depth == 0 && !in_string);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::vector<std::string> whole = Frame(bytes, size - 1, size);
  Check(Frame(bytes, size - 1, data[0] % 7 + 1) == whole);
  for (const std::string& object : whole) CheckShape(object);
  return 0;
}
