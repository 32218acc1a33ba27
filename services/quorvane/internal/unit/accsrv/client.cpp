#include "quorvane/internal/unit/accsrv/client.h"

#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/header.h"
#include "platform/io.h"
#include "platform/record.h"
#include "platform/telemetry/global.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/log/span.h"
#include "quorvane/internal/replication/model/model.h"
#include "quorvane/internal/unit/reply.h"

namespace quorvane::unit::accsrv {

namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
namespace dsm = quorvane::ds::model;
using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using replication::model::DomainObjectType;

constexpr std::string_view kBase = "/bc/api/account_server/v2";

std::shared_ptr<telemetry::Tracer> tracer() {
  return telemetry::GetTracerProvider()->GetTracer("accsrv");
}

std::string_view typeText(DomainObjectType type) {
  switch (type) {
    case DomainObjectType::kUser:
      return "user";
    case DomainObjectType::kGroup:
      return "group";
    default:
      return "unspecified";
  }
}

nlohmann::ordered_json replicatedObjectToSchema(const ExportObjectInformation& o) {
  auto policies = nlohmann::ordered_json::array();
  for (const auto& p : o.Policies.Items) policies.push_back({{"role_id", p.RoleID}});
  const bool group = o.Type == DomainObjectType::kGroup;
  return {{"id", group ? o.GroupInformation::ID : o.UserInformation::ID},
          {"logon_name", o.LogonName},
          {"first_name", o.FirstName},
          {"last_name", o.LastName},
          {"email", o.EMail},
          {"fqdn", o.FQDN},
          {"user_replication_rule", o.UserReplicationRule},
          {"policies", std::move(policies)},
          {"disabled", o.Disabled},
          {"type", typeText(o.Type)},
          {"group_name", o.GroupName},
          {"parent_id", o.ParentID}};
}

void logStatus(skelmar::Skelmar& l, const platform::Context& ctx, std::string_view message,
               http::Response& resp, const boost::uuids::uuid& process) {
  const std::string body = platform::io::ReadAll(*resp.body).value_or("");
  l.WarnContext(ctx, skelmar::Message(message), "status_code", resp.status_code,
                log::UUID("replication_process_id", process), "body", body);
}

}  // namespace

std::string ExportPath(const boost::uuids::uuid& process) {
  return std::string(kBase) + "/directory-service/sync/" + boost::uuids::to_string(process);
}

std::string FinalizePath(const boost::uuids::uuid& process, bool successfully, bool noRegistration) {
  std::string path = Errorf("%s?successfully=%v", ExportPath(process) + "/finalize", successfully).Message();
  if (noRegistration) path += "&noRegistration=true";
  return path;
}

std::string EncodeObjects(const std::vector<ExportObjectInformation>& objects) {
  auto doc = nlohmann::ordered_json::array();
  for (const auto& o : objects) doc.push_back(replicatedObjectToSchema(o));
  return platform::DumpJson(doc);
}

Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> unit, std::shared_ptr<skelmar::Skelmar> l) {
  if (!unit) return Fail(Errorf("ovmera client %w", dsm::ErrNotInitialized));
  if (!l) l = skelmar::Default();
  return std::make_shared<Client>(std::move(l), std::move(unit));
}

Client::Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> unit)
    : l_(std::move(l)), unit_(std::move(unit)) {
  http::Header h;
  h.Set("Content-Type", "application/json");
  json_ = unit_->WithHeaders(h);
}

Result<void> Client::ExportObjectsInfo(const platform::Context& ctx, const boost::uuids::uuid& process,
                                       const std::vector<ExportObjectInformation>& objects) {
  auto [sctx, span] = tracer()->Start(ctx, "as_client.export_users");
  telemetry::ScopedSpan ended(span);
  const auto failed = [&span](Error err) {
    log::RecordSpanError(span, err);
    return Fail(std::move(err));
  };
  if (objects.empty()) {
    span->SetAttributes({telemetry::Int64("objects_number", 0)});
    return {};
  }
  const std::string path = ExportPath(process);
  span->SetAttributes({telemetry::String("uri", path)});
  auto resp =
      Answered(json_->POST(sctx, path, std::make_unique<platform::io::StringReader>(EncodeObjects(objects))),
               "account server");
  if (!resp) return failed(resp.error());
  BodyCloser closer(*resp, *l_);
  if (resp->status_code == 200) return {};
  logStatus(*l_, sctx, "export objects info: unexpected status code", *resp, process);
  if (resp->status_code == 404 || resp->status_code == 410) {
    // The text names the status once, and the error is both of its kinds.
    return failed(platform::WithKind(
        Errorf("%w: %w status code %d", dsm::ErrFatal, dsm::ErrUnexpected, resp->status_code),
        dsm::ErrUnexpected));
  }
  return failed(Errorf("%w status code %d", dsm::ErrUnexpected, resp->status_code));
}

Result<void> Client::FinalizeExportObjectsInfo(const platform::Context& ctx,
                                               const boost::uuids::uuid& process, bool successfully,
                                               bool noRegistration) {
  auto [sctx, span] = tracer()->Start(ctx, "as_client.finalize_export_users");
  telemetry::ScopedSpan ended(span);
  const std::string path = FinalizePath(process, successfully, noRegistration);
  span->SetAttributes({telemetry::String("uri", path)});
  auto resp = Answered(unit_->GET(sctx, path), "account server");
  if (!resp) {
    log::RecordSpanError(span, resp.error());
    return Fail(resp.error());
  }
  BodyCloser closer(*resp, *l_);
  if (resp->status_code == 200) return {};
  logStatus(*l_, sctx, "finalize export users info: unexpected status code", *resp, process);
  Error err = Errorf("%w status code %d", dsm::ErrUnexpected, resp->status_code);
  log::RecordSpanError(span, err);
  return Fail(std::move(err));
}

}  // namespace quorvane::unit::accsrv
