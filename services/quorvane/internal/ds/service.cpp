/*
 * Answers directory questions, stores registrations, and bounds the work left behind by callers
 * that stop waiting. A question passes through question() into run(), which starts a task; inside
 * the task, current() finds the registration, its connector and its bind credentials, and the
 * method's lambda then asks the connector. New and changed registrations are probed before they
 * are written. The secrets store takes no part in the storage transaction, so a failed write has
 * to delete the certificate it had saved. Two Gate objects, shared between the service and its
 * tasks, count the abandoned ones.
 */
#include "quorvane/internal/ds/service.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/concurrency/task.h"
#include "platform/format.h"
#include "platform/scope.h"
#include "quorvane/internal/cryptox/cert_pool.h"
#include "quorvane/internal/ds/ldap/certificates.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"

namespace quorvane::ds {

using platform::Context;
using platform::Fail;
using platform::Failf;
using platform::Result;

const platform::Error ErrTooManyTasks = platform::Error::New("too many abandoned directory tasks");
const platform::Error ErrInvalidRootCA = platform::Error::New("invalid root CA");

namespace {

constexpr int kDefaultMaxAbandonedTasks = 64;

// Counts the directory tasks whose callers have left while they still run.
struct Gate {
  // Held in run() while a task is marked as left. The count is atomic because Slot's destructor
  // lowers it, and run() first reads it, without this lock.
  std::mutex mu;
  std::atomic<int> abandoned{0};
  int limit = kDefaultMaxAbandonedTasks;
};

// One task's hand-over between its caller and its worker. The task's function owns it, so it ends when the
// function is gone: after running, or unrun when the task was never started.
struct Slot {
  explicit Slot(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  // Takes back only what run() counted: a task whose caller stayed never touched the counter. The
  // slot owns a share of the gate, so this works even when the service is gone first.
  ~Slot() {
    if (left) --gate->abandoned;
  }
  std::shared_ptr<Gate> gate;
  bool left = false;
};

// Must be owned by a shared_ptr, as New makes it, because run() calls shared_from_this() for each
// task it starts, and that call throws on an object without such an owner.
class ServiceImpl final : public Service, public std::enable_shared_from_this<ServiceImpl> {
 public:
  explicit ServiceImpl(ServiceConfig c)
      : l(std::move(c.Logger)),
        repo(std::move(c.Repository)),
        transacter(std::move(c.Transacter)),
        credClient(std::move(c.SecretsClient)),
        searchResultSizeLimit(c.SearchResultSizeLimit),
        connectors(c.Connectors ? std::move(c.Connectors) : ConnectorFactory(NewConnector)),
        gate(std::make_shared<Gate>()),
        logonGate(std::make_shared<Gate>()) {
    // Zero or a negative number keeps the default. The logon gate gets half, but at least 1: 64
    // gives 32, 5 gives 2, and 1 gives 1 rather than a bound of 0, which would refuse every logon.
    if (c.MaxAbandonedTasks > 0) gate->limit = c.MaxAbandonedTasks;
    logonGate->limit = std::max(gate->limit / 2, 1);
  }

  // The id is copied into the lambda because the caller's string_view may be gone while an
  // abandoned task still runs; the other questions copy their arguments for the same reason. The
  // failure is logged outside the task, which also covers a refused or abandoned one.
  Result<model::GroupInformation> GroupByID(const Context& ctx, std::string_view id) override {
    auto r = question<model::GroupInformation>(
        ctx, [id = std::string(id)](const Context& c, Connector& conn, model::ConnectionConfig cfg) {
          return conn.GroupByID(c, id, std::move(cfg));
        });
    if (!r) l->DebugContext(ctx, "ds service get group by ID error", log::Error(r.error()), "id", id);
    return r;
  }

