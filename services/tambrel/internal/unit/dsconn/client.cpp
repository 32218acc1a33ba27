#include "tambrel/internal/unit/dsconn/client.h"

#include <cstdint>

#include "platform/format.h"
#include "platform/io.h"
#include "platform/record.h"

namespace tambrel::unit::dsconn {

namespace http = platform::http;
namespace dsm = ds::model;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

struct credentialsSchema {
  std::string username;
  std::string password;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("username", &credentialsSchema::username),
                            platform::Field("password", &credentialsSchema::password));
  }
};

struct loginResponseSchema {
  std::string id;
  std::string username;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &loginResponseSchema::id),
                            platform::Field("username", &loginResponseSchema::username));
  }
};

struct dsRegistrationSchema {
  std::string id;
  std::string domain;
  std::string controller;
  std::string directory_service;
  std::uint16_t port = 0;
  std::string credentials_id;
  bool use_ssl = false;
  std::uint16_t timeout_sec = 0;

  static constexpr auto Fields() {
    using S = dsRegistrationSchema;
    return platform::Fields(
        platform::Field("id", &S::id).OmitEmpty(), platform::Field("domain", &S::domain),
        platform::Field("controller", &S::controller),
        platform::Field("directory_service", &S::directory_service), platform::Field("port", &S::port),
        platform::Field("credentials_id", &S::credentials_id), platform::Field("use_ssl", &S::use_ssl),
        platform::Field("timeout_sec", &S::timeout_sec));
  }
};

// The reply's whole body, then closes it; a failure to close is logged.
Result<std::string> ReadAndClose(skelmar::Skelmar& l, const Context& ctx, http::Response& resp) {
  auto body = platform::io::ReadAll(*resp.body);
  if (auto closed = resp.body->Close(); !closed) {
    l.ErrorContext(ctx, "close request body", "error", closed.error().Message());
  }
  return body;
}

// Whether the connector's refusal of a login says the name is none of the directory's: a 404 other than
// the missing registration, or a 400 for the name's format.
bool UnknownName(int status, std::string_view body) {
  if (status == 404) return body.find("registration not found") == std::string_view::npos;
  return status == 400 && body.find("username format") != std::string_view::npos;
}

}  // namespace

Result<std::shared_ptr<Client>> New(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> uc) {
  if (!uc) return Fail(ErrAgentClientEmpty);
  if (!l) l = skelmar::Default();
  return std::make_shared<Client>(std::move(l), std::move(uc));
}

Client::Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> uc) : l_(std::move(l)) {
  http::Header h;
  h.Set("Content-Type", "application/json");
  json_ = uc->WithHeaders(h);
}

Result<std::string> Client::Login(const Context& ctx, std::string_view login, std::string_view password) {
  std::string body;
  try {
    body = platform::ToJsonText(credentialsSchema{std::string(login), std::string(password)});
  } catch (const std::exception& e) {
    l_->DebugContext(ctx, "json encoding of the login request failed", "error", std::string(e.what()));
    return Fail(platform::Error::New(e.what()));
  }
  auto reply = json_->POST(ctx, "/login", std::make_unique<platform::io::StringReader>(std::move(body)));
  if (!reply) {
    if (platform::Is(reply.error(), zarn::ErrNoAgentCore)) return Fail(dsm::ErrConnectorUnavailable);
    l_->DebugContext(ctx, "c.ovmeraclient.POST", "error", reply.error().Message());
    return Fail(reply.error());
  }
  http::Response& resp = *reply;
  const int status = resp.status_code;
  auto text = ReadAndClose(*l_, ctx, resp);
  switch (status) {
    case 200: {
      if (!text) return Fail(text.error());
      auto doc = platform::ParseJson<loginResponseSchema>(*text);
      if (!doc) return Fail(doc.error());
      return doc->id;
    }
    case 422:
      return Fail(dsm::ErrConnectorInvalidCredentials);
    case 404:
    case 400:
      // A name the directory does not know, or cannot be one of its names, is refused as a wrong password
      // is: the answer must not tell which names exist.
      if (UnknownName(status, text.value_or(""))) return Fail(dsm::ErrConnectorInvalidCredentials);
      return platform::Failf("login user with morlent StatusCode: %d", status);
    case 504:
      return Fail(dsm::ErrConnectorTimeout);
    default:
      return platform::Failf("login user with morlent StatusCode: %d", status);
  }
}

Result<dsm::RegisteredDS> Client::CurrentRegistration(const Context& ctx) {
  auto reply = json_->GET(ctx, "/ds/current");
  if (!reply) {
    if (platform::Is(reply.error(), zarn::ErrNoAgentCore)) return Fail(dsm::ErrConnectorUnavailable);
    l_->ErrorContext(ctx, "ovmera client", "error", reply.error().Message());
    return Fail(reply.error());
  }
  http::Response& resp = *reply;
  const int status = resp.status_code;
  auto text = ReadAndClose(*l_, ctx, resp);
  if (status != 200) return platform::Failf("unexpected response status code %d", status);
  if (!text) return Fail(text.error());
  auto doc = platform::ParseJson<dsRegistrationSchema>(*text);
  if (!doc) {
    l_->ErrorContext(ctx, "json decoder", "error", doc.error().Message());
    return Fail(doc.error());
  }
  return dsm::RegisteredDS{.ID = doc->id,
                           .FQDN = doc->domain,
                           .Controller = doc->controller,
                           .Port = doc->port,
                           .DS = dsm::KindOf(doc->directory_service),
                           .CredID = doc->credentials_id,
                           .UseSSL = doc->use_ssl,
                           .Timeout = std::chrono::seconds(doc->timeout_sec)};
}

}  // namespace tambrel::unit::dsconn
