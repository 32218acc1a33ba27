/*
 * Turns pulling, starting and completing tasks into HTTP requests that all pass through tmRequest,
 * which times them, logs their status and error and fills the metric labels when there is a
 * histogram. The JSON converters build the request bodies and read the replies: absent members
 * take defaults, while members of a wrong type throw. DecodeTaskCollection and NewExecResult catch
 * those exceptions and return them as errors, so callers deal with one kind of failure.
 */
#include "keshlin/internal/decommission/tm/client.h"

#include <utility>

#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/format.h"
#include "platform/http/errors.h"
#include "platform/record.h"

namespace keshlin::tm {
namespace {

constexpr std::string_view kAPIPrefix = "/api/task_manager/v2";

// The error label of a request: none, the known API error's keys, "unknown" or "other".
std::string errorKeyField(const rest::client::DOResult& r) {
  if (!r.Err) return "";
  auto keys = rest::client::KnownAPIErrorKeys(*r.Err);
  // Known API errors are tested first, so "unknown" is left for error replies that could not be
  // parsed and "other" for the rest, such as a failed connection.
  if (!keys.empty()) return monitoring::KeysToMetricsField(keys);
  if (platform::As<rest::client::UnparsedAPIError>(*r.Err)) return "unknown";
  return "other";
}

// Drops the status code, as callers of a start or completion only need to know whether it failed.
platform::Result<void> outcome(rest::client::DOResult r) {
  if (r.Err) return platform::Fail(std::move(*r.Err));
  return {};
}

class ClientImpl final : public Client {
 public:
  ClientImpl(rest::client::APIClient api, std::shared_ptr<sevrane::metrics::Histogram> histogram,
             std::shared_ptr<skelmar::Skelmar> logger)
      : api(std::move(api)), histogram(std::move(histogram)), logger(std::move(logger)) {}

  platform::Result<TaskCollection> PullTasks(const platform::Context& ctx,
                                             const std::vector<std::string>& queues, std::int64_t qos,
                                             platform::Duration timeout) override {
    nlohmann::json reply;
    // The hold time is only sent to the task manager. Nothing here limits the request by it, so
    // the caller's context and HTTP client must allow for the hold.
    const Consumer consumer{.Queues = queues, .Timeout = timeout, .QOS = qos};
    auto r = tmRequest(ctx, "POST", "/consumers", "/consumers", nlohmann::json(consumer), &reply);
    if (r.Err) return platform::Fail(std::move(*r.Err));
    // Without this check a null reply would fail to decode, because reading members of a JSON null
    // throws.
    if (r.StatusCode == 204 || reply.is_null()) return TaskCollection{};
    return DecodeTaskCollection(reply);
  }

  platform::Result<void> StartTask(const platform::Context& ctx, std::int64_t taskID) override {
    nlohmann::json ignored;
    // The route keeps its placeholder while the path carries the number, for example
    // /tasks/7/started. Metrics thus get one route label for all tasks instead of one for each ID.
    return outcome(tmRequest(ctx, "PUT", "/tasks/{taskID}/started",
                             platform::Sprintf("/tasks/%d/started", taskID), std::monostate{}, &ignored));
  }

  platform::Result<void> CompleteTask(const platform::Context& ctx, std::int64_t taskID,
                                      const ExecResult& result) override {
    return outcome(tmRequest(ctx, "PUT", "/tasks/{taskID}/completed",
                             platform::Sprintf("/tasks/%d/completed", taskID), nlohmann::json(result),
                             nullptr));
  }

 private:
  rest::client::DOResult tmRequest(const platform::Context& ctx, std::string_view method,
                                   std::string_view route, const std::string& path,
                                   const rest::client::Body& body, nlohmann::json* target) {
    // Filled by reference inside the lambda, whose own return value goes to the stopwatch.
    rest::client::DOResult out;
    const monitoring::RequestTraceSettings settings(method, route);
    monitoring::NewStopWatch(logger, false, histogram).Run(nullptr, settings, [&] {
      out = api.DO(ctx, method, std::string(kAPIPrefix) + path, std::nullopt, body, target);
      const std::string errText = out.Err ? out.Err->Message() : "<nil>";
      // A client timeout is not marked as failed for the stopwatch, though the caller still gets
      // it as an error.
      monitoring::StepOutcome step{
          .LogArgs = {{"status", out.StatusCode}, {"error", errText}},
          .Failed = out.Err && !platform::Is(*out.Err, platform::http::ErrClientTimeout)};
      // Same order as "status" and "error" in NewClient's label list; a pull answered with 204
      // gives "204" and an empty text.
      if (histogram) step.MetricsFields = {std::to_string(out.StatusCode), errorKeyField(out)};
      return step;
    });
    return out;
  }

