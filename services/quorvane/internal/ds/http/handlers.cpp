/*
 * Turns HTTP requests into calls of the directory Service and its results into statuses and
 * bodies. A handler that takes a body decodes it first, rejects bad input before the service is
 * called, and then maps the error kind to a status; a kind without a mapping is logged as a
 * failure and answered 500. The handlers keep no state of their own and share just the logger and
 * the service through shared pointers. Registration at the end ties them to their paths and puts
 * the program's checks in front. A response is written once, so a helper that has answered must be
 * followed by a return.
 */
#include "quorvane/internal/ds/http/handlers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "platform/http/message.h"
#include "platform/http/rest/rest.h"
#include "platform/record.h"
#include "platform/text.h"
#include "quorvane/internal/ds/http/schemas.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/log/level.h"

namespace quorvane::ds::http {

namespace phttp = platform::http;
namespace rest = platform::http::rest;
using phttp::Request;
using phttp::ResponseWriter;

namespace {

using Log = std::shared_ptr<skelmar::Skelmar>;
using Svc = std::shared_ptr<Service>;

// The result of the write goes to log::Written together with failure as its message. By then the
// response has been attempted, so a failed write cannot be turned into another status.
void WriteText(ResponseWriter& w, skelmar::Skelmar& l, const Request& r, int status, std::string_view text,
               std::string_view failure = "write error to response") {
  log::Written(l, r.ctx, rest::WriteText(w, status, text), skelmar::Message(failure));
}

// The status is fixed at 200, so callers must have dealt with every error before they come here.
void WriteJSONText(ResponseWriter& w, skelmar::Skelmar& l, const Request& r, const std::string& compact) {
  log::Written(l, r.ctx, rest::WriteJSON(w, 200, compact));
}

// A probe or change refused for what the caller has to fix: 400 with the kind's text.
constexpr rest::KindStatus kRefusals[] = {{&ldap::ErrInvalidCredentials, 400},
                                          {&ldap::ErrNoSuchHost, 400},
                                          {&ldap::ErrConnectionRefused, 400},
                                          {&ErrInvalidRootCA, 400}};

// A failure every directory route answers alike: the service is saturated with abandoned tasks.
bool Busy(ResponseWriter& w, const platform::Error& err) {
  // True means that the 503 is already written and the caller must return at once. False leaves
  // the response untouched, for the caller to go on with the other error kinds.
  if (!platform::Is(err, ErrTooManyTasks)) return false;
  w.WriteHeader(503);
  return true;
}

// Registration requests name a credential of the store by its UUID; anything else could address another
// resource of the store once it is put into a path.
std::optional<std::string> InvalidRegistration(const dsRegistrationSchema& s) {
  // An empty optional means the document is acceptable; otherwise the value is the text for the
  // 400 answer.
  if (!rest::IsUUID(s.credentials_id)) return "credentials_id must be a UUID";
  return std::nullopt;
}

void Register(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeWholeBody<dsRegistrationSchema>(r);
  // BodyTooLarge comes first because, when it returns true, it has answered the request itself.
  // Other decoding errors go on to the 400 below; swapping the two lines would give an oversized
  // body that 400 as well.
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message());
  if (auto invalid = InvalidRegistration(*doc)) return WriteText(w, *l, r, 400, *invalid);
  auto done = svc->RegisterNewDS(r.ctx, ToSaveDSRequest(*doc));
  if (!done) {
    // The debug line is written for any failure, also those the caller can fix. log::Failure
    // further down is reached only by errors that end as 500.
    l->DebugContext(r.ctx, "directory service registration error", log::Error(done.error()));
    if (Busy(w, done.error())) return;
    if (platform::Is(done.error(), model::ErrAlreadyExists)) {
      return WriteText(w, *l, r, 409, model::ErrDomainAlreadyExists.Message());
    }
    // The body is the text of the kind itself, not of the error that was returned, so details
    // wrapped around it appear in the debug line but not in the answer.
    if (platform::Is(done.error(), ErrInvalidRootCA))
      return WriteText(w, *l, r, 400, ErrInvalidRootCA.Message());
    log::Failure(*l, r.ctx, "directory service registration failed", done.error());
    return w.WriteHeader(500);
  }
  w.WriteHeader(201);
}

void Probe(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeWholeBody<dsRegistrationSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message(), "write msg to response");
  if (auto invalid = InvalidRegistration(*doc))
    return WriteText(w, *l, r, 400, *invalid, "write msg to response");
  auto req = ToSaveDSRequest(*doc);
  // The probe hands the service the same root CA value in both fields, which Register does not do.
  // The copy has to stand before the call below.
  req.RootCAData = req.RootCAPath;
  auto done = svc->ProbeDSConfiguration(r.ctx, req);
  if (!done) {
    const auto& err = done.error();
    l->DebugContext(r.ctx, "directory service configuration probe error", log::Error(err));
    if (Busy(w, err)) return;
    // StatusOf looks for a row of kRefusals that fits the error and gives null when there is none.
    // An error of kind ErrNoSuchHost, for example, is answered 400 with the text of ErrNoSuchHost,
    // while an unlisted one goes on to the 500.
    if (const auto* row = rest::StatusOf(err, kRefusals)) {
      return WriteText(w, *l, r, row->status, row->kind->Message(), "write msg to response");
    }
    log::Failure(*l, r.ctx, "directory service configuration probe failed", err);
    return w.WriteHeader(500);
  }
  w.WriteHeader(200);
}

