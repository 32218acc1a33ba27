// Authorization values through the authentication filter: one value a line, all on one connection, so that
// NTLM messages reach the second leg; the connection closes after the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ovmera/internal/comm/authn.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/http/recorder.h"

namespace {

using ovmera::Jwks;
using ovmera::OAuth2Client;
using ovmera::OAuth2Token;
using ovmera::comm::Claims;
using platform::Context;
using platform::Result;

// Refuses every credential.
class refusingIdp final : public ovmera::idp::ServerIdpAPI {
 public:
  Result<Claims> AuthByBearerToken(const Context&, std::string_view) override { return no(); }
  Result<Claims> AuthLocalUser(const Context&, std::string_view, std::string_view) override { return no(); }
  Result<std::string> AuthRequest(const Context&, std::string_view) override { return std::string(); }
  Claims AuthTrustedLocalClient(const Context&, std::string_view) override { return {}; }
  Result<Claims> AuthTrustedLocalUser(const Context&, std::string_view) override { return no(); }
  Result<Jwks> GetJwks(const Context&) override { return Jwks{}; }
  platform::Duration GetMaxTokenAge(const Context&) override { return {}; }
  ovmera::IdpServerMetadata GetServerMetadata(const Context&, std::string_view) override { return {}; }
  Result<OAuth2Token> IssueToken(const Context&, std::string_view, std::string_view,
                                 const std::vector<std::string>&) override {
    return no();
  }
  Result<OAuth2Client> RegisterLocalClient(const Context&, const Claims&, std::string_view) override {
    return no();
  }
  Result<void> SetPublicKey(const Context&, std::string_view, std::string_view) override { return no(); }
  Result<void> UpdateRoles(const Context&) override { return no(); }
  Result<OAuth2Token> UpstreamToken(const Context&, std::string_view,
                                    const std::vector<std::string>&) override {
    return no();
  }

 private:
  // An unexpected value without a result type converts to a Result of whichever type the method
  // returns, so one helper serves them all.
  static std::unexpected<platform::Error> no() {
    return platform::Fail(ovmera::errors::BadCredsf("refused"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto logger = std::make_shared<ovmera::log::noopLogger>();
  // Built once and kept for the whole process, so what the filter remembers about a connection
  // would outlast a single input.
  static const auto auth =
      ovmera::comm::authn::newAuthn(logger, ovmera::comm::newRateLimiter(logger), {.failedLogins = 0})
          .value();
  // The inner handler only answers 204, so a request that passes the filter ends there.
  static const auto handler = auth->addFilter(
      std::make_shared<refusingIdp>(),
      [](platform::http::ResponseWriter& w, platform::http::Request&) { w.WriteHeader(204); });
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Splits at newlines and runs at least once: empty input gives one request with an empty value,
  // and "a\n" gives "a" and then an empty value.
  while (true) {
    const auto nl = in.find('\n');
    platform::http::Request r;
    // The same address on each request, and in the closing call below, makes the filter see a
    // single connection.
    r.remote_addr = "fuzz";
    r.header.Set("Authorization", std::string(in.substr(0, nl)));
    (void)ovmera::comm::parseAuth(in.substr(0, nl));
    platform::http::ResponseRecorder w;
    handler(w, r);
    // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last line forever.
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  // Ends the connection so that a half-finished handshake does not carry over into the next input,
  // which uses the same address.
  auth->connState(platform::http::ConnInfo{.remote_addr = "fuzz"}, platform::http::ConnState::kClosed);
  return 0;
}
