#include "keshlin/internal/decommission/controller.h"

#include <chrono>
#include <utility>

#include "keshlin/internal/utils/utils.h"
#include "platform/format.h"
#include "platform/http/errors.h"

namespace keshlin::decommission {
namespace {

using namespace std::chrono_literals;
constexpr platform::Duration kNextPullAtOnce = 1us;

struct provisionEvent {
  std::string Type;
  std::string TenantID;
};

enum class Round { kFailed, kSucceeded };

class ControllerImpl final : public Controller {
 public:
  ControllerImpl(Settings s, platform::Duration pull, platform::Duration delay,
                 std::shared_ptr<tm::Client> tm)
      : queueName(std::move(s.QueueName)),
        taskPullTimeout(pull),
        failedDecommissionRoundDelay(delay),
        storage(std::move(s.Storage)),
        tmClient(std::move(tm)),
        logger(std::move(s.Logger)) {}

  platform::Duration TaskPullTimeout() const override { return taskPullTimeout; }
  platform::Duration FailedDecommissionRoundDelay() const override { return failedDecommissionRoundDelay; }

  void ServeDecommissionEvents(const platform::Context& ctx) override {
    loop.Start([this, ctx](const platform::Context& stop) { runTenantDecommission(ctx, stop); });
  }

  void Stop() override { loop.Stop(); }

 private:
  void runTenantDecommission(const platform::Context& ctx, const platform::Context& stop) {
    logger->Info("Tenant decommission loop started");
    platform::Duration wait = kNextPullAtOnce;
    while (!stop.WaitFor(wait))
      wait =
          tenantDecommissionRound(ctx) == Round::kSucceeded ? kNextPullAtOnce : failedDecommissionRoundDelay;
    logger->Info("Tenant decommission loop stopped");
  }

  Round tenantDecommissionRound(const platform::Context& ctx) {
    auto pulled = tmClient->PullTasks(ctx, {queueName}, 1, taskPullTimeout);
    if (!pulled) {
      const std::string text = platform::Sprintf("Pull task call failed: %v", pulled.error());
      if (platform::Is(pulled.error(), platform::http::ErrClientTimeout))
        logger->Debug(text);
      else
        logger->Error(text);
      return Round::kFailed;
    }
    if (pulled->Items.empty()) {
      logger->Warn("No tasks pulled");
      return Round::kFailed;
    }
    const tm::Task& task = pulled->Items.front();
    logger->Info(platform::Sprintf("Pulled task: %d", task.ID));
    auto [bounded, cancel] = platform::WithTimeout(ctx, kTaskManagerRequestTimeout);
    auto started = tmClient->StartTask(bounded, task.ID);
    cancel();
    if (!started) {
      logger->Error(platform::Sprintf("Start task call failed: %v", started.error()));
      return Round::kFailed;
    }
    logger->Info(platform::Sprintf("Task started: %d", task.ID));
    return completeTask(ctx, task.ID, handle(ctx, task));
  }

  // The task's outcome: none, or the error its result reports.
  std::optional<platform::Error> handle(const platform::Context& ctx, const tm::Task& task) {
    if (task.Type != "provisioning") return platform::Errorf("invalid task type: %s", task.Type);
    if (task.Argument.is_null()) {
      logger->Error("empty task arguments");
      return platform::Error::New("empty task arguments");
    }
    nlohmann::json args;
    try {
      if (!task.Argument.is_object())
        throw nlohmann::json::type_error::create(302, "argument is not an object", &task.Argument);
      args = task.Argument.value("args", nlohmann::json());
    } catch (const nlohmann::json::exception& e) {
      return platform::Errorf("failed to unmarshal task argument: %s", e.what());
    }
    provisionEvent event;
    try {
      if (!args.is_object()) throw nlohmann::json::type_error::create(302, "args is not an object", &args);
      event.Type = args.value("type", std::string());
      event.TenantID = args.value("tenant_id", std::string());
    } catch (const nlohmann::json::exception& e) {
      return platform::Errorf("failed to unmarshal provision event: %s", e.what());
    }
    if (event.Type != "tenant.delete") {
      logger->Warn(platform::Sprintf("Skipping provisioning event with type: '%s'", event.Type));
      return std::nullopt;
    }
    if (event.TenantID.empty()) {
      logger->Warn("Skipping provisioning event with empty tenant ID");
      return std::nullopt;
    }
    logger->Info(platform::Sprintf("Ready to decommission tenant: %s", event.TenantID));
    if (auto deleted = storage->DeleteTenantCredentials(ctx, storage::Context{}, event.TenantID); !deleted)
      return deleted.error();
    return std::nullopt;
  }

  Round completeTask(const platform::Context& ctx, std::int64_t taskID,
                     const std::optional<platform::Error>& err) {
    if (err) logger->Error(platform::Sprintf("Task execution error: %v", *err));
    auto result = tm::NewExecResult(std::nullopt, err);
    if (!result) {
      logger->Error(platform::Sprintf("Failed to create task execution result: %v", result.error()));
      return Round::kFailed;
    }
    auto [bounded, cancel] = platform::WithTimeout(ctx, kTaskManagerRequestTimeout);
    auto completed = tmClient->CompleteTask(bounded, taskID, *result);
    cancel();
    if (!completed) {
      logger->Error(platform::Sprintf("Task completed call failed: %v", completed.error()));
      return Round::kFailed;
    }
    logger->Info(platform::Sprintf("Task completed: %d", taskID));
    return Round::kSucceeded;
  }

  std::string queueName;
  platform::Duration taskPullTimeout;
  platform::Duration failedDecommissionRoundDelay;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<tm::Client> tmClient;
  std::shared_ptr<skelmar::Skelmar> logger;
  utils::StoppableLoop loop;  // last: destroyed first, while the fields it uses still stand
};

}  // namespace

platform::Result<std::unique_ptr<Controller>> NewController(Settings settings) {
  auto pull = utils::JitteredPeriod(settings.TaskPullTimeout, kDefaultTaskPullTimeout);
  if (!pull) return platform::Failf("malformed taskPullTimeout value '%s'", settings.TaskPullTimeout);
  // The task manager holds an idle pull for up to the pull time-out before it answers: the client waits
  // that long and a request's usual time on top.
  auto http = std::make_shared<platform::http::Client>(
      settings.Transport, platform::http::ClientOptions{.timeout = *pull + kTaskManagerRequestTimeout});
  auto tmClient =
      tm::NewClient(rest::client::APIClient{.BaseURL = settings.TaskManagerURL, .HTTPClient = http},
                    settings.ServiceName, settings.NodeID, settings.Metrics, settings.Logger);
  auto delay =
      utils::JitteredPeriod(settings.FailedDecommissionRoundDelay, kDefaultFailedDecommissionRoundDelay);
  if (!delay)
    return platform::Failf("malformed failedDecommissionRoundDelay value '%s'",
                           settings.FailedDecommissionRoundDelay);
  return std::make_unique<ControllerImpl>(std::move(settings), *pull, *delay, std::move(tmClient));
}

}  // namespace keshlin::decommission
