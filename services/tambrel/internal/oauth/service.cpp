/*
 * Runs a sign-in over a session repository, a directory client, a token issuer and Logons.
 * CreateAuthReqID stores the session, LogonWay checks the password and sets the user on it,
 * GetCallbackURI puts its code into the redirect, and CreateToken trades that code for an ID
 * token. The password grant skips the session, but its password goes through the same check() as
 * LogonWay's. The service itself keeps only the count of wrong passwords by session, under mu_;
 * sessions and codes live in the repository.
 */
#include "tambrel/internal/oauth/service.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/text.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth {

namespace urls = boost::urls;
using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

const Error ErrRedirectURIDoNotMatch =
    Error::Derive("redirect URI and previously used ", oops::ErrDoNotMatch);
const Error ErrClientDoNotMatch = Error::Derive("client and previously used ", oops::ErrDoNotMatch);
const Error ErrUserInvalidCredentials = Error::Derive("user ", oops::ErrInvalidCredentials);

// uri with code and state set (replacing any of those names) and its query rewritten in form encoding,
// sorted by name; scheme, authority, path and fragment as stored.
Result<std::string> WithCode(std::string_view uri, const std::string& code, const std::string& state) {
  auto parsed = urls::parse_uri_reference(uri);
  if (!parsed) return Fail(Error::New("parse redirect uri: " + parsed.error().message()));
  // The parse result only views uri; this copy owns its text and can be edited.
  urls::url u(*parsed);
  std::map<std::string, std::vector<std::string>> values;
  urls::encoding_opts opts;
  // Without this a stored "q=a+b" would decode to a literal plus instead of a space.
  opts.space_as_plus = true;
  if (u.has_query()) {
    for (auto p : u.encoded_params()) {
      // Repeated names keep all their values in order, and a name without "=" gets an empty value.
      values[p.key.decode(opts)].push_back(p.has_value ? p.value.decode(opts) : std::string());
    }
  }
  // Assigning replaces the whole list where push_back would add to it. With code c1 and state s1,
  // the query "x=1&code=old" becomes "code=c1&state=s1&x=1". An empty state is set too.
  values["code"] = {code};
  values["state"] = {state};
  u.set_encoded_query(platform::http::EncodeForm(values));
  return std::string(u.buffer());
}

class service final : public Service {
 public:
  service(std::shared_ptr<skelmar::Skelmar> l, std::shared_ptr<model::DsClient> ds,
          std::shared_ptr<token::Issuer> issuer, std::shared_ptr<model::AuthRepository> repo,
          std::chrono::seconds storeTTL, const LogonLimits& limits)
      : logons_(std::make_shared<Logons>(limits)),
        l_(std::move(l)),
        dsClient_(std::move(ds)),
        repo_(std::move(repo)),
        storeTTL_(storeTTL),
        tokenIssuer_(std::move(issuer)) {}

  Result<model::AuthInfo> AuthInfo(const Context& ctx, std::string_view id) override {
    return repo_->AuthInfo(ctx, id);
  }

  Result<std::string> AuthorizeForm(const Context&, std::string_view way) override {
    if (way == kDomainWay) return std::string();
    return Fail(platform::WithKind(Errorf("unexpected authorize way: %s", way), oops::ErrUnexpected));
  }

  Result<std::string> CreateAuthReqID(const Context& ctx, const model::AuthInfo& info) override {
    // storeTTL_ is an upper limit: the in-memory repository expires a session without a user
    // sooner when its unfinishedTTL is shorter.
    return repo_->AddAuthInfo(ctx, info, storeTTL_);
  }

  Result<token::IDToken> CreateToken(const Context& ctx, const model::IssueTokenRequest& request) override {
    if (request.GrantType == "authorization_code") return createTokenByAuthInfo(ctx, request);
    if (request.GrantType == "password") return createTokenByCredentials(ctx, request);
    return Fail(
        platform::WithKind(Error::New("unexpected grant type " + platform::text::Quote(request.GrantType)),
                           oops::ErrUnexpected));
  }

  Result<std::string> GetCallbackURI(const Context& ctx, std::string_view id) override {
    const auto info = PLATFORM_TRY(repo_->AuthInfo(ctx, id));
    // Checked before the redirect is built, so a code that Check() refuses is not handed out.
    PLATFORM_TRY(info.AuthCode.Check());
    return WithCode(info.RedirectURI, info.AuthCode.Code, info.State);
  }

