/*
 * Exports already encoded OTLP requests as HTTP POSTs. Each public builder supplies its default
 * path; NewHTTPSender turns the settings into a checked URL and a client, and HTTPSender posts to
 * it. Send prepares the payload once, then Once is run by the shared retry loop, mapping the
 * answer's status and its Retry-After header to an Attempt. The encoding chosen in HTTPFactory and
 * the content type set in Once both come from the json setting and must agree.
 */
#include <zlib.h>

#include <cstdlib>

#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/telemetry/otlp/detail/gzip.h"
#include "platform/telemetry/otlp/detail/sender.h"
#include "platform/telemetry/otlp/encode.h"
#include "platform/telemetry/resource.h"

namespace platform::telemetry::otlp {

namespace detail {

std::string Gzip(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so there is room for the whole output in a single call
  // with Z_FINISH. The string is cut to the real length afterwards.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace detail

namespace {

// Answers that say the collector may take the same request later.
bool RetryableStatus(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// Holds what stays the same between exports: settings, the full URL and a client that all attempts
// go through.
class HTTPSender final : public detail::Sender {
 public:
  HTTPSender(ExporterSettings settings, std::string url, std::shared_ptr<http::Client> client)
      : settings_(std::move(settings)), url_(std::move(url)), client_(std::move(client)) {}

  Result<void> Send(const Context& ctx, const std::string& body) override {
    // Compressed before the retry loop, so repeated attempts send the same bytes without
    // compressing again.
    const std::string payload = settings_.gzip ? detail::Gzip(body) : body;
    return detail::SendWithRetry(ctx, settings_.timeout, settings_.retry,
                                 [&](const Context& attempt_ctx) { return Once(attempt_ctx, payload); });
  }

 private:
  detail::Attempt Once(const Context& ctx, const std::string& payload) {
    auto req = http::NewRequest(ctx, "POST", url_, payload);
    // A request that cannot be built would fail the same way again, so this is final.
    if (!req) return {Fail(req.error()), false};
    req->header.Set("Content-Type", settings_.json ? "application/json" : "application/x-protobuf");
    req->header.Set("User-Agent", std::string("OTel-OTLP-Exporter-Cpp/") + kSDKVersion);
    if (settings_.gzip) req->header.Set("Content-Encoding", "gzip");
    // The configured headers are applied last, after the built-in ones.
    for (const auto& [name, value] : settings_.headers) req->header.Set(name, value);
    auto resp = client_->Do(*req);
    // No answer at all, such as a refused connection, counts as retryable.
    if (!resp) return {Failf("otlp: export to %s: %w", url_, resp.error()), true};
    auto body = io::ReadAll(*resp->body);
    if (resp->status_code >= 200 && resp->status_code < 300) return {{}, false};
    // The body only serves the error message, so a failure to read it leaves the text empty and
    // does not hide the status. The text is cut to 256 bytes to keep the message short.
    std::string text = body ? *body : std::string();
    if (text.size() > 256) text.resize(256);
    detail::Attempt failed{Failf("otlp: export to %s: %s: %q", url_, resp->status, text), RetryableStatus(resp->status_code)};
    const std::string after = resp->header.Get("Retry-After");
    char* end = nullptr;
    const long seconds = std::strtol(after.c_str(), &end, 10);
    // Accepts whole positive seconds only: "120" gives 120 s. The date form of the header stops
    // the parse at its first letter, and the normal back-off applies.
    if (!after.empty() && *end == '\0' && seconds > 0) failed.retry_after = std::chrono::seconds(seconds);
    return failed;
  }

  ExporterSettings settings_;
  std::string url_;
  std::shared_ptr<http::Client> client_;
};

Result<std::unique_ptr<detail::Sender>> NewHTTPSender(ExporterSettings settings, std::string_view default_path) {
  const std::string endpoint = settings.endpoint.empty() ? std::string("localhost:4318") : settings.endpoint;
  std::string path = settings.url_path.empty() ? std::string(default_path) : settings.url_path;
  if (!path.starts_with('/')) path = "/" + path;
  const std::string url = std::string(settings.insecure ? "http://" : "https://") + endpoint + path;
  // The parsed value is dropped; the call is there so that a malformed endpoint fails the builder
  // rather than the first export.
  PLATFORM_TRY(http::ParseURL(url));
  http::TransportConfig transport{.proxy = http::ProxyFromEnvironment, .idle_conn_timeout = std::chrono::seconds(90)};
  // A TLS context is built only for the caller's own authorities; otherwise the transport keeps
  // its default.
  if (!settings.insecure && !settings.root_cas.empty()) {
    transport.tls = PLATFORM_TRY(http::NewTLSClientContext({.root_cas = settings.root_cas}));
  }
  auto client = std::make_shared<http::Client>(http::NewTransport(std::move(transport)));
  return std::unique_ptr<detail::Sender>(std::make_unique<HTTPSender>(std::move(settings), url, std::move(client)));
}

auto HTTPFactory(ExporterSettings settings) {
  // Read before the settings are moved into the lambda on the next line.
  const Encoding encoding = settings.json ? Encoding::kJSON : Encoding::kProtobuf;
  auto make = [settings = std::move(settings)](const std::string& default_path) { return NewHTTPSender(settings, default_path); };
  return detail::ExporterFactory<decltype(make)>{std::move(make), encoding};
}

}  // namespace

// The path given here is a default and yields to a url_path in the settings.
Result<std::shared_ptr<SpanExporter>> NewHTTPSpanExporter(ExporterSettings settings) {
  return HTTPFactory(std::move(settings)).Spans("/v1/traces");
}
Result<std::shared_ptr<MetricExporter>> NewHTTPMetricExporter(ExporterSettings settings) {
  return HTTPFactory(std::move(settings)).Metrics("/v1/metrics");
}
Result<std::shared_ptr<LogExporter>> NewHTTPLogExporter(ExporterSettings settings) {
  return HTTPFactory(std::move(settings)).Logs("/v1/logs");
}

}  // namespace platform::telemetry::otlp
