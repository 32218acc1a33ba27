// The client of the error-reporting service: error events and transactions (traces of root spans with their
// children) sent as envelopes to the project that the DSN names.
//
//   PLATFORM_TRY(sentry::Init({.dsn = dsn, .traces_sample_rate = 0.2}));
//   sentry::CurrentClient()->CaptureError(ctx, err);     // queued; sent from the client's own thread
//   sentry::CurrentClient()->Flush(ctx);                  // at shutdown, bounded by ctx
//
// Sending never happens on the caller's thread: envelopes wait in a bounded queue (the newest is dropped
// when it is full) and one thread of the client's posts them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "platform/sentry/dsn.h"

namespace platform::http {
class Client;
}

namespace platform::sentry {

inline constexpr const char* kSDKName = "dirlink.sentry";
inline constexpr const char* kSDKVersion = "0.1.0";

struct ClientOptions {
  // Empty: the environment variable SENTRY_DSN; with neither, the client sends nothing.
  std::string dsn;
  // Diagnostic lines on standard error.
  bool debug = false;
  // Share of error events sent; 0 counts as 1.
  double sample_rate = 0;
  bool enable_tracing = false;
  // Share of transactions sent, decided at each local root span unless an incoming trace header decided.
  double traces_sample_rate = 0;
  // Carried; this client does not profile.
  double profiles_sample_rate = 0;
  // Empty: the host name.
  std::string server_name;
  // Empty: SENTRY_RELEASE.
  std::string release;
  // Empty: SENTRY_ENVIRONMENT.
  std::string environment;
  // Envelopes waiting to be sent.
  std::size_t queue_size = 30;
  // Time limit of one upload.
  Duration send_timeout = std::chrono::seconds(30);
  // Authorities trusted for an https DSN (PEM texts); empty: the system's.
  std::vector<std::string> root_cas;
};

struct TraceContext {
  std::string trace_id;  // 32 hexadecimal digits
  std::string span_id;   // 16
  std::string parent_span_id;
  std::string op;
  std::string status;  // "ok", "internal_error", ...
};

struct Event {
  std::string event_id;  // filled when empty
  Time timestamp{};      // now when zero
  std::string level = "error";
  std::string message;
  std::string exception_type;
  std::string exception_value;
  std::optional<TraceContext> trace;
};

struct TransactionSpan {
  TraceContext context;
  std::string description;
  Time start;
  Time end;
  std::map<std::string, std::string> data;
};

struct Transaction {
  std::string event_id;
  std::string name;
  TraceContext context;
  Time start;
  Time end;
  std::map<std::string, std::string> data;
  std::vector<TransactionSpan> spans;
};

// Adds to an event before it is sent (for instance the trace context of ctx).
using EventProcessor = std::function<void(const Context& ctx, Event& event)>;

class Client {
 public:
  // Fails on a DSN that does not parse.
  static Result<std::shared_ptr<Client>> New(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& Options() const { return options_; }
  // Whether anything is sent at all (a DSN was found).
  bool Enabled() const { return dsn_.has_value(); }

  void AddEventProcessor(EventProcessor processor);
  // Sampled by sample_rate; returns the event id, or empty when nothing is sent.
  std::string CaptureEvent(const Context& ctx, Event event);
  std::string CaptureError(const Context& ctx, const Error& err);
  // Sent as it is: the sampling decision was taken when the transaction started.
  std::string CaptureTransaction(Transaction transaction);
  // Whether a new local root trace is kept, by traces_sample_rate.
  bool SampleTrace() const;

  // Waits until every envelope queued before the call was sent (or dropped); false when ctx ends first.
  bool Flush(const Context& ctx);
  // Envelopes dropped because the queue was full.
  std::uint64_t Dropped() const;

 private:
  explicit Client(ClientOptions options, std::optional<DSN> dsn);
  void Enqueue(std::string event_id, std::string type, std::string payload);
  void Run();
  void Debug(std::string_view text) const;

  ClientOptions options_;
  std::optional<DSN> dsn_;
  std::shared_ptr<http::Client> http_;
  mutable std::mutex mu_;
  std::vector<EventProcessor> processors_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t sent_ = 0;  // sent or failed
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Builds the process-wide client; a failure leaves the previous one in place.
Result<void> Init(ClientOptions options);
// The process-wide client, or null before Init.
std::shared_ptr<Client> CurrentClient();
// Replaces the process-wide client (null: none).
void SetCurrentClient(std::shared_ptr<Client> client);

// 32 random lower-case hexadecimal digits.
std::string NewEventID();
// Seconds since the epoch with microseconds, as the service's timestamps are written.
double UnixSeconds(Time t);

}  // namespace platform::sentry