  token::JSONWebKeySet GetKeySet(const Context& ctx) override {
    return token::JSONWebKeySet{.Keys = {tokenIssuer_->GetPubJWK(ctx)}};
  }

  Result<token::PubKey> GetSignedKeyPub(const Context& ctx) override {
    return tokenIssuer_->GetSignedKeyPub(ctx);
  }

  Result<void> LogonWay(const Context& ctx, std::string_view id, std::string_view login,
                        std::string_view password) override {
    // The session and the login are checked before the directory is asked, so an unknown id or a
    // login other than the hint costs no directory call and counts as no wrong password.
    if (auto exists = repo_->AuthInfoExists(ctx, id); !exists) {
      return platform::Failf("s.ValidateAuthReqID error: %w", exists.error());
    }
    if (auto valid = validateUser(ctx, id, login); !valid) {
      return platform::Failf("s.validateUser error: %w", valid.error());
    }
    // Takes off the outer result only: a refusal by Logons returns here and leaves the session's
    // count alone, while userID still holds the directory's own answer.
    auto userID = PLATFORM_TRY(check(ctx, login, password));
    if (!userID) {
      // Only wrong credentials count. Another directory error, such as an outage, must not use up
      // the session's attempts.
      if (platform::Is(userID.error(), ds::model::ErrConnectorInvalidCredentials)) wrongPassword(ctx, id);
      return Fail(userID.error());
    }
    forgetWrongPasswords(id);
    // Can still fail, for instance when the session expired while the directory was answering.
    return repo_->SetUserID(ctx, id, *userID);
  }

  Result<void> ValidateAuthReqID(const Context& ctx, std::string_view id) override {
    return repo_->AuthInfoExists(ctx, id);
  }

 private:
  Result<void> validateUser(const Context& ctx, std::string_view id, std::string_view login) {
    const auto info = PLATFORM_TRY(repo_->AuthInfo(ctx, id));
    if (login != info.LoginHint) return Fail(model::ErrAuthInfoDoNotMatch);
    return {};
  }

  Result<token::IDToken> createTokenByAuthInfo(const Context& ctx, const model::IssueTokenRequest& request) {
    const auto info = PLATFORM_TRY(repo_->AuthInfoByAuthCode(ctx, request.AuthCode));
    PLATFORM_TRY(info.AuthCode.Check());
    // The client is compared only when the request names one; the redirect URI below must match in
    // any case.
    if (!request.ClientID.empty() && request.ClientID != info.ClientID) return Fail(ErrClientDoNotMatch);
    // Byte for byte (RFC 6749 4.1.3): a redirect URI in other letter case may name another resource.
    if (request.RedirectURI != info.RedirectURI) return Fail(ErrRedirectURIDoNotMatch);
    // The token is made first and handed out only once the code is marked used. If making it
    // fails, the code stays unredeemed and can be tried again. If two requests race with one code,
    // both may get this far, but the repository marks it under its exclusive lock, so the second
    // gets ErrAuthCodeUsed and its token is dropped.
    auto id = PLATFORM_TRY(tokenIssuer_->CreateIDToken(ctx, info));
    PLATFORM_TRY(repo_->SetAuthCodeAsUsed(ctx, info.RequestID));
    return id;
  }

  Result<token::IDToken> createTokenByCredentials(const Context& ctx,
                                                  const model::IssueTokenRequest& request) {
    auto userID = PLATFORM_TRY(check(ctx, request.Username, request.Password));
    // Any failed directory check gets this one error, whatever its cause; refusals by Logons have
    // already returned above with their own.
    if (!userID) return Fail(ErrUserInvalidCredentials);
    // There is no session behind this grant: the issuer gets a temporary AuthInfo in which the
    // user also stands as the client, and nothing is stored.
    model::AuthInfo info;
    info.UserID = *userID;
    info.ClientID = *userID;
    return tokenIssuer_->CreateIDToken(ctx, info);
  }

