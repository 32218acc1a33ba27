/*
 * Turns a begun sign-in into one signed text and back, so that its state can travel with the
 * browser. SealAuthInfo writes a version byte, two times in milliseconds and the length-prefixed
 * texts, encodes them and appends a MAC of the encoded body; OpenAuthInfo checks the MAC first and
 * then reads the same layout in the same order. Both walk kTexts, so the layout has one
 * definition. Whatever is wrong with a value, opening it gives ErrAuthInfoNotExists.
 */
#include "tambrel/internal/oauth/sealed.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/oauth/oidc/ids.h"

namespace tambrel::oauth {

using model::Clock;
using platform::Fail;
using platform::Result;

namespace {

// Sealed as the first byte. Change it together with the layout or the order of kTexts, or values
// sealed earlier would still pass the MAC and have their texts read into the wrong members.
constexpr char kVersion = '1';

using Texts = std::array<std::string model::AuthInfo::*, 10>;
// The array's size must follow the list: a slot left without an initializer is a null member
// pointer, which both loops would dereference.
constexpr Texts kTexts = {&model::AuthInfo::RequestID,     &model::AuthInfo::ClientID,
                          &model::AuthInfo::RedirectURI,   &model::AuthInfo::ResponseType,
                          &model::AuthInfo::Scope,         &model::AuthInfo::State,
                          &model::AuthInfo::Nonce,         &model::AuthInfo::LoginHint,
                          &model::AuthInfo::SwitchUserURI, &model::AuthInfo::ClientAddress};

// Seven bits a byte, least significant first, the high bit set on every byte but the last.
void PutNumber(std::string& out, std::uint64_t n) {
  // 300 becomes 0xAC 0x02: the low seven bits (0x2C) with the high bit set, then 300 >> 7 = 2.
  // TakeNumber adds them up again as 44 + (2 << 7).
  for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7f) | 0x80);
  out += static_cast<char>(n);
}

// The number at the front of in, taken off it; false when in ends first or it needs more than 64 bits.
bool TakeNumber(std::string_view& in, std::uint64_t& n) {
  n = 0;
  // Shifts run from 0 to 63, so at most ten bytes are read. Bytes already taken stay off in on
  // failure, so callers must give up then.
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    n |= std::uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

std::uint64_t Millis(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}
// Clamped well within the clock's range (past the year 2100).
Clock::time_point FromMillis(std::uint64_t ms) {
  // 2^42 ms is about 139 years, or 4.4e18 ns, which fits a signed 64-bit count (9.2e18) even for a
  // nanosecond clock.
  ms = std::min<std::uint64_t>(ms, std::uint64_t{1} << 42);
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

}  // namespace

std::string NewSealKey() {
  std::string key(kSealKeyBytes, '\0');
  if (!oidc::OSRandom(key)) throw std::runtime_error("secure random source failed");
  return key;
}

std::string MacSHA256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n) == nullptr) {
    // Empty means that HMAC failed; a real result is 32 bytes, so 43 characters.
    return {};
  }
  return sevrane::cryptox::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

std::string SealAuthInfo(std::string_view key, const model::AuthInfo& info, Clock::time_point expireAt,
                         Clock::time_point codeExpireAt) {
  std::string fields(1, kVersion);
  PutNumber(fields, Millis(expireAt));
  PutNumber(fields, Millis(codeExpireAt));
  for (auto text : kTexts) {
    // The length in front lets a text hold any byte, with no separator or escaping.
    PutNumber(fields, (info.*text).size());
    fields += info.*text;
  }
  const std::string body = sevrane::cryptox::Base64URLEncode(fields);
  return body + "." + MacSHA256(key, body);
}

Result<SealedAuthInfo> OpenAuthInfo(std::string_view key, std::string_view value) {
  const auto dot = value.find('.');
  if (dot == std::string_view::npos) return Fail(model::ErrAuthInfoNotExists);
  const std::string_view body = value.substr(0, dot);
  const std::string_view mac = value.substr(dot + 1);
  const std::string want = MacSHA256(key, body);
  // An empty want is refused first, or a failed HMAC would match an empty mac. The sizes must
  // agree before CRYPTO_memcmp, which reads mac.size() bytes from both sides in a time that does
  // not tell where they differ.
  if (want.empty() || want.size() != mac.size() || CRYPTO_memcmp(want.data(), mac.data(), mac.size()) != 0)
    return Fail(model::ErrAuthInfoNotExists);
  auto decoded = sevrane::cryptox::Base64URLDecode(body);
  if (!decoded || decoded->empty() || (*decoded)[0] != kVersion) return Fail(model::ErrAuthInfoNotExists);
  std::string_view in = std::string_view(*decoded).substr(1);
  std::uint64_t expires = 0, codeExpires = 0;
  if (!TakeNumber(in, expires) || !TakeNumber(in, codeExpires)) return Fail(model::ErrAuthInfoNotExists);
  SealedAuthInfo out{.info = {}, .expireAt = FromMillis(expires)};
  for (auto text : kTexts) {
    std::uint64_t n = 0;
    // Checked before the cut: substr would silently shorten a length that is too large, and
    // remove_prefix past the end is undefined.
    if (!TakeNumber(in, n) || n > in.size()) return Fail(model::ErrAuthInfoNotExists);
    out.info.*text = std::string(in.substr(0, n));
    in.remove_prefix(n);
  }
  if (!in.empty()) return Fail(model::ErrAuthInfoNotExists);
  out.info.AuthCode.ExpireAt = FromMillis(codeExpires);
  return out;
}

}  // namespace tambrel::oauth
