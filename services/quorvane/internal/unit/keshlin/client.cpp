#include "quorvane/internal/unit/keshlin/client.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/record.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/unit/reply.h"
#include "sevrane/cryptox/base64.h"

namespace quorvane::unit::keshlin {

namespace {

namespace http = platform::http;
using platform::Failf;
using platform::Result;

constexpr std::string_view kBase = "/api/keshlin/v3";

struct Scope {
  std::string type;
  std::string subType;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("type", &Scope::type),
                            platform::Field("subType", &Scope::subType));
  }
};

struct CredentialsSchema {
  Scope scope;
  std::string description;
  std::string identity;
  std::string secret;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("scope", &CredentialsSchema::scope),
                            platform::Field("description", &CredentialsSchema::description),
                            platform::Field("identity", &CredentialsSchema::identity),
                            platform::Field("secret", &CredentialsSchema::secret));
  }
};

struct CredentialsResponse {
  std::string id;
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &CredentialsResponse::id)); }
};

// The error of an unexpected status, after logging the answer body at DEBUG under "<operation> failed".
platform::Error StatusFailure(skelmar::Skelmar& l, http::Response& resp, std::string_view operation) {
  const std::string body = platform::io::ReadAll(*resp.body).value_or("");
  const std::string message = std::string(operation) + " failed";
  l.DebugContext(platform::Context::Background(), skelmar::Message(message), "status_code", resp.status_code,
                 "body", body);
  return Failf("%s failed with status code: %d", operation, resp.status_code).error();
}

}  // namespace

Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> unit, std::shared_ptr<skelmar::Skelmar> l) {
  if (!unit) return Failf("ovmera client not initialized");
  if (!l) l = skelmar::Default();
  return std::make_shared<Client>(std::move(l), std::move(unit));
}

std::string CredentialsPath() {
  return std::string(kBase) + "/credentials";
}

Result<std::string> CredentialsPath(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return Failf("keshlin: invalid credential identifier %q", id);
  return CredentialsPath() + "/" + http::PathEscape(id);
}

Result<Client::Secret> Client::fetch(const platform::Context& ctx, std::string_view id,
                                     std::string_view failure) {
  const std::string path = PLATFORM_TRY(CredentialsPath(id));
  auto resp = PLATFORM_TRY(Answered(unit_->GET(ctx, path + "?include_secret=true"), "keshlin"));
  BodyCloser closer(resp, *l_);
  if (resp.status_code != 200) return platform::Fail(StatusFailure(*l_, resp, failure));
  const std::string body = PLATFORM_TRY(platform::io::ReadAll(*resp.body));
  auto doc = platform::ParseJson<CredentialsSchema>(body);
  if (!doc) return Failf("parseResponse: %w", doc.error());
  std::string secret = PLATFORM_TRY(sevrane::cryptox::Base64Decode(doc->secret));
  return Secret{std::move(doc->identity), std::move(secret)};
}

Result<ds::secrets::Credentials> Client::GetCredentials(const platform::Context& ctx, std::string_view id) {
  auto s = PLATFORM_TRY(fetch(ctx, id, "get credentials"));
  return ds::secrets::Credentials{std::move(s.identity), std::move(s.secret)};
}

Result<std::string> Client::GetCertificate(const platform::Context& ctx, std::string_view id) {
  return PLATFORM_TRY(fetch(ctx, id, "get certificate")).secret;
}

Result<std::string> Client::SaveCertificate(const platform::Context& ctx, std::string_view certificate,
                                            std::string_view description) {
  const CredentialsSchema doc{.scope = {"generic", "script"},
                              .description = std::string(description),
                              .identity = "root_ca_certificate",
                              .secret = sevrane::cryptox::Base64Encode(certificate)};
  auto resp = PLATFORM_TRY(
      Answered(unit_->POST(ctx, CredentialsPath() + "?tenant_id=1",
                           std::make_unique<platform::io::StringReader>(platform::ToJsonText(doc))),
               "keshlin"));
  BodyCloser closer(resp, *l_);
  if (resp.status_code != 200 && resp.status_code != 201) {
    return platform::Fail(StatusFailure(*l_, resp, "save certificate"));
  }
  const std::string body = PLATFORM_TRY(platform::io::ReadAll(*resp.body));
  auto answer = platform::ParseJson<CredentialsResponse>(body);
  if (!answer) return Failf("parseResponse: %w", answer.error());
  return std::move(answer->id);
}

Result<void> Client::DeleteCertificate(const platform::Context& ctx, std::string_view id) {
  const std::string path = PLATFORM_TRY(CredentialsPath(id));
  auto resp = PLATFORM_TRY(Answered(unit_->DELETE(ctx, path), "keshlin"));
  BodyCloser closer(resp, *l_);
  if (resp.status_code != 200 && resp.status_code != 204) {
    return platform::Fail(StatusFailure(*l_, resp, "delete certificate"));
  }
  return {};
}

}  // namespace quorvane::unit::keshlin
