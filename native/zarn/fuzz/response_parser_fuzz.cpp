// The pipe reply parser on any input: fed whole or in two pieces it reaches the same end with the same
// response, and it never holds more than its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarn/response_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % size;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  zarn::PipeResponse whole, pieces;
  zarn::ResponseParser one, two;
  const auto at_once = one.feed(text, whole);
  auto in_two = two.feed(text.substr(0, std::min(split, text.size())), pieces);
  if (in_two == zarn::ResponseParser::Result::incomplete && split < text.size())
    in_two = two.feed(text.substr(split), pieces);
  if (at_once != in_two || whole.content != pieces.content || whole.headers != pieces.headers ||
      whole.status_code != pieces.status_code || whole.content.size() > zarn::ResponseParser::kMaxReply) {
    std::abort();
  }
  return 0;
}
