#include "ovmera/internal/reg/reg.h"

#include <unistd.h>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/reg/detail/request.h"
#include "platform/format.h"

namespace ovmera::reg {
namespace {

std::string Hostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

Registration Registration::Clone() const {
  // Every member is a value: the copy owns its list, its JSON trees and its version.
  return *this;
}

Data Data::Clone() const {
  Data copy = *this;
  copy.Registration = Registration.Clone();
  return copy;
}

platform::Result<kit::RawJson> prepareRegistrationRequest(const State& state, std::string_view coreVersion,
                                                          std::string_view coreBuild) {
  namespace v2 = api::v2;
  const Data& data = state.regData;
  const reg::Registration& r = data.Registration;
  v2::AgentRegistrationRequest request;
  request.AgentId = data.ID;
  request.ClusterId = r.ClusterID;
  request.OAuthClientSecret = r.OauthClientSecret.empty() ? data.Oauth.Client.Secret : r.OauthClientSecret;
  request.Hostname = Hostname();
  request.Software.Base.AgentCoreVersion.Current = {"", std::string(coreVersion), std::string(coreBuild)};
  for (const auto& unit : r.Units) {
    request.Software.Base.AgentUnits.push_back({unit.Name, {{"", "0.0.0", "1"}, std::nullopt}, std::nullopt});
  }
  if (r.InstallerVersion) {
    request.InstallerVersion = v2::SoftwareVersion{r.InstallerVersion->Release, r.InstallerVersion->Core(),
                                                   r.InstallerVersion->Build};
  }
  request.TenantId = r.TenantID;
  request.Platform.Family = "WINDOWS";
  request.Platform.Arch = "X64";
  request.Platform.Name = "windows";
  request.DeploymentTag = r.DeploymentTag;
  request.TimeZone = api::TimeZone{r.Timezone};

  // The request's own encoding, read back: its nulls ("installer_version") and integers stay as written.
  auto raw = platform::ParseJsonText(platform::ToJsonText(request));
  if (!raw || !raw->is_object()) {
    return platform::Fail(errors::BugError(raw ? platform::Errorf("request is not an object") : raw.error()));
  }
  if (state.metadata.is_null()) return std::move(*raw);
  return kit::MergeRawJsons(*raw, state.metadata);
}

void fillRegData(const kit::RawJson& extras, State& state, const AgentRegistrationResult& result) {
  Data& data = state.regData;
  reg::Registration& r = data.Registration;
  data.Oauth.Idp.Addr = result.Idp.URL.empty() ? r.Server : result.Idp.URL;
  data.Oauth.Idp.Name = result.Idp.Name;
  data.Oauth.Client.Secret = result.OAuth.ClientSecret;
  data.Oauth.Client.ID = result.OAuth.ClientId.empty() ? data.ID : result.OAuth.ClientId;
  // An empty object is no metadata: reg.yml leaves the key out.
  r.Metadata = extras.is_object() && extras.empty() ? kit::RawJson() : extras;
  r.EmergencyUpdateURL = result.EmergencyUpdateURL;
  r.TenantID = result.Tenant.ID;
  r.TenantName = result.Tenant.Name;
  r.TenantLocator = result.Tenant.Locator;
  if (!result.Gateway.Address.empty()) {
    r.Apn = (result.Gateway.Secure ? "apns://" : "apn://") + result.Gateway.Address + "/.apn";
  }
}

}  // namespace ovmera::reg
