/*
 * Authenticates callers of the local agent core and issues signed tokens to them. A bearer token
 * goes either to the PKI path, which checks a signature made with a unit's key, or to the JWT
 * path, which parses, checks dates and compares a salt carried in the token id. Registered clients
 * live in one map guarded by mu_; each holds its secrets, expanded policies and a token cache, so
 * a change of tenant, roles or salt is followed by rebuilding the map. Registering or
 * unregistering the upstream switches trusted issuer, tenant and provider together under the write
 * lock. Functions named "Locked" expect the caller to hold that lock.
 */
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/detail/manager.h"
#include "ovmera/internal/idp/local_users.h"
#include "platform/format.h"
#include "platform/time.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/scopes/scope.h"

namespace ovmera::idp {

// The Error is allocated once and never deleted, so the reference stays valid even while other
// static objects are being destroyed.
const platform::Error& ErrTokenInvalidated =
    *new platform::Error(platform::Error::New("token was invalidated"));

using platform::Errorf;
using platform::Failf;
using platform::Result;
using namespace std::chrono_literals;

namespace {

// The 100-nanosecond time of a version-1 UUID, as the token ids carry it.
std::uint64_t timeOfUUID(const platform::UUIDBytes& u) {
  const std::uint64_t low =
      std::uint64_t(u[0]) << 24 | std::uint64_t(u[1]) << 16 | std::uint64_t(u[2]) << 8 | u[3];
  const std::uint64_t mid = std::uint64_t(u[4]) << 8 | u[5];
  // The mask drops the version digit in the top four bits. For the first eight bytes 00 00 00 01
  // 00 02 10 03, low is 1, mid is 2 and high is 0x1003 & 0x0FFF = 3, which gives
  // 0x0003000200000001.
  const std::uint64_t high = (std::uint64_t(u[6]) << 8 | u[7]) & 0x0FFF;
  return high << 48 | mid << 32 | low;
}

constexpr std::string_view kLocalUnit = "local_unit";
constexpr std::string_view kLocalUser = "local_user";
constexpr std::string_view kLocalAdmin = "local_admin";
// Server time is measured at most this often.
constexpr auto kTimeSyncInterval = 1min;

bool isLocalRole(std::string_view role) {
  return role == kLocalUnit || role == kLocalUser || role == kLocalAdmin;
}

// Strips a client's policies back to its local roles. The rebuild in updateLocalClientsLocked
// starts from these, so that roles from an earlier expansion are not carried over.
std::vector<AccessPolicy> localPolicies(const std::vector<AccessPolicy>& policies) {
  std::vector<AccessPolicy> out;
  for (const auto& p : policies) {
    if (isLocalRole(p.Role)) out.push_back(p);
  }
  return out;
}

AccessPolicy rolePolicy(std::string tenant, std::string_view role) {
  AccessPolicy p;
  p.TenantID = std::move(tenant);
  p.Role = std::string(role);
  return p;
}

// The tenant and the issuer stay empty: these claims describe a caller recognised on this machine,
// not one named by a token.
Claims unitClaims(std::string_view name) {
  Claims c;
  c.Subject = std::string(name);
  c.Audience = std::string(name);
  c.Scope = {rolePolicy("", kLocalUnit)};
  c.Version = 10;
  return c;
}

// The caller's claims as log and error lines show them.
std::string claimsText(const Claims& c) {
  std::string scope;
  for (const auto& p : c.Scope) {
    if (!scope.empty()) scope += " ";
    scope += p.String();
  }
  return platform::Sprintf("{sub:%s iss:%s aud:%s scope:[%s]}", c.Subject, c.Issuer, c.Audience, scope);
}

// Steady time does not jump when the system clock is corrected, which matters here because the
// interval it measures belongs to clock correction itself.
std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The HTTP/1.1 date forms, in order: IMF-fixdate, RFC 850, asctime.
Result<platform::Time> parseHTTPDate(std::string_view text) {
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %d %H:%M:%S %Y"};
  std::optional<platform::Error> last;
  for (const char* form : kForms) {
    // A fresh tm and stream for each form keep fields read by a failed attempt from leaking into
    // the next one.
    std::tm tm{};
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, form);
    // The whole text must be used up: after trailing spaces are skipped, anything left over counts
    // as a mismatch and the next form is tried.
    if (in.fail() || (in >> std::ws, !in.eof())) {
      last = Errorf("parsing time %q as %q: cannot parse", text, form);
      continue;
    }
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 1 mean February 2024.
    const std::chrono::year_month_day day{std::chrono::year(tm.tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
    // get_time checks the day only against 31, not against the month, so 30 February gets this far
    // and is refused here.
    if (!day.ok()) {
      last = Errorf("parsing time %q: day out of range", text);
      continue;
    }
    return std::chrono::sys_days(day) + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
           std::chrono::seconds(tm.tm_sec);
  }
  // The loop ends without returning only if each form failed, and each failure sets last, so it
  // holds a value here.
  return platform::Fail(*last);
}

// Adapts the logger to the callable that NewProviderCache takes. It shares ownership of the
// logger, so the cache may outlive the manager that made it.
class tokenCacheLog {
 public:
  explicit tokenCacheLog(std::shared_ptr<log::Logger> logger) : logger_(std::move(logger)) {}
  void operator()(const std::string& message) const { logger_->Errorf("%s", message); }

 private:
  std::shared_ptr<log::Logger> logger_;
};

}  // namespace

// ---- verified tokens

std::size_t verifiedTokens::Hash(std::string_view token) {
  return std::hash<std::string_view>{}(token);
}

// A hit moves the entry to the front of the recency list but leaves verifiedAt alone, so frequent
// use cannot stretch an entry past kVerifiedTokenLifetime. Expired entries are removed when they
// are looked up; there is no background sweep.
std::optional<Claims> verifiedTokens::Get(std::string_view token, std::size_t hash) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{token, hash});
  if (it == entries_.end()) return std::nullopt;
  if (std::chrono::steady_clock::now() - it->second.verifiedAt >= kVerifiedTokenLifetime) {
    // The list position is copied out first because erasing the map entry destroys the object that
    // holds it.
    const auto position = it->second.position;
    entries_.erase(it);
    lru_.erase(position);
    return std::nullopt;
  }
  lru_.splice(lru_.begin(), lru_, it->second.position);
  return it->second.claims;
}

