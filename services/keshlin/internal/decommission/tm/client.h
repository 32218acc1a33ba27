// The client of the task manager's REST API (version 2): pull tasks from queues, mark one started, report
// its result.
//
//   auto tm = tm::NewClient(rest::client::APIClient{.BaseURL = url, .HTTPClient = http}, "credentials_store",
//                           nodeID, metrics, logger);
//   auto tasks = PLATFORM_TRY(tm->PullTasks(ctx, {"queue"}, 1, std::chrono::minutes(5)));
//   PLATFORM_TRY(tm->StartTask(ctx, tasks.Items[0].ID));
//   PLATFORM_TRY(tm->CompleteTask(ctx, tasks.Items[0].ID, PLATFORM_TRY(tm::NewExecResult(std::nullopt,
//   err))));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keshlin/internal/http/rest/client/client.h"
#include "keshlin/internal/http/rest/errors.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::tm {

// The body of a pull: "timeout" is a duration text, left out when zero.
struct Consumer {
  std::vector<std::string> Queues;
  platform::Duration Timeout{};
  std::int64_t QOS = 0;
};

// Raw JSON members are null when absent.
struct Task {
  std::int64_t ID = 0;
  std::string Type;
  nlohmann::json Argument;
};

struct TaskCollection {
  std::vector<Task> Items;
};

struct ExecResult {
  std::string Code;  // "ok" or "error"
  std::optional<rest::Error> Error;
  nlohmann::json Payload;
};

void to_json(nlohmann::json& j, const Consumer& c);
void from_json(const nlohmann::json& j, Consumer& c);
void to_json(nlohmann::json& j, const Task& t);
void from_json(const nlohmann::json& j, Task& t);
void to_json(nlohmann::json& j, const TaskCollection& c);
void from_json(const nlohmann::json& j, TaskCollection& c);
void to_json(nlohmann::json& j, const ExecResult& r);

// A pull reply: "items" with "id", "type" and "argument"; a member of another type fails.
platform::Result<TaskCollection> DecodeTaskCollection(const nlohmann::json& reply);

// "ok" without an error; with one "error" and the REST error General/InternalServerError (500) whose context
// "msg" is the error's text. A payload that cannot be written as JSON is returned as the failure.
platform::Result<ExecResult> NewExecResult(const std::optional<nlohmann::json>& payload,
                                           const std::optional<platform::Error>& err);

class Client {
 public:
  virtual ~Client() = default;
  // A 204 reply gives an empty collection.
  virtual platform::Result<TaskCollection> PullTasks(const platform::Context& ctx,
                                                     const std::vector<std::string>& queues, std::int64_t qos,
                                                     platform::Duration timeout) = 0;
  virtual platform::Result<void> StartTask(const platform::Context& ctx, std::int64_t taskID) = 0;
  virtual platform::Result<void> CompleteTask(const platform::Context& ctx, std::int64_t taskID,
                                              const ExecResult& result) = 0;
};

// With a metrics factory every request is observed in "taskmanager_http_request_duration_seconds".
std::shared_ptr<Client> NewClient(rest::client::APIClient api, const std::string& serviceName,
                                  const std::string& nodeID,
                                  const std::shared_ptr<sevrane::metrics::MetricsFactory>& metrics,
                                  std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::tm
