/*
 * Obtains access tokens by the OAuth 2.0 client-credentials grant and sets up the provider that
 * serves them. NewProviderEx checks the options, fills in defaults, picks or builds an HTTP
 * client, and hands an oauth2Issuer to a ProviderCache. Each IssueToken call posts one form to the
 * token endpoint and turns the JSON reply into a Token, or into a TokenError that carries the
 * reply's error fields. The issuer itself keeps no token.
 */
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/dialer/dialer.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/idp_token/token_error.h"
#include "sevrane/netx/httpx/client.h"

namespace sevrane::idp_token {

using namespace std::chrono_literals;
using platform::Failf;
using platform::Result;

namespace {

// application/x-www-form-urlencoded escaping of one key or value.
std::string FormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that values from 0x80 up stay valid for isalnum and give hex
  // indexes from 0 to 15. For example "a b/c" becomes "a+b%2Fc": '/' is 0x2F, so 2 and 15 pick '2'
  // and 'F'.
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> SplitSpace(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    // Trailing white space leaves i and j both at the end; the test keeps an empty part out, so "
    // a  b " gives "a" and "b".
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string TextField(const nlohmann::json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class oauth2Issuer final : public Issuer {
 public:
  // Trailing slashes are dropped from the address because IssueToken appends a path that starts
  // with one, and the URL would otherwise hold a double slash.
  oauth2Issuer(std::string address, std::string client_id, std::string client_secret,
               std::shared_ptr<HttpClient> client, platform::Duration timeout)
      : address_(std::move(address)),
        client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        client_(std::move(client)),
        timeout_(timeout) {
    while (address_.ends_with('/')) address_.pop_back();
  }

  Result<Token> IssueToken(const platform::Context& ctx, const std::vector<std::string>& scopes) override {
    HttpRequest request;
    request.Method = "POST";
    request.URL = PLATFORM_TRY(dialer::GetUrl(address_, "/idp/token"));
    // Scopes go as one space-separated value: {"a", "b"} becomes "a b" and is sent as
    // "&scope=a+b"; with no scopes the parameter is left out.
    std::string scope;
    for (const auto& s : scopes) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    request.Body = "grant_type=client_credentials";
    if (!scope.empty()) request.Body += "&scope=" + FormEscape(scope);
    request.Header = {{"Content-Type", "application/x-www-form-urlencoded"},
                      {"Authorization", "Basic " + cryptox::Base64Encode(client_id_ + ":" + client_secret_)}};
    auto [bounded, cancel] = platform::WithTimeout(ctx, timeout_);
    nlohmann::json reply = nlohmann::json::object();
    auto sent = dialer::PerformRequest(bounded, *client_, request, reply);
    cancel();
    if (!reply.is_object()) reply = nlohmann::json::object();
    if (sent) {
      const auto expires_in = reply.find("expires_in");
      if (expires_in != reply.end() && !expires_in->is_null() && !expires_in->is_number_integer()) {
        // Replacing the result sends a bad lifetime down the same error path as a failed request.
        // The number 3600.5 or the text "3600" ends here; null or a missing member does not.
        sent = Failf("cannot decode the token reply: \"expires_in\" is not an integer");
      } else {
        // Without a lifetime the expiry is the present moment; 300 gives five minutes from when
        // the reply was handled, not from when the request was sent.
        const std::int64_t seconds = expires_in == reply.end() || expires_in->is_null() ? 0 : expires_in->get<std::int64_t>();
        return Token{TextField(reply, "access_token"), SplitSpace(TextField(reply, "scope")),
                     std::chrono::system_clock::now() + std::chrono::seconds(seconds)};
      }
    }
    return platform::Fail(platform::Error::Make<TokenError>(sent.error(), TextField(reply, "error"),
                                                             TextField(reply, "error_description")));
  }

 private:
  std::string address_;
  std::string client_id_;
  std::string client_secret_;
  std::shared_ptr<HttpClient> client_;
  platform::Duration timeout_;
};

}  // namespace

Result<std::shared_ptr<Issuer>> NewOAuth2Issuer(std::string address, std::string client_id, std::string client_secret,
                                                std::shared_ptr<HttpClient> client, platform::Duration timeout) {
  return std::make_shared<oauth2Issuer>(std::move(address), std::move(client_id), std::move(client_secret),
                                        std::move(client), timeout);
}

Result<std::shared_ptr<Provider>> NewProviderEx(ProviderOptions o) {
  if (o.Address.empty()) return Failf("address is missing");
  if (o.GrantType != 0) return Failf("grant type must be client-credentials");
  if (o.ClientID.empty()) return Failf("client ID is missing");
  if (o.ClientSecret.empty()) return Failf("client secret is missing");
  if (o.CacheSize == 0) o.CacheSize = 64;
  if (o.MinRefreshPeriod == 0ns) o.MinRefreshPeriod = 10s;
  if (o.Timeout == 0ns) o.Timeout = 5s;
  std::shared_ptr<platform::http::Transport> client;
  // A given transport is used as it is: the address's dialer and TLSSkipVerify apply only to the
  // client built below, so the transport must itself be able to reach the address, a pipe
  // included.
  if (o.Transport != nullptr) {
    client = std::make_shared<platform::http::Client>(o.Transport, platform::http::ClientOptions{o.Timeout});
  } else {
    // Plain connections (also to a "pipe" address) go to the identity provider whatever address they are
    // made for.
    httpx::ClientConfig config;
    config.Timeout = o.Timeout;
    config.IdleConnTimeout = 90s;
    config.TLSConfig = httpx::TLSConfig{.NoVerify = o.TLSSkipVerify};
    // A malformed address is not reported here; the dial function then fails with the parse error
    // when a connection is made.
    config.DialContext = dialer::NewDialer(o.Address);
    auto made = httpx::NewClient(std::move(config));
    if (!made) return Failf("create http client: %v", made.error());
    client = std::move(*made);
  }
  auto issuer = NewOAuth2Issuer(o.Address, o.ClientID, o.ClientSecret, NewHttpClient(std::move(client)), o.Timeout);
  if (!issuer) return Failf("create http client: %v", issuer.error());
  auto cache = std::make_shared<ProviderCache>(std::move(*issuer), o.CacheSize, o.ErrorLog, o.MinRefreshPeriod);
  if (!o.NoRefresh) cache->RunRefresh(o.Context.value_or(platform::Context::Background()));
  return cache;
}

}  // namespace sevrane::idp_token