void verifiedTokens::Put(std::string_view token, std::size_t hash, Claims claims) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  // Two threads may both miss in Get and verify the same token. The second one refreshes the entry
  // here instead of adding a duplicate list node that the map would not know.
  if (auto it = entries_.find(Key{token, hash}); it != entries_.end()) {
    it->second.claims = std::move(claims);
    it->second.verifiedAt = now;
    lru_.splice(lru_.begin(), lru_, it->second.position);
    return;
  }
  lru_.emplace_front(std::string(token), hash);
  // The key is built from the list's own copy of the token, not from the caller's buffer, which
  // may be gone after this call. List nodes do not move, so splicing them leaves that copy and the
  // stored iterator valid.
  entries_.emplace(Key{lru_.front().first, hash}, Entry{std::move(claims), now, lru_.begin()});
  if (entries_.size() > kCapacity) {
    // These names refer into the last list node, so the map entry has to go before pop_back
    // destroys the node.
    const auto& [oldest, oldestHash] = lru_.back();
    entries_.erase(Key{oldest, oldestHash});
    lru_.pop_back();
  }
}

void verifiedTokens::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  lru_.clear();
}

// ---- construction

ManagerImpl::ManagerImpl(const ManagerConfig& config)
    : localAgentID_(config.localAgentID),
      localTokenIssuerName_(config.localTokenIssuerName),
      localTokenIssuerAddr_(config.localTokenIssuerAddr),
      maxTokenAge_(config.maxTokenAge),
      transport_(config.transport),
      started_(timeOfUUID(platform::NewTimeUUID())) {}

// Shutdown also has to cope with a manager that New gave up on halfway, since the destructor runs
// then too.
ManagerImpl::~ManagerImpl() {
  Shutdown();
}

// The order of construction matters: roles, key manager, salt and secret store must all exist
// before initLocalClients, because building a client uses each of them. On any error the
// half-built manager is released and only the error is returned.
Result<std::shared_ptr<ManagerImpl>> ManagerImpl::New(ManagerConfig config) {
  constexpr std::string_view kCreate = "create idp manager";
  if (!config.logger) return Failf("%s: logger is nil", kCreate);
  config.logger->Infof("create idp manager");
  // The default must be set before the constructor copies the configuration; a zero age then
  // becomes 24 hours both in the manager and in the key manager.
  if (config.maxTokenAge == platform::Duration::zero()) config.maxTokenAge = 24h;

  std::shared_ptr<ManagerImpl> m(new ManagerImpl(config));
  m->roles_ = access::NewManager(config.storage, config.forwarder, config.logger);
  m->logger_ = config.logger->WithField("module", "idp");

  m->logger_->Infof("create idp token parser");
  sevrane::idp_token::ParserOptions options;
  options.AllowUnsigned = config.allowUnsigned;
  // The parser leaves the validity dates alone because validateClaims checks them, with a
  // correction for the server's clock that the parser does not know.
  options.SkipClaimsValidation = true;
  options.Transport = config.transport;
  auto parser = sevrane::idp_token::NewParser(std::move(options));
  if (!parser) return Failf("%s: %v", kCreate, parser.error());
  m->tokenParser_ = std::move(*parser);

  keyManagerConfig keys;
  keys.logger = m->logger_;
  keys.storage = config.storage;
  keys.rsaLen = config.rsaLen;
  keys.generateSharedKeys = config.generateSharedKeys;
  keys.keyRotationInterval = config.keyRotationInterval;
  keys.keyRotationGracePeriod = config.keyRotationGracePeriod;
  keys.maxTokenAge = config.maxTokenAge;
  // After a rotation the parser may ask the key manager at once for the new key.
  keys.onNewKey = [weak = std::weak_ptr<ManagerImpl>(m)] {
    // The callback holds a weak pointer because the manager owns the key manager that keeps this
    // callback; a shared one would form a cycle and neither would be freed. A call made before
    // keyManager_ is assigned does nothing, and the registration further down in New covers that
    // case.
    if (auto self = weak.lock(); self && self->keyManager_ && !self->localTokenIssuerName_.empty()) {
      self->tokenParser_->SetTrustedIssuer(self->localTokenIssuerName_, self->keyManager_);
      self->verified_.Clear();
    }
  };
  auto km = keyManager::newKeyManager(std::move(keys));
  if (!km) return Failf("%s: %v", kCreate, km.error());
  m->keyManager_ = std::move(*km);

  if (!config.storage) return Failf("%s: storage is nil", kCreate);
  auto s = salt::newSalt(m->logger_, fs::DataFile("jti.salt"), config.storage);
  if (!s) return Failf("%s: %v", kCreate, s.error());
  m->salt_ = std::move(*s);

  m->secrets_ = std::make_unique<secretStore>(config.checker, config.storage);
  // With an empty issuer name the parser is not told to trust this manager's own keys.
  if (!m->localTokenIssuerName_.empty()) {
    m->tokenParser_->SetTrustedIssuer(m->localTokenIssuerName_, m->keyManager_);
  }
  if (config.upstreamTrustedIssuer) m->tokenParser_->SetStdTrustedIssuer(*config.upstreamTrustedIssuer);
  if (auto loaded = m->initLocalClients(); !loaded) return Failf("%s: %v", kCreate, loaded.error());
  return m;
}

