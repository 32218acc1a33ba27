// The form parsers of the sign-in endpoints: the first byte chooses URL-encoded, multipart (boundary "b"),
// a Basic Authorization value, a Cookie header with device cookies or a login, checked and named as the
// account the password checks count against, or a begun sign-in's value (req); the rest is the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/oauth/http/device.h"
#include "tambrel/internal/oauth/http/form.h"
#include "tambrel/internal/oauth/logons.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oauth/sealed.h"

namespace http = tambrel::oauth::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto v = http::ParseURLEncoded(input)) (void)http::First(*v, "password");
      break;
    case 1:
      if (auto v = http::ParseMultipart(input, "b")) (void)http::First(*v, "login");
      break;
    case 2:
      (void)http::ParseBasic(input);
      break;
    case 4:
      if (tambrel::oauth::oidc::LoginFormat(input, "login")) (void)tambrel::oauth::AccountOf(input);
      break;
    case 5: {
      // As received, and as fields signed with the key, so that their reading is reached too.
      static const std::string key(tambrel::oauth::kSealKeyBytes, 'k');
      (void)tambrel::oauth::OpenAuthInfo(key, input);
      const std::string body = sevrane::cryptox::Base64URLEncode(input);
      (void)tambrel::oauth::OpenAuthInfo(key, body + "." + tambrel::oauth::MacSHA256(key, body));
      break;
    }
    default: {
      static const http::DeviceCookies devices(std::string(32, 'k'));
      platform::http::Request r;
      r.header.Set("Cookie", std::string(input));
      (void)devices.DeviceOf(r, "alice");
      break;
    }
  }
  return 0;
}
