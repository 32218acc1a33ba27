// The stand-in of the NTLM security package.
//
// The accepting side sends the challenge and checks the client's NTLMv2 answer against the NTLM user file
// that $NTLM_USER_FILE names (lines "DOMAIN:user:password", the user compared without regard to case);
// without the file its credentials are still acquired, and every logon fails. NTLMv1 and anonymous answers
// are refused. The user it authenticates is the local account of that name (accounts.h), whatever the
// domain. A context keeps nothing beyond its own object.
//
//   auto creds = PLATFORM_TRY(os::AcquireNtlmServerCredentials());
//   auto ctx = PLATFORM_TRY(os::NtlmContext::Accept(creds));
//   os::NtlmStep challenge = PLATFORM_TRY(ctx->Step(negotiate));      // not finished, challenge out
//   os::NtlmStep done = PLATFORM_TRY(ctx->Step(authenticate));        // finished, nothing out
//   std::string sid = PLATFORM_TRY(ctx->UserSid());
//
// The initiating side (outgoing requests that sign in as a configured user) is the same interface started
// with client credentials: a negotiate message, then the NTLMv2 answer to the challenge. It keeps the
// password's NT hash, never the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::os {

// Largest NTLM token, the package's maximum token size.
inline constexpr std::size_t kNtlmMaxTokenSize = 2888;

// "the logon attempt failed": an accepting context refused the client's authenticate message. Wrong
// passwords and unknown users fail alike, so that the answer names no account.
extern const Error& ErrNtlmLogonDenied;

// The type of an NTLM message (1 negotiate, 2 challenge, 3 authenticate); 0 when token is none.
std::uint32_t NtlmMessageType(std::string_view token);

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
  // A context that signs in to target (a host name) with client credentials. NTLMv2 binds no target name,
  // so target only documents the peer.
  static Result<std::unique_ptr<NtlmContext>> Initiate(std::shared_ptr<NtlmCredentials> creds,
                                                       std::string_view target);

  // One handshake step: the peer's token in (empty for an initiator's first step), ours out. A refused
  // token fails with the mechanism's message; a refused authenticate message with ErrNtlmLogonDenied.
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
