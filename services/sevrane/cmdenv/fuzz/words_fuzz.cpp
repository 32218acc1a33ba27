// Argument lines of the shipped argument file: splitting never crashes, and words quoted again split back to
// themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sevrane/cmdenv/cmdenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto words = sevrane::cmdenv::SplitWords(text);
  if (!words) return 0;
  std::string quoted;
  for (const std::string& w : *words) {
    quoted += " '";
    for (const char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
  }
  auto again = sevrane::cmdenv::SplitWords(quoted);
  if (!again || *again != *words) std::abort();
  return 0;
}
