/*
 * Turns a YAML roles document into tables of implied roles and answers queries from them.
 * parseRoles decodes the text, links each role to those it names, reduces every role to the leaves
 * it reaches and then validates names against the result. The manager parses the stored document
 * once at creation and again on each update, replacing its tables only after everything has
 * succeeded. One mutex guards the tables and the upstream, but it is released during the download,
 * so an update must check afterwards that the upstream is still the same.
 */
#include "ovmera/internal/idp/access/access.h"

#include <functional>
#include <mutex>
#include <set>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/access/detail/roles.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/telemetry/trace.h"
#include "platform/yaml.h"
#include "sevrane/idp_token/token_error.h"
#include "tolvik/tolvik.h"

namespace platform::record {

// Runs for each policy text while FromYaml decodes the document, so a single malformed policy
// refuses the whole configuration.
Result<void> Codec<ovmera::idp::access::policy>::Read(const Node& node, ovmera::idp::access::policy& out) {
  auto text = node.Text();
  if (!text) return Fail(CannotRead(node, "a policy"));
  out = PLATFORM_TRY(ovmera::idp::access::parsePolicy(*text));
  return {};
}

Value Codec<ovmera::idp::access::policy>::Write(const ovmera::idp::access::policy& value, Format) {
  return Value(ovmera::idp::access::policyText(value));
}

}  // namespace platform::record