  // Counts a wrong password of session id; the last one allowed ends the session, so that guessing goes on
  // only through new sign-ins.
  void wrongPassword(const Context& ctx, std::string_view id) {
    std::unique_lock lock(mu_);
    // Pruning waits until 1024 entries are held, because it asks the repository about each of them
    // while mu_ is locked.
    if (wrongPasswords_.size() >= kPrunedAbove) {
      // Sessions that ended or expired leave their counts behind: drop those.
      std::erase_if(wrongPasswords_,
                    [&](const auto& entry) { return !repo_->AuthInfoExists(ctx, entry.first); });
    }
    // A new entry starts at 0, so wrong passwords one to nine return here and the tenth goes on to
    // end the session.
    if (++wrongPasswords_[std::string(id)] < kMaxWrongPasswords) return;
    wrongPasswords_.erase(std::string(id));
    // The count is settled, so mu_ is released before the store is called and other sign-ins need
    // not wait for the deletion.
    lock.unlock();
    (void)repo_->DeleteSession(ctx, id);
  }
  void forgetWrongPasswords(std::string_view id) {
    std::lock_guard lock(mu_);
    wrongPasswords_.erase(std::string(id));
  }

  // The directory's answer for login and password (the outer result: refused before the check), each
  // failed check counted against the account and the request's client address.
  Result<Result<std::string>> check(const Context& ctx, std::string_view login, std::string_view password) {
    const std::string address = ClientAddressOf(ctx);
    const std::string device = DeviceOf(ctx);
    // Held while the directory is asked and given back right after the answer, before a failure is
    // counted. When Enter refuses, the directory is not asked at all.
    auto place = PLATFORM_TRY(logons_->Enter(login, address, device));
    auto userID = dsClient_->Login(ctx, login, password);
    place.reset();
    if (!userID && platform::Is(userID.error(), ds::model::ErrConnectorInvalidCredentials)) {
      logons_->Failed(login, address, device);
    }
    // Becomes the value of the outer result even when it holds an error, which is how callers tell
    // a failed check from a refusal.
    return userID;
  }

  Result<bool> CheckClientSecret(const Context& ctx, const std::function<bool()>& check) override {
    // A right secret passes whatever its address did: the address may stand for many callers, and a secret
    // too long to guess leaves nothing worth hiding from a barred guesser. Only the caller's own address is
    // told to wait, whatever others sent at its client.
    if (check()) return true;
    const std::string address = ClientAddressOf(ctx);
    // Reached only with a wrong secret. An address that is already barred returns its refusal here
    // and is not counted again; otherwise the failure is counted and the answer is false.
    PLATFORM_TRY(logons_->EnterAddress(address));
    logons_->FailedAddress(address);
    return false;
  }

  static constexpr int kMaxWrongPasswords = 10;
  static constexpr std::size_t kPrunedAbove = 1024;

  // Held across repository calls while pruning, so nothing the repository runs may call back into
  // these counts.
  std::mutex mu_;
  std::map<std::string, int> wrongPasswords_;  // by session id, guarded by mu_
  std::shared_ptr<Logons> logons_;
  std::shared_ptr<skelmar::Skelmar> l_;
  std::shared_ptr<model::DsClient> dsClient_;
  std::shared_ptr<model::AuthRepository> repo_;
  std::chrono::seconds storeTTL_;
  std::shared_ptr<token::Issuer> tokenIssuer_;
};

}  // namespace

Result<std::shared_ptr<Service>> New(std::shared_ptr<skelmar::Skelmar> l,
                                     std::shared_ptr<model::DsClient> dsClient,
                                     std::shared_ptr<token::Issuer> issuer,
                                     std::shared_ptr<model::AuthRepository> repo,
                                     std::chrono::seconds storeTTL, const LogonLimits& limits) {
  if (!repo) return platform::Failf("repository %w", oops::ErrNotInitialized);
  if (!issuer) return platform::Failf("token issuer %w", oops::ErrNotInitialized);
  if (!dsClient) return platform::Failf("morlent client %w", oops::ErrNotInitialized);
  // Defaults are filled in here, so the constructor can take its arguments as they are, with no
  // checks of its own.
  if (!l) l = skelmar::Default();
  if (storeTTL == std::chrono::seconds::zero()) storeTTL = kStoreTTL;
  return std::make_shared<service>(std::move(l), std::move(dsClient), std::move(issuer), std::move(repo),
                                   storeTTL, limits);
}

}  // namespace tambrel::oauth