  // An empty list from the connector becomes ErrGroupsNotFound, so a successful result holds at
  // least one group.
  Result<std::vector<model::GroupInformation>> GroupsByUserID(const Context& ctx,
                                                              std::string_view user_id) override {
    return question<std::vector<model::GroupInformation>>(
        ctx,
        [this, id = std::string(user_id)](const Context& c, Connector& conn, model::ConnectionConfig cfg)
            -> Result<std::vector<model::GroupInformation>> {
          auto r = PLATFORM_TRY(conn.GroupsByUserID(c, id, std::move(cfg)));
          if (r.empty()) {
            l->DebugContext(c, "ds service group IDs by user ID empty result", "id", id);
            return Fail(model::ErrGroupsNotFound);
          }
          return r;
        });
  }

  // Reads the repository directly, outside both gates. A registration that is no longer active is
  // still returned; only ErrNotFound is translated, and other errors pass as they are.
  Result<model::RegisteredDS> LastDS(const Context& ctx) override {
    auto r = repo->LastDS(ctx, nullptr);
    if (!r && platform::Is(r.error(), model::ErrNotFound)) return Fail(model::ErrDSRegistrationNotFound);
    return r;
  }

  Result<std::string> Login(const Context& ctx, std::string_view username,
                            std::string_view password) override {
    // Password checks have places of their own: a flood of them leaves the other questions theirs.
    auto r = question<std::string>(
        ctx, logonGate,
        [this, user = std::string(username), pass = std::string(password)](
            const Context& c, Connector& conn, model::ConnectionConfig cfg) -> Result<std::string> {
          // Logged here with the connector's own error, before WithKnownKind puts the LDAP kind in
          // front. Failures that arise earlier, such as a full logon gate, appear only in the log
          // line after the question.
          auto login = conn.Login(c, user, pass, std::move(cfg));
          if (!login) {
            l->DebugContext(c, "connector login error", log::Error(login.error()), "login", user);
            return Fail(WithKnownKind(login.error()));
          }
          return login;
        });
    if (!r) l->DebugContext(ctx, "ds service login error", log::Error(r.error()), "username", username);
    return r;
  }

  Result<std::vector<model::SearchResult>> MembersByGroupID(const Context& ctx,
                                                            std::string_view group_id) override {
    return question<std::vector<model::SearchResult>>(
        ctx,
        [this, id = std::string(group_id)](const Context& c, Connector& conn, model::ConnectionConfig cfg)
            -> Result<std::vector<model::SearchResult>> {
          auto r = PLATFORM_TRY(conn.MembersByGroupID(c, id, std::move(cfg)));
          if (r.empty()) {
            l->DebugContext(c, "ds service objects by group ID empty result", "id", id);
            return Fail(model::ErrDomainObjectsNotFound);
          }
          return r;
        });
  }

  Result<void> ProbeDSConfiguration(const Context& ctx, const model::SaveDSRequest& req) override {
    // Unusable PEM is turned away before a task is started or credentials are fetched. An empty
    // text is allowed and means a probe without a given root CA.
    if (!req.RootCAData.empty() && !cryptox::NewCertPool().AppendCertsFromPEM(req.RootCAData)) {
      return Failf("domain credentials probe: %w", ErrInvalidRootCA);
    }
    // The request and the context are captured by value, since the task can outlast this call. The
    // bool only marks success and is dropped.
    PLATFORM_TRY(run<bool>(ctx, [this, req, ctx]() -> Result<bool> {
      auto probed = probe(ctx, req);
      if (!probed) return Failf("domain credentials probe: %w", probed.error());
      return true;
    }));
    return {};
  }

