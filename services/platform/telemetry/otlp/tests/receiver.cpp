/*
 * Funnels OTLP exports from two loopback servers into one list that a test can query. An HTTP
 * request passes through HandleHTTP and a gRPC call through the Service adapter into Record; both
 * end in Add, which wakes WaitFor. Server threads and the test thread share that list, the queued
 * failures and the delay, so they are read and written under mu_. A test queues failures or a
 * delay first, triggers an export, waits with WaitFor and then reads Requests.
 */
#include "receiver.h"

#include <zlib.h>

#include <thread>

#include "platform/http/tls.h"
#include "platform/text.h"

namespace otlptest {

namespace http = platform::http;

// Inflates in 16 KiB steps until zlib reports something other than Z_OK. That is Z_STREAM_END for
// a complete stream, and an error code for corrupt, truncated or empty input, in which case the
// result is whatever was decoded up to there.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // Adding 32 to the window bits makes zlib detect a gzip or zlib header by itself.
  inflateInit2(&zs, 15 + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the unused rest of buf, so the difference is what this step produced.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

namespace {

// Adapts one generated synchronous service to Receiver::Record, so the three signals share one
// implementation. The response message is left untouched, which sends an empty response on
// success.
template <class Base, class Req, class Resp>
class Service final : public Base {
 public:
  Service(Receiver* receiver, std::string method) : receiver_(receiver), method_(std::move(method)) {}
  grpc::Status Export(grpc::ServerContext* ctx, const Req* req, Resp*) override {
    // The message arrives already parsed, so it is serialized again to let gRPC and HTTP records
    // hold the same kind of body.
    return receiver_->Record(ctx, method_, req->SerializeAsString());
  }

 private:
  Receiver* receiver_;
  std::string method_;
};

}  // namespace

Receiver::Receiver(std::string tls_cert, std::string tls_key, bool grpc_identity_only) {
  auto listener = http::ListenTCP("127.0.0.1:0").value();
  if (!tls_cert.empty()) {
    listener = http::NewTLSListener(std::move(listener), {.certificate = tls_cert, .private_key = tls_key}).value();
  }
  // The handler captures this, so the server must stop before the receiver's members go away; the
  // destructor sees to that.
  http_ = std::make_unique<http::testing::TestServer>(
      http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) { HandleHTTP(w, r); }},
      std::move(listener));

  services_.push_back(std::make_unique<Service<pbtrace::TraceService::Service, pbtrace::ExportTraceServiceRequest,
                                               pbtrace::ExportTraceServiceResponse>>(
      this, "/opentelemetry.proto.collector.trace.v1.TraceService/Export"));
  services_.push_back(std::make_unique<Service<pbmetrics::MetricsService::Service, pbmetrics::ExportMetricsServiceRequest,
                                               pbmetrics::ExportMetricsServiceResponse>>(
      this, "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export"));
  services_.push_back(std::make_unique<Service<pblogs::LogsService::Service, pblogs::ExportLogsServiceRequest,
                                               pblogs::ExportLogsServiceResponse>>(
      this, "/opentelemetry.proto.collector.logs.v1.LogsService/Export"));
  grpc::ServerBuilder builder;
  int port = 0;
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (!tls_cert.empty()) {
    grpc::SslServerCredentialsOptions tls;
    // The pair takes the private key first and the certificate second, the reverse of the
    // constructor's parameters.
    tls.pem_key_cert_pairs.push_back({tls_key, tls_cert});
    credentials = grpc::SslServerCredentials(tls);
  }
  // Port 0 lets the system pick a free port; gRPC stores the number in port during BuildAndStart,
  // so grpc_addr_ can only be built afterwards.
  builder.AddListeningPort("127.0.0.1:0", credentials, &port);
  // The builder keeps raw pointers. services_ owns the objects and is declared before grpc_, so
  // they are destroyed after the server.
  for (auto& s : services_) builder.RegisterService(s.get());
  // Bit 0 of the set is the identity algorithm; a value of 1 therefore enables no compression.
  if (grpc_identity_only) builder.AddChannelArgument(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);
  grpc_ = builder.BuildAndStart();
  grpc_addr_ = "127.0.0.1:" + std::to_string(port);
}

Receiver::~Receiver() {
  // Calls still running after one second are cancelled, so a long delay does not hold up teardown
  // indefinitely on gRPC's side.
  grpc_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  http_.reset();
}

