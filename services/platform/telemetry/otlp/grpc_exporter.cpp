/*
 * Exports already encoded OTLP requests over gRPC. Each public builder passes its full method name
 * through GRPCFactory to NewGRPCSender, which sets up credentials and a channel and wraps them in
 * a GRPCSender. Send then runs Once under the shared retry loop, and the status code of each call
 * decides whether another attempt may follow. The channel is kept for the sender's lifetime, while
 * the call state is new for each attempt.
 */
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <mutex>

#include "platform/format.h"
#include "platform/text.h"
#include "platform/telemetry/otlp/detail/sender.h"
#include "platform/telemetry/otlp/encode.h"

namespace platform::telemetry::otlp {

namespace {

// The codes after which the OTLP protocol lets the same request be sent again.
bool RetryableCode(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::OUT_OF_RANGE:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    // INVALID_ARGUMENT and the like land here: the same bytes would be refused again.
    default:
      return false;
  }
}

std::chrono::system_clock::time_point SystemDeadline(const Context& ctx) {
  const auto deadline = ctx.Deadline();
  // gRPC takes the largest time point as no deadline at all.
  if (!deadline) return std::chrono::system_clock::time_point::max();
  // The context's deadline is on its own clock, so the time left is carried over to the system
  // clock: 2 s left becomes now plus 2 s. A deadline already past stays in the past.
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(*deadline - Context::Clock::now());
}

// Sends the encoded request through the generic stub, so the body needs no second encoding.
class GRPCSender final : public detail::Sender {
 public:
  GRPCSender(ExporterSettings settings, std::string method, std::shared_ptr<grpc::Channel> channel)
      : settings_(std::move(settings)), method_(std::move(method)), stub_(std::move(channel)) {
    // gRPC accepts only lower-case metadata names. Converting them once here lets each attempt add
    // them as they are.
    for (auto& [name, value] : settings_.headers) name = text::ToLower(name);
  }

  Result<void> Send(const Context& ctx, const std::string& body) override {
    return detail::SendWithRetry(ctx, settings_.timeout, settings_.retry,
                                 [&](const Context& attempt_ctx) { return Once(attempt_ctx, body); });
  }

 private:
  // Makes one blocking call out of the callback interface by way of a promise. A ClientContext
  // serves a single call, so it cannot be kept across retries. The call, request and response are
  // locals that gRPC uses until the callback runs, so this method must not return before then.
  detail::Attempt Once(const Context& ctx, const std::string& body) {
    grpc::ClientContext call;
    call.set_deadline(SystemDeadline(ctx));
    if (settings_.gzip) call.set_compression_algorithm(GRPC_COMPRESS_GZIP);
    for (const auto& [name, value] : settings_.headers) call.AddMetadata(name, value);
    grpc::Slice slice(body);
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
    auto finished = done.get_future();
    stub_.UnaryCall(&call, method_, grpc::StubOptions(), &request, &response,
                    [&done](grpc::Status status) { done.set_value(std::move(status)); });
    // The context may end on another thread just as the call returns: the guard keeps it off a call that is gone.
    struct Guard {
      std::mutex mu;
      grpc::ClientContext* call = nullptr;
    };
    // Shared with the cancel callback, so the mutex still exists if that callback runs after this
    // method has left.
    auto guard = std::make_shared<Guard>();
    guard->call = &call;
    DoneRegistration cancel = ctx.OnDone([guard] {
      std::lock_guard lock(guard->mu);
      if (guard->call) guard->call->TryCancel();
    });
    // Has no time limit of its own: the deadline set above, or TryCancel from the context, makes
    // gRPC finish the call and fulfil the promise.
    const grpc::Status status = finished.get();
    {
      // Waits for a TryCancel in progress; a callback that comes later finds null and does
      // nothing. This has to happen before the call goes out of scope.
      std::lock_guard lock(guard->mu);
      guard->call = nullptr;
    }
    if (status.ok()) return {{}, false};
    return {Failf("otlp: export to %s: gRPC %d: %s", target_or(settings_.endpoint), static_cast<int>(status.error_code()),
                  status.error_message()),
            RetryableCode(status.error_code())};
  }

  // Repeats the default of NewGRPCSender so that error messages name the address really dialled.
  static std::string target_or(const std::string& endpoint) { return endpoint.empty() ? "localhost:4317" : endpoint; }

  ExporterSettings settings_;
  std::string method_;
  grpc::GenericStub stub_;
};

Result<std::unique_ptr<detail::Sender>> NewGRPCSender(ExporterSettings settings, std::string method) {
  const std::string target = settings.endpoint.empty() ? std::string("localhost:4317") : settings.endpoint;
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (settings.insecure) {
    credentials = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions tls;
    // gRPC takes the roots as one PEM text, so the certificates are joined. With none given the
    // text stays empty and gRPC uses its default roots.
    for (const auto& pem : settings.root_cas) tls.pem_root_certs += pem;
    credentials = grpc::SslCredentials(tls);
  }
  grpc::ChannelArguments args;
  if (settings.reconnection_period > Duration::zero()) {
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(settings.reconnection_period).count());
    // The period sets both the first back-off and the least one, in whole milliseconds.
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, ms);
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, ms);
  }
  // The channel connects on its first call, not here.
  auto channel = grpc::CreateCustomChannel(target, credentials, args);
  return std::unique_ptr<detail::Sender>(std::make_unique<GRPCSender>(std::move(settings), std::move(method), std::move(channel)));
}

// The lambda owns the settings and gives each sender a copy. The encoding is fixed to protobuf, so
// the json setting has no effect over gRPC.
auto GRPCFactory(ExporterSettings settings) {
  auto make = [settings = std::move(settings)](const std::string& method) { return NewGRPCSender(settings, method); };
  return detail::ExporterFactory<decltype(make)>{std::move(make), Encoding::kProtobuf};
}

}  // namespace

// The generic stub has no generated code that knows the service, so the full method path must be
// spelled out here.
Result<std::shared_ptr<SpanExporter>> NewGRPCSpanExporter(ExporterSettings settings) {
  return GRPCFactory(std::move(settings)).Spans("/opentelemetry.proto.collector.trace.v1.TraceService/Export");
}
Result<std::shared_ptr<MetricExporter>> NewGRPCMetricExporter(ExporterSettings settings) {
  return GRPCFactory(std::move(settings)).Metrics("/opentelemetry.proto.collector.metrics.v1.MetricsService/Export");
}
Result<std::shared_ptr<LogExporter>> NewGRPCLogExporter(ExporterSettings settings) {
  return GRPCFactory(std::move(settings)).Logs("/opentelemetry.proto.collector.logs.v1.LogsService/Export");
}

}  // namespace platform::telemetry::otlp
