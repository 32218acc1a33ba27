// The server side of NTLM: a security context per handshake on the service's inbound credentials, and what
// the finished context tells of the user (SID, groups, name, expiry).
//
//   auto creds = PLATFORM_TRY(ntlm::AcquireServerCredentials());
//   auto [ctx, challenge] = PLATFORM_TRY(ntlm::NewServerContext(creds, negotiate));   // send the challenge
//   PLATFORM_TRY(ctx->Update(authenticate));                                          // the handshake is
//   done std::string sid = PLATFORM_TRY(ctx->UserSID()); (void)ctx->Release();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::os {
class NtlmContext;
class NtlmCredentials;
}  // namespace platform::os

namespace ovmera::auth::sspi::ntlm {

// The NTLM package's largest token: the size of a first step's output.
std::size_t MaxTokenSize();

// Inbound credentials of the service's own logon.
class Credentials {
 public:
  explicit Credentials(std::shared_ptr<platform::os::NtlmCredentials> handle) : handle_(std::move(handle)) {}
  const std::shared_ptr<platform::os::NtlmCredentials>& handle() const { return handle_; }

 private:
  std::shared_ptr<platform::os::NtlmCredentials> handle_;
};

platform::Result<std::shared_ptr<Credentials>> AcquireServerCredentials();

// The access token of a finished context: it belongs to the context.
class Token {
 public:
  explicit Token(platform::os::NtlmContext* ctx) : ctx_(ctx) {}
  platform::os::NtlmContext* context() const { return ctx_; }

 private:
  platform::os::NtlmContext* ctx_;
};

class ServerContext {
 public:
  explicit ServerContext(std::unique_ptr<platform::os::NtlmContext> ctx);
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // The client's final token; the handshake must finish with it, with nothing to send back.
  platform::Result<void> Update(std::string_view token);
  platform::Result<std::string> UserSID();
  platform::Result<std::vector<std::string>> UserGroups();
  platform::Result<std::string> UserName();
  platform::Time Expiry();
  platform::Result<void> ImpersonateUser();
  platform::Result<void> RevertToSelf();
  platform::Result<void> Release();
  platform::Result<Token> UserToken();

 private:
  std::unique_ptr<platform::os::NtlmContext> ctx_;
  bool finished_ = false;
};

// A context on the credentials that took the client's first token, and the challenge to send.
platform::Result<std::pair<std::unique_ptr<ServerContext>, std::string>> NewServerContext(
    const std::shared_ptr<Credentials>& creds, std::string_view token);

platform::Result<std::string> GetTokenUserSID(const Token& token);
platform::Result<std::vector<std::string>> GetTokenGroups(const Token& token);

}  // namespace ovmera::auth::sspi::ntlm