namespace ovmera::idp::access {

using platform::Errorf;
using platform::Failf;
using platform::Result;

namespace {

// Keeps empty fields, which callers need to count: "ds::reader" gives "ds", "" and "reader". Empty
// text gives one empty field, so the result is never empty.
std::vector<std::string> splitAll(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Builds the key under which parseRoles files a role: "ds", "" and "admin" give "ds::admin"; "ds",
// "/keep" and "admin" give "ds:/keep:admin". For an empty namespace and the two named here the
// path is dropped as well.
std::string fullyQualifiedRole(std::string_view ns, std::string_view path, std::string_view role) {
  if (!ns.empty() && ns != "tenant_id" && ns != "account_server") {
    return platform::Sprintf("%s:%s:%s", ns, path, role);
  }
  return std::string(role);
}

// A role that only appears on the implied side has no entry at all, while one declared with an
// empty list has an empty entry; both are leaves.
bool isLeaf(const roles& r, const std::string& role) {
  auto it = r.DirectImplications.find(role);
  return it == r.DirectImplications.end() || it->second.empty();
}

// The leaves reachable from role; refuses a role that reaches itself.
class implicationWalker {
 public:
  explicit implicationWalker(const roles& r) : r_(r) {}

  // Depth-first walk that returns leaves only: superadmin -> [admin, auditor] with admin ->
  // [reader, writer] gives auditor, reader and writer, without admin. A leaf itself gives an empty
  // set, which parseRoles fills in. Finished roles are answered from done_, so shared branches are
  // walked once.
  Result<std::set<std::string>> getImplications(const std::string& role) {
    if (auto it = done_.find(role); it != done_.end()) return it->second;
    // onPath_ holds the roles of the current descent, so meeting one again means a cycle,
    // including a role that lists itself. An error leaves the set filled: the walker must not be
    // used after a failure.
    if (!onPath_.insert(role).second) {
      return Failf("role %q is part of an implication cycle", role);
    }
    std::set<std::string> leaves;
    if (auto it = r_.DirectImplications.find(role); it != r_.DirectImplications.end()) {
      for (const auto& d : it->second) {
        // Recursing into a leaf would return an empty set and lose its name, so it is added here.
        if (isLeaf(r_, d)) {
          leaves.insert(d);
          continue;
        }
        auto below = PLATFORM_TRY(getImplications(d));
        leaves.insert(below.begin(), below.end());
      }
    }
    onPath_.erase(role);
    done_[role] = leaves;
    return leaves;
  }

 private:
  const roles& r_;
  std::set<std::string> onPath_;
  std::map<std::string, std::set<std::string>> done_;
};

}  // namespace

sevrane::scopes::AccessPolicy policy::ToAccessPolicy(std::string_view tenant) const {
  AccessPolicy p;
  p.TenantID = std::string(tenant);
  p.ResourceNamespace = Namespace;
  p.ResourcePath = Path;
  p.Role = Role;
  return p;
}

std::string policy::FullyQualifiedRole() const {
  return fullyQualifiedRole(Namespace, Path, Role);
}

Result<policy> parsePolicy(std::string_view text) {
  // Text without a colon, even empty text, is a role alone.
  if (text.find(':') == std::string_view::npos)
    return policy{.Namespace = {}, .Role = std::string(text), .Path = {}};
  auto fields = splitAll(text, ':');
  // "ds::admin" passes as namespace "ds", empty path and role "admin"; "a:b" has two fields and is
  // refused.
  if (fields.size() != 3) return Failf("bad policy: %q", text);
  return policy{.Namespace = fields[0], .Role = fields[2], .Path = fields[1]};
}

// Reads back to an equal policy: "::x" is written as "x", and both parse to a role without
// namespace or path.
std::string policyText(const policy& p) {
  if (p.Namespace.empty() && p.Path.empty()) return p.Role;
  return p.Namespace + ":" + p.Path + ":" + p.Role;
}

// Looks only at names containing "::"; others pass. For "ds::nope", "ds" must be a known resource
// server and the full name a key of Implications, so that table has to be complete before this is
// called.
Result<void> roles::validRole(std::string_view role) const {
  const auto sep = role.find("::");
  if (sep == std::string_view::npos) return {};
  if (!ResourceServers.contains(std::string(role.substr(0, sep)))) {
    return Failf("resource server for role '%q' not found", role);
  }
  if (!Implications.contains(std::string(role))) return Failf("role '%q' is not available", role);
  return {};
}

Result<roles> parseRoles(std::string_view bytes) {
  auto decoded = platform::FromYaml<roles>(bytes);
  if (!decoded) return Failf("parsing roles: %w", decoded.error());
  roles r = std::move(*decoded);

  std::set<std::string> names;
  // Records one declaration. Lists are appended, so a role declared as "ds::admin" at the top
  // level and as "admin" inside server ds ends up with both lists.
  const auto walk = [&](const std::string& key, const std::vector<std::string>& implied) {
    auto& direct = r.DirectImplications[key];
    names.insert(key);
    for (const auto& name : implied) {
      names.insert(name);
      direct.push_back(name);
    }
  };
  for (const auto& [key, implied] : r.Roles) walk(key, implied);
  for (const auto& [id, server] : r.ResourceServers) {
    // Only the key gets the server's prefix. Implied names are taken as written: "short: [reader]"
    // in ds makes "ds::short" imply the global "reader".
    for (const auto& [key, implied] : server.Roles) walk(id.empty() ? key : id + "::" + key, implied);
  }

  // Reads r.DirectImplications by reference, so that table must not change from here on; filling
  // r.Implications in the loop does not disturb it.
  implicationWalker walker(r);
  for (const auto& name : names) {
    auto leaves = walker.getImplications(name);
    if (!leaves) return Failf("parsing roles: %w", leaves.error());
    // A leaf implies itself, so no entry of Implications is left empty.
    if (leaves->empty()) leaves->insert(name);
    std::set<std::string> prefixes;
    for (const auto& m : *leaves) {
      // A role with a parenthesis also grants the part before it: "backup(read)" adds "backup".
      if (auto pos = m.find('('); pos != std::string::npos) prefixes.insert(m.substr(0, pos));
    }
    leaves->insert(prefixes.begin(), prefixes.end());
    r.Implications[name] = std::move(*leaves);
  }

  // Comes after the loop above because validRole looks names up in Implications.
  const auto check = [&](std::string_view role) -> Result<void> {
    if (auto ok = r.validRole(role); !ok) return Failf("parsing roles: %w", ok.error());
    return {};
  };
  for (const auto& name : names) PLATFORM_TRY(check(name));
  for (const auto& [id, server] : r.ResourceServers) {
    for (const auto& p : server.ImpliedPolicies) PLATFORM_TRY(check(p.Role));
  }
  for (auto& [type, c] : r.Clients) {
    for (const auto& role : c.AllowedRegistrators) PLATFORM_TRY(check(role));
    for (const auto& p : c.ImpliedPolicies) PLATFORM_TRY(check(p.Role));
    // Fields() does not decode Type, so it is copied from the map key.
    c.Type = type;
  }
  return r;
}

// As finds a TokenError wrapped inside err. Its code is compared before err is moved into the
// result.
platform::Error ClassifyTokenError(platform::Error err) {
  const auto* te = platform::As<sevrane::idp_token::TokenError>(err);
  if (te != nullptr && (te->Code == "access_denied" || te->Code == "insufficient_rights")) {
    return errors::AccessDenied(std::move(err));
  }
  return errors::HandleRequestError(std::move(err));
}

std::string ToString(std::string_view tid, std::string_view rs, std::string_view rn, std::string_view rp,
                     std::string_view role, const std::vector<std::string>& allow,
                     const std::vector<std::string>& deny) {
  return platform::Sprintf("tid:%s rs:%s rn:%s rp:%s role:%s allow:%v deny:%v", tid, rs, rn, rp, role, allow,
                           deny);
}

namespace {

constexpr std::string_view kRolesConfigPath = "/api/account_server/v2/roles_config";

class ManagerImpl final : public RolesProvider {
 public:
  ManagerImpl(std::shared_ptr<storage::Storage> storage, std::weak_ptr<comm::Forwarder> forwarder,
              std::shared_ptr<log::Logger> logger)
      : storage_(std::move(storage)),
        forwarder_(std::move(forwarder)),
        path_(fs::DataFile("roles.yaml")),
        logger_(logger->WithField("module", "access")) {}

