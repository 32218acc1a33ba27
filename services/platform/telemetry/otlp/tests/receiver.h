// A loopback OTLP collector for tests: HTTP (protobuf or JSON bodies, gzip) and gRPC, decoding every request
// with the same definitions the exporters use and keeping what arrived.
#pragma once

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opentelemetry/proto/collector/logs/v1/logs_service.grpc.pb.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "platform/http/tests/test_server.h"

namespace otlptest {

namespace pbtrace = opentelemetry::proto::collector::trace::v1;
namespace pbmetrics = opentelemetry::proto::collector::metrics::v1;
namespace pblogs = opentelemetry::proto::collector::logs::v1;

// One request as it arrived.
struct Received {
  std::string path;                           // HTTP path, or the gRPC method
  std::map<std::string, std::string> headers; // lower-cased names (HTTP headers or gRPC metadata)
  std::string content_type;
  bool gzip = false;  // the body (or gRPC message) was compressed
  std::string body;   // as decoded: protobuf bytes, or the JSON text
  bool json = false;
};

class Receiver {
 public:
  // An HTTP receiver on 127.0.0.1 and a gRPC receiver on a port of its own, both with TLS when a certificate
  // and key are given. gRPC compression is not visible to a service; a receiver that
  // refuses it (identity_only) shows whether a client compressed.
  explicit Receiver(std::string tls_cert = {}, std::string tls_key = {}, bool grpc_identity_only = false);
  ~Receiver();

  std::string HTTPEndpoint() const { return http_->addr; }
  std::string GRPCEndpoint() const { return grpc_addr_; }

  // The HTTP status of the next answers, in order (then 200); for gRPC, the status code.
  void FailNext(std::vector<int> http_statuses);
  void FailNextGRPC(std::vector<grpc::StatusCode> codes);
  // Sent with the failing answers of FailNext.
  void SetRetryAfter(std::string value);
  // Delays every answer.
  void SetDelay(platform::Duration delay);

  std::vector<Received> Requests() const;
  // Waits up to timeout until n requests have arrived.
  bool WaitFor(std::size_t n, platform::Duration timeout = std::chrono::seconds(10)) const;
  void Clear();

  // Decoded forms of a protobuf request.
  static pbtrace::ExportTraceServiceRequest Traces(const Received& r);
  static pbmetrics::ExportMetricsServiceRequest Metrics(const Received& r);
  static pblogs::ExportLogsServiceRequest Logs(const Received& r);

  // Records a gRPC call; returns the status to answer with.
  grpc::Status Record(grpc::ServerContext* ctx, const std::string& method, std::string body);

 private:
  void HandleHTTP(platform::http::ResponseWriter& w, platform::http::Request& r);
  void Add(Received r);

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<Received> requests_;
  std::vector<int> http_failures_;
  std::vector<grpc::StatusCode> grpc_failures_;
  platform::Duration delay_{0};
  std::string retry_after_;
  std::unique_ptr<platform::http::testing::TestServer> http_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> grpc_;
  std::string grpc_addr_;
};

std::string Gunzip(const std::string& data);

}  // namespace otlptest