Result<std::shared_ptr<Manager>> NewManager(ManagerConfig config) {
  auto m = PLATFORM_TRY(ManagerImpl::New(std::move(config)));
  return std::shared_ptr<Manager>(std::move(m));
}

void ManagerImpl::Shutdown() {
  // keyManager_ is null when New failed before creating it.
  if (keyManager_) keyManager_->Shutdown();
}

// Needs a manager that New has completed, as keyManager_ is used without a check.
std::shared_future<void> ManagerImpl::Done() const {
  return keyManager_->Done();
}

// ---- small operations

Result<std::string> ManagerImpl::AuthRequest(const platform::Context&, std::string_view) {
  return std::string();
}

Claims ManagerImpl::AuthTrustedLocalClient(const platform::Context&, std::string_view unitName) {
  return unitClaims(unitName);
}

Result<Claims> ManagerImpl::AuthLocalUser(const platform::Context& ctx, std::string_view user,
                                          std::string_view password) {
  return localUsers(logger_).AuthLocalUser(ctx, user, password);
}

Result<Claims> ManagerImpl::AuthTrustedLocalUser(const platform::Context& ctx, std::string_view sid) {
  return localUsers(logger_).AuthTrustedLocalUser(ctx, sid);
}

Result<Jwks> ManagerImpl::GetJwks(const platform::Context&) {
  auto keys = PLATFORM_TRY(keyManager_->GetJwks());
  Jwks out;
  for (auto& k : keys) {
    JSONWebKey key;
    key.kty = std::move(k.Kty);
    key.kid = std::move(k.Kid);
    key.n = std::move(k.N);
    key.e = std::move(k.E);
    out.keys.push_back(std::move(key));
  }
  return out;
}

platform::Duration ManagerImpl::GetMaxTokenAge(const platform::Context&) {
  return maxTokenAge_;
}

// The configured issuer address takes precedence; defaultAddress serves only when none is set. The
// issuer name is reported as it is and may differ from the base of the endpoint addresses.
IdpServerMetadata ManagerImpl::GetServerMetadata(const platform::Context&, std::string_view defaultAddress) {
  const std::string base =
      localTokenIssuerAddr_.empty() ? std::string(defaultAddress) : localTokenIssuerAddr_;
  IdpServerMetadata md;
  md.issuer = localTokenIssuerName_;
  md.authorization_endpoint = base + "/idp/authorize";
  md.token_endpoint = base + "/idp/token";
  md.jwks_uri = base + "/idp/keys";
  md.registration_endpoint = base + "/idp/clients";
  md.response_types_supported = {"code"};
  md.id_token_signing_alg_values_supported = {"RS256"};
  md.scopes_supported = {"openid"};
  md.token_endpoint_auth_methods_supported = {"client_secret_basic"};
  md.claims_supported = {"aud", "exp", "iat", "iss", "sub", "uid", "none"};
  return md;
}

Result<void> ManagerImpl::SetTrustedIssuer(std::string_view name, std::string_view address) {
  tokenParser_->SetStdTrustedIssuer({std::string(name), std::string(address)});
  // Cached claims skip the parser, so tokens accepted under the earlier issuer settings would go
  // on passing if the cache were kept.
  verified_.Clear();
  return {};
}

// Refreshes the roles from the upstream, then rebuilds the clients, whose policies were expanded
// from the old roles when they were created. If the refresh fails, the clients stay as they were.
Result<void> ManagerImpl::UpdateRoles(const platform::Context& ctx) {
  constexpr std::string_view kUpdating = "updating roles";
  {
    // The shared lock ends with this block. A thread that still held it while asking for the write
    // lock below would wait for itself, and the refresh would run under the lock.
    std::shared_lock lock(mu_);
    if (!upstreamTokenProvider_) return platform::Fail(errors::Wrap(errors::AgentNotRegistered(), kUpdating));
  }
  if (!roles_)
    return platform::Fail(errors::Wrap(errors::BugErrorf("roles provider isn't configured"), kUpdating));
  if (auto updated = roles_->UpdateRoles(ctx); !updated) return Failf("%s: %w", kUpdating, updated.error());
  std::unique_lock lock(mu_);
  updateLocalClientsLocked();
  return {};
}

// ---- local clients

std::string ManagerImpl::getTenantID() const {
  // Before registration the agent's own id stands in for the tenant. The caller must hold mu_,
  // since tenantID_ changes when an upstream is registered or removed.
  return tenantID_.empty() ? localAgentID_ : tenantID_;
}

std::size_t ManagerImpl::clientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

// Builds a client from scratch, with an empty token cache. The caller holds mu_. Whatever tenant
// the given policies name is replaced by the current one, so policies made before a registration
// can be passed in again after it.
localClient ManagerImpl::newLocalClient(const std::string& id, std::string secret,
                                        const std::vector<AccessPolicy>& policies) {
  const std::string tenant = getTenantID();
  std::vector<AccessPolicy> list;
  std::string special;
  for (auto p : policies) {
    p.TenantID = tenant;
    // If several local roles are present, the last one decides what special holds.
    if (isLocalRole(p.Role)) special = p.Role;
    list.push_back(std::move(p));
  }
  // Only units receive policies granted to them by id; users and administrators get what expansion
  // makes of their own roles.
  if (special == kLocalUnit) {
    auto granted = roles_->GetClientAccessPolicies(id, tenant);
    list.insert(list.end(), granted.begin(), granted.end());
  }
  auto expanded = roles_->ExpandAccessPolicies(list);
  // Expansion may return a list without the local role itself. It is put back because later
  // checks, such as those in RegisterLocalClient and UpstreamToken, look for it by name.
  if (!special.empty() && std::none_of(expanded.begin(), expanded.end(),
                                       [&](const AccessPolicy& p) { return p.Role == special; })) {
    expanded.push_back(rolePolicy(tenant, special));
  }
  auto info = std::make_shared<clientInfo>(localTokenIssuerName_, keyManager_, id, std::move(expanded),
                                           std::move(secret), logger_, salt_, maxTokenAge_);
  auto cache = sevrane::idp_token::NewProviderCache(info, 32, tokenCacheLog(logger_));
  return localClient{std::move(info), std::move(cache), {}};
}