void CertInfo(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeWholeBody<sslHandshakeSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return WriteText(w, *l, r, 400, doc.error().Message());
  // Both names are required, and an empty one is refused without a body before the service is
  // asked. The timeout arrives as a count of seconds, so a timeout_sec of 5 becomes a five-second
  // duration below.
  if (doc->controller.empty() || doc->server_name.empty()) return w.WriteHeader(400);
  auto info = svc->ServerCertificateInfo(r.ctx, {.Controller = doc->controller,
                                                 .Port = doc->port,
                                                 .Timeout = std::chrono::seconds(doc->timeout_sec),
                                                 .InsecureSkipVerify = doc->insecure_skip_verify,
                                                 .ServerName = doc->server_name});
  if (!info) {
    if (Busy(w, info.error())) return;
    // A server that cannot be reached is the caller's to fix, as in the probe.
    if (auto kind = ldap::KnownError(info.error());
        kind &&
        (platform::Is(*kind, ldap::ErrConnectionRefused) || platform::Is(*kind, ldap::ErrNoSuchHost))) {
      // Only a refused connection and an unknown host get here. Another kind that KnownError
      // recognises, such as one that kRefusals would accept, still ends as 500 on this route.
      return WriteText(w, *l, r, 400, kind->Message());
    }
    log::Failure(*l, r.ctx, "certificate info failed", info.error());
    return w.WriteHeader(500);
  }
  WriteJSONText(w, *l, r, CertificatesInfoJSON(*info));
}

void Patch(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto doc = rest::DecodeWholeBody<dsRegistrationUpdateSchema>(r);
  if (!doc && rest::BodyTooLarge(w, doc.error())) return;
  if (!doc) return w.WriteHeader(400);
  // The field is optional in a change: when it is absent the check is skipped, but a value that is
  // present has to be a UUID, as in a registration.
  if (doc->credentials_id && !rest::IsUUID(*doc->credentials_id)) return w.WriteHeader(400);
  const std::string id = phttp::URLParam(r, "id");
  auto done = svc->UpdateDS(r.ctx, ToUpdateRequest(*doc, id));
  if (!done) {
    const auto& err = done.error();
    l->DebugContext(r.ctx, "update registration of directory service error", log::Error(err),
                    "registration_id", id);
    if (Busy(w, err)) return;
    // ErrNotFound has no row in kRefusals, so without this line an unknown registration would be
    // answered 500 instead of 404.
    if (platform::Is(err, model::ErrNotFound)) return w.WriteHeader(404);
    if (const auto* row = rest::StatusOf(err, kRefusals)) {
      return WriteText(w, *l, r, row->status, row->kind->Message());
    }
    log::Failure(*l, r.ctx, "update registration of directory service failed", err, "registration_id", id);
    return w.WriteHeader(500);
  }
  w.WriteHeader(200);
}

void GetCurrent(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto reg = svc->LastDS(r.ctx);
  if (!reg) {
    l->DebugContext(r.ctx, "get last registration of directory service error", log::Error(reg.error()));
    if (platform::Is(reg.error(), model::ErrNotFound)) return w.WriteHeader(404);
    log::Failure(*l, r.ctx, "get last registration of directory service failed", reg.error());
    return w.WriteHeader(500);
  }
  // The last registration can be one that is no longer active. Callers get the same 404 for it as
  // when there is none at all.
  if (!reg->IsActive) return w.WriteHeader(404);
  WriteJSONText(w, *l, r, platform::ToJsonText(FromRegistration(*reg)));
}

