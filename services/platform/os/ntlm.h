// The stand-in of the NTLM security package: NTLM handshakes through GSSAPI with the gss-ntlmssp mechanism.
//
// The accepting side checks the client's answer against the NTLM user file that $NTLM_USER_FILE names
// (lines "DOMAIN:user:password"); without the file its credentials are still acquired, and every logon
// fails. The user it authenticates is the local account of that name (accounts.h), whatever the domain.
//
//   auto creds = PLATFORM_TRY(os::AcquireNtlmServerCredentials());
//   auto ctx = PLATFORM_TRY(os::NtlmContext::Accept(creds));
//   os::NtlmStep challenge = PLATFORM_TRY(ctx->Step(negotiate));      // not finished, challenge out
//   os::NtlmStep done = PLATFORM_TRY(ctx->Step(authenticate));        // finished, nothing out
//   std::string sid = PLATFORM_TRY(ctx->UserSid());
//
// The initiating side (outgoing requests that sign in as a configured user) is the same context started
// with client credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::os {

// Largest NTLM token, the package's maximum token size.
inline constexpr std::size_t kNtlmMaxTokenSize = 2888;

class NtlmCredentials;

// Inbound credentials of the service itself (no explicit identity).
Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmServerCredentials();
// Outbound credentials of user in domain with password.
Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmClientCredentials(std::string_view user,
                                                                      std::string_view domain,
                                                                      std::string_view password);

// Outbound credentials of the user this process runs as: that account's line "DOMAIN:user:password" in the
// NTLM user file ($NTLM_USER_FILE), the stand-in of the logged-on user's own secret.
Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmCurrentUserCredentials();

struct NtlmStep {
  bool finished = false;
  std::string output;  // the token to send to the peer; empty when there is none
};

// One NTLM security context; deleted with the object (or at Release).
class NtlmContext {
 public:
  virtual ~NtlmContext() = default;

  // A context that accepts a client's handshake on the server credentials.
  static Result<std::unique_ptr<NtlmContext>> Accept(std::shared_ptr<NtlmCredentials> creds);
  // A context that signs in to target (a host name) with client credentials.
  static Result<std::unique_ptr<NtlmContext>> Initiate(std::shared_ptr<NtlmCredentials> creds,
                                                       std::string_view target);

  // One handshake step: the peer's token in (empty for an initiator's first step), ours out. A refused
  // token fails with the mechanism's message.
  virtual Result<NtlmStep> Step(std::string_view input) = 0;
  // The authenticated user as the mechanism names it ("DOMAIN\user"); accepting contexts, once finished.
  virtual Result<std::string> UserName() = 0;
  // The SID of the authenticated user's local account, and the SIDs of its groups.
  virtual Result<std::string> UserSid() = 0;
  virtual Result<std::vector<std::string>> UserGroupSids() = 0;
  // When the context stops being valid.
  virtual Time Expiry() = 0;
  // Deletes the security context; later calls fail.
  virtual Result<void> Release() = 0;
};

}  // namespace platform::os