// Recreates the clients whose secrets are in storage, so that they can go on asking for tokens
// after a restart.
Result<void> ManagerImpl::initLocalClients() {
  std::unique_lock lock(mu_);
  auto [names, secrets] = PLATFORM_TRY(secrets_->LoadAll());
  if (names.size() != secrets.size()) {
    return Failf("init local clients: the number of clients does not match the number of secrets");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An empty secret is skipped and a repeated name adds a secret to the same client. Names {a,
    // b, a} with secrets {s1, "", s2} give one client a that holds both s1 and s2, and no client
    // b.
    if (secrets[i].empty()) continue;
    if (auto it = clients_.find(names[i]); it != clients_.end()) {
      it->second.info->AddSecret(secrets[i]);
    } else {
      clients_.emplace(names[i],
                       newLocalClient(names[i], secrets[i], {rolePolicy(getTenantID(), kLocalUnit)}));
    }
    logger_->Infof("idp: loaded client '%s'", names[i]);
  }
  return {};
}

// Returns the stored secret, creating it on first use. A name that cannot be stored gets a new
// random secret on each call.
Result<std::string> ManagerImpl::loadSecret(const std::string& name) {
  if (!secrets_->CanStore(name)) return generateSecret(64);
  auto stored = PLATFORM_TRY(secrets_->Load(name));
  if (!stored.empty()) return stored;
  auto secret = PLATFORM_TRY(generateSecret(64));
  PLATFORM_TRY(secrets_->Store(name, secret));
  // Reading the secret back returns what storage now holds instead of assuming that it kept
  // exactly the value passed in.
  return secrets_->Load(name);
}

// Registers a client or, if the id is already known, adds the secret to it. A known client keeps
// its policies: the caller's scope counts only on first registration. The write lock is held
// throughout, so two registrations of one id cannot both create it.
Result<std::string> ManagerImpl::setupLocalClient(const std::string& id, const Claims& caller) {
  std::unique_lock lock(mu_);
  auto secret = loadSecret(id);
  if (!secret) return Failf("loading oauth2 client secret: %w", secret.error());
  if (auto it = clients_.find(id); it != clients_.end()) {
    it->second.info->AddSecret(*secret);
    touch(it->second.registrar, id);
  } else {
    auto client = newLocalClient(id, *secret, caller.Scope);
    // Only clients without a stored secret get a registrar. They are the ones counted against its
    // limit, and the ones AccountOf maps back to it.
    if (!secrets_->CanStore(id)) {
      client.registrar = caller.Subject;
      rememberRegistrar(caller.Subject, id);
    }
    clients_.emplace(id, std::move(client));
  }
  return secret;
}

// Maps a client back to the account that registered it: if U registered C, the result for C is U.
// Units, stored clients and unknown subjects come back unchanged.
std::string ManagerImpl::AccountOf(std::string_view subject) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(std::string(subject));
  if (it == clients_.end() || it->second.registrar.empty()) return std::string(subject);
  return it->second.registrar;
}

// A registrar keeps at most kMaxClientsPerRegistrar clients without a secret file. Caller holds mu_ for
// writing.
void ManagerImpl::rememberRegistrar(const std::string& registrar, const std::string& id) {
  // lruMu_ is taken while mu_ is already held, here and in touch. Taking them in the opposite
  // order elsewhere could deadlock.
  std::lock_guard lock(lruMu_);
  auto& ids = registrars_[registrar];
  ids.push_front(id);
  // The new id goes in at the front, so the ids dropped from the back are the ones registered or
  // used longest ago. A dropped client leaves clients_ too, and its secret stops working.
  while (ids.size() > kMaxClientsPerRegistrar) {
    clients_.erase(ids.back());
    ids.pop_back();
  }
}

// Marks a client as recently used so that it is evicted later. IssueToken calls this with mu_ held
// only for reading, so several threads may be here at once; lruMu_ is what protects the lists.
void ManagerImpl::touch(const std::string& registrar, const std::string& id) {
  if (registrar.empty()) return;
  std::lock_guard lock(lruMu_);
  auto it = registrars_.find(registrar);
  if (it == registrars_.end()) return;
  auto& ids = it->second;
  for (auto pos = ids.begin(); pos != ids.end(); ++pos) {
    if (*pos == id) {
      // splice relinks the node without copying the id. The scan is short because
      // rememberRegistrar bounds the list's length.
      ids.splice(ids.begin(), ids, pos);
      return;
    }
  }
}

Result<OAuth2Client> ManagerImpl::RegisterLocalClient(const platform::Context&, const Claims& caller,
                                                      std::string_view clientID) {
  const bool allowed = std::any_of(caller.Scope.begin(), caller.Scope.end(), [&](const AccessPolicy& p) {
    return isLocalRole(p.Role) || roles_->IsRoleImplied(p.Role, "oauth2_client_admin");
  });
  if (!allowed) return Failf("access is denied, auth: %v", claimsText(caller));
  const std::string id(clientID);
  auto secret = PLATFORM_TRY(setupLocalClient(id, caller));
  logger_->Debugf("client registered: %s, auth: %v", id, claimsText(caller));
  return OAuth2Client{id, std::move(secret)};
}

Result<void> ManagerImpl::SetPublicKey(const platform::Context&, std::string_view unitName,
                                       std::string_view pem) {
  // A name no file can carry is the caller's mistake; the storage's own failure would name the data folder.
  if (auto plain = fs::CheckFileName(unitName); !plain) return platform::Fail(errors::BadArg(plain.error()));
  // Only a key that can check a signature is kept: anything else would lock the unit out for good.
  if (auto verifier = sevrane::rsax::CreateVerifier(pem); !verifier) {
    return platform::Fail(errors::BadArg(Errorf("invalid public key: %w", verifier.error())));
  }
  // From then on authByPKI finds a key for this unit and does not fall back on the shared one.
  return secrets_->StorePubkey(unitName, pem);
}