void DeleteCurrent(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  auto done = svc->UnregisterLastDS(r.ctx);
  if (!done) {
    l->DebugContext(r.ctx, "soft delete current registration of directory service error",
                    log::Error(done.error()));
    // ErrNotFound falls through to the 204 below, so repeating the request after the registration
    // has ended succeeds again. Other errors are logged and answered 500.
    if (!platform::Is(done.error(), model::ErrNotFound)) {
      log::Failure(*l, r.ctx, "soft delete current registration of directory service failed", done.error());
      return w.WriteHeader(500);
    }
  }
  w.WriteHeader(204);
}

void Members(const Log& l, const Svc& svc, ResponseWriter& w, Request& r) {
  const std::string id = phttp::URLParam(r, "id");
  auto members = svc->MembersByGroupID(r.ctx, id);
  if (!members) {
    if (Busy(w, members.error())) return;
    // An unknown group is answered 200 with an empty list, so a client cannot tell it from a group
    // without members by the status.
    if (platform::Is(members.error(), model::ErrNotFound)) return WriteJSONText(w, *l, r, "[]");
    if (platform::Is(members.error(), ldap::ErrResultSizeLimitExceeded)) return w.WriteHeader(409);
    log::Failure(*l, r.ctx, "get group's members failed", members.error(), "group_id", id);
    return w.WriteHeader(500);
  }
  WriteJSONText(w, *l, r, GroupMembersJSON(*members));
}

// strconv-style flags: the spellings of true and false that the cloud sends.
std::optional<bool> ParseFlag(std::string_view s) {
  // Only these exact spellings count: "True" is accepted, while "tRUE", "yes" and " 1" match
  // neither list.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  // No value is not the same as false: the search handler answers it with 400 instead of falling
  // back to a prefix search.
  return std::nullopt;
}

std::shared_ptr<phttp::Router> registrationRoutes(std::shared_ptr<phttp::Router> r, Log l, Svc svc) {
  // The outer lambda may capture by reference because it is used only while this function runs.
  // The handler it returns outlives the function and therefore holds its own copies of the shared
  // pointers and of the function pointer.
  const auto bind = [&](void (*fn)(const Log&, const Svc&, ResponseWriter&, Request&)) -> phttp::Handler {
    return [l, svc, fn](ResponseWriter& w, Request& req) { fn(l, svc, w, req); };
  };
  r->Post("/", rest::JSONOnly(bind(Register)));
  r->Post("/probe", rest::JSONOnly(bind(Probe)));
  r->Post("/ldap/cert_info", rest::JSONOnly(bind(CertInfo)));
  // The pattern lets only UUIDs reach Patch, which is why Patch passes the id on without checking
  // it. The group id further down has no pattern and reaches Members as any path segment.
  r->Patch("/{id:" + std::string(rest::kUUIDPattern) + "}", rest::JSONOnly(bind(Patch)));
  r->Get("/current", bind(GetCurrent));
  r->Delete("/current", bind(DeleteCurrent));
  r->Get("/groups/{id}/members", bind(Members));
  return r;
}

