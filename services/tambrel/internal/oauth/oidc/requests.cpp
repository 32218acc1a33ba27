/*
 * Validates the sign-in requests and words each refusal. A validator runs its checks in a fixed
 * order and returns at the first failure, so that order decides which message the caller gets.
 * Invalid joins that message to an oops kind, which lets callers test the kind without reading the
 * text.
 */
#include "tambrel/internal/oauth/oidc/requests.h"

#include "platform/http/url.h"
#include "platform/text.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::oidc {

using platform::Error;
using platform::Fail;
using platform::Result;

namespace {

Result<void> Required(std::string_view value, std::string_view what, std::string_view name) {
  if (!value.empty()) return {};
  return Fail(Invalid(std::string(what) + " '" + std::string(name) + "' is empty", oops::ErrEmpty));
}

// A relative reference passes; only text that a URL parser refuses fails.
Result<void> URLFormat(std::string_view value, std::string_view name) {
  if (platform::http::ParseURL(value)) return {};
  return Fail(
      Invalid("required parameter '" + std::string(name) + "' has unexpected format", oops::ErrUnexpected));
}

// Control characters, C0 and C1.
bool IsControl(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r <= 0x9f);
}

// The format characters (general category Cf) of Unicode 15.1: invisible, and dropped by some matchers.
bool IsFormat(char32_t r) {
  // The ranges must stay ascending and disjoint, because the loop gives up at the first range that
  // starts above r. U+200C falls within 0x200B to 0x200F and matches; U+2065 is past 0x2064 but
  // below 0x2066, so the search ends with false.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  for (const auto& [first, last] : kRanges) {
    if (r < first) return false;
    if (r <= last) return true;
  }
  return false;
}

}  // namespace

Result<void> WithinBound(std::initializer_list<std::pair<std::string_view, std::string_view>> values,
                         std::size_t max) {
  for (const auto& [name, value] : values) {
    // The size is in bytes, not characters, and a value of exactly max bytes passes. The message
    // names the parameter without repeating its value.
    if (value.size() > max)
      return Fail(Invalid("parameter '" + std::string(name) + "' is too long", oops::ErrUnexpected));
  }
  return {};
}

// Walks the value by code point, since a format character takes several bytes in UTF-8. An empty
// value passes, so callers test for emptiness first.
Result<void> LoginFormat(std::string_view value, std::string_view name) {
  for (std::size_t i = 0; i < value.size();) {
    std::size_t len = 0;
    const char32_t r = platform::text::DecodeRune(value, i, len);
    if (IsControl(r) || IsFormat(r)) {
      return Fail(Invalid("required form value '" + std::string(name) + "' has unexpected format",
                          oops::ErrUnexpected));
    }
    i += len;
  }
  return {};
}

bool IsWebAddress(std::string_view uri) {
  auto u = platform::http::ParseURL(uri);
  // A relative reference such as "/relative/cb?x=1" parses but has no scheme, so it is refused
  // here although URLFormat lets it through.
  return u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

Error Invalid(std::string message, const Error& kind) {
  return platform::WithKind(Error::New(std::move(message)), kind);
}

Result<void> AuthorizeRequest::Validate() const {
  PLATFORM_TRY(Required(ClientID, "required parameter", "client_id"));
  PLATFORM_TRY(Required(RedirectURI, "required parameter", "redirect_uri"));
  PLATFORM_TRY(Required(ResponseType, "required parameter", "response_type"));
  // The comparison is exact, letter case included: "Code" is refused.
  if (ResponseType != "code")
    return Fail(Invalid("unsupported response type: " + ResponseType, oops::ErrUnsupported));
  PLATFORM_TRY(Required(Scope, "required parameter", "scope"));
  if (Scope.find("openid") == std::string::npos) {
    return Fail(Invalid("unsupported scope: " + Scope, oops::ErrUnsupported));
  }
  // The messages call the next three parameters recommended or optional, yet an empty one is
  // refused like the others. Nonce alone is not checked.
  PLATFORM_TRY(Required(State, "recommended parameter", "state"));
  PLATFORM_TRY(Required(LoginHint, "optional (but neccessary) parameter", "login_hint"));
  PLATFORM_TRY(Required(SwitchUserURI, "optional (but neccessary) parameter", "switch_user_uri"));
  PLATFORM_TRY(URLFormat(RedirectURI, "redirect_uri"));
  if (!IsWebAddress(RedirectURI)) {
    return Fail(Invalid("required parameter 'redirect_uri' has unexpected format", oops::ErrUnexpected));
  }
  return URLFormat(SwitchUserURI, "switch_user_uri");
}

Result<void> AuthorizeWayRequest::Validate(std::string_view defaultSwitchUserURI) {
  PLATFORM_TRY(Required(Req, "required parameter", "req"));
  PLATFORM_TRY(Required(LoginHint, "required parameter", "login_hint"));
  // Reached only once Req and LoginHint have passed, so a refused request keeps its empty
  // SwitchUserURI. The default is taken as given, without a format check.
  if (SwitchUserURI.empty()) SwitchUserURI = defaultSwitchUserURI;
  return {};
}

Result<void> LogonWayRequest::Validate() const {
  PLATFORM_TRY(Required(Req, "required parameter", "req"));
  PLATFORM_TRY(Required(Login, "required form value", "login"));
  PLATFORM_TRY(Required(Password, "required form value", "password"));
  // The format is checked last, after every field is known to be present. The password is tested
  // for emptiness only, so it may hold characters that a login may not.
  return LoginFormat(Login, "login");
}

}  // namespace tambrel::oauth::oidc