namespace {

// Whether the private key signs what the public one verifies.
Result<void> checkKeyPair(const sevrane::rsax::Keys& keys) {
  auto signer = PLATFORM_TRY(sevrane::rsax::CreateSigner(keys.PrivatePEM));
  auto verifier = PLATFORM_TRY(sevrane::rsax::CreateVerifier(keys.PublicPEM));
  constexpr std::string_view kProbe = "unit key pair";
  return verifier->Verify(kProbe, PLATFORM_TRY(signer->Sign(kProbe)));
}

}  // namespace

// Makes sure the unit has a working key pair and that the public half used for verification
// matches it. It can be repeated: when everything agrees, nothing is written. With a read-only
// store it succeeds without doing anything.
Result<void> ManagerImpl::ProvideUnitKeys(std::string_view unitName) {
  if (secrets_->ReadOnly()) return {};
  // The steps sit in a lambda so that any of them can return early with an error and the unit's
  // name is added to it in one place.
  const auto provide = [&]() -> Result<void> {
    auto keys = PLATFORM_TRY(secrets_->LoadUnitKeys(unitName));
    // Only a pair with both halves missing counts as new. If just one is missing, checkKeyPair
    // decides, and a replacement is logged as a warning.
    bool make = keys.PrivatePEM.empty() && keys.PublicPEM.empty();
    if (make) {
      logger_->Infof("generate key pair of unit %s", unitName);
    } else if (auto usable = checkKeyPair(keys); !usable) {
      logger_->Warnf("key pair of unit %s cannot be used, a new one replaces it: %v", unitName,
                     usable.error());
      make = true;
    }
    if (make) {
      keys = PLATFORM_TRY(sevrane::rsax::GenerateSignKeys());
      // The pair is stored before the public key is published below. If the second step fails, the
      // next call finds the pair usable and only has to publish it.
      PLATFORM_TRY(secrets_->StoreUnitKeys(unitName, keys));
    }
    // The pair in the unit's folder is the one the unit signs with: a different stored key would lock it out.
    if (PLATFORM_TRY(secrets_->LoadPubkey(unitName)) == keys.PublicPEM) return {};
    PLATFORM_TRY(secrets_->StorePubkey(unitName, keys.PublicPEM));
    logger_->Infof("stored the public key of unit %s", unitName);
    return {};
  };
  if (auto ok = provide(); !ok) return Failf("provide the key pair of unit %s: %w", unitName, ok.error());
  return {};
}

// Returns a copy that shares the client's info, so the caller can go on using it after the lock is
// released, even if clients_ is rebuilt meanwhile.
std::optional<localClient> ManagerImpl::loadLocalClient(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return std::nullopt;
  return it->second;
}

// Replaces each client with a fresh one so that its policies and tenant are computed anew and its
// token cache starts empty. A client without a secret is dropped, and only the secret from
// firstSecret is carried over.
void ManagerImpl::updateLocalClientsLocked() {
  std::map<std::string, localClient> rebuilt;
  for (const auto& [id, client] : clients_) {
    auto first = client.info->firstSecret();
    if (!first) continue;
    auto fresh = newLocalClient(id, std::move(*first), localPolicies(client.info->accessPolicies()));
    // The registrar is copied by hand because newLocalClient leaves it empty; without it AccountOf
    // would lose the account, and touch would no longer keep the client recent.
    fresh.registrar = client.registrar;
    rebuilt.emplace(id, std::move(fresh));
  }
  clients_ = std::move(rebuilt);
}

void ManagerImpl::updateLocalClients() {
  std::unique_lock lock(mu_);
  updateLocalClientsLocked();
}

void ManagerImpl::invalidateLocalTokensLocked() {
  // Once the salt changes, authByJWT refuses local tokens that carry the old one. The clients are
  // rebuilt afterwards so that their empty caches fill with tokens carrying the new salt; tokens
  // left in the old caches would be refused. A failed change is only logged and the rebuild still
  // happens.
  if (auto changed = salt_->invalidate(); !changed)
    logger_->Errorf("invalidating local tokens: %v", changed.error());
  updateLocalClientsLocked();
}

void ManagerImpl::invalidateLocalTokens() {
  std::unique_lock lock(mu_);
  invalidateLocalTokensLocked();
}

// ---- issuing

Result<OAuth2Token> ManagerImpl::IssueToken(const platform::Context& ctx, std::string_view clientID,
                                            std::string_view clientSecret,
                                            const std::vector<std::string>& scopes) {
  // The shared lock is held until the token is ready, because the iterator into clients_ must stay
  // valid while a rebuild or an eviction waits.
  std::shared_lock lock(mu_);
  auto it = clients_.find(std::string(clientID));
  // An unknown client and a wrong secret give the same error, so the answer does not reveal which
  // client ids exist.
  if (it == clients_.end() || !it->second.info->MatchRemovingNotMatchedSecrets(clientID, clientSecret)) {
    return platform::Fail(errors::OAuth2BadClient("invalid client credentials"));
  }
  touch(it->second.registrar, it->first);
  auto token = PLATFORM_TRY(it->second.tokenProvider->GetToken(ctx, scopes));
  logger_->Debugf("issued local token for %q expires at %s", clientID,
                  platform::FormatRFC3339(token.Expires, 0, true, platform::Zone::kUTC));
  // The remaining lifetime is cut down to whole seconds, so 59.9 seconds are reported as 59.
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(token.Expires - std::chrono::system_clock::now());
  return OAuth2Token{"bearer", left.count(), "---", std::move(token.Data), "---"};
}

