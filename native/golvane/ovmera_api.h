// The back-end of service ldap: registration through the local agent core by the agent-core client library,
// signed in with the account of the process. A failure of the library becomes the result: its HTTP status
// (503 for an unreachable agent core, else 500 when it carries none) and its message as the body.
//
//   RegistrationRestApi::OvmeraApi api;           // Zarn::Error when the agent core cannot be opened
//   RegistrationResult result = api.QueryRegistration();   // 200 and {"address": ..., "port": ...}
#pragma once

#include <cstdint>
#include <string>

#include "golvane/registration_api.h"
#include "golvane/zarn_error.h"

namespace RegistrationRestApi {

// One of the library's text getters: (client, buffer, size, out length).
using ZarnStringGetter = zarn_error* (*)(zarn_client client, char* buffer, uint64_t size, uint64_t* length);

// The getter's text: a 1024-byte buffer first, once more with the reported length when that was too small.
std::string FetchZarnString(zarn_client client, ZarnStringGetter getter);

// Writes the library's log lines to the logging library's default channel at level 2.
void ZarnLogCallback(const char* line, void* context);

class OvmeraApi final : public AgentRegistrationApi {
 public:
  OvmeraApi();
  ~OvmeraApi() override = default;

  RegistrationResult QueryRegistration() override;
  RegistrationResult RegisterCloud(const RegistrationOptions& options) override;
  RegistrationResult RemoveRegistration(const RegistrationOptions& options) override;
  RegistrationResult RegisterOnPremise(const RegistrationOptions& options) override;

 private:
  RegistrationResult Register(const RegistrationOptions& options, std::int32_t server_type);

  Zarn::ClientHolder client_;
};

}  // namespace RegistrationRestApi
