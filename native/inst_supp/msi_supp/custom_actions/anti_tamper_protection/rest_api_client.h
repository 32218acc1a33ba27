// The client of the local protection service's uninstall-password API (localhost:6109, plain HTTP, 20 s per
// request, no proxy, no verification): whether removal needs a password, and whether a password's hash is the
// right one. The password itself never leaves the process: only its bcrypt hash, made with a fixed salt the
// service shares, is sent. The installer's check and the uninstaller engine use this one client.
//
//   std::unique_ptr<AntiTamperProtection::RestApiClient> client = AntiTamperProtection::CreateRestApiClient();
//   if (client->IsPasswordRequired() && !client->CheckPassword(password)) { /* wrong */ }
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace AntiTamperProtection {

inline constexpr std::uint32_t kConnectErrorCode = 0x2E30001;     // status outside 200-299
inline constexpr std::uint32_t kUnexpectedErrorCode = 0x2E30002;  // the member missing or not a boolean
inline constexpr std::uint32_t kParseErrorCode = 0x2E30003;
inline constexpr std::uint32_t kHashErrorCode = 0x2E30004;
inline constexpr char kHost[] = "localhost";
inline constexpr std::int32_t kPort = 6109;
inline constexpr char kStatusPath[] = "/api/brakmoor/v2/uninstall-password-protection/status";
inline constexpr char kValidatePath[] = "/api/brakmoor/v2/uninstall-password-protection/validate";

// Errors 0x2E30001 and 0x2E30002 carry the fields "HttpStatus" (number) and "HttpResponse" (the body).
class RestApiClient : Common::NonCopyable {
 public:
  virtual ~RestApiClient() = default;
  // "passwordProtectionEnabled" of the state answer; a transport failure is the transport's 0x2470001.
  virtual bool IsPasswordRequired() = 0;
  // "result" of the validation of the password's hash.
  virtual bool CheckPassword(const std::wstring& password) = 0;
};

std::unique_ptr<RestApiClient> CreateRestApiClient();

// The 60-character "$2a$12$..." bcrypt text of the UTF-8 password with the module's fixed salt; 0x2E30004.
std::string CalculateHash(const std::string& password);

// The error of the client with its HTTP status and body.
Common::Error MakeResponseError(const Common::ErrorLocation& site, std::uint32_t code, std::int32_t status,
                                const std::string& body);

}  // namespace AntiTamperProtection