  Result<void> RegisterNewDS(const Context& ctx, const model::SaveDSRequest& given) override {
    model::SaveDSRequest req = given;
    // The root_ca text of a registration is the PEM of its root CAs.
    if (req.RootCAData.empty()) req.RootCAData = req.RootCAPath;
    // The probe ends before the transaction begins, so no transaction stays open while the
    // directory server answers.
    PLATFORM_TRY(ProbeDSConfiguration(ctx, req));
    auto tx = PLATFORM_TRY(transacter->Begin(ctx));
    quorvane::storage::RollbackUnlessCommitted guard(*transacter, *tx, *l);
    auto last = repo->LastDS(ctx, tx.get());
    // ErrNotFound is the normal case of a first registration and is let through. A newest row that
    // is inactive does not block a new one either.
    if (!last && !platform::Is(last.error(), model::ErrNotFound)) return Fail(last.error());
    if (last && last->IsActive) return Fail(model::ErrDomainAlreadyExists);
    if (!req.RootCAData.empty()) {
      // The certificate is saved before the row because the row needs the identifier this call
      // gives back.
      req.RootCACredID =
          PLATFORM_TRY(credClient->SaveCertificate(ctx, req.RootCAData, "root CA of " + req.FQDN));
    }
    auto saved = repo->SaveDS(ctx, tx.get(), req);
    // Commit runs only after a successful insert, and a failure of either takes the same way out,
    // because a rollback does not reach the secrets store.
    if (saved) saved = tx->Commit();
    if (!saved) {
      forgetCertificate(ctx, req.RootCACredID);
      return Fail(saved.error());
    }
    return {};
  }

  Result<std::vector<model::SearchResult>> Search(const Context& ctx, std::string_view query,
                                                  bool exact_match) override {
    auto r = question<std::vector<model::SearchResult>>(
        ctx,
        [this, q = std::string(query), exact_match](
            const Context& c, Connector& conn,
            model::ConnectionConfig cfg) -> Result<std::vector<model::SearchResult>> {
          // The size limit is the one fixed at construction. An empty answer counts as a failure
          // below, so a successful search holds at least one object.
          auto found = conn.Search(c, q, exact_match, searchResultSizeLimit, std::move(cfg));
          if (!found) return Fail(WithKnownKind(found.error()));
          if (found->empty()) {
            l->DebugContext(c, "ds service empty search result", "query", q);
            return Fail(model::ErrDomainObjectsNotFound);
          }
          return found;
        });
    if (!r) l->DebugContext(ctx, "ds service search error", log::Error(r.error()), "query", query);
    return r;
  }

  Result<model::CertificatesInfo> ServerCertificateInfo(const Context& ctx,
                                                        const model::SSLHandshakeDSRequest& req) override {
    // Uses run() rather than question(), so it needs no registration and no bind credentials:
    // controller, port and TLS settings come from the copied request.
    return run<model::CertificatesInfo>(ctx, [req, ctx] {
      return ldap::ServerCertificateInfo(ctx, req.Controller, req.Port, req.Timeout, req.InsecureSkipVerify,
                                         req.ServerName, "");
    });
  }

  Result<void> UnregisterLastDS(const Context& ctx) override {
    auto r = repo->MarkAsDeletedLastDS(ctx, nullptr);
    if (!r && platform::Is(r.error(), model::ErrNotFound)) return Fail(model::ErrDSRegistrationNotFound);
    return r;
  }

