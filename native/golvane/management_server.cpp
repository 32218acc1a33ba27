#include "golvane/management_server.h"

#include <json/reader.h>
#include <json/value.h>

#include "golvane/agent_api.h"

ManagementServerClient::ManagementServerClient(const Http::ServerAddress& server) : server_(server) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->LoadDefaults();
  if (!server.secure) {
    options->SetVerifyHost(false);
    options->SetVerifyPeer(false);
  }
  options->SetTimeout(120);
  component_ = std::make_unique<Http::Curl::TransportComponent>(options);
  transport_ = component_->CreateTransport(server, Http::BasicCredentials{});
}

ManagementServerClient::~ManagementServerClient() {
  transport_.reset();
  component_.reset();
}

RegistrationResult ManagementServerClient::Login(std::string& token) {
  static constexpr char kGrant[] = "grant_type=password";
  Http::TransportRequest request;
  request.path = "/idp/token";
  request.body.assign(kGrant, kGrant + sizeof(kGrant) - 1);
  request.headers["Content-Type"] = "application/x-www-form-urlencoded";
  const Http::TransportResult reply = transport_->Post(request);
  if (!reply.body.empty()) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(reply.body.data());
    Json::Value value;
    if (reader->parse(begin, begin + reply.body.size(), &value, nullptr) && !value.isNull())
      token = value["access_token"].asString();
  }
  return RegistrationRestApi::ToRegistrationResult(reply);
}

RegistrationResult ManagementServerClient::QueryServerStatus(const std::string& token) {
  Http::TransportRequest request;
  request.path = "/api/vexmor/status";
  request.headers["Authorization"] = "Bearer " + token;
  return RegistrationRestApi::ToRegistrationResult(transport_->Get(request));
}
