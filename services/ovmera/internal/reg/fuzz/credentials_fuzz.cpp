// Caller input of a registration: a server address, an Authorization text and a metadata object, one a
// line. A normalised address normalises to itself; metadata either passes or names a restricted field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/reg/detail/protocol.h"
#include "ovmera/internal/reg/state.h"
#include "platform/format.h"
#include "platform/record.h"

// Input with fewer than three lines reaches only the earlier checks. A broken property aborts;
// refused input is a normal result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = text.find('\n');
  const auto second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  ovmera::reg::Registration r;
  r.Server = std::string(text.substr(0, first));
  // The parity of the input's length picks cloud or on-premises, so both port rules are reached.
  r.IsCloud = size % 2 == 0;
  if (auto normal = ovmera::reg::checkServAddress(r)) {
    r.Server = *normal;
    auto again = ovmera::reg::checkServAddress(r);
    if (!again || *again != *normal) {
      std::fprintf(stderr, "address %s does not normalise to itself\n", normal->c_str());
      std::abort();
    }
  }
  if (first == std::string_view::npos) return 0;
  // The text between the two newlines: for "a\nbc\nd" they stand at 1 and 4, so 4 - 1 - 1 = 2
  // characters, "bc", are taken. Without a second newline the rest of the input is.
  const auto auth = text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  (void)ovmera::reg::decodeBasicAuth(auth);
  (void)ovmera::reg::isLocalHost(auth);
  if (second == std::string_view::npos) return 0;
  auto json = platform::ParseJsonText(text.substr(second + 1));
  if (!json || !json->is_object()) return 0;
  // A refusal must carry ErrRewritingRegistration; another error type aborts.
  if (auto r2 = ovmera::reg::ValidateMetadata(*json);
      !r2 && platform::As<ovmera::reg::ErrRewritingRegistration>(r2.error()) == nullptr) {
    std::fprintf(stderr, "metadata refused without a path: %s\n", r2.error().Message().c_str());
    std::abort();
  }
  return 0;
}