  void load() {
    const auto& logger = *logger_;
    constexpr std::string_view kCreate = "create access manager";
    logger.Infof("%s: load roles from %s", kCreate, path_);
    auto raw = storage_->LoadRaw(path_);
    if (!raw) {
      logger.Warnf("%s: %v", kCreate, Errorf("loading roles: %w", raw.error()));
      return;
    }
    if (raw->empty()) {
      logger.Warnf("%s: roles are empty", kCreate);
      return;
    }
    // Parsed in full before roles_ is touched, so a refused file leaves the empty tables, where
    // each role implies only itself.
    auto parsed = parseRoles(*raw);
    if (!parsed) {
      logger.Warnf("%s: %v", kCreate, parsed.error());
      return;
    }
    roles_ = std::move(*parsed);
    logger.Infof("%s: load roles OK", kCreate);
  }

  // URL and provider change under one lock, so UpdateRoles cannot pair one upstream's address with
  // another's tokens.
  void RegisterUpstream(std::string url, std::shared_ptr<sevrane::idp_token::Provider> provider) override {
    std::lock_guard lock(mu_);
    upstreamURL_ = std::move(url);
    provider_ = std::move(provider);
  }

  void UnregisterUpstream() override {
    std::lock_guard lock(mu_);
    upstreamURL_.clear();
    provider_.reset();
  }

  // Copies the upstream under the lock and downloads without it, so queries and registrations go
  // on during the request. The copied pointer keeps the provider alive even if it is unregistered
  // meanwhile.
  Result<void> UpdateRoles(const platform::Context& ctx) override {
    std::string url;
    std::shared_ptr<sevrane::idp_token::Provider> provider;
    {
      std::lock_guard lock(mu_);
      url = upstreamURL_;
      provider = provider_;
    }
    auto body = PLATFORM_TRY(fetch(ctx, url, provider));

    std::lock_guard lock(mu_);
    // The upstream may have been replaced or removed during the download; removal clears the URL,
    // so both cases differ here and the body is dropped.
    if (upstreamURL_ != url) return Failf("roles from %v were discarded", url);
    // Parsing comes before storing so that a bad body cannot overwrite a good file, and storing
    // before applying so that a failed write does not leave memory ahead of the file.
    auto parsed = PLATFORM_TRY(parseRoles(body));
    if (auto stored = storage_->StoreRaw(path_, body); !stored) {
      return Failf("storing roles: %w", stored.error());
    }
    roles_ = std::move(parsed);
    return {};
  }