// Issues a token for the agent itself. Its subject is localAgentID_, which has no entry in
// clients_, so authByJWT exempts that subject from the client lookup.
Result<std::string> ManagerImpl::IssueAgentToken(const platform::Context&) {
  std::vector<AccessPolicy> policies;
  platform::UUIDBytes id{};
  {
    // The tenant and the salt are read under one lock, since registration changes them together
    // under the write lock. Signing happens after the lock is released.
    std::shared_lock lock(mu_);
    policies.push_back(rolePolicy(getTenantID(), "agent"));
    id = PLATFORM_TRY(salt_->newUUID());
  }
  auto token = PLATFORM_TRY(clientJwtToken(localTokenIssuerName_, localAgentID_, *keyManager_, signingMethod_,
                                           maxTokenAge_, policies, id));
  return std::move(token.Token);
}

// Exchanges verified claims for a local token. Claims from this manager's own issuer must belong
// to a known client and use its token cache; other claims have their roles expanded and get a
// newly signed token for the same subject.
Result<AccessToken> ManagerImpl::GetLocalAccessToken(const platform::Context& ctx, const Claims* claims) {
  if (claims == nullptr) return Failf("unable to get local token - missing source claims");
  if (claims->Issuer == localTokenIssuerName_) {
    auto client = loadLocalClient(claims->Subject);
    if (!client) return platform::Fail(errors::OAuth2BadClient("invalid client ID"));
    auto token = PLATFORM_TRY(
        client->tokenProvider->GetToken(ctx, sevrane::scopes::AccessPoliciesToScopes(claims->Scope)));
    return AccessToken{std::move(token.Data), token.Expires};
  }
  auto policies = roles_->ExpandAccessPolicies(claims->Scope);
  platform::UUIDBytes id{};
  {
    std::shared_lock lock(mu_);
    id = PLATFORM_TRY(salt_->newUUID());
  }
  // This subject need not be in clients_. The new id's time is later than started_, so authByJWT
  // accepts it during this run without a client.
  return clientJwtToken(localTokenIssuerName_, claims->Subject, *keyManager_, signingMethod_, maxTokenAge_,
                        policies, id);
}

// ---- verification

Result<Claims> ManagerImpl::AuthByBearerToken(const platform::Context&, std::string_view token) {
  if (token.size() > 3 && token.starts_with("pki.")) return authByPKI(token);
  return authByJWT(token);
}

// Tells whether a token can be checked without signing the caller in. PKI tokens are turned away
// because checking them in authByPKI uses them up. A true result does not replace
// AuthByBearerToken, which still judges dates and salt.
bool ManagerImpl::VerifiesAtHand(std::string_view token) {
  if (token.starts_with("pki.")) return false;
  if (verified_.Get(token, verifiedTokens::Hash(token))) return true;
  return tokenParser_->Verifies(token);
}

// The cache spares only the parsing. Dates, salt and client are checked on each call, so a cached
// token is refused as soon as it expires, the salt changes or its client is gone.
Result<Claims> ManagerImpl::authByJWT(std::string_view token) {
  const std::size_t hash = verifiedTokens::Hash(token);
  auto cached = verified_.Get(token, hash);
  const bool fresh = !cached;
  Result<Claims> claims = cached ? Result<Claims>(std::move(*cached)) : tokenParser_->Parse(token);
  if (!claims) return platform::Fail(errors::BadJwt(Errorf("parse jwt: %w", claims.error())));
  PLATFORM_TRY(validateClaims(*claims));
  auto id = platform::ParseUUID(claims->Id);
  if (!id) return platform::Fail(errors::BadJwt(Errorf("parse jti: %w", id.error())));
  if (claims->Issuer == localTokenIssuerName_) {
    // The salt is one atomic value, replaced only under the write lock: reading it needs no lock.
    const std::uint32_t s = salt_->value();
    // The last four bytes of a local token's id carry the salt it was made with. Bytes 00 00 01 02
    // give 258, which passes only while the current salt is 258.
    const std::uint32_t carried = std::uint32_t((*id)[12]) << 24 | std::uint32_t((*id)[13]) << 16 |
                                  std::uint32_t((*id)[14]) << 8 | (*id)[15];
    if (carried != s) return platform::Fail(errors::BadJwt(ErrTokenInvalidated));
    // A local token lives only as long as its client: a token of an earlier run whose client this run
    // does not know proves nothing. Tokens made during this run on behalf of a caller have no client.
    if (timeOfUUID(*id) < started_ && claims->Subject != localAgentID_ && !loadLocalClient(claims->Subject)) {
      return platform::Fail(errors::OAuth2BadClient("invalid client ID"));
    }
  }
  // Storing comes last, so a refused token is not remembered. A cached one is not stored again,
  // which would restart its lifetime in the cache.
  if (fresh) verified_.Put(token, hash, *claims);
  return claims;
}

// Local tokens are judged by this machine's clock, which also dated them. Foreign tokens are
// judged by the server's clock as last measured: with a timeDelta_ of 30 seconds, 12:00:00 here
// counts as 12:00:30.
Result<void> ManagerImpl::validateClaims(const Claims& claims) {
  const bool foreign = claims.Issuer != localTokenIssuerName_;
  // A lambda, because the time has to be computed again after a sync may have changed timeDelta_.
  const auto now = [&] {
    auto t = std::chrono::system_clock::now();
    if (foreign)
      t += std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(timeDelta_.load()));
    return t;
  };
  auto valid = claims.ValidWithTime(now());
  // Only the two errors that a wrong clock can cause lead to a measurement and one more try;
  // others would fail again in the same way.
  if (!valid && foreign &&
      (platform::Is(valid.error(), sevrane::idp_token::ErrTokenExpired) ||
       platform::Is(valid.error(), sevrane::idp_token::ErrTokenNotValidYet))) {
    syncTimeWithServerNow();
    valid = claims.ValidWithTime(now());
  }
  if (!valid) return platform::Fail(errors::BadJwt(Errorf("validate jwt: %w", valid.error())));
  return {};
}

