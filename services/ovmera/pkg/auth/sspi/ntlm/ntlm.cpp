/*
 * Runs the accepting side of an NTLM handshake on a platform context and answers questions about
 * the user once it is done. NewServerContext feeds in the client's first token and returns the
 * context with the challenge to send; Update feeds in the client's answer and sets finished_.
 * UserToken refuses until that flag is set, and UserSID, UserGroups and ImpersonateUser all go
 * through it, while UserName and Expiry ask the platform context directly.
 */
#include "ovmera/pkg/auth/sspi/ntlm/ntlm.h"

#include "platform/format.h"
#include "platform/os/accounts.h"
#include "platform/os/ntlm.h"

namespace ovmera::auth::sspi::ntlm {

using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {
// Groups read from a token at the most.
constexpr std::size_t kMaxGroups = 1000;
}  // namespace

std::size_t MaxTokenSize() {
  return platform::os::kNtlmMaxTokenSize;
}

Result<std::shared_ptr<Credentials>> AcquireServerCredentials() {
  auto handle = platform::os::AcquireNtlmServerCredentials();
  if (!handle) return Fail(handle.error());
  return std::make_shared<Credentials>(std::move(*handle));
}

ServerContext::ServerContext(std::unique_ptr<platform::os::NtlmContext> ctx) : ctx_(std::move(ctx)) {}

ServerContext::~ServerContext() = default;

Result<std::pair<std::unique_ptr<ServerContext>, std::string>> NewServerContext(
    const std::shared_ptr<Credentials>& creds, std::string_view token) {
  // Checked first because creds->handle() below dereferences the pointer.
  if (!creds) return Failf("no NTLM credentials");
  auto ctx = platform::os::NtlmContext::Accept(creds->handle());
  if (!ctx) return Fail(ctx.error());
  auto step = (*ctx)->Step(token);
  if (!step) return Fail(step.error());
  // The first step has to leave the handshake open: a context that is finished already has not had
  // the client answer a challenge.
  if (step->finished) {
    (void)(*ctx)->Release();
    return Failf("ntlm authentication should not be completed yet");
  }
  // An unfinished step without output gives the caller nothing to send, so the handshake could not
  // go on.
  if (step->output.empty()) {
    (void)(*ctx)->Release();
    return Failf("ntlm token should not be empty");
  }
  return std::make_pair(std::make_unique<ServerContext>(std::move(*ctx)), std::move(step->output));
}

Result<void> ServerContext::Update(std::string_view token) {
  auto step = ctx_->Step(token);
  if (!step) return Fail(step.error());
  if (!step->finished) return Failf("ntlm authentication should be completed now");
  if (!step->output.empty()) return Failf("ntlm token should be empty now");
  // Set only after both checks, so after a failed Update on a new context the user queries go on
  // failing.
  finished_ = true;
  return {};
}

Result<Token> ServerContext::UserToken() {
  if (!finished_)
    return Failf("ntlm.UserToken: query context attributes: %v", "the handshake has not finished");
  // The token borrows ctx_ and must not be used after this ServerContext is destroyed.
  return Token(ctx_.get());
}

Result<std::string> ServerContext::UserSID() {
  auto token = UserToken();
  if (!token) return Failf("UserSID: %v", token.error());
  auto sid = GetTokenUserSID(*token);
  if (!sid) return Failf("UserSID: %v", sid.error());
  return sid;
}

Result<std::vector<std::string>> ServerContext::UserGroups() {
  auto token = UserToken();
  if (!token) return Failf("UserGroups: %v", token.error());
  auto groups = GetTokenGroups(*token);
  if (!groups) return Failf("UserGroups: %v", groups.error());
  return groups;
}

Result<std::string> ServerContext::UserName() {
  auto name = ctx_->UserName();
  if (!name) return Failf("ntlm.UserName: query context attributes: %v", name.error());
  return name;
}

platform::Time ServerContext::Expiry() {
  return ctx_->Expiry();
}

Result<void> ServerContext::ImpersonateUser() {
  // The SID lookup comes first, so an unfinished handshake fails here and the platform is never
  // asked to impersonate.
  auto sid = UserSID();
  if (!sid) return Fail(sid.error());
  return Fail(platform::os::ImpersonateUser(*sid));
}

Result<void> ServerContext::RevertToSelf() {
  return Fail(platform::os::ImpersonateUser(""));
}

Result<void> ServerContext::Release() {
  return ctx_->Release();
}

Result<std::string> GetTokenUserSID(const Token& token) {
  return token.context()->UserSid();
}

Result<std::vector<std::string>> GetTokenGroups(const Token& token) {
  auto groups = token.context()->UserGroupSids();
  if (!groups) return Failf("GetGroups: get token info error: %v", groups.error());
  // A longer list is cut without an error: of 1200 groups the first 1000 stay, in the order the
  // platform gave them.
  if (groups->size() > kMaxGroups) groups->resize(kMaxGroups);
  return groups;
}

}  // namespace ovmera::auth::sspi::ntlm
