#include "quorvane/internal/replication/http/handlers.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/http/message.h"
#include "platform/http/rest/rest.h"
#include "platform/record.h"
#include "platform/telemetry/trace.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/log/level.h"
#include "quorvane/internal/log/span.h"
#include "quorvane/internal/replication/http/schemas.h"
#include "tolvik/tolvik.h"

namespace quorvane::replication::http {

namespace phttp = platform::http;
namespace rest = platform::http::rest;
namespace dsm = quorvane::ds::model;
using phttp::Request;
using phttp::ResponseWriter;

namespace {

using Log = std::shared_ptr<skelmar::Skelmar>;
using Svc = std::shared_ptr<Service>;

void WriteText(ResponseWriter& w, skelmar::Skelmar& l, const Request& r, int status, std::string_view text) {
  log::Written(l, r.ctx, rest::WriteText(w, status, text));
}

// A JSON reply with its Content-Type, "<", ">" and "&" escaped, a line break at the end.
template <class T>
platform::Result<void> jsonResponse(const T& payload, ResponseWriter& w, int status) {
  w.Header().Set("Content-Type", "application/json");
  return rest::WriteJSON(w, status, platform::ToJsonText(payload));
}

void GetRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  const std::string reg = rest::FirstQueryValue(r, "ds");
  auto rules = svc->Rules(r.ctx, {.RegistrationID = reg, .WithSoftDeleted = false});
  if (!rules) {
    l->DebugContext(r.ctx, "get replication rules error", log::Error(rules.error()), "registration_id", reg);
    if (platform::Is(rules.error(), dsm::ErrNotFound)) return w.WriteHeader(404);
    log::Failure(*l, r.ctx, "get replication rules failed", rules.error());
    return w.WriteHeader(500);
  }
  log::Written(*l, r.ctx, rest::WriteJSON(w, 200, platform::ToJsonText(rulesToSchema(*rules))),
               "get replication rules failed");
}

void PutRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeFirstJSONValue<upsertRulesSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message());
  auto reg = svc->ActualRegistrationID(r.ctx);
  if (!reg) {
    l->DebugContext(r.ctx, "upsert replication rule: get actual registration ID error",
                    log::Error(reg.error()));
    if (platform::Is(reg.error(), dsm::ErrNotFound)) return w.WriteHeader(400);
    log::Failure(*l, r.ctx, "upsert replication rule failed", reg.error());
    return w.WriteHeader(500);
  }
  auto done = svc->UpsertRules(r.ctx, upsertRuleRequests(*doc, *reg));
  if (!done) {
    const auto& err = done.error();
    l->DebugContext(r.ctx, "upsert replication rule error", log::Error(err), "registration_id", *reg,
                    "payload", platform::ToJsonText(*doc));
    if (platform::Is(err, dsm::ErrAlreadyExists)) return WriteText(w, *l, r, 409, err.Message());
    if (platform::Is(err, dsm::ErrNotFound)) return WriteText(w, *l, r, 400, err.Message());
    log::Failure(*l, r.ctx, "upsert replication rule failed", err);
    return w.WriteHeader(500);
  }
  w.WriteHeader(200);
}

void DeleteRule(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto done = svc->DeleteRule(r.ctx, phttp::URLParam(r, "id"));
  if (!done) {
    log::Failure(*l, r.ctx, "delete replication rule failed", done.error());
    return w.WriteHeader(500);
  }
  w.WriteHeader(204);
}

void UsersByRule(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto users = svc->UsersByRuleID(r.ctx, phttp::URLParam(r, "id"));
  std::vector<model::UserInformation> list;
  if (users) {
    list = std::move(*users);
  } else {
    const auto& err = users.error();
    l->DebugContext(r.ctx, "get users by rule error", log::Error(err));
    if (!platform::Is(err, dsm::ErrUsersNotFound) && !platform::Is(err, dsm::ErrUserNotFound)) {
      if (platform::Is(err, dsm::ErrNotFound)) return w.WriteHeader(404);
      log::Failure(*l, r.ctx, "get users by rule failed", err);
      return w.WriteHeader(500);
    }
  }
  // Without the line break of the other JSON answers.
  log::Written(*l, r.ctx,
               rest::WriteText(w, 200, rest::EscapeHTML(platform::ToJsonText(usersInfoToSchema(list)))),
               "write payload to response");
}

void MatchRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeFirstJSONValue<matchRulesRequestSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message());
  auto matched =
      svc->MatchRules(r.ctx, {.RegistrationID = doc->registration_id, .ObjectIDs = doc->object_ids});
  if (!matched) {
    l->DebugContext(r.ctx, "match rules error", log::Error(matched.error()));
    if (platform::Is(matched.error(), ErrRegistrationIDExpected)) return w.WriteHeader(400);
    log::Failure(*l, r.ctx, "match failed", matched.error());
    return w.WriteHeader(500);
  }
  if (auto sent = jsonResponse(matchResultsToSchema(*matched), w, 200); !sent) {
    log::Failure(*l, r.ctx, "match: send json response", sent.error());
  }
}

void Start(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto [ctx, span] = tolvik::Tracer()->Start(r.ctx, "replication.start");
  platform::telemetry::ScopedSpan ended(span);
  auto doc = rest::DecodeFirstJSONValue<startReplicationRequestSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message());
  auto id = svc->StartReplication(ctx, {.ObjectIDs = doc->object_ids});
  if (!id) {
    l->DebugContext(ctx, "start replication process error", log::Error(id.error()));
    log::RecordSpanError(span, id.error());
    if (platform::Is(id.error(), dsm::ErrAlreadyExists)) return w.WriteHeader(409);
    log::Failure(*l, ctx, "start replication process failed", id.error());
    return w.WriteHeader(500);
  }
  if (auto sent = jsonResponse(processIDSchema{.id = boost::uuids::to_string(*id)}, w, 200); !sent) {
    log::RecordSpanError(span, sent.error());
    log::Failure(*l, ctx, "start replication process: send json response", sent.error());
  }
}

void Status(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto [ctx, span] = tolvik::Tracer()->Start(r.ctx, "replication.get_status");
  platform::telemetry::ScopedSpan ended(span);
  const std::string text = phttp::URLParam(r, "id");
  boost::uuids::uuid id{};
  try {
    id = boost::uuids::string_generator()(text);
  } catch (const std::exception& e) {
    l->ErrorContext(ctx, "parse replication process ID", log::Error(platform::Error::New(e.what())), "id",
                    text);
    return w.WriteHeader(400);
  }
  auto status = svc->GetReplicationStatus(ctx, id);
  if (!status) {
    l->DebugContext(ctx, "get replication status error", log::Error(status.error()), "process_id", text);
    log::RecordSpanError(span, status.error());
    if (platform::Is(status.error(), dsm::ErrNotFound)) return w.WriteHeader(404);
    log::Failure(*l, ctx, "get replication status failed", status.error());
    return w.WriteHeader(500);
  }
  if (auto sent = jsonResponse(replicationStatusToSchema(*status), w, 200); !sent) {
    log::RecordSpanError(span, sent.error());
    log::Failure(*l, ctx, "get replication status: send json response", sent.error());
  }
}

}  // namespace

std::shared_ptr<phttp::Router> replicationRoutes(std::shared_ptr<phttp::Router> r,
                                                 std::shared_ptr<skelmar::Skelmar> l,
                                                 std::shared_ptr<Service> svc) {
  if (!l) l = skelmar::Default();
  const auto bind = [l, svc](void (*fn)(const Log&, const Svc&, ResponseWriter&, Request&)) {
    return [l, svc, fn](ResponseWriter& w, Request& req) { fn(l, svc, w, req); };
  };
  const std::string id = "{id:" + std::string(rest::kUUIDPattern) + "}";
  r->Get("/rules", bind(GetRules));
  r->Put("/rules", rest::JSONOnly(bind(PutRules)));
  r->Post("/rules/match", rest::JSONOnly(bind(MatchRules)));
  r->Delete("/rules/" + id, bind(DeleteRule));
  r->Get("/rules/" + id, bind(UsersByRule));
  r->Post("/start", bind(Start));
  r->Get("/" + id, bind(Status));
  return r;
}

phttp::Registration Registration(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc) {
  return [l = std::move(l), svc = std::move(svc)](phttp::Router& root,
                                                  const std::vector<phttp::Middleware>& checks) {
    root.Mount("/replication", replicationRoutes(phttp::NewGroup(checks), l, svc));
  };
}

}  // namespace quorvane::replication::http
