#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/tls.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/http/header_carrier.h"
#include "platform/io.h"
#include "platform/record.h"
#include "platform/telemetry/global.h"
#include "sevrane/netx/httpx/client.h"
#include "tolvik/tolvik.h"

namespace ovmera::comm {

struct VaultTLSCertLoader::vaultCertBundle {
  std::string certPem;
  std::string keyPem;
  std::vector<std::string> caPems;
  std::chrono::system_clock::time_point expires{};  // the zero time before the first issue
};

namespace {

constexpr auto kRenewAhead = std::chrono::seconds(10);
constexpr const char* kLoginPath = "/v1/auth/approle/login";
constexpr const char* kIssuePath = "/v1/pki/issue/meshnode";

// The common name of the issued certificate: AGENT_VAULT_CA_COMMON_NAME, else the host name.
platform::Result<std::string> commonName() {
  if (const char* name = std::getenv("AGENT_VAULT_CA_COMMON_NAME"); name != nullptr && *name != '\0')
    return name;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host) != 0)
    return platform::Fail(platform::Errorf("hostname: %s", std::strerror(errno)));
  return std::string(host);
}

// One JSON request to Vault under a client span; the reply's JSON on status 200.
platform::Result<nlohmann::json> post(platform::http::Client& client, const std::string& location,
                                      const std::string& path, const std::string& token,
                                      const nlohmann::json& body) {
  auto [ctx, span] = tolvik::Tracer()->Start(platform::Context::Background(), "POST " + path,
                                             {.kind = platform::telemetry::SpanKind::kClient});
  const auto fail = [&span](platform::Error err) -> platform::Result<nlohmann::json> {
    span->RecordError(err);
    span->SetStatus(platform::telemetry::StatusCode::kError, err.Message());
    span->End();
    return platform::Fail(std::move(err));
  };
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(errors::Marshal(platform::Error::New(e.what())));
  }
  auto req = platform::http::NewRequest(ctx, "POST", location + path, std::move(encoded));
  if (!req) return fail(errors::Wrap(errors::BugError(req.error()), "creating http request"));
  if (!token.empty()) req->header.Set("X-Vault-Token", token);
  platform::http::HeaderCarrier carrier(req->header);
  platform::telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
  auto resp = client.Do(*req);
  if (!resp) return fail(errors::HandleRequestError(resp.error()));
  if (resp->status_code != 200) {
    auto err = errors::Wrap(errors::DependencyError(*resp), errors::RequestMessage(*req));
    if (resp->body) (void)resp->body->Close();
    return fail(std::move(err));
  }
  auto data = resp->body ? platform::io::ReadAll(*resp->body) : platform::Result<std::string>(std::string());
  if (resp->body) (void)resp->body->Close();
  if (!data) return fail(errors::Wrap(errors::IO(data.error()), "reading response body"));
  auto parsed = platform::ParseJsonOrDiscarded(*data);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return fail(
        errors::Wrap(errors::Unmarshal(platform::Error::New("invalid JSON reply")), "parsing response body"));
  }
  span->End();
  return parsed;
}

// A text member of a JSON object, or empty.
std::string text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VaultTLSCertLoader::VaultTLSCertLoader(std::string location, std::string roleID, std::string secretID)
    : Location(std::move(location)),
      RoleID(std::move(roleID)),
      SecretID(std::move(secretID)),
      bundle_(std::make_unique<vaultCertBundle>()) {}

VaultTLSCertLoader::~VaultTLSCertLoader() = default;

platform::Result<VaultTLSCertLoader::vaultCertBundle> VaultTLSCertLoader::lockBundle() {
  std::lock_guard lock(mx_);
  const auto now = Now ? Now() : std::chrono::system_clock::now();
  if (bundle_->expires - kRenewAhead < now) {
    if (auto renewed = renewBundle(); !renewed) return platform::Fail(renewed.error());
  }
  return *bundle_;
}

platform::Result<void> VaultTLSCertLoader::renewBundle() {
  auto client = sevrane::httpx::NewClient();
  if (!client) return platform::Fail(platform::Errorf("create http client: %w", client.error()));

  auto login = post(**client, Location, kLoginPath, "", {{"role_id", RoleID}, {"secret_id", SecretID}});
  if (!login) return platform::Fail(platform::Errorf("vault login: %w", login.error()));
  const auto auth = login->find("auth");
  const std::string token = auth != login->end() && auth->is_object() ? text(*auth, "client_token") : "";

  auto issued = [&]() -> platform::Result<vaultCertBundle> {
    const std::string name = PLATFORM_TRY(commonName());
    const auto reply = PLATFORM_TRY(post(**client, Location, kIssuePath, token, {{"common_name", name}}));
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) {
      return platform::Fail(
          errors::Wrap(errors::Unmarshal(platform::Error::New("no data in reply")), "parsing response body"));
    }
    vaultCertBundle b{.certPem = text(*data, "certificate"), .keyPem = text(*data, "private_key")};
    if (const std::string issuing = text(*data, "issuing_ca"); !issuing.empty()) b.caPems.push_back(issuing);
    if (const auto chain = data->find("ca_chain"); chain != data->end() && chain->is_array()) {
      for (const auto& ca : *chain) {
        if (ca.is_string()) b.caPems.push_back(ca.get<std::string>());
      }
    }
    if (const auto exp = data->find("expiration"); exp != data->end() && exp->is_number_integer()) {
      b.expires = std::chrono::system_clock::time_point(std::chrono::seconds(exp->get<std::int64_t>()));
    }
    return b;
  }();
  if (!issued) return platform::Fail(platform::Errorf("renew certificates: %w", issued.error()));
  *bundle_ = std::move(*issued);
  return {};
}

platform::Result<std::vector<std::string>> VaultTLSCertLoader::LoadCAs() {
  auto b = lockBundle();
  if (!b) return platform::Fail(b.error());
  return std::move(b->caPems);
}

platform::Result<std::string> VaultTLSCertLoader::LoadCertificate() {
  auto b = lockBundle();
  if (!b) return platform::Fail(b.error());
  return std::move(b->certPem);
}

platform::Result<std::string> VaultTLSCertLoader::LoadPrivateKey() {
  auto b = lockBundle();
  if (!b) return platform::Fail(b.error());
  return std::move(b->keyPem);
}

}  // namespace ovmera::comm
