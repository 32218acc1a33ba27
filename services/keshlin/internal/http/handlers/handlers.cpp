#include "keshlin/internal/http/handlers/handlers.h"

#include <array>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/dto/query.h"
#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/record.h"
#include "platform/uuid.h"

namespace keshlin::handlers {

namespace {

using ResponsePtr = std::unique_ptr<rest::Response>;

constexpr const char* kIDVar = "internal-or-external-id";
constexpr const char* kExtIDVar = "external-id";

// {"id": ...}: a created object's ID, and the body of the external-ID routes.
struct IDBody {
  std::string ID;
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &IDBody::ID)); }
};
struct IdentityAndSecretBody {
  std::string Identity;
  std::string Secret;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("identity", &IdentityAndSecretBody::Identity),
                            platform::Field("secret", &IdentityAndSecretBody::Secret));
  }
};
struct DescriptionBody {
  std::string Description;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("description", &DescriptionBody::Description));
  }
};

// A payload already in its JSON form.
struct JSONText {
  std::string Text;
  platform::Result<std::string> MarshalJSON() const { return Text; }
};

// {"items": [...], "cursors": {...}} of items already written in JSON.
JSONText ListAnswer(const std::vector<std::string>& items, const dto::Cursors& cursors) {
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return {out + R"(],"cursors":)" + platform::ToJsonText(cursors) + "}"};
}

// The route variable decoded; a malformed escape gives an empty ID, which the logic refuses.
std::string DecodedVar(const rest::Context& c, const char* name) {
  const auto it = c.Request->Vars.find(name);
  if (it == c.Request->Vars.end()) return {};
  auto decoded = platform::http::PathUnescape(it->second);
  return decoded ? std::move(*decoded) : std::string();
}

// The logic's own failure kinds, by the kind of the failure itself (a wrapped one is not looked into).
const rest::Reason& ReasonOf(const platform::Error& err) {
  const auto& impl = err.Impl();
  if (dynamic_cast<const logic::AccessCheckError*>(&impl) != nullptr) return rest::ReasonForbidden;
  if (dynamic_cast<const logic::BadRequestError*>(&impl) != nullptr) return rest::ReasonBadRequest;
  if (dynamic_cast<const logic::NotFoundError*>(&impl) != nullptr) return rest::ReasonNotFound;
  if (dynamic_cast<const logic::ConflictError*>(&impl) != nullptr) return rest::ReasonConflict;
  return rest::ReasonInternalServerError;
}

ResponsePtr Failure(rest::Context& c, const platform::Error& err) {
  return c.Response->New(rest::NewError(ReasonOf(err), err.Message()));
}

ResponsePtr BadRequest(rest::Context& c, const platform::Error& err) {
  return c.Response->New(rest::NewError(rest::ReasonBadRequest, err.Message()));
}

template <class T>
ResponsePtr Answer(rest::Context& c, const platform::Result<T>& result, int status = 0) {
  if (!result) return Failure(c, result.error());
  if constexpr (std::is_void_v<T>) {
    return c.Response->NewEmpty(status != 0 ? status : 204);
  } else {
    return c.Response->NewWithStatusCode(*result, status);
  }
}

// The call context of one request; factory only for the operations that return records.
logic::Context CallContext(const logic::Keshlin& l, const rest::Context& c,
                           std::shared_ptr<const dto::Factory> factory = nullptr) {
  return logic::Context{c.Ctx, l.NewAccessChecker(c.Request->AuthContext()), std::move(factory), c.Tracing};
}

dto::QueryValues Query(const rest::Context& c) {
  return c.Request->URL.Query();
}

platform::Result<std::string> ConverterToken(const logic::Keshlin& l, const platform::Context& ctx) {
  if (!l.TenantHash()) return platform::Fail(platform::Error::New("undefined plessor"));
  auto provider = l.TokenProvider();
  if (!provider) return platform::Fail(platform::Error::New("undefined token provider"));
  auto token = provider->GetToken(ctx, {});
  if (!token) return platform::Fail(platform::Errorf("get auth token: %w", token.error()));
  return token->Data;
}