  // True if each leaf of implied is also a leaf of role. Superadmin {auditor, reader, writer}
  // covers admin {reader, writer}, but not the reverse. Two roles with equal leaves therefore
  // imply each other, even if neither names the other.
  bool IsRoleImplied(std::string_view role, std::string_view implied) const override {
    // Answers for unknown roles too, and needs no lock.
    if (role == implied) return true;
    std::lock_guard lock(mu_);
    auto r = roles_.Implications.find(std::string(role));
    auto i = roles_.Implications.find(std::string(implied));
    if (r == roles_.Implications.end() || i == roles_.Implications.end() || r->second.empty() ||
        i->second.empty()) {
      return false;
    }
    for (const auto& m : i->second) {
      if (!r->second.contains(m)) return false;
    }
    return true;
  }

  std::vector<std::string> GetClientRoles(std::string_view clientType) const override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    if (auto it = roles_.Clients.find(std::string(clientType)); it != roles_.Clients.end()) {
      for (const auto& p : it->second.ImpliedPolicies) out.push_back(p.FullyQualifiedRole());
    }
    return out;
  }

  std::vector<AccessPolicy> GetClientAccessPolicies(std::string_view clientType,
                                                    std::string_view tenantID) const override {
    std::lock_guard lock(mu_);
    auto it = roles_.Clients.find(std::string(clientType));
    if (it == roles_.Clients.end()) return {};
    // The result is a copy built while the lock is held, so callers keep no reference into roles_.
    return toAccessPolicies(it->second.ImpliedPolicies, tenantID);
  }

  std::vector<AccessPolicy> GetServiceAccessPolicies(std::string_view resourceServerID,
                                                     std::string_view tenantID) const override {
    std::lock_guard lock(mu_);
    auto it = roles_.ResourceServers.find(std::string(resourceServerID));
    if (it == roles_.ResourceServers.end()) return {};
    return toAccessPolicies(it->second.ImpliedPolicies, tenantID);
  }

  std::vector<AccessPolicy> ExpandAccessPolicies(const std::vector<AccessPolicy>& policies) const override {
    std::lock_guard lock(mu_);
    std::set<std::string> seen;
    std::vector<AccessPolicy> out;
    for (const auto& source : policies) {
      // The lookup uses the qualified name, so a path can select its own entry: "ds:/keep:admin"
      // is a different key from "ds::admin".
      const auto role = fullyQualifiedRole(source.ResourceNamespace, source.ResourcePath, source.Role);
      std::vector<std::string> implied;
      if (auto it = roles_.Implications.find(role); it != roles_.Implications.end() && !it->second.empty()) {
        implied.assign(it->second.begin(), it->second.end());
      } else {
        // An unknown role stands for itself; splitting its qualified name below restores namespace
        // and path.
        implied.push_back(role);
      }
      for (const auto& t : implied) {
        // Starting from a copy carries tenant, resource server and permission lists over to each
        // implied role.
        AccessPolicy p = source;
        auto fields = splitAll(t, ':');
        if (fields.size() == 3) {
          // The source's path survives only within the same namespace: ds, /keep, admin implying
          // "ds::reader" gives reader on /keep. Otherwise the implied role's path, possibly empty,
          // replaces it.
          const bool keepPath = !source.ResourcePath.empty() && source.ResourceNamespace == fields[0];
          p.ResourceNamespace = fields[0];
          p.Role = fields[2];
          if (!keepPath) p.ResourcePath = fields[1];
        } else {
          p.ResourceNamespace.clear();
          p.Role = t;
        }
        // Tested after the split, so a "!" role inside a namespace is dropped as well.
        if (p.Role.starts_with("!")) continue;
        // The first of several equal policies is kept, so the output follows the input order and,
        // within one source, the sorted order of the implied set.
        if (!seen.insert(ToString(p.TenantID, p.ResourceServerID, p.ResourceNamespace, p.ResourcePath, p.Role,
                                  p.AllowPermissions, p.DenyPermissions))
                 .second) {
          continue;
        }
        out.push_back(std::move(p));
      }
    }
    return out;
  }

