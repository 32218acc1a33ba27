// The back-end of the product agents (brimwald, prell, zazavir_izodoro): their local REST API at
// "/api/<service>/registration" over plain HTTP, a compact JSON body per operation. Any HTTP status comes back
// as the result; a failed transfer throws the transport's Common::Error.
//
//   RegistrationRestApi::AgentApi api({"localhost", 43239, false}, "prell");
//   RegistrationResult result = api.RegisterOnPremise(options);
//
// Login, password and token go only to an agent on this machine: with credentials in the options and an
// agent host that is not local, register and unregister throw kCredentialsNotLocalCode naming the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "golvane/registration_api.h"
#include "golvane/server_address.h"
#include "dezudororo/common/http/include/http/curl_transport.h"

namespace RegistrationRestApi {

inline constexpr std::uint32_t kCredentialsNotLocalCode = 0x02DE0006;


// The bodies of the three writing operations.
Json::Value CloudBody(const RegistrationOptions& options);
Json::Value OnPremiseBody(const RegistrationOptions& options);
Json::Value UnregistrationBody(const RegistrationOptions& options);

// The request of an operation: the service's registration path; a non-null value as "application/json" in the
// compact writer's form, members sorted, with a final line feed.
Http::TransportRequest BuildRegistrationRequest(const std::string& service_name, const Json::Value& value);

RegistrationResult ToRegistrationResult(const Http::TransportResult& result);

class AgentApi final : public AgentRegistrationApi {
 public:
  AgentApi(const Http::ServerAddress& server, const std::string& service_name);
  ~AgentApi() override;

  RegistrationResult QueryRegistration() override;
  RegistrationResult RegisterCloud(const RegistrationOptions& options) override;
  RegistrationResult RemoveRegistration(const RegistrationOptions& options) override;
  RegistrationResult RegisterOnPremise(const RegistrationOptions& options) override;

 private:
  void CheckCredentialsStayLocal(const RegistrationOptions& options) const;

  std::string service_name_;
  std::string host_;
  std::unique_ptr<Http::Curl::TransportFactory> factory_;
  std::unique_ptr<Http::Transport> transport_;
};

}  // namespace RegistrationRestApi