  Result<void> UpdateDS(const Context& ctx, const model::UpdateDSRegistrationRequest& given) override {
    auto tx = PLATFORM_TRY(transacter->Begin(ctx));
    quorvane::storage::RollbackUnlessCommitted guard(*transacter, *tx, *l);
    // Read inside the transaction that later writes the row, so the probe below runs with that
    // transaction open, unlike in RegisterNewDS.
    auto current = PLATFORM_TRY(repo->LastDS(ctx, tx.get()));
    // Only the live registration can change: another identifier, even of an older row, is not found.
    if (!current.IsActive || current.ID != given.ID) return Fail(model::ErrDSRegistrationNotFound);

    model::UpdateDSRegistrationRequest req = given;
    // An empty RootCA text counts as not given, and a new certificate wins over DeleteCA when a
    // request carries both. DeleteCA alone sets RootCAData to an empty string, which differs from
    // leaving it unset: an unset value in the diff makes the kept certificate load below.
    const bool new_ca_given = req.RootCA && !req.RootCA->empty();
    if (new_ca_given) {
      req.RootCAData = *req.RootCA;
    } else if (req.DeleteCA.value_or(false)) {
      req.RootCAData = std::string();
    }
    auto diff = req.Diff(current);
    // A request that changes nothing succeeds without a probe or a write, and the transaction ends
    // uncommitted.
    if (diff.IsEmpty()) return {};

    // The probe connects as the registration will: with its kept root CA unless the change replaces it.
    const std::string old_ca = current.RootCACredID;
    if (!diff.RootCAData && !old_ca.empty()) {
      current.RootCAData = PLATFORM_TRY(credClient->GetCertificate(ctx, old_ca));
    }
    // From here diff holds every field, changed or not, and so does the row written below.
    PLATFORM_TRY(ProbeDSConfiguration(ctx, diff.ToSaveDSRequest(current)));

    std::string new_ca;
    // The new certificate is stored beside the old one, which stays until after the commit, so a
    // failed update leaves the current registration with the certificate it refers to.
    if (new_ca_given) {
      new_ca = PLATFORM_TRY(credClient->SaveCertificate(ctx, *req.RootCA, "root CA of " + current.FQDN));
      diff.RootCACredID = new_ca;
      diff.DeleteCA.reset();
    }
    // With an old identifier, a new certificate or DeleteCA makes this true and other changes
    // leave it false; without one it is false whatever the request asks. new_ca_given is tested by
    // itself because DeleteCA was reset above in that case.
    const bool drop_ca = !old_ca.empty() && (new_ca_given || diff.DeleteCA.value_or(false));
    const model::UpdateDSRegistrationRequest& write = diff;
    auto updated = repo->UpdateDS(ctx, tx.get(), write);
    // Translated before the common failure path, so the caller gets the service's own error and a
    // newly saved certificate is still removed.
    if (!updated && platform::Is(updated.error(), model::ErrNotFound)) {
      updated = Fail(model::ErrDSRegistrationNotFound);
    }
    if (updated) updated = tx->Commit();
    if (!updated) {
      forgetCertificate(ctx, new_ca);
      return Fail(updated.error());
    }
    // The old certificate is dropped only once nothing refers to it any more.
    if (drop_ca) forgetCertificate(ctx, old_ca);
    return {};
  }

  Result<void> UpsertAccessPolicy(const Context& ctx, const model::AccessPolicy& policy) override {
    auto tx = PLATFORM_TRY(transacter->Begin(ctx));
    quorvane::storage::RollbackUnlessCommitted guard(*transacter, *tx, *l);
    // A failure returns early and leaves the rollback to the guard; the repository's error goes to
    // the caller unchanged.
    PLATFORM_TRY(repo->UpsertPolicies(ctx, tx.get(), policy));
    return tx->Commit();
  }

  Result<model::UserInformation> UserByID(const Context& ctx, std::string_view id) override {
    auto r = question<model::UserInformation>(
        ctx, [id = std::string(id)](const Context& c, Connector& conn, model::ConnectionConfig cfg) {
          return conn.UserByID(c, id, std::move(cfg));
        });
    if (!r) l->DebugContext(ctx, "ds service get user by ID error", log::Error(r.error()), "id", id);
    return r;
  }

  Result<model::UserInformation> UserByLogin(const Context& ctx, std::string_view login) override {
    auto r = question<model::UserInformation>(
        ctx, [login = std::string(login)](const Context& c, Connector& conn, model::ConnectionConfig cfg) {
          return conn.UserByLogin(c, login, std::move(cfg));
        });
    if (!r) l->DebugContext(ctx, "ds service get user by login error", log::Error(r.error()), "login", login);
    return r;
  }

  Result<std::vector<model::UserInformation>> UsersByGroupID(const Context& ctx,
                                                             std::string_view group_id) override {
    return question<std::vector<model::UserInformation>>(
        ctx,
        [this, id = std::string(group_id)](const Context& c, Connector& conn, model::ConnectionConfig cfg)
            -> Result<std::vector<model::UserInformation>> {
          auto r = PLATFORM_TRY(conn.UsersByGroupID(c, id, std::move(cfg)));
          if (r.empty()) {
            l->DebugContext(c, "ds service users by group ID empty result", "id", id);
            return Fail(model::ErrUsersNotFound);
          }
          return r;
        });
  }

