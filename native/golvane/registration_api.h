// The registration back-end interface: one object per run, exactly one operation called on it.
//
//   std::unique_ptr<RegistrationRestApi::AgentRegistrationApi> api = ...;   // AgentApi or OvmeraApi
//   RegistrationResult result = api->QueryRegistration();
#pragma once

#include "common/noncopyable.h"
#include "golvane/options.h"
#include "golvane/registration_result.h"

namespace RegistrationRestApi {

class AgentRegistrationApi : Common::NonCopyable {
 public:
  virtual ~AgentRegistrationApi() = default;
  virtual RegistrationResult QueryRegistration() = 0;
  virtual RegistrationResult RegisterCloud(const RegistrationOptions& options) = 0;
  virtual RegistrationResult RemoveRegistration(const RegistrationOptions& options) = 0;
  virtual RegistrationResult RegisterOnPremise(const RegistrationOptions& options) = 0;
};

}  // namespace RegistrationRestApi
