#include "quorvane/internal/replication/http/handlers.h"

#include <sstream>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "platform/http/message.h"
#include "platform/record.h"
#include "quorvane/internal/ds/http/handlers.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/log/level.h"
#include "quorvane/internal/log/span.h"
#include "quorvane/internal/replication/http/schemas.h"
#include "tolvik/tolvik.h"

namespace quorvane::replication::http {

namespace phttp = platform::http;
namespace dsm = quorvane::ds::model;
using phttp::Request;
using phttp::ResponseWriter;

namespace {

using Log = std::shared_ptr<skelmar::Skelmar>;
using Svc = std::shared_ptr<Service>;

constexpr std::string_view kUUIDPattern = R"([0-9a-fA-F]{8}\b(-[0-9a-fA-F]{4}\b){3}-[0-9a-fA-F]{12})";

void WriteText(ResponseWriter& w, skelmar::Skelmar& l, const Request& r, int status, std::string_view text) {
  w.WriteHeader(status);
  if (auto written = w.Write(text); !written) {
    log::Failure(l, r.ctx, "write error to response", written.error());
  }
}

std::string FirstQueryValue(const Request& r, const std::string& name) {
  auto query = r.url.Query();
  auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

// The first JSON value of the body as T; what follows it is not decoded. A body over the request's bound
// fails with phttp::ErrBodyTooLarge.
template <class T>
platform::Result<T> Decode(Request& r) {
  std::istringstream in(PLATFORM_TRY(phttp::ReadBody(r)));
  nlohmann::json doc;
  try {
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail(platform::Error::New(e.what()));
  }
  return platform::FromJson<T>(doc);
}

// A JSON reply with its Content-Type, "<", ">" and "&" escaped, a line break at the end.
template <class T>
platform::Result<void> jsonResponse(const T& payload, ResponseWriter& w, int status) {
  const std::string text = quorvane::ds::http::EncodeJSON(platform::ToJsonText(payload));
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  PLATFORM_TRY(w.Write(text));
  return {};
}

void GetRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  const std::string reg = FirstQueryValue(r, "ds");
  auto rules = svc->Rules(r.ctx, {.RegistrationID = reg, .WithSoftDeleted = false});
  if (!rules) {
    l->DebugContext(r.ctx, "get replication rules error", log::Error(rules.error()), "registration_id", reg);
    if (platform::Is(rules.error(), dsm::ErrNotFound)) return w.WriteHeader(404);
    log::Failure(*l, r.ctx, "get replication rules failed", rules.error());
    return w.WriteHeader(500);
  }
  w.WriteHeader(200);
  if (auto written = w.Write(quorvane::ds::http::EncodeJSON(platform::ToJsonText(rulesToSchema(*rules))));
      !written) {
    log::Failure(*l, r.ctx, "get replication rules failed", written.error());
  }
}

void PutRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = Decode<upsertRulesSchema>(r);
  if (!doc && quorvane::ds::http::BodyTooLarge(w, doc.error())) return;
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
  std::string text = quorvane::ds::http::EncodeJSON(platform::ToJsonText(usersInfoToSchema(list)));
  text.pop_back();
  w.WriteHeader(200);
  if (auto written = w.Write(text); !written) {
    log::Failure(*l, r.ctx, "write payload to response", written.error());
  }
}

void MatchRules(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = Decode<matchRulesRequestSchema>(r);
  if (!doc && quorvane::ds::http::BodyTooLarge(w, doc.error())) return;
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
  struct End {
    std::shared_ptr<platform::telemetry::Span> s;
    ~End() { s->End(); }
  } end{span};
  auto doc = Decode<startReplicationRequestSchema>(r);
  if (!doc && quorvane::ds::http::BodyTooLarge(w, doc.error())) return;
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
  struct End {
    std::shared_ptr<platform::telemetry::Span> s;
    ~End() { s->End(); }
  } end{span};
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
  const std::string id = "{id:" + std::string(kUUIDPattern) + "}";
  r->Get("/rules", bind(GetRules));
  r->Put("/rules", quorvane::ds::http::JSONOnly(bind(PutRules)));
  r->Post("/rules/match", quorvane::ds::http::JSONOnly(bind(MatchRules)));
  r->Delete("/rules/" + id, bind(DeleteRule));
  r->Get("/rules/" + id, bind(UsersByRule));
  r->Post("/start", bind(Start));
  r->Get("/" + id, bind(Status));
  return r;
}

std::function<void(phttp::Router&, const std::vector<phttp::Middleware>&)> Registration(
    std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<Service> svc) {
  return [l = std::move(l), svc = std::move(svc)](phttp::Router& root,
                                                  const std::vector<phttp::Middleware>& checks) {
    auto group = std::make_shared<phttp::Router>();
    for (const auto& mw : checks) group->Use(mw);
    root.Mount("/replication", replicationRoutes(group, l, svc));
  };
}

}  // namespace quorvane::replication::http
