#include "platform/sentry/client.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/record.h"

namespace platform::sentry {

namespace {

using nlohmann::json;

std::string EnvOr(const std::string& value, const char* name) {
  if (!value.empty()) return value;
  const char* env = std::getenv(name);
  return env ? std::string(env) : std::string();
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::mt19937_64& Random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

bool Sample(double rate) {
  if (rate >= 1) return true;
  if (rate <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(Random()) < rate;
}

json TraceJSON(const TraceContext& t) {
  json j{{"trace_id", t.trace_id}, {"span_id", t.span_id}};
  if (!t.parent_span_id.empty()) j["parent_span_id"] = t.parent_span_id;
  if (!t.op.empty()) j["op"] = t.op;
  if (!t.status.empty()) j["status"] = t.status;
  return j;
}

}  // namespace

std::string NewEventID() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  std::uint64_t a = Random()(), b = Random()();
  for (int i = 0; i < 16; ++i, a >>= 4, b >>= 4) {
    id[i] = kHex[a & 0xF];
    id[16 + i] = kHex[b & 0xF];
  }
  return id;
}

double UnixSeconds(Time t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return static_cast<double>(us) / 1e6;
}

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  options.dsn = EnvOr(options.dsn, "SENTRY_DSN");
  options.release = EnvOr(options.release, "SENTRY_RELEASE");
  options.environment = EnvOr(options.environment, "SENTRY_ENVIRONMENT");
  if (options.server_name.empty()) options.server_name = HostName();
  std::optional<DSN> dsn;
  if (!options.dsn.empty()) dsn = PLATFORM_TRY(ParseDSN(options.dsn));
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(dsn)));
}

Client::Client(ClientOptions options, std::optional<DSN> dsn) : options_(std::move(options)), dsn_(std::move(dsn)) {
  if (!dsn_) return;
  http::TransportConfig transport{.proxy = http::ProxyFromEnvironment};
  if (!options_.root_cas.empty()) {
    if (auto tls = http::NewTLSClientContext({.root_cas = options_.root_cas})) transport.tls = *tls;
  }
  http_ = std::make_shared<http::Client>(http::NewTransport(std::move(transport)),
                                         http::ClientOptions{.timeout = options_.send_timeout});
  worker_ = std::thread([this] { Run(); });
}

Client::~Client() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Client::Debug(std::string_view text) const {
  if (options_.debug) std::fprintf(stderr, "[sentry] %.*s\n", static_cast<int>(text.size()), text.data());
}

void Client::AddEventProcessor(EventProcessor processor) {
  std::lock_guard lock(mu_);
  processors_.push_back(std::move(processor));
}

bool Client::SampleTrace() const { return Sample(options_.traces_sample_rate); }

std::string Client::CaptureEvent(const Context& ctx, Event event) {
  if (!Enabled()) return {};
  if (!Sample(options_.sample_rate == 0 ? 1 : options_.sample_rate)) {
    Debug("event dropped by sample rate");
    return {};
  }
  std::vector<EventProcessor> processors;
  {
    std::lock_guard lock(mu_);
    processors = processors_;
  }
  for (const auto& p : processors) p(ctx, event);
  if (event.event_id.empty()) event.event_id = NewEventID();
  if (event.timestamp == Time{}) event.timestamp = std::chrono::system_clock::now();
  json j{{"event_id", event.event_id},
         {"timestamp", UnixSeconds(event.timestamp)},
         {"platform", "native"},
         {"level", event.level},
         {"sdk", {{"name", kSDKName}, {"version", kSDKVersion}}}};
  if (!event.message.empty()) j["message"] = {{"formatted", event.message}};
  if (!event.exception_type.empty() || !event.exception_value.empty()) {
    j["exception"] = {{"values", json::array({{{"type", event.exception_type}, {"value", event.exception_value}}})}};
  }
  if (!options_.server_name.empty()) j["server_name"] = options_.server_name;
  if (!options_.release.empty()) j["release"] = options_.release;
  if (!options_.environment.empty()) j["environment"] = options_.environment;
  if (event.trace) j["contexts"] = {{"trace", TraceJSON(*event.trace)}};
  Enqueue(event.event_id, "event", DumpJson(j));
  return event.event_id;
}

