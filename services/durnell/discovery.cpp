#include "durnell/discovery.h"

#include <cstdlib>

#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "platform/os/pipe.h"

namespace durnell {
namespace {

namespace http = platform::http;
using platform::Fail;

constexpr auto kDialTimeout = std::chrono::seconds(5);

platform::Result<ClientInfo> call(const platform::Context& ctx, http::Client& client, const std::string& url,
                                  const std::string& body) {
  auto req = http::NewRequest(ctx, "POST", url, body);
  if (!req) return Fail(platform::Errorf("repeatCall: request: %v", req.error()));
  req->header.Set("Content-Type", "application/json");
  auto resp = client.Do(*req);
  if (!resp) return Fail(platform::Errorf("repeatCall: request: %v", resp.error()));
  auto content = platform::io::ReadAll(*resp->body);
  resp->body->Close();
  if (resp->status_code != 200) {
    return Fail(platform::Errorf("repeatCall: service registry failed: %v", resp->status));
  }
  auto json =
      content ? platform::ParseJsonText(*content) : platform::Result<nlohmann::json>(Fail(content.error()));
  auto info = json ? platform::FromJson<ClientInfo>(*json) : platform::Result<ClientInfo>(Fail(json.error()));
  if (!info) return Fail(platform::Errorf("repeatCall: failed to decode response: %v", info.error()));
  return info;
}

}  // namespace

platform::Result<ClientInfo> RegisterServiceClient(const platform::Context& ctx, const std::string& source,
                                                   const ProxyConfigMessage& message, int attempts,
                                                   int delaySeconds) {
  if (message.Service.empty() || message.Backend.empty()) {
    return Fail(platform::Errorf(
        "RegisterServiceClient: the following fields must not be empty: service: %s, backend: %s",
        message.Service, message.Backend));
  }
  http::TransportConfig config;
  std::string url = "http://discovery/api/gateway/discovery";
  if (std::getenv("DEVEL_ENV") != nullptr && source.starts_with("http://")) {
    url = source + "/api/gateway/discovery";
  } else {
    config.unix_socket = platform::os::PipeSocketPath(source);
  }
  http::Client client(http::NewTransport(std::move(config)),
                      http::ClientOptions{.timeout = kDialTimeout * 6});
  const std::string body = platform::ToJsonText(message);
  std::optional<platform::Error> last;
  for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
    auto info = call(ctx, client, url, body);
    if (info) return info;
    last = info.error();
    if (attempt + 1 < attempts && ctx.WaitFor(std::chrono::seconds(delaySeconds))) break;
  }
  return Fail(platform::Errorf("RegisterServiceClient: request to discovery endpoint failed: %w", *last));
}

}  // namespace durnell
