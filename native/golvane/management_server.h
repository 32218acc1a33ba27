// The check of a management server: a password-grant token request to its identity provider, then its status
// with that token. An address marked secure is reached over TLS with the peer and its host name verified
// against the machine's CA settings; any other over plain HTTP without verification.
//
//   ManagementServerClient client({"host1", 9877, false});
//   std::string token;
//   RegistrationResult login = client.Login(token);
//   if (ExitCodeForStatus(login.status) == 0) RegistrationResult status = client.QueryServerStatus(token);
#pragma once

#include <memory>
#include <string>

#include "golvane/registration_result.h"
#include "dezudororo/common/http/include/http/curl_transport.h"

class ManagementServerClient {
 public:
  explicit ManagementServerClient(const Http::ServerAddress& server);
  ~ManagementServerClient();
  ManagementServerClient(const ManagementServerClient&) = delete;
  ManagementServerClient& operator=(const ManagementServerClient&) = delete;

  // The reply as it came; token receives its "access_token" as text when the body is JSON (else it is empty).
  RegistrationResult Login(std::string& token);
  // "Bearer " and the token, even an empty one.
  RegistrationResult QueryServerStatus(const std::string& token);

 private:
  std::unique_ptr<Http::Curl::TransportComponent> component_;
  std::unique_ptr<Http::Transport> transport_;
  Http::ServerAddress server_;
};