platform::Result<std::string> TenantUUIDToID(const logic::Keshlin& l, const platform::Context& ctx,
                                             const std::string& uuid) {
  if (uuid.empty()) return std::string();
  if (auto parsed = platform::ParseUUID(uuid); !parsed) {
    return platform::Fail(platform::Errorf("parse tenant uuid %s: %w", uuid, parsed.error()));
  }
  if (l.IsPremiseDeployment()) return uuid;
  const std::string token = PLATFORM_TRY(ConverterToken(l, ctx));
  auto id = l.TenantHash()->GetTenantID(uuid, token);
  if (!id) return platform::Fail(platform::Errorf("get tenant id: %w", id.error()));
  return std::to_string(*id);
}

platform::Result<std::string> TenantIDToUUID(const logic::Keshlin& l, const platform::Context& ctx,
                                             const std::string& id) {
  const std::string token = PLATFORM_TRY(ConverterToken(l, ctx));
  auto uuid = l.TenantHash()->GetTenantUUID(id, token);
  if (!uuid) return platform::Fail(platform::Errorf("get tenant uuid: %w", uuid.error()));
  return std::move(*uuid);
}

// The data version of a public API version.
platform::Result<std::string> DataVersion(const std::string& apiVersion) {
  static const std::array<std::pair<std::string_view, std::string_view>, 1> kVersions{{{"v1", "v3"}}};
  for (const auto& [api, data] : kVersions) {
    if (api == apiVersion) return std::string(data);
  }
  return platform::Fail(platform::Error::New("get data version: invalid API version"));
}