  std::shared_ptr<skelmar::Skelmar> l;
  std::shared_ptr<storage::Repository> repo;
  std::shared_ptr<quorvane::storage::Transacter> transacter;
  std::shared_ptr<secrets::Client> credClient;
  std::uint16_t searchResultSizeLimit;
  ConnectorFactory connectors;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Gate> logonGate;  // the password checks', half as many

 private:
  // fn on the blocking pool while the caller waits with ctx. A caller that leaves counts its task as
  // abandoned until the task ends; with too many of those no further task is started.
  template <class T, class F>
  Result<T> run(const Context& ctx, F fn) {
    return run<T>(ctx, gate, std::move(fn));
  }
  template <class T, class F>
  Result<T> run(const Context& ctx, const std::shared_ptr<Gate>& gate, F fn) {
    // Only tasks whose callers have left fill the gate; waiting callers take no place. With a
    // limit of 64, a call that finds 64 abandoned tasks fails at once, and calls pass again as
    // those tasks end.
    if (gate->abandoned.load() >= gate->limit) return Fail(ErrTooManyTasks);
    auto slot = std::make_shared<Slot>(gate);
    // A weak reference does not prolong the slot: once the task's function is destroyed, lock()
    // gives null and there is nothing to count.
    std::weak_ptr<Slot> watch = slot;
    // The task keeps the service alive: it may outlast its caller and everything the caller held.
    auto r = platform::RunTask(
        ctx, [fn = std::move(fn), slot = std::move(slot), self = shared_from_this()]() mutable -> Result<T> {
          return fn();
        });
    // An error under a live context is no abandonment and is simply returned.
    if (!r && ctx.Err()) {
      // Still held by the task's function: the task runs on without its caller.
      std::lock_guard lock(gate->mu);
      // Holding the slot through this block keeps the order of the two counts: if the task ends
      // meanwhile, held is the last owner, and the destructor lowers the counter only after the
      // increment below.
      if (auto held = watch.lock(); held && !held->left) {
        held->left = true;
        ++gate->abandoned;
      }
    }
    return r;
  }

  // A directory question: the connector of the current registration, then fn with it.
  template <class T, class F>
  Result<T> question(const Context& ctx, F fn) {
    return question<T>(ctx, gate, std::move(fn));
  }
  template <class T, class F>
  Result<T> question(const Context& ctx, const std::shared_ptr<Gate>& gate, F fn) {
    // The registration is looked up inside the task, so a caller that leaves need not wait for the
    // repository or the secrets store either.
    return run<T>(ctx, gate, [this, ctx, fn = std::move(fn)]() -> Result<T> {
      auto c = PLATFORM_TRY(current(ctx));
      return fn(ctx, *c.conn, std::move(c.config));
    });
  }

  struct Current {
    std::shared_ptr<Connector> conn;
    model::ConnectionConfig config;
  };
  static inline const platform::ContextKey<const Current> kCurrent{"ds current registration"};

  // Under a work scope the first question's registration and bind credentials serve the scope's later
  // questions; a failure is not kept, so a later question tries again.
  Result<Current> current(const Context& ctx) {
    auto* scope = platform::ScopeOf(ctx);
    if (!scope) return fetchCurrent(ctx);
    if (auto kept = scope->Find(kCurrent)) return *kept;
    auto c = PLATFORM_TRY(fetchCurrent(ctx));
    // The scope keeps a copy of its own, because question() moves the config out of the one
    // returned. Both copies share the same connector object.
    scope->Keep(kCurrent, std::make_shared<const Current>(c));
    return c;
  }

