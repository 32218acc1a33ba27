// DeserializeError on any input: it never crashes or reads past its input; every record it keeps answers its
// texts and fields, formats as chain text, and writes a block that reads back to the same block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/error.h"
#include "common/error_binary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Common::Error error = Common::DeserializeError(data, size);
  Common::FormatErrorChain(error);
  std::size_t first_size = 0;
  const std::unique_ptr<unsigned char[]> first(Common::SerializeError(error, first_size));
  if (first == nullptr) std::abort();
  // One round settles the form (shortest UTF-8, names split at commas); after it the form is stable.
  const Common::Error again = Common::DeserializeError(first.get(), first_size);
  std::size_t second_size = 0;
  const std::unique_ptr<unsigned char[]> second(Common::SerializeError(again, second_size));
  if (second == nullptr || second_size != first_size || std::memcmp(first.get(), second.get(), first_size) != 0) {
    std::abort();
  }
  return 0;
}
