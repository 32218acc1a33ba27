#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/record.h"
#include "platform/telemetry/trace.h"
#include "tolvik/tolvik.h"

namespace ovmera::etc {

// The pull loop's wake-up channel with one slot.
struct pullChannel {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false;
};

namespace {

using platform::Context;
using platform::Fail;

constexpr std::string_view kLoop = "settings pull loop";
constexpr std::string_view kUpdate = "update unit settings";
constexpr std::string_view kFetching = "fetching unit configurations";
constexpr std::string_view kConfigurations = "/api/agent_manager/v2/unit_configurations";

}  // namespace

Result<std::string> unitConfigurationPath(std::string_view unit, std::string_view name) {
  std::string rooted = "/" + std::string(name);
  std::replace(rooted.begin(), rooted.end(), '\\', '/');
  const std::string clean = std::filesystem::path(rooted).lexically_normal().generic_string();
  std::string relative = clean;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  // "/.." normalises to "/": nothing climbs above the root.
  std::filesystem::path inside;
  for (const auto& part : std::filesystem::path(relative)) {
    if (part == ".." || part == "." || part.empty()) continue;
    inside /= part;
  }
  if (inside.empty() || name.find('\0') != std::string_view::npos)
    return Fail(platform::Errorf("invalid configuration name %q", std::string(name)));
  return (std::filesystem::path(fs::UnitCfgDir(unit)) / inside).string();
}

Result<std::string> calculateChecksum(storage::Storage&, const std::string& path,
                                      std::string_view algorithm) {
  std::string upper(algorithm);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper.empty() || upper == "SHA1") return units::fileDigest(path, units::HashAlg::kSHA1);
  if (upper == "SHA256") return units::fileDigest(path, units::HashAlg::kSHA256);
  return Fail(platform::Errorf("unsupported checksum algorithm %q", std::string(algorithm)));
}

void Manager::startPullLoop(const Context& regCtx) {
  if (options_.pullLoopDisabled) {
    logger_->Infof("%s: disabled", kLoop);
    return;
  }
  pullChan_ = std::make_shared<pullChannel>();
  spawn([this, regCtx, channel = pullChan_] { pullLoop(regCtx, channel); });
}

void Manager::PullAsync(const Context& ctx) {
  std::shared_ptr<pullChannel> channel;
  {
    std::lock_guard lock(mu_);
    channel = pullChan_;
  }
  if (!channel) {
    log::WithRequestID(logger_, ctx)->Warnf("settings pull loop isn't started");
    return;
  }
  {
    std::lock_guard lock(channel->mu);
    channel->pending = true;
  }
  channel->cv.notify_all();
}

void Manager::pullLoop(Context regCtx, std::shared_ptr<pullChannel> channel) {
  logger_->Infof("%s: start with interval=%v", kLoop, options_.pullInterval);
  auto onDone = regCtx.OnDone([channel] {
    { std::lock_guard lock(channel->mu); }
    channel->cv.notify_all();
  });
  auto deadline = std::chrono::steady_clock::now() + options_.pullInterval;
  for (;;) {
    {
      std::unique_lock lock(channel->mu);
      const bool woken =
          channel->cv.wait_until(lock, deadline, [&] { return channel->pending || regCtx.Done(); });
      if (regCtx.Done()) {
        logger_->Infof("%s: exit", kLoop);
        return;
      }
      if (woken) {
        channel->pending = false;
        logger_->Infof("%s: on signal", kLoop);
      } else {
        logger_->Infof("%s: on timer", kLoop);
      }
    }
    deadline = std::chrono::steady_clock::now() + options_.pullInterval;
    auto [ctx, cancel] = platform::WithTimeout(regCtx, options_.pullTimeout);
    std::thread roles([this, ctx = ctx] {
      if (!idp_) return;
      if (auto r = idp_->UpdateRoles(ctx); !r) logger_->Errorf("%s: %v", kLoop, r.error());
    });
    if (auto r = pull(ctx, false, true); !r) logger_->Errorf("%s: %v", kLoop, r.error());
    roles.join();
    cancel();
  }
}

Result<void> Manager::Pull(const Context& ctx, bool force) {
  return pull(ctx, force, false);
}