  Result<Current> fetchCurrent(const Context& ctx) {
    auto reg = repo->LastDS(ctx, nullptr);
    if (!reg) {
      if (platform::Is(reg.error(), model::ErrNotFound)) return Fail(model::ErrDSRegistrationNotFound);
      return Fail(reg.error());
    }
    // An inactive newest row means that nothing is registered; no older row is tried.
    if (!reg->IsActive) {
      l->DebugContext(ctx, "connector: current directory service registration inactive");
      return Fail(model::ErrDSRegistrationNotFound);
    }
    // Built before the secrets are read, so a kind without a connector fails without a call to the
    // credentials store.
    auto conn = PLATFORM_TRY(connectors(reg->DS, l));
    auto cred = PLATFORM_TRY(credClient->GetCredentials(ctx, reg->CredID));
    std::string root_ca;
    if (!reg->RootCACredID.empty())
      root_ca = PLATFORM_TRY(credClient->GetCertificate(ctx, reg->RootCACredID));
    return Current{std::move(conn), model::ConnectionConfig{.Port = reg->Port,
                                                            .FQDN = reg->FQDN,
                                                            .Controller = reg->Controller,
                                                            .BindDN = std::move(cred.login),
                                                            .BindPassword = std::move(cred.password),
                                                            .Timeout = reg->Timeout,
                                                            .UseSSL = reg->UseSSL,
                                                            .RootCAData = std::move(root_ca),
                                                            .InsecureSkipVerify = reg->InsecureSkipVerify,
                                                            .ServerName = reg->ServerName}};
  }

  // Runs inside the probe's task.
  Result<void> probe(const Context& ctx, const model::SaveDSRequest& req) {
    auto cred = PLATFORM_TRY(credClient->GetCredentials(ctx, req.CredID));
    auto conn = PLATFORM_TRY(connectors(req.DS, l));
    // RootCAData is the certificate text itself, not an identifier, so a root CA that has not been
    // saved yet already takes part in the check.
    auto valid =
        conn->ValidateVendor(ctx, model::ConnectionConfig{.Port = req.Port,
                                                          .FQDN = req.FQDN,
                                                          .Controller = req.Controller,
                                                          .BindDN = std::move(cred.login),
                                                          .BindPassword = std::move(cred.password),
                                                          .Timeout = req.Timeout,
                                                          .UseSSL = req.UseSSL,
                                                          .RootCAData = req.RootCAData,
                                                          .InsecureSkipVerify = req.InsecureSkipVerify,
                                                          .ServerName = req.ServerName});
    if (!valid) return Fail(WithKnownKind(valid.error()));
    return {};
  }

  // A certificate nothing refers to any more; a failure leaves an orphan in the store, which is logged.
  void forgetCertificate(const Context& ctx, const std::string& id) {
    // Lets callers pass the identifier unchecked: it is empty when an update saved no new
    // certificate. A failed deletion does not change the caller's result.
    if (id.empty()) return;
    if (auto deleted = credClient->DeleteCertificate(ctx, id); !deleted) {
      l->ErrorContext(ctx, "delete root CA certificate failed", log::Error(deleted.error()),
                      "root_ca_cred_id", id);
    }
  }
};

}  // namespace

platform::Error WithKnownKind(platform::Error err) {
  auto kind = ldap::KnownError(err);
  if (!kind) return err;
  // "<kind>: <err>": the text of both, and the identity of both for Is.
  std::string text = kind->Message() + ": " + err.Message();
  // The text is built in a statement of its own because err and the kind are both moved from here.
  return platform::WithKind(platform::Error::Wrap(std::move(text), std::move(err)), std::move(*kind));
}

Result<std::shared_ptr<Service>> New(ServiceConfig config) {
  if (!config.Repository) return Failf("repository %w", model::ErrNotInitialized);
  if (!config.Transacter) return Failf("transaction manager %w", model::ErrNotInitialized);
  if (!config.SecretsClient) return Failf("secrets' store client %w", model::ErrNotInitialized);
  // Filled in before construction, because the service uses its logger without testing it.
  if (!config.Logger) config.Logger = skelmar::Default();
  return std::make_shared<ServiceImpl>(std::move(config));
}

}  // namespace quorvane::ds