// Replaces whatever is left of an earlier queue. With {503, 429} the next two requests get 503 and
// 429, and the third gets 200.
void Receiver::FailNext(std::vector<int> statuses) {
  std::lock_guard lock(mu_);
  http_failures_ = std::move(statuses);
}

void Receiver::FailNextGRPC(std::vector<grpc::StatusCode> codes) {
  std::lock_guard lock(mu_);
  grpc_failures_ = std::move(codes);
}

void Receiver::SetRetryAfter(std::string value) {
  std::lock_guard lock(mu_);
  retry_after_ = std::move(value);
}

void Receiver::SetDelay(platform::Duration delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

void Receiver::Add(Received r) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
  }
  arrived_.notify_all();
}

void Receiver::HandleHTTP(http::ResponseWriter& w, http::Request& r) {
  Received rec;
  rec.path = r.url.path;
  for (const auto& [name, values] : r.header) {
    // Only the first value of a repeated header is kept, and an empty value list becomes an empty
    // string.
    rec.headers[platform::text::ToLower(name)] = values.empty() ? std::string() : values.front();
  }
  rec.content_type = r.header.Get("Content-Type");
  auto body = r.body ? platform::io::ReadAll(*r.body) : platform::Result<std::string>(std::string());
  // A body that fails to read is recorded as empty, so the request still counts for WaitFor.
  rec.body = body ? *body : std::string();
  if (r.header.Get("Content-Encoding") == "gzip") {
    rec.gzip = true;
    rec.body = Gunzip(rec.body);
  }
  rec.json = rec.content_type == "application/json";
  int status = 200;
  platform::Duration delay{0};
  {
    // One lock covers taking the failure and copying the delay; the sleep below uses the copy,
    // since sleeping under mu_ would block Requests and WaitFor.
    std::lock_guard lock(mu_);
    if (!http_failures_.empty()) {
      status = http_failures_.front();
      http_failures_.erase(http_failures_.begin());
      if (!retry_after_.empty()) w.Header().Set("Retry-After", retry_after_);
    }
    delay = delay_;
  }
  // Recorded before the delay and the answer, so a test can see a request whose client is still
  // waiting.
  Add(std::move(rec));
  if (delay > platform::Duration::zero()) std::this_thread::sleep_for(delay);
  w.Header().Set("Content-Type", "application/x-protobuf");
  w.WriteHeader(status);
}

grpc::Status Receiver::Record(grpc::ServerContext* ctx, const std::string& method, std::string body) {
  Received rec;
  rec.path = method;
  // Keys and values are string_refs without a terminating null, hence the explicit sizes. For a
  // repeated key the last value wins.
  for (const auto& [k, v] : ctx->client_metadata()) rec.headers[std::string(k.data(), k.size())] = std::string(v.data(), v.size());
  rec.body = std::move(body);
  grpc::StatusCode code = grpc::StatusCode::OK;
  platform::Duration delay{0};
  {
    std::lock_guard lock(mu_);
    if (!grpc_failures_.empty()) {
      code = grpc_failures_.front();
      grpc_failures_.erase(grpc_failures_.begin());
    }
    delay = delay_;
  }
  Add(std::move(rec));
  if (delay > platform::Duration::zero()) std::this_thread::sleep_for(delay);
  return code == grpc::StatusCode::OK ? grpc::Status::OK : grpc::Status(code, "refused by the test");
}

std::vector<Received> Receiver::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Counts requests held since the last Clear, not new ones since the call; returns false if n is
// not reached in time.
bool Receiver::WaitFor(std::size_t n, platform::Duration timeout) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Queued failures, the delay and the Retry-After value stay in force.
void Receiver::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

pbtrace::ExportTraceServiceRequest Receiver::Traces(const Received& r) {
  pbtrace::ExportTraceServiceRequest m;
  m.ParseFromString(r.body);
  return m;
}

pbmetrics::ExportMetricsServiceRequest Receiver::Metrics(const Received& r) {
  pbmetrics::ExportMetricsServiceRequest m;
  m.ParseFromString(r.body);
  return m;
}

pblogs::ExportLogsServiceRequest Receiver::Logs(const Received& r) {
  pblogs::ExportLogsServiceRequest m;
  m.ParseFromString(r.body);
  return m;
}

}  // namespace otlptest