// base, version and href joined, without doubled or trailing slashes.
std::string JoinPath(const std::string& base, const std::string& version, const std::string& href) {
  const std::string joined = base + "/" + version + "/" + href;
  std::string out;
  for (char ch : joined) {
    if (ch == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(ch);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.starts_with('/') ? out : "/" + out;
}

}  // namespace

bool ParseFlag(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  return false;
}

struct LogicHandlers::Route {
  std::string Method;
  std::shared_ptr<const rest::Link> Link;
  rest::HandlerFunc Handler;
};

LogicHandlers::LogicHandlers(std::shared_ptr<logic::Keshlin> logic, std::shared_ptr<skelmar::Skelmar> logger)
    : logic_(std::move(logic)), logger_(std::move(logger)) {}

void LogicHandlers::bind(const std::string& base, const std::vector<std::string>& versions,
                         const http::server::Middleware& middleware, platform::http::Router& router,
                         const std::vector<Route>& routes) {
  router.UseEncodedPath();
  for (const auto& route : routes) {
    for (const auto& version : versions) {
      const std::string path = JoinPath(base, version, route.Link->Href);
      router.Handle(route.Method, path, middleware.WrapREST(route.Link, route.Handler, version));
      if (logger_) logger_->Info(platform::Sprintf("Registered route: %s %s", route.Method, path));
    }
  }
}

void LogicHandlers::Register(const std::string& base, const std::vector<std::string>& versions,
                             const http::server::Middleware& middleware, platform::http::Router& router) {
  const std::string object = "/credentials/{" + std::string(kIDVar) + ":" + std::string(kIDPattern) + "}";
  const std::string extObject =
      "/credentials/{" + std::string(kExtIDVar) + ":" + std::string(kIDPattern) + "}";
  auto root = rest::NewRoot();
  auto genSecret = root->AddLink("genSecret", "/secrets:generate");
  rest::Resource& list = root->AddChild("CredentialsList", "/credentials");
  auto create = list.AddLink("create", "/credentials");
  rest::Resource& one = list.AddChild("CredentialsObject", object);
  auto updateIdentityAndSecret = one.AddLink("updateIdentityAndSecret", object + "/identity_and_secret");
  auto updateDescription = one.AddLink("updateDescription", object + "/description");
  auto del = one.AddLink("delete", object);
  auto createExtID = one.AddLink("createExtID", object + "/external_ids");
  auto deleteExtID = one.AddLink("deleteExtID", object + "/external_ids/{" + std::string(kExtIDVar) + ":" +
                                                    std::string(kIDPattern) + "}");
  auto moveExtID = one.AddLink("moveExtID", extObject + "/id");
  auto listExternalIDs = one.AddLink("listExternalIDs", object + "/external_ids");
  trees_.push_back(root);

  const auto l = logic_;
  std::vector<Route> routes;
  routes.push_back({"POST", genSecret, [l](rest::Context& c) -> ResponsePtr {
                      // Without a token parser no caller can show a valid token.
                      if (!l->ForceNoAuthorization() && !c.Request->AuthClaims) {
                        return c.Response->New(rest::NewError(rest::ReasonUnauthorizedRequest,
                                                              "Authorization token is required"));
                      }
                      dto::SecretWithHash body;
                      if (auto err = c.Request->ParseBody(body)) return c.Response->New(*err);
                      return Answer(c, l->GenerateSecret(body));
                    }});
  routes.push_back({"POST", create, [l](rest::Context& c) -> ResponsePtr {
                      auto params = dto::NewFactory(c.Version)->NewCredentialsCreationParams();
                      if (auto err = c.Request->ParseBody(params)) return c.Response->New(*err);
                      auto id = l->CreateCredentials(CallContext(*l, c), c.Request->Param("tenant_id"),
                                                     params, ParseFlag(c.Request->Param("no_session")));
                      if (!id) return Failure(c, id.error());
                      return c.Response->NewWithStatusCode(IDBody{*id}, 201);
                    }});
  routes.push_back({"GET", list.SelfLink(), [l](rest::Context& c) -> ResponsePtr {
                      auto spec = dto::ParseCredentialsQuerySpec(Query(c));
                      if (!spec) return BadRequest(c, spec.error());
                      auto page = l->ListCredentials(CallContext(*l, c, dto::NewFactory(c.Version)),
                                                     c.Request->Param("tenant_id"), *spec);
                      if (!page) return Failure(c, page.error());
                      auto cursors = dto::FormatCredentialsPageTokens(*spec, *page);
                      if (!cursors)
                        return c.Response->New(
                            rest::NewError(rest::ReasonInternalServerError, cursors.error().Message()));
                      std::vector<std::string> items;
                      for (const auto& record : *page) {
                        auto text = record.MarshalJSON();
                        if (!text) return Failure(c, text.error());
                        items.push_back(std::move(*text));
                      }
                      return c.Response->New(ListAnswer(items, *cursors));
                    }});
  routes.push_back({"PUT", updateIdentityAndSecret, [l](rest::Context& c) -> ResponsePtr {
                      IdentityAndSecretBody body;
                      if (auto err = c.Request->ParseBody(body)) return c.Response->New(*err);
                      return Answer(
                          c, l->UpdateCredentialsIdentityAndSecret(CallContext(*l, c), DecodedVar(c, kIDVar),
                                                                   body.Identity, body.Secret));
                    }});
  routes.push_back({"PUT", updateDescription, [l](rest::Context& c) -> ResponsePtr {
                      DescriptionBody body;
                      if (auto err = c.Request->ParseBody(body)) return c.Response->New(*err);
                      return Answer(c, l->UpdateCredentialsDescription(
                                           CallContext(*l, c), DecodedVar(c, kIDVar), body.Description));
                    }});
  routes.push_back({"DELETE", del, [l](rest::Context& c) -> ResponsePtr {
                      return Answer(c, l->DeleteCredentials(CallContext(*l, c), DecodedVar(c, kIDVar)));
                    }});
  routes.push_back({"GET", one.SelfLink(), [l](rest::Context& c) -> ResponsePtr {
                      return Answer(c, l->GetCredentials(CallContext(*l, c, dto::NewFactory(c.Version)),
                                                         DecodedVar(c, kIDVar), c.Request->Param("origin"),
                                                         ParseFlag(c.Request->Param("include_secret"))));
                    }});
  routes.push_back({"POST", createExtID, [l](rest::Context& c) -> ResponsePtr {
                      IDBody body;
                      if (auto err = c.Request->ParseBody(body)) return c.Response->New(*err);
                      return Answer(c,
                                    l->CreateExternalID(CallContext(*l, c), DecodedVar(c, kIDVar), body.ID));
                    }});
  routes.push_back({"DELETE", deleteExtID, [l](rest::Context& c) -> ResponsePtr {
                      return Answer(c, l->DeleteExternalID(CallContext(*l, c), DecodedVar(c, kIDVar),
                                                           DecodedVar(c, kExtIDVar)));
                    }});
  routes.push_back({"PUT", moveExtID, [l](rest::Context& c) -> ResponsePtr {
                      IDBody body;
                      if (auto err = c.Request->ParseBody(body)) return c.Response->New(*err);
                      return Answer(c,
                                    l->MoveExternalID(CallContext(*l, c), body.ID, DecodedVar(c, kExtIDVar)));
                    }});
  routes.push_back({"GET", listExternalIDs, [l](rest::Context& c) -> ResponsePtr {
                      auto spec = dto::ParseExternalIDsQuerySpec(Query(c));
                      if (!spec) return BadRequest(c, spec.error());
                      auto page = l->ListExternalIDs(CallContext(*l, c), DecodedVar(c, kIDVar), *spec);
                      if (!page) return Failure(c, page.error());
                      auto cursors = dto::FormatExternalIDsPageTokens(*spec, *page);
                      if (!cursors)
                        return c.Response->New(
                            rest::NewError(rest::ReasonInternalServerError, cursors.error().Message()));
                      std::vector<std::string> items;
                      for (const auto& id : *page) items.push_back(nlohmann::json(id).dump());
                      return c.Response->New(ListAnswer(items, *cursors));
                    }});
  bind(base, versions, middleware, router, routes);
}

void LogicHandlers::RegisterPublicAPI(const std::string& base, const std::vector<std::string>& versions,
                                      const http::server::Middleware& middleware,
                                      platform::http::Router& router) {
  const std::string object = "/credentials/{" + std::string(kIDVar) + ":" + std::string(kIDPattern) + "}";
  auto root = rest::NewRoot();
  rest::Resource& list = root->AddChild("CredentialsList", "/credentials");
  auto create = list.AddLink("create", "/credentials");
  rest::Resource& one = list.AddChild("CredentialsObject", object);
  auto del = one.AddLink("delete", object);
  trees_.push_back(root);

  const auto l = logic_;
  const auto internal = [](rest::Context& c, const char* what, const platform::Error& err) {
    return c.Response->New(
        rest::NewError(rest::ReasonInternalServerError, platform::Errorf("%s: %w", what, err).Message()));
  };
  std::vector<Route> routes;
  routes.push_back({"POST", create, [l, internal](rest::Context& c) -> ResponsePtr {
                      auto version = DataVersion(c.Version);
                      if (!version) return internal(c, "create credentials", version.error());
                      auto tenant = TenantUUIDToID(*l, c.Ctx, c.Request->Param("tenant_id"));
                      if (!tenant) return internal(c, "convert tenant uuid to id", tenant.error());
                      const bool noSession = ParseFlag(c.Request->Param("no_session"));
                      auto params = dto::NewFactory(*version)->NewCredentialsCreationParams();
                      if (auto err = c.Request->ParseBody(params)) return c.Response->New(*err);
                      auto id = l->CreateCredentials(CallContext(*l, c), *tenant, params, noSession);
                      if (!id) return Failure(c, id.error());
                      return c.Response->NewWithStatusCode(IDBody{*id}, 201);
                    }});
  routes.push_back({"GET", one.SelfLink(), [l, internal](rest::Context& c) -> ResponsePtr {
                      auto version = DataVersion(c.Version);
                      if (!version) return internal(c, "get credentials", version.error());
                      auto object = l->GetCredentials(CallContext(*l, c, dto::NewFactory(*version)),
                                                      DecodedVar(c, kIDVar), "",
                                                      ParseFlag(c.Request->Param("include_secret")));
                      if (!object) return Failure(c, object.error());
                      if (object->Metadata && object->Metadata->Calculated) {
                        auto& calculated = *object->Metadata->Calculated;
                        calculated.OriginID.clear();
                        auto uuid = TenantIDToUUID(*l, c.Ctx, calculated.TenantID);
                        if (!uuid) return internal(c, "convert tenant id to uuid", uuid.error());
                        calculated.TenantID = std::move(*uuid);
                      }
                      return c.Response->New(*object);
                    }});
  routes.push_back({"DELETE", del, [l](rest::Context& c) -> ResponsePtr {
                      return Answer(c, l->DeleteCredentials(CallContext(*l, c), DecodedVar(c, kIDVar)));
                    }});
  bind(base, versions, middleware, router, routes);
}

}  // namespace keshlin::handlers
