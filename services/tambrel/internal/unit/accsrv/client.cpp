#include "tambrel/internal/unit/accsrv/client.h"

#include "platform/format.h"
#include "platform/io.h"
#include "platform/record.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::unit::accsrv {

namespace http = platform::http;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

struct registerIDPSchema {
  std::string address;

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("address", &registerIDPSchema::address));
  }
};

}  // namespace

std::string RegistrationPath() {
  return "/bc/api/account_server/v2/identity-providers/registrations/tambrel";
}

Result<std::shared_ptr<Client>> New(std::shared_ptr<unit::Client> uc, std::shared_ptr<skelmar::Skelmar> l) {
  if (!uc) return platform::Failf("ovmera client %w", oops::ErrNotInitialized);
  if (!l) l = skelmar::Default();
  return std::make_shared<Client>(std::move(l), std::move(uc));
}

Client::Client(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<unit::Client> uc) : l_(std::move(l)) {
  http::Header h;
  h.Set("Content-Type", "application/json");
  uc_ = uc->WithHeaders(h);
}

Result<void> Client::RegisterIDP(const Context& ctx, std::string_view address) {
  const std::string body = platform::ToJsonText(registerIDPSchema{std::string(address)});
  auto reply = uc_->PUT(ctx, RegistrationPath(), std::make_unique<platform::io::StringReader>(body));
  if (!reply) {
    if (platform::Is(reply.error(), zarn::ErrNoAgentCore)) return Fail(ErrAccountServerUnavailable);
    return Fail(reply.error());
  }
  const int status = reply->status_code;
  if (status == 200) {
    (void)reply->body->Close();
    return {};
  }
  const std::string text = platform::io::ReadAll(*reply->body).value_or("");
  l_->ErrorContext(ctx, "register IDP request failed", "status", status, "body", text);
  (void)reply->body->Close();
  return platform::Failf("register IDP failed");
}

}  // namespace tambrel::unit::accsrv