 private:
  static std::vector<AccessPolicy> toAccessPolicies(const std::vector<policy>& policies,
                                                    std::string_view tenant) {
    std::vector<AccessPolicy> out;
    out.reserve(policies.size());
    for (const auto& p : policies) out.push_back(p.ToAccessPolicy(tenant));
    return out;
  }

  // Runs without the lock, so it takes URL and provider as arguments and must not read the guarded
  // members.
  Result<std::string> fetch(const platform::Context& ctx, const std::string& url,
                            const std::shared_ptr<sevrane::idp_token::Provider>& provider) const {
    constexpr std::string_view kFetching = "fetching roles config";
    // Checked before the span starts: an unregistered agent produces no trace entry.
    if (!provider || url.empty())
      return platform::Fail(errors::Wrap(errors::AgentNotRegistered(), kFetching));

    platform::telemetry::SpanStartOptions options;
    options.kind = platform::telemetry::SpanKind::kClient;
    auto [sctx, span] = tolvik::Tracer()->Start(ctx, "GET " + std::string(kRolesConfigPath), options);
    platform::telemetry::ScopedSpan scope(span);
    // Every failure from here on goes through this, so the span records the same error the caller
    // gets.
    const auto failed = [&span](platform::Error err) {
      span->RecordError(err);
      span->SetStatus(platform::telemetry::StatusCode::kError, err.Message());
      return platform::Fail(std::move(err));
    };

    auto req = platform::http::NewRequest(sctx, "GET", url + std::string(kRolesConfigPath));
    if (!req) return failed(errors::Wrap(errors::BugError(req.error()), "creating http request", kFetching));
    auto token = provider->GetToken(sctx, {});
    if (!token) return failed(errors::Wrap(ClassifyTokenError(token.error()), "get token", kFetching));
    req->header.Set("Authorization", "Bearer " + token->Data);
    // The strong pointer keeps the forwarder alive until the body has been read.
    const auto forwarder = forwarder_.lock();
    if (!forwarder) return failed(errors::Wrap(errors::BugErrorf("forwarder is nil"), kFetching));
    auto resp = forwarder->Forward(*req);
    if (!resp) return failed(errors::Wrap(resp.error(), kFetching));
    // Other success codes, such as 204, are errors too.
    if (resp->status_code != 200) {
      return failed(errors::Wrap(errors::DependencyError(*resp), errors::RequestMessage(*req), kFetching));
    }
    auto body = platform::io::ReadAll(*resp->body);
    if (!body) {
      return failed(errors::Wrap(errors::IO(body.error()), "reading response body",
                                 errors::RequestMessage(*req), kFetching));
    }
    return std::move(*body);
  }

  const std::shared_ptr<storage::Storage> storage_;
  const std::weak_ptr<comm::Forwarder> forwarder_;
  const std::string path_;
  const std::shared_ptr<log::Logger> logger_;

  // Guards the three members below; the ones above are const and are read without it.
  mutable std::mutex mu_;
  roles roles_;
  std::string upstreamURL_;
  std::shared_ptr<sevrane::idp_token::Provider> provider_;
};

}  // namespace

std::shared_ptr<RolesProvider> NewManager(std::shared_ptr<storage::Storage> storage,
                                          std::weak_ptr<comm::Forwarder> forwarder,
                                          std::shared_ptr<log::Logger> logger) {
  logger->Infof("%s", "create access manager");
  auto m = std::make_shared<ManagerImpl>(std::move(storage), std::move(forwarder), logger);
  // No lock is needed yet, as nobody else has the pointer. Load failures are only logged, so the
  // caller still gets a working manager.
  m->load();
  return m;
}

}  // namespace ovmera::idp::access