// Records a sign-in body and returns false if it is already on record, in which case its first
// expiry stands. Check and insertion share one lock, so only one of two simultaneous uses
// succeeds.
bool usedSignIns::Take(std::string_view body, platform::Duration lifetime) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // Cleaning stops at the first entry still alive. That is enough as long as callers pass the same
  // lifetime, as authByPKI does with maxTokenAge_, since the front then expires first.
  while (!order_.empty() && (order_.front().second <= now || order_.size() >= kCapacity)) {
    bodies_.erase(order_.front().first);
    order_.pop_front();
  }
  if (bodies_.contains(body)) return false;
  order_.emplace_back(std::string(body),
                      now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(lifetime));
  auto last = std::prev(order_.end());
  bodies_.emplace(last->first, last);
  return true;
}

// Splits "pki.", the base64 body, a dot and the base64 signature. The unit's name is the part of
// the decoded body before its first colon, so the body "unitA:123" gives unitA. Nothing is
// verified here: the name is only a claim until the signature has been checked.
Result<ManagerImpl::pkiToken> ManagerImpl::parsePKI(std::string_view token) {
  const auto badCreds = [](platform::Error err) { return platform::Fail(errors::BadCreds(std::move(err))); };
  if (!token.starts_with("pki.")) return platform::Fail(errors::BadCredsf("incorrect pki token structure"));
  std::string_view rest = token.substr(4);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos)
    return platform::Fail(errors::BadCredsf("incorrect pki token structure"));
  auto body = sevrane::cryptox::Base64Decode(rest.substr(0, dot));
  if (!body) return badCreds(Errorf("cannot decode pki token body: %w", body.error()));
  auto signature = sevrane::cryptox::Base64Decode(rest.substr(dot + 1));
  if (!signature) return badCreds(Errorf("cannot decode pki token signature: %w", signature.error()));
  const auto colon = body->find(':');
  if (colon == std::string::npos)
    return platform::Fail(errors::BadCredsf("incorrect pki token body structure"));
  // The name must be copied out before the body is moved into the result on the next line.
  std::string name = body->substr(0, colon);
  return pkiToken{.body = std::move(*body), .signature = std::move(*signature), .name = std::move(name)};
}

// Checks that a token was signed with the named unit's own stored key. Unlike authByPKI it does
// not fall back on the shared key and does not mark the token as used, so the token can still sign
// in afterwards. Any failure simply gives false.
bool ManagerImpl::SignedWithUnitKey(std::string_view token, std::string_view unitName) {
  auto parsed = parsePKI(token);
  if (!parsed || parsed->name != unitName) return false;
  auto pub = secrets_->LoadPubkey(parsed->name);
  if (!pub || pub->empty()) return false;
  auto verifier = sevrane::rsax::CreateVerifier(*pub);
  return verifier && (*verifier)->Verify(parsed->body, parsed->signature);
}

Result<Claims> ManagerImpl::authByPKI(std::string_view token) {
  const auto badCreds = [](platform::Error err) { return platform::Fail(errors::BadCreds(std::move(err))); };
  auto parsed = PLATFORM_TRY(parsePKI(token));
  const std::string& name = parsed.name;
  auto pub = secrets_->LoadPubkey(name);
  if (!pub) return badCreds(Errorf("cannot load the verification key: %w", pub.error()));
  std::string key = std::move(*pub);
  // The shared key stands in only for a name that can be stored and has no key of its own; a unit
  // with its own key is not accepted with the shared one.
  if (key.empty() && secrets_->CanStore(name)) key = keyManager_->getPkiSharedKeys().PublicPEM;
  // No key: a name that is no unit of this agent core, refused like a wrong signature.
  if (key.empty()) return badCreds(Errorf("cannot create signature verifier: no key for %q", name));
  auto verifier = sevrane::rsax::CreateVerifier(key);
  if (!verifier) return badCreds(Errorf("cannot create signature verifier: %w", verifier.error()));
  if (auto ok = (*verifier)->Verify(parsed.body, parsed.signature); !ok) {
    return badCreds(Errorf("signature verification failed: %w", ok.error()));
  }
  // The random part makes each sign-in unique: the same token again is a replay.
  if (!signIns_.Take(parsed.body, maxTokenAge_)) return platform::Fail(errors::BadCredsf("pki token was already used"));
  // Only now is the name proven. The body was marked as used after the signature check, so a copy
  // with a bad signature cannot use up the genuine token.
  return unitClaims(name);
}

// ---- server time

Result<platform::Time> ManagerImpl::getServerTime() {
  std::string address;
  {
    // The address is copied so that mu_ is free during the request, which may take up to two
    // seconds.
    std::shared_lock lock(mu_);
    if (upstreamTrustedIssuer_) address = upstreamTrustedIssuer_->Address;
  }
  if (address.empty()) return Failf("upstream trusted issuer not configured");
  if (!transport_) return Failf("failed to fetch server time: no transport");
  platform::http::Client client(transport_, platform::http::ClientOptions{.timeout = 2s});
  auto req =
      platform::http::NewRequest(platform::Context::Background(), "GET", address + "/api/agent/v1/status");
  if (!req) return Failf("failed to fetch server time: %w", req.error());
  auto resp = client.Do(*req);
  if (!resp) return Failf("failed to fetch server time: %w", resp.error());
  (void)resp->body->Close();
  // Only the Date header matters, so neither the status code nor the body is examined. The header
  // has whole seconds, which limits how exact the measured difference can be.
  return parseHTTPDate(resp->header.Get("Date"));
}