  rest::client::APIClient api;
  std::shared_ptr<sevrane::metrics::Histogram> histogram;
  std::shared_ptr<skelmar::Skelmar> logger;
};

}  // namespace

void to_json(nlohmann::json& j, const Consumer& c) {
  j = nlohmann::json{{"queues", c.Queues}};
  if (c.Timeout != platform::Duration::zero()) j["timeout"] = platform::FormatDuration(c.Timeout);
  j["qos"] = c.QOS;
}

void from_json(const nlohmann::json& j, Consumer& c) {
  c.Queues = j.value("queues", std::vector<std::string>{});
  c.QOS = j.value("qos", std::int64_t{0});
  c.Timeout = {};
  // Unlike the other members, "timeout" may also be null, which reads as zero.
  if (auto it = j.find("timeout"); it != j.end() && !it->is_null()) {
    auto parsed = platform::ParseDuration(it->get<std::string>());
    // Thrown as a JSON exception so that a malformed duration reaches the caller the same way as a
    // member of a wrong type.
    if (!parsed) throw nlohmann::json::other_error::create(501, parsed.error().Message(), &j);
    c.Timeout = *parsed;
  }
}

void to_json(nlohmann::json& j, const Task& t) {
  j = nlohmann::json{{"type", t.Type}};
  if (!t.Argument.is_null()) j["argument"] = t.Argument;
  j["id"] = t.ID;
}

void from_json(const nlohmann::json& j, Task& t) {
  t.ID = j.value("id", std::int64_t{0});
  t.Type = j.value("type", std::string());
  // Kept as raw JSON, so an odd argument does not fail the pull and is judged when the task is
  // run.
  t.Argument = j.value("argument", nlohmann::json());
}

void to_json(nlohmann::json& j, const TaskCollection& c) {
  // Starts as an object so that an empty collection is written as {} and not as null.
  j = nlohmann::json::object();
  if (!c.Items.empty()) j["items"] = c.Items;
}

void from_json(const nlohmann::json& j, TaskCollection& c) {
  // A missing "items" gives an empty list, but an "items" that is null or not an array throws.
  c.Items = j.value("items", std::vector<Task>{});
}

void to_json(nlohmann::json& j, const ExecResult& r) {
  j = nlohmann::json{{"code", r.Code}};
  if (r.Error) j["error"] = platform::ParseJsonOrDiscarded(r.Error->MarshalJSON());
  if (!r.Payload.is_null()) j["payload"] = r.Payload;
}

platform::Result<TaskCollection> DecodeTaskCollection(const nlohmann::json& reply) {
  try {
    // One bad task fails the whole reply: an "id" sent as the text "7" makes the call return an
    // error and no tasks.
    return reply.get<TaskCollection>();
  } catch (const nlohmann::json::exception& e) {
    return platform::Failf("decode task collection: %s", e.what());
  }
}

platform::Result<ExecResult> NewExecResult(const std::optional<nlohmann::json>& payload,
                                           const std::optional<platform::Error>& err) {
  ExecResult result{.Code = "ok"};
  if (err) {
    result.Code = "error";
    result.Error = rest::Error{.Record = {.Domain = rest::ReasonInternalServerError.Domain,
                                          .Code = rest::ReasonInternalServerError.Reason},
                               .HTTPStatusCode = rest::ReasonInternalServerError.DefaultHTTPStatusCode};
    result.Error->AddContext("msg", err->Message());
  }
  if (payload) {
    // A trial run whose text is thrown away. It finds a payload that cannot be written, such as
    // text that is not valid UTF-8, before CompleteTask has to send it.
    try {
      (void)payload->dump();
    } catch (const nlohmann::json::exception& e) {
      return platform::Failf("encode task payload: %s", e.what());
    }
    result.Payload = *payload;
  }
  return result;
}

std::shared_ptr<Client> NewClient(rest::client::APIClient api, const std::string& serviceName,
                                  const std::string& nodeID,
                                  const std::shared_ptr<sevrane::metrics::MetricsFactory>& metrics,
                                  std::shared_ptr<skelmar::Skelmar> logger) {
  // Stays null without a factory, and tmRequest then sets no metric labels.
  std::shared_ptr<sevrane::metrics::Histogram> histogram;
  if (metrics)
    histogram = metrics->NewSummary({.Name = "taskmanager_http_request_duration_seconds",
                                     .Help = "A summary of TaskManager HTTP request durations.",
                                     .ConstLabels = {{"service_name", serviceName}, {"node_id", nodeID}},
                                     .Labels = {"status", "error", "method", "route"}});
  return std::make_shared<ClientImpl>(std::move(api), std::move(histogram), std::move(logger));
}

}  // namespace keshlin::tm
