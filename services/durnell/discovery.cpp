/*
 * Registers a service by POSTing its message as JSON and decoding the reply into a ClientInfo.
 * RegisterServiceClient checks the message, repeatCall sends it until an attempt succeeds, and
 * readBody judges each reply. The host in the URL does not choose the peer, because the functions
 * made by dial ignore it and connect to the address taken from source. A failed connection, a
 * status other than 200 and an undecodable body count alike as failed attempts.
 */
#include "durnell/discovery.h"

#include <cstdlib>
#include <functional>

#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "platform/os/pipe.h"

namespace durnell {
namespace {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

constexpr auto kDialTimeout = std::chrono::seconds(5);
constexpr auto kAttemptTimeout = std::chrono::seconds(30);
constexpr std::string_view kDevelPrefix = "http://";

// Decodes a reply body into the caller's target.
using decodeFunc = std::function<Result<void>(const std::string& body)>;

// The connections of the client: TCP to the rest of an "http://" address under DEVEL_ENV, else the named
// pipe of the address, each bounded by 5 s to connect.
http::DialFunc dial(const std::string& address) {
  // Read once for each client, when its dial function is made; an empty value counts as unset.
  const char* devel = std::getenv("DEVEL_ENV");
  if (devel != nullptr && *devel != '\0' && address.starts_with(kDevelPrefix)) {
    return [tcp = address.substr(kDevelPrefix.size())](const platform::Context& ctx, std::string_view,
                                                       std::string_view) {
      auto [bounded, cancel] = platform::WithTimeout(ctx, kDialTimeout);
      auto conn = http::Dial(bounded, "tcp", tcp);
      // The deadline covers connecting only; cancel ends it once Dial has returned.
      cancel();
      return conn;
    };
  }
  return [pipe = platform::os::PipeSocketPath(address)](const platform::Context& ctx, std::string_view,
                                                        std::string_view) {
    auto [bounded, cancel] = platform::WithTimeout(ctx, kDialTimeout);
    auto conn = http::Dial(bounded, "unix", pipe);
    cancel();
    return conn;
  };
}

// Reads the whole body and closes it before looking at the status, so each path leaves the
// response closed. An empty decode accepts any body that comes with a 200.
Result<void> readBody(http::Response& resp, const decodeFunc& decode) {
  auto content = platform::io::ReadAll(*resp.body);
  resp.body->Close();
  if (!content) return Fail(content.error());
  if (resp.status_code != 200) return platform::Failf("repeatCall: service registry failed: %v", resp.status);
  if (decode) {
    if (auto r = decode(*content); !r)
      return platform::Failf("repeatCall: failed to decode response: %v", r.error());
  }
  return {};
}

Result<void> repeatCall(const platform::Context& ctx, const std::string& address, std::string_view method,
                        const std::string& url, const std::optional<std::string>& body, int attempts,
                        const decodeFunc& decode, int delaySeconds) {
  http::Client client(http::NewTransport(http::TransportConfig{.dial = dial(address)}),
                      http::ClientOptions{.timeout = kAttemptTimeout});
  std::string last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Built anew for each attempt, with the full body.
    auto req = http::NewRequest(ctx, method, url, body.value_or(""));
    Result<void> done = req ? Result<void>() : Result<void>(Fail(req.error()));
    if (done) {
      req->header.Set("Content-Type", "application/json");
      auto resp = client.Do(*req);
      done = resp ? readBody(*resp, decode) : Result<void>(Fail(resp.error()));
    }
    if (done) return {};
    last = done.error().Message();
    // A true result from WaitFor ends the loop early; the error of the attempt just made is still
    // the one reported.
    if (attempt + 1 < attempts && ctx.WaitFor(std::chrono::seconds(delaySeconds))) break;
  }
  // Only the last failure is kept. With attempts at 0 or below nothing is sent and the reason is
  // empty.
  return platform::Failf("repeatCall: request: %s", last);
}

}  // namespace

Result<ClientInfo> RegisterServiceClient(const platform::Context& ctx, const std::string& source,
                                         const ProxyConfigMessage& message, int attempts, int delaySeconds) {
  if (message.Service.empty() || message.Backend.empty()) {
    return platform::Failf(
        "RegisterServiceClient: the following fields must not be empty: service: %s, backend: %s",
        message.Service, message.Backend);
  }
  ClientInfo info;
  // Capturing info by reference works because repeatCall runs decode before it returns. A body
  // that fails to parse leaves info untouched.
  auto decode = [&info](const std::string& text) -> Result<void> {
    auto json = PLATFORM_TRY(platform::ParseJsonText(text));
    info = PLATFORM_TRY(platform::FromJson<ClientInfo>(json));
    return {};
  };
  auto r = repeatCall(ctx, source, "POST", "http://discovery/api/gateway/discovery",
                      platform::ToJsonText(message), attempts, decode, delaySeconds);
  if (!r)
    return platform::Failf("RegisterServiceClient: request to discovery endpoint failed: %w", r.error());
  return info;
}

}  // namespace durnell