phttp::Handler newSearchHandler(Log l, Svc svc) {
  return [l, svc](ResponseWriter& w, Request& r) {
    const std::string q = rest::FirstQueryValue(r, "q");
    // A control character (a NUL above all, which no filter can carry) is part of no name.
    const bool control = std::any_of(q.begin(), q.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // The control test reads bytes as unsigned, so the two bytes of "é" (C3 A9) pass; read as
    // signed they would be negative and fall below 0x20. Broken UTF-8 is refused here as well,
    // before a filter is built from the query.
    if (q.empty() || control || !platform::text::ValidUTF8(q)) return w.WriteHeader(400);
    const std::string exact = rest::FirstQueryValue(r, "exact_match");
    // A missing or empty exact_match means a prefix search, and anything else must be a known
    // spelling. The explicit optional gives both branches of the conditional the same type.
    std::optional<bool> flag = exact.empty() ? std::optional<bool>(false) : ParseFlag(exact);
    if (!flag) return w.WriteHeader(400);
    auto found = svc->Search(r.ctx, q, *flag);
    if (!found) {
      if (Busy(w, found.error())) return;
      // A search that finds nothing is a normal outcome and is answered 200 with an empty result,
      // like an unknown group in Members.
      if (platform::Is(found.error(), model::ErrNotFound))
        return WriteJSONText(w, *l, r, SearchResultJSON({}));
      if (platform::Is(found.error(), ldap::ErrResultSizeLimitExceeded)) return w.WriteHeader(409);
      log::Failure(*l, r.ctx, "search in directory service failed", found.error(), "query", q);
      return w.WriteHeader(500);
    }
    WriteJSONText(w, *l, r, SearchResultJSON(*found));
  };
}

phttp::Handler newLoginHandler(Log l, Svc svc) {
  return [l, svc](ResponseWriter& w, Request& r) {
    auto doc = rest::DecodeWholeBody<loginSchema>(r);
    if (!doc && rest::BodyTooLarge(w, doc.error())) return;
    if (!doc) return w.WriteHeader(400);
    auto login = svc->Login(r.ctx, doc->username, doc->password);
    if (!login) {
      const auto& err = login.error();
      l->DebugContext(r.ctx, "login domain user error", log::Error(err));
      if (Busy(w, err)) return;
      // The third member chooses the body: where it is true the caller gets the full text of the
      // error, otherwise just the text of the kind. A badly formed username is thus answered 400
      // with its details, and a timeout 504 with the fixed text of ErrTimeout.
      static constexpr rest::KindStatus answers[] = {
          {&model::ErrNotFound, 404, true},
          {&ldap::ErrInvalidCredentials, 422},
          {&ldap::ErrNoSuchHost, 400},
          {&ldap::ErrConnectionRefused, 400},
          {&model::ErrUnexpectedUsernameFormat, 400, true},
          {&ldap::ErrTimeout, 504},
      };
      if (const auto* a = rest::StatusOf(err, answers)) {
        return WriteText(w, *l, r, a->status, a->error_text ? err.Message() : a->kind->Message(),
                         "write msg to response");
      }
      log::Failure(*l, r.ctx, "login domain user failed", err);
      return WriteText(w, *l, r, 500, err.Message(), "write msg to response");
    }
    // Signing in takes two calls: the value that Login returns is the key for this lookup, which
    // supplies the user's ID for the answer. At this point the password has been accepted, so a
    // user that is not found now counts as a failure and gives 500, not 404.
    auto user = svc->UserByLogin(r.ctx, *login);
    if (!user) {
      if (Busy(w, user.error())) return;
      log::Failure(*l, r.ctx, "get domain user info by login failed", user.error());
      return w.WriteHeader(500);
    }
    WriteJSONText(w, *l, r, LoginResponseJSON(user->ID, *login));
  };
}

phttp::Handler newUpsertAccessPolicy(Log l, Svc svc) {
  return [l, svc](ResponseWriter& w, Request& r) {
    auto doc = rest::DecodeWholeBody<upsertAccessPolicy>(r);
    if (!doc && rest::BodyTooLarge(w, doc.error())) return;
    if (!doc) return w.WriteHeader(400);
    model::AccessPolicy policy{.ID = doc->id, .Items = {}};
    // Each item of the document contributes its role_id only. Duplicates are kept, and an empty
    // list gives a policy without items.
    for (auto& item : doc->items) policy.Items.push_back({item.role_id});
    auto done = svc->UpsertAccessPolicy(r.ctx, policy);
    if (!done) {
      // What is not found here is something the body names, such as a role, and not the route,
      // hence 400 with the error's text instead of 404.
      if (platform::Is(done.error(), model::ErrNotFound))
        return WriteText(w, *l, r, 400, done.error().Message());
      log::Failure(*l, r.ctx, "upsert access policies failed", done.error());
      return w.WriteHeader(500);
    }
    w.WriteHeader(200);
  };
}

}  // namespace

phttp::Registration Registration(Log l, Svc svc) {
  // Nothing is registered yet when this function returns. The closure owns both pointers until the
  // program calls it with its router and checks, and hands copies on to the handlers.
  return [l = std::move(l), svc = std::move(svc)](phttp::Router& r,
                                                  const std::vector<phttp::Middleware>& checks) {
    // The checks are attached twice because the routes are built in two ways: the "/ds" routes
    // live in a group of their own that is created with them, and the three other routes are added
    // through With. A route added directly to r would run without the checks given here.
    r.Mount("/ds", registrationRoutes(phttp::NewGroup(checks), l, svc));
    auto& protectedRoutes = r.With(checks);
    protectedRoutes.Get("/search", newSearchHandler(l, svc));
    protectedRoutes.Post("/login", rest::JSONOnly(newLoginHandler(l, svc)));
    protectedRoutes.Put("/access_policies", rest::JSONOnly(newUpsertAccessPolicy(l, svc)));
  };
}

}  // namespace quorvane::ds::http
