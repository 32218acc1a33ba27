/*
 * Makes and checks the signed device cookie, whose value is "id.expires.mac". Issue and Verify
 * both build the signature through Mac, so they must agree on its input. DeviceOf finds candidates
 * in a request and leaves the judgement to Verify, while SetCookie wraps what Issue makes. The key
 * is the only state: issued cookies are not recorded, and a new key voids them.
 */
#include "tambrel/internal/oauth/http/device.h"

#include <openssl/crypto.h>

#include <charconv>

#include "platform/text.h"
#include "tambrel/internal/oauth/logons.h"
#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/sealed.h"

namespace tambrel::oauth::http {

namespace {

// Written as hex this is 32 digits, the exact length Verify demands.
constexpr std::size_t kIdBytes = 16;

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts lower case only, and an empty text too, so the caller checks the length as well.
bool IsHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

DeviceCookies::DeviceCookies() : key_(NewSealKey()) {}

std::string DeviceCookies::Mac(std::string_view id, std::string_view expires,
                               std::string_view account) const {
  // The account comes last because it may itself hold a dot; in Verify the id is hex and the
  // expiry a number by now, so the joined text can be read one way only.
  return MacSHA256(key_, std::string(id) + "." + std::string(expires) + "." + AccountOf(account));
}

std::string DeviceCookies::Issue(std::string_view account, std::string_view id) const {
  // A given id is signed unchecked: one that is not 32 lower-case hex digits makes a cookie that
  // Verify refuses.
  const std::string device = id.empty() ? oidc::MustGetNewID(kIdBytes, oidc::Encoder::kHex) : std::string(id);
  const std::string expires =
      std::to_string(UnixNow() + std::chrono::duration_cast<std::chrono::seconds>(kDeviceLifetime).count());
  return device + "." + expires + "." + Mac(device, expires, account);
}

std::string DeviceCookies::Verify(std::string_view value, std::string_view account) const {
  const auto first = value.find('.');
  if (first == std::string_view::npos) return {};
  const auto second = value.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string_view id = value.substr(0, first);
  const std::string_view expires = value.substr(first + 1, second - first - 1);
  const std::string_view mac = value.substr(second + 1);
  // Checked before Mac runs, so a malformed id costs no signature.
  if (id.size() != 2 * kIdBytes || !IsHex(id)) return {};
  std::int64_t until = 0;
  const auto parsed = std::from_chars(expires.data(), expires.data() + expires.size(), until);
  // The number must fill the whole field: "12x" stops at the x and is refused. A cookie still
  // holds during the second in which it expires.
  if (parsed.ec != std::errc() || parsed.ptr != expires.data() + expires.size() || until < UnixNow())
    return {};
  const std::string want = Mac(id, expires, account);
  // CRYPTO_memcmp reads the same count from both texts, hence the length test first; its time does
  // not tell where they differ. An empty want never matches, not even an empty mac.
  if (want.empty() || want.size() != mac.size() || CRYPTO_memcmp(want.data(), mac.data(), mac.size()) != 0)
    return {};
  return std::string(id);
}

std::string DeviceCookies::DeviceOf(const platform::http::Request& r, std::string_view account) const {
  for (const auto& line : r.header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      const std::string_view pair = platform::text::TrimSpace(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos ||
          platform::text::TrimSpace(pair.substr(0, equals)) != kDeviceCookie)
        continue;
      std::string id = Verify(platform::text::TrimSpace(pair.substr(equals + 1)), account);
      // A cookie that fails does not end the search: the same name may occur again, in this line
      // or another.
      if (!id.empty()) return id;
    }
  }
  return {};
}

std::string DeviceCookies::SetCookie(std::string_view account, std::string_view id, bool secure) const {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(kDeviceLifetime).count();
  return std::string(kDeviceCookie) + "=" + Issue(account, id) + "; Path=/; Max-Age=" + std::to_string(age) +
         "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

}  // namespace tambrel::oauth::http