std::string Client::CaptureError(const Context& ctx, const Error& err) {
  return CaptureEvent(ctx, Event{.message = err.Message(), .exception_type = "error", .exception_value = err.Message()});
}

std::string Client::CaptureTransaction(Transaction t) {
  if (!Enabled()) return {};
  if (t.event_id.empty()) t.event_id = NewEventID();
  json spans = json::array();
  for (const auto& s : t.spans) {
    json span = TraceJSON(s.context);
    span["description"] = s.description;
    span["start_timestamp"] = UnixSeconds(s.start);
    span["timestamp"] = UnixSeconds(s.end);
    if (!s.data.empty()) span["data"] = s.data;
    spans.push_back(std::move(span));
  }
  json trace = TraceJSON(t.context);
  if (!t.data.empty()) trace["data"] = t.data;
  json j{{"event_id", t.event_id},
         {"type", "transaction"},
         {"transaction", t.name},
         {"start_timestamp", UnixSeconds(t.start)},
         {"timestamp", UnixSeconds(t.end)},
         {"platform", "native"},
         {"contexts", {{"trace", std::move(trace)}}},
         {"spans", std::move(spans)},
         {"sdk", {{"name", kSDKName}, {"version", kSDKVersion}}}};
  if (!options_.server_name.empty()) j["server_name"] = options_.server_name;
  if (!options_.release.empty()) j["release"] = options_.release;
  if (!options_.environment.empty()) j["environment"] = options_.environment;
  Enqueue(t.event_id, "transaction", DumpJson(j));
  return t.event_id;
}

void Client::Enqueue(std::string event_id, std::string type, std::string payload) {
  const json header{{"event_id", event_id}, {"sent_at", FormatRFC3339Nano(std::chrono::system_clock::now(), Zone::kUTC)},
                    {"dsn", dsn_->text}};
  const json item{{"type", type}, {"length", payload.size()}, {"content_type", "application/json"}};
  std::string envelope = DumpJson(header) + "\n" + DumpJson(item) + "\n" + payload + "\n";
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (queue_.size() >= options_.queue_size) {
      ++dropped_;
      Debug("queue full, envelope dropped");
      return;
    }
    queue_.push_back(std::move(envelope));
    ++queued_;
  }
  wake_.notify_one();
}

void Client::Run() {
  const std::string url = dsn_->EnvelopeURL();
  const std::string auth = dsn_->AuthHeader(std::string(kSDKName) + "/" + kSDKVersion);
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // What is still queued at destruction is dropped: Flush is how callers wait for it.
    if (stopping_) break;
    std::string envelope = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    auto [ctx, cancel] = WithTimeout(Context::Background(), options_.send_timeout);
    auto req = http::NewRequest(ctx, "POST", url, std::move(envelope));
    if (req) {
      req->header.Set("Content-Type", "application/x-sentry-envelope");
      req->header.Set("X-Sentry-Auth", auth);
      auto resp = http_->Do(*req);
      if (!resp) {
        Debug(Sprintf("send failed: %s", resp.error().Message()));
      } else {
        (void)io::ReadAll(*resp->body);
        if (resp->status_code / 100 != 2) Debug(Sprintf("send failed: %s", resp->status));
      }
    }
    cancel();
    lock.lock();
    ++sent_;
    idle_.notify_all();
  }
}

bool Client::Flush(const Context& ctx) {
  if (!Enabled()) return true;
  DoneRegistration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    idle_.notify_all();
  });
  std::unique_lock lock(mu_);
  const std::uint64_t target = queued_;
  idle_.wait(lock, [&] { return sent_ >= target || ctx.Done(); });
  return sent_ >= target;
}

std::uint64_t Client::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

namespace {
std::atomic<std::shared_ptr<Client>>& Current() {
  static std::atomic<std::shared_ptr<Client>> current;
  return current;
}
}  // namespace

Result<void> Init(ClientOptions options) {
  auto client = PLATFORM_TRY(Client::New(std::move(options)));
  Current().store(std::move(client));
  return {};
}

std::shared_ptr<Client> CurrentClient() { return Current().load(); }
void SetCurrentClient(std::shared_ptr<Client> client) { Current().store(std::move(client)); }

}  // namespace platform::sentry