Result<void> Manager::pull(const Context& ctx, bool force, bool quiet) {
  auto logger = log::WithRequestID(logger_, ctx);
  std::uint32_t expected = 0;
  if (!pullInProgress_.compare_exchange_strong(expected, 1)) {
    if (quiet) return {};
    return Fail(errors::Wrap(platform::Errorf("in progress, try again later"), kUpdate));
  }
  struct release {
    std::atomic<std::uint32_t>& flag;
    ~release() { flag.store(0); }
  } released{pullInProgress_};

  auto result = [&]() -> Result<void> {
    const reg::Data data = GetRegistration();
    const Identity id = GetID(ctx);
    if (id.id.empty() || data.Registration.Server.empty()) {
      if (quiet) return {};
      return Fail(platform::Errorf("no registration"));
    }
    std::vector<std::string> names;
    for (const auto& unit : units_->GetUnits(ctx)) {
      if (!unit.External) names.push_back(unit.Name);
    }
    if (names.empty()) {
      logger->Debugf("%s: nothing to update", kUpdate);
      return {};
    }
    const std::set<std::string> local(names.begin(), names.end());

    std::vector<std::string> fetch;
    std::string listing = platform::Sprintf("%s?no_data=%t&agent_id=%s", kConfigurations, true,
                                            platform::http::QueryEscape(id.id));
    for (const auto& name : names) listing += "&unit=" + platform::http::QueryEscape(name);
    for (const auto& item : PLATFORM_TRY(doLoadUnitConfigurations(ctx, listing))) {
      const auto& attrs = item.Attributes;
      if (!local.contains(attrs.Attributes.UnitName)) continue;
      // Force downloads every configuration of the local units without comparing checksums.
      if (!force) {
        auto file = unitConfigurationPath(attrs.Attributes.UnitName, attrs.Attributes.Name);
        auto sum = file ? calculateChecksum(*storage_, *file, attrs.Checksum.Algorithm) : file;
        if (!sum) logger->Warnf("%s: %v", kUpdate, sum.error());
        if (sum && *sum == attrs.Checksum.Value) continue;
      }
      fetch.push_back(attrs.Id);
    }
    if (fetch.empty()) {
      logger->Debugf("%s: configurations are up to date", kUpdate);
      return {};
    }
    std::string path = platform::Sprintf("%s?no_data=%t", kConfigurations, false);
    for (const auto& item : fetch) path += "&id=" + platform::http::QueryEscape(item);

    std::map<std::string, std::vector<UnitConfiguration>> updates;
    for (const auto& item : PLATFORM_TRY(doLoadUnitConfigurations(ctx, path))) {
      const auto& attrs = item.Attributes.Attributes;
      if (!local.contains(attrs.UnitName)) continue;
      const std::string file = PLATFORM_TRY(unitConfigurationPath(attrs.UnitName, attrs.Name));
      PLATFORM_TRY(storage_->StoreRaw(file, item.Payload.Data.Data));
      updates[attrs.UnitName].push_back({attrs.Name, item.Payload.Data});
    }
    std::mutex resultsMu;
    std::optional<platform::Error> last;
    std::vector<std::thread> tasks;
    for (const auto& [unit, configurations] : updates) {
      tasks.emplace_back([&, unit = unit, configurations = configurations] {
        if (auto r = units_->NotifyOnUpdate(ctx, unit, configurations); !r) {
          std::lock_guard lock(resultsMu);
          last = errors::Wrapf(r.error(), "unit notification");
        }
      });
    }
    for (auto& t : tasks) t.join();
    if (last) return Fail(*last);
    return {};
  }();
  if (!result) return Fail(errors::Wrap(result.error(), kUpdate));
  return {};
}

Result<std::vector<api::v2::AgentUnitConfigurationOut>> Manager::doLoadUnitConfigurations(
    const Context& ctx, const std::string& path) {
  auto url = platform::http::ParseURL(path);
  if (!url) return Fail(errors::Wrap(url.error(), "unable to parse url"));
  platform::telemetry::SpanStartOptions options;
  options.kind = platform::telemetry::SpanKind::kClient;
  auto [sctx, span] = tolvik::Tracer()->Start(ctx, "GET " + url->path, options);
  platform::telemetry::ScopedSpan scope(span);
  const auto failed =
      [&span](platform::Error err) -> Result<std::vector<api::v2::AgentUnitConfigurationOut>> {
    span->RecordError(err);
    span->SetStatus(platform::telemetry::StatusCode::kError, err.Message());
    return Fail(std::move(err));
  };
  // A relative request: the routing proxy sends it to the management server of the registration.
  platform::http::Request req;
  req.method = "GET";
  req.url = *url;
  req.ctx = sctx;
  if (!services_) return failed(errors::Wrap(errors::AgentNotRegistered(), kFetching));
  auto resp = services_->Forward(req);
  if (!resp) return failed(errors::Wrap(resp.error(), kFetching));
  const std::string name = errors::RequestMessage(req);
  if (resp->status_code != 200) {
    auto err = errors::DependencyError(*resp);
    resp->body->Close();
    return failed(errors::Wrap(err, name, kFetching));
  }
  auto body = platform::io::ReadAll(*resp->body);
  resp->body->Close();
  if (!body) return failed(errors::Wrap(errors::IO(body.error()), "reading response body", name, kFetching));
  api::v2::AgentUnitConfigurationOutList list;
  if (auto r = kit::UnmarshalJson(*body, list, nullptr); !r) {
    return failed(errors::Wrap(r.error(), "parsing response body", name, kFetching));
  }
  return std::move(list.Items);
}

}  // namespace ovmera::etc
