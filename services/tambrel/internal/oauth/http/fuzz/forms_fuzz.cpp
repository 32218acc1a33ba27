// The form parsers of the sign-in endpoints: the first byte chooses URL-encoded, multipart (boundary "b")
// or a Basic Authorization value; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tambrel/internal/oauth/http/form.h"

namespace http = tambrel::oauth::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto v = http::ParseURLEncoded(input)) (void)http::First(*v, "password");
      break;
    case 1:
      if (auto v = http::ParseMultipart(input, "b")) (void)http::First(*v, "login");
      break;
    default:
      (void)http::ParseBasic(input);
      break;
  }
  return 0;
}
