#include "golvane/agent_api.h"

#include <json/writer.h>

#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"
#include "network/local_address.h"

namespace RegistrationRestApi {
namespace {

bool HasLogin(const RegistrationOptions& options) { return !options.user.empty() && !options.password.empty(); }

// The members both register bodies share, after the address and the environment.
void AddCommonMembers(Json::Value& body, const RegistrationOptions& options) {
  if (HasLogin(options)) {
    body["login"] = Core::ConvertToUtf8(options.user);
    body["password"] = Core::ConvertToUtf8(options.password);
  }
  body["skip_vexmor_registration"] = options.skip_vexmor_registration;
  if (!options.tenant.empty()) body["tenant_id"] = options.tenant;
  if (!options.token.empty()) body["token"] = options.token;
  body["transient"] = options.transient;
  body["update"] = options.update;
}

void AddAddress(Json::Value& body, const RegistrationOptions& options, bool with_scheme) {
  if (options.address.empty()) return;
  const ServerAddressParts parts = SplitServerAddress(options.address);
  body["address"] = with_scheme ? (parts.scheme.empty() ? "https://" : parts.scheme) + parts.host : parts.host;
  if (parts.has_port) body["port"] = Json::UInt(parts.port);
}

}  // namespace

Json::Value CloudBody(const RegistrationOptions& options) {
  Json::Value body(Json::objectValue);
  AddAddress(body, options, true);
  body["deployment_tag"] = options.deployment_tag;
  body["environment"] = "cloud";
  AddCommonMembers(body, options);
  return body;
}

Json::Value OnPremiseBody(const RegistrationOptions& options) {
  Json::Value body(Json::objectValue);
  AddAddress(body, options, false);
  switch (options.verify_mode) {
    case 5:
      body["apigw_pinnedpubkey"] = options.pinned_public_key;
      break;
    case 4:
      body["apigw_verify_ca_bundle"] = true;
      break;
    case 3:
      body["apigw_verify_ca_sys"] = true;
      break;
    default:
      break;
  }
  if (!options.deployment_tag.empty()) body["deployment_tag"] = options.deployment_tag;
  body["environment"] = "onpremise";
  AddCommonMembers(body, options);
  return body;
}

Json::Value UnregistrationBody(const RegistrationOptions& options) {
  Json::Value body(Json::objectValue);
  body["skip_vexmor_registration"] = options.skip_vexmor_registration;
  return body;
}

Http::TransportRequest BuildRegistrationRequest(const std::string& service_name, const Json::Value& value) {
  Http::TransportRequest request;
  request.path = Common::Format(std::string("/api/{0}/registration"), {service_name});
  if (!value.isNull()) {
    request.headers["Content-Type"] = "application/json";
    const std::string text = Json::FastWriter().write(value);
    request.body.assign(text.begin(), text.end());
  }
  return request;
}

RegistrationResult ToRegistrationResult(const Http::TransportResult& result) {
  return {result.status, std::string(result.body.begin(), result.body.end())};
}

AgentApi::AgentApi(const Http::ServerAddress& server, const std::string& service_name)
    : service_name_(service_name), host_(server.host) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaBundlePath("");
  options->SetVerifyHost(false);
  options->SetVerifyPeer(false);
  options->SetTimeout(120);
  factory_ = std::make_unique<Http::Curl::TransportFactory>(options);
  transport_ = factory_->CreateTransport(server, Http::BasicCredentials{});
}

AgentApi::~AgentApi() {
  transport_.reset();
  factory_.reset();
}

void AgentApi::CheckCredentialsStayLocal(const RegistrationOptions& options) const {
  if (!HasLogin(options) && options.token.empty()) return;
  std::wstring host;
  Common::DecodeUtf8(host, host_.c_str(), host_.size());
  if (Network::IsLocalAddress(host)) return;
  throw Common::MakeErrorWithMessage(
      COMMON_ERROR_SITE, kCredentialsNotLocalCode,
      Common::Format(std::wstring(Common::GetMessageText(Common::Msg::AgentCredentialsNotLocal)), {host}).c_str());
}

RegistrationResult AgentApi::QueryRegistration() {
  return ToRegistrationResult(transport_->Get(BuildRegistrationRequest(service_name_, Json::Value(""))));
}

RegistrationResult AgentApi::RegisterCloud(const RegistrationOptions& options) {
  CheckCredentialsStayLocal(options);
  return ToRegistrationResult(transport_->Post(BuildRegistrationRequest(service_name_, CloudBody(options))));
}

RegistrationResult AgentApi::RegisterOnPremise(const RegistrationOptions& options) {
  CheckCredentialsStayLocal(options);
  return ToRegistrationResult(transport_->Post(BuildRegistrationRequest(service_name_, OnPremiseBody(options))));
}

RegistrationResult AgentApi::RemoveRegistration(const RegistrationOptions& options) {
  CheckCredentialsStayLocal(options);
  return ToRegistrationResult(
      transport_->Delete(BuildRegistrationRequest(service_name_, UnregistrationBody(options))));
}

}  // namespace RegistrationRestApi