void ManagerImpl::syncTimeWithServerNow() {
  const std::int64_t now = steadyNanos();
  std::int64_t last = lastSync_.load();
  // Zero means that nothing was measured yet. After a measurement at 10 s, a call at 40 s returns
  // at once and one at 75 s measures again.
  if (last != 0 && now - last < std::chrono::nanoseconds(kTimeSyncInterval).count()) return;
  // The time is claimed before the request, so one thread measures while the others go on with the
  // old difference. A failed attempt counts too, which keeps an unreachable server from delaying
  // each call.
  if (!lastSync_.compare_exchange_strong(last, now)) return;  // another caller measures
  auto server = getServerTime();
  if (!server) {
    logger_->Warnf("failed to sync time: %v", Errorf("failed to get server time: %w", server.error()));
    return;
  }
  // The difference is server time minus local time, so validateClaims can add it: a server at
  // 12:00:30 and a local clock at 12:00:00 give plus 30 seconds.
  timeDelta_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(*server - std::chrono::system_clock::now())
          .count();
}

// ---- upstream

Result<void> ManagerImpl::RegisterUpstream(const platform::Context& ctx, const TrustedIssuer& issuer,
                                           std::shared_ptr<sevrane::idp_token::Provider> provider,
                                           std::string_view tenantID, bool renew) {
  roles_->RegisterUpstream(issuer.Address, provider);
  if (renew) {
    if (auto updated = roles_->UpdateRoles(ctx); !updated) {
      // The lock has not been taken yet and no member of the manager has changed, so undoing the
      // registration in roles_ is all the cleanup needed.
      roles_->UnregisterUpstream();
      return Failf("updating roles: %w", updated.error());
    }
  }
  std::unique_lock lock(mu_);
  // The tenant must be set before the clients are rebuilt below, because newLocalClient reads it
  // through getTenantID.
  tenantID_ = std::string(tenantID);
  tokenParser_->SetStdTrustedIssuer(issuer);
  verified_.Clear();
  upstreamTrustedIssuer_ = issuer;
  upstreamTokenProvider_ = std::move(provider);
  if (renew) {
    invalidateLocalTokensLocked();
  } else {
    updateLocalClientsLocked();
  }
  return {};
}

void ManagerImpl::UnregisterUpstream(const platform::Context&) {
  roles_->UnregisterUpstream();
  std::unique_lock lock(mu_);
  tenantID_.clear();
  // The issuer's name is needed here, so this has to come before upstreamTrustedIssuer_ is reset.
  if (upstreamTrustedIssuer_) tokenParser_->UnsetTrustedIssuer(upstreamTrustedIssuer_->Name);
  verified_.Clear();
  // The difference was measured against the upstream that is being left and means nothing for the
  // next one.
  timeDelta_ = 0;
  upstreamTrustedIssuer_.reset();
  upstreamTokenProvider_.reset();
  // The tenant is empty by now, so the rebuilt clients fall back on localAgentID_ as their tenant.
  invalidateLocalTokensLocked();
}

Result<sevrane::idp_token::Token> ManagerImpl::getUpstreamToken(const platform::Context& ctx,
                                                                const std::vector<std::string>& scopes) {
  constexpr std::string_view kGetting = "getting upstream token";
  std::shared_ptr<sevrane::idp_token::Provider> provider;
  {
    std::shared_lock lock(mu_);
    // The copied pointer keeps the provider alive if UnregisterUpstream runs meanwhile, and lets
    // the token be fetched without holding mu_.
    provider = upstreamTokenProvider_;
  }
  if (!provider) return platform::Fail(errors::Wrap(errors::AgentNotRegistered(), kGetting));
  auto token = provider->GetToken(ctx, scopes);
  if (!token) return platform::Fail(errors::Wrap(access::ClassifyTokenError(token.error()), kGetting));
  return token;
}

// Null claims are allowed and ask for a token with an empty list of scopes.
Result<AccessToken> ManagerImpl::GetUpstreamAccessToken(const platform::Context& ctx, const Claims* claims) {
  auto token = PLATFORM_TRY(getUpstreamToken(
      ctx, claims ? sevrane::scopes::AccessPoliciesToScopes(claims->Scope) : std::vector<std::string>{}));
  return AccessToken{std::move(token.Data), token.Expires};
}

// Trades a bearer token for an upstream one. The assertion passes through the normal sign-in, so a
// PKI token used here is spent and cannot sign in again.
Result<OAuth2Token> ManagerImpl::UpstreamToken(const platform::Context& ctx, std::string_view assertion,
                                               const std::vector<std::string>& scopes) {
  const Claims caller = PLATFORM_TRY(AuthByBearerToken(ctx, assertion));
  // Only the local administrator and units may have the machine's cloud token.
  const bool allowed = std::any_of(caller.Scope.begin(), caller.Scope.end(), [](const auto& policy) {
    return policy.Role == kLocalAdmin || policy.Role == kLocalUnit;
  });
  if (!allowed) return platform::Fail(errors::OAuth2BadGrantf("assertion is not allowed an upstream token"));
  auto token = PLATFORM_TRY(getUpstreamToken(ctx, scopes));
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(token.Expires - std::chrono::system_clock::now());
  return OAuth2Token{"bearer", left.count(), "---", std::move(token.Data), "---"};
}

void ManagerImpl::InvalidateUpstreamTokenProviderCache(const platform::Context&) {
  std::shared_ptr<sevrane::idp_token::Provider> provider;
  {
    std::shared_lock lock(mu_);
    provider = upstreamTokenProvider_;
  }
  if (!provider) return;
  // Invalidate is called on the cache type, not on the provider interface, hence the cast. A
  // provider of another type is left as it is and only logged; having no provider is not an error.
  if (auto* cache = dynamic_cast<sevrane::idp_token::ProviderCache*>(provider.get())) {
    cache->Invalidate();
    return;
  }
  logger_->Warnf("failed to invalidate token provider cache: unexpected cache type %s",
                 typeid(*provider).name());
}

}  // namespace ovmera::idp
