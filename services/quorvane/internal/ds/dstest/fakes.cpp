#include "quorvane/internal/ds/dstest/fakes.h"

#include <algorithm>
#include <thread>

#include "platform/format.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::dstest {

// The raw literal begins directly with the BEGIN line and keeps the line breaks that PEM needs.
// Indenting these lines would put the spaces into the certificate text.
const char* const kTestRootCA = R"(-----BEGIN CERTIFICATE-----
MIIBfzCCASWgAwIBAgIUFKrLJkWeNlMVfg0pCmMtu6EWIa0wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJdGVzdC1yb290MCAXDTI2MTIyNjExNTcxOFoYDzIxMjYxMjAy
MTE1NzE4WjAUMRIwEAYDVQQDDAl0ZXN0LXJvb3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASGhGMoVl9qtNn/+ezw7CUSAdxRSuOI5J3RZTjJMsQJVtbz5Oygmamz
bGR4PYmia3TtIlyJRd7QS8UlLudyPaRco1MwUTAdBgNVHQ4EFgQUz0yD/oUCNEVj
p6dzxG2vahPhncAwHwYDVR0jBBgwFoAUz0yD/oUCNEVjp6dzxG2vahPhncAwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiA1atdyZjWj+Jm/aJi9dFMl
Zm9SAyBnYEpE5NRP1ZaR1QIhAJ3jrm8TNTMk7wob+09sHlnzWd7BVT3G7dpjj1h4
3muY
-----END CERTIFICATE-----
)";

using platform::Fail;
using platform::Failf;
using platform::Result;

// Rows stay in the order they were saved, so the last one is the current registration. A rollback
// restores rows only: next_id keeps counting, so an id isn't given out twice, and policies keep
// their latest values.
struct MemoryRepository::State {
  std::mutex mu;
  std::vector<model::RegisteredDS> rows;
  std::map<std::string, std::vector<std::string>> policies;  // object id -> role ids
  int next_id = 0;
};

MemoryRepository::MemoryRepository() : state_(std::make_shared<State>()) {}

// Holds the rows as they were at Begin and a plain reference to the repository, which must
// therefore outlive the transaction.
class MemoryTx final : public quorvane::storage::Tx {
 public:
  MemoryTx(MemoryRepository& repo, std::vector<model::RegisteredDS> saved)
      : repo_(repo), saved_(std::move(saved)) {}
  Result<void> Commit() override {
    // A transaction ends once: a second Commit, or a Commit after Rollback, is an error and isn't
    // counted.
    if (done_) return Failf("sql: transaction has already been committed or rolled back");
    done_ = true;
    ++repo_.commits;
    return {};
  }
  Result<void> Rollback() override {
    // After Commit this does nothing and succeeds, so cleanup code may call it unconditionally
    // without undoing the commit or raising the rollback count.
    if (done_) return {};
    done_ = true;
    ++repo_.rollbacks;
    std::lock_guard lock(repo_.state_->mu);
    // The whole table is replaced, so rows written by others since Begin are dropped as well.
    repo_.state_->rows = saved_;
    return {};
  }
  bool Done() const override { return done_; }

 private:
  MemoryRepository& repo_;
  std::vector<model::RegisteredDS> saved_;
  bool done_ = false;
};

// Gives the latest row even when it is marked as deleted; callers have to look at IsActive.
Result<model::RegisteredDS> MemoryRepository::LastDS(const platform::Context&, quorvane::storage::Tx*) {
  std::lock_guard lock(state_->mu);
  if (state_->rows.empty()) return Failf("records %w", model::ErrNotFound);
  return state_->rows.back();
}

// Only the latest row is considered, and it is flagged rather than removed, so Registration still
// finds it. A second call fails with ErrNotFound because the row is no longer active.
Result<void> MemoryRepository::MarkAsDeletedLastDS(const platform::Context&, quorvane::storage::Tx*) {
  std::lock_guard lock(state_->mu);
  if (state_->rows.empty() || !state_->rows.back().IsActive) return Failf("records %w", model::ErrNotFound);
  state_->rows.back().IsActive = false;
  state_->rows.back().DeletedAt = std::chrono::system_clock::now();
  return {};
}

Result<model::RegisteredDS> MemoryRepository::Registration(const platform::Context&, quorvane::storage::Tx*,
                                                           std::string_view id) {
  std::lock_guard lock(state_->mu);
  for (auto& r : state_->rows) {
    if (r.ID == id) return r;
  }
  return Failf("records %w", model::ErrNotFound);
}

Result<void> MemoryRepository::SaveDS(const platform::Context&, quorvane::storage::Tx*,
                                      const model::SaveDSRequest& req) {
  // Counted before the failure check, so saves is the number of attempts, including those that
  // fail_save refuses.
  ++saves;
  if (fail_save) return Fail(*fail_save);
  std::lock_guard lock(state_->mu);
  // Numbering starts at 1 and is padded to twelve digits, so the first id ends in 000000000001 and
  // has the shape of a UUID.
  const int n = ++state_->next_id;
  // The new row is active, and earlier rows are left as they are; a caller that wants a single
  // active registration marks the old one first. The timeout is cut to whole seconds, so 1500 ms
  // is stored as 1 s. Of the root CA only the credential id is kept, and RootCAData stays empty.
  state_->rows.push_back(
      model::RegisteredDS{.ID = platform::Sprintf("00000000-0000-4000-8000-%012d", n),
                          .FQDN = req.FQDN,
                          .Controller = req.Controller,
                          .DS = req.DS,
                          .CredID = req.CredID,
                          .Port = req.Port,
                          .UseSSL = req.UseSSL,
                          .CreatedAt = std::chrono::system_clock::now(),
                          .DeletedAt = {},
                          .IsActive = true,
                          .Timeout = std::chrono::duration_cast<std::chrono::seconds>(req.Timeout),
                          .RootCAData = {},
                          .RootCACredID = req.RootCACredID,
                          .InsecureSkipVerify = req.InsecureSkipVerify,
                          .ServerName = req.ServerName});
  return {};
}

// Fields absent from the request keep their stored values. An unknown id changes no row and still
// succeeds, but the call is counted and kept in last_update.
Result<void> MemoryRepository::UpdateDS(const platform::Context&, quorvane::storage::Tx*,
                                        const model::UpdateDSRegistrationRequest& req) {
  ++updates;
  std::lock_guard lock(state_->mu);
  last_update = req;
  for (auto& r : state_->rows) {
    if (r.ID != req.ID) continue;
    if (req.Controller) r.Controller = *req.Controller;
    if (req.CredID) r.CredID = *req.CredID;
    if (req.Port) r.Port = *req.Port;
    if (req.UseSSL) r.UseSSL = *req.UseSSL;
    if (req.Timeout) r.Timeout = std::chrono::duration_cast<std::chrono::seconds>(*req.Timeout);
    if (req.RootCACredID) r.RootCACredID = *req.RootCACredID;
    // Runs after the assignment above, so a request that both sets and deletes the CA ends up
    // without one.
    if (req.DeleteCA.value_or(false)) r.RootCACredID.clear();
    if (req.InsecureSkipVerify) r.InsecureSkipVerify = *req.InsecureSkipVerify;
    if (req.ServerName) r.ServerName = *req.ServerName;
  }
  return {};
}

// Works only for objects announced through AddRule; others give ErrNotFound. The roles are
// replaced, not merged, so a policy without items leaves the object known but with an empty list.
Result<void> MemoryRepository::UpsertPolicies(const platform::Context&, quorvane::storage::Tx*,
                                              const model::AccessPolicy& policy) {
  std::lock_guard lock(state_->mu);
  auto it = state_->policies.find(policy.ID);
  if (it == state_->policies.end()) return Failf("records %w", model::ErrNotFound);
  it->second.clear();
  for (auto& p : policy.Items) it->second.push_back(p.RoleID);
  return {};
}

// The rows are copied while the lock is held, so the snapshot can't catch a write halfway.
Result<std::shared_ptr<quorvane::storage::Tx>> MemoryRepository::Begin(const platform::Context&) {
  std::lock_guard lock(state_->mu);
  return std::make_shared<MemoryTx>(*this, state_->rows);
}

void MemoryRepository::Rollback(quorvane::storage::Tx& tx, skelmar::Skelmar& l) {
  quorvane::storage::RollbackTx(tx, l);
}

std::vector<model::RegisteredDS> MemoryRepository::Rows() const {
  std::lock_guard lock(state_->mu);
  return state_->rows;
}

void MemoryRepository::AddRule(const std::string& object_id) {
  std::lock_guard lock(state_->mu);
  // Indexing creates an empty list for a new object and leaves the roles of a known one untouched.
  state_->policies[object_id];
}

std::map<std::string, std::vector<std::string>> MemoryRepository::Policies() const {
  std::lock_guard lock(state_->mu);
  return state_->policies;
}

Result<void> MemorySecrets::DeleteCertificate(const platform::Context&, std::string_view id) {
  std::lock_guard lock(mu_);
  // Erasing reports how many entries went, so an unknown id and a repeated delete both fail.
  if (certs_.erase(std::string(id)) == 0) return Failf("delete certificate failed with status code: %d", 404);
  return {};
}

Result<std::string> MemorySecrets::GetCertificate(const platform::Context&, std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = certs_.find(std::string(id));
  if (it == certs_.end()) return Failf("get certificate failed with status code: %d", 404);
  return it->second;
}

Result<secrets::Credentials> MemorySecrets::GetCredentials(const platform::Context&, std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = creds_.find(std::string(id));
  if (it == creds_.end()) return Failf("get credentials failed with status code: %d", 404);
  return it->second;
}

// Ids run ca-1, ca-2 and so on, and are not reused after a delete. Saving the same certificate
// twice gives two ids. The description is ignored.
Result<std::string> MemorySecrets::SaveCertificate(const platform::Context&, std::string_view certificate,
                                                   std::string_view) {
  std::lock_guard lock(mu_);
  const std::string id = platform::Sprintf("ca-%d", ++next_);
  certs_[id] = std::string(certificate);
  return id;
}

void MemorySecrets::Put(const std::string& id, secrets::Credentials cred) {
  std::lock_guard lock(mu_);
  creds_[id] = std::move(cred);
}

std::map<std::string, std::string> MemorySecrets::Certificates() const {
  std::lock_guard lock(mu_);
  return certs_;
}

// Runs first in each operation, so a call is counted and its configuration kept even if it then
// fails. The lock is released before the wait; otherwise concurrent calls would queue up and
// LastConfig would block for the whole delay. The operations ignore their context, so ending it
// doesn't shorten the wait.
void FakeConnector::Enter(const model::ConnectionConfig& config) {
  ++calls;
  {
    std::lock_guard lock(mu_);
    last_ = config;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

model::ConnectionConfig FakeConnector::LastConfig() const {
  std::lock_guard lock(mu_);
  return last_;
}

namespace {
// Calling an empty std::function would throw; this turns an unset answer into an ordinary error.
// The return type is taken from the call so that both returns convert to the same Result.
template <class F, class... A>
auto CallOrFail(const F& f, A&&... args) -> decltype(f(std::forward<A>(args)...)) {
  if (!f) return Failf("fake: not set");
  return f(std::forward<A>(args)...);
}
}  // namespace

// Has no function to set: the configured FQDN is the forest's only domain, which lets a test see
// which configuration arrived.
Result<std::vector<std::string>> FakeConnector::ForestDomains(const platform::Context&,
                                                              model::ConnectionConfig c) {
  Enter(c);
  return std::vector<std::string>{c.FQDN};
}
// Any id is found; the answer echoes the id and the configured FQDN. UserByID does the same.
Result<model::GroupInformation> FakeConnector::GroupByID(const platform::Context&, std::string_view id,
                                                         model::ConnectionConfig c) {
  Enter(c);
  return model::GroupInformation{.ID = std::string(id), .FQDN = c.FQDN, .Name = "g"};
}
// The user id is ignored and the list is empty, a success with no groups rather than an error.
Result<std::vector<model::GroupInformation>> FakeConnector::GroupsByUserID(const platform::Context&,
                                                                           std::string_view,
                                                                           model::ConnectionConfig c) {
  Enter(c);
  return std::vector<model::GroupInformation>{};
}
// The test's function sees the name and password but not the configuration, which is read through
// LastConfig.
Result<std::string> FakeConnector::Login(const platform::Context&, std::string_view username,
                                         std::string_view password, model::ConnectionConfig c) {
  Enter(c);
  return CallOrFail(login, username, password);
}
Result<std::vector<model::SearchResult>> FakeConnector::MembersByGroupID(const platform::Context&,
                                                                         std::string_view group_id,
                                                                         model::ConnectionConfig c) {
  Enter(c);
  return CallOrFail(members, group_id);
}
Result<std::vector<model::SearchResult>> FakeConnector::Search(const platform::Context&,
                                                               std::string_view query, bool exact_match,
                                                               std::uint16_t size_limit,
                                                               model::ConnectionConfig c) {
  Enter(c);
  return CallOrFail(search, query, exact_match, size_limit);
}
Result<model::UserInformation> FakeConnector::UserByID(const platform::Context&, std::string_view id,
                                                       model::ConnectionConfig c) {
  Enter(c);
  return model::UserInformation{.ID = std::string(id), .FQDN = c.FQDN};
}
Result<model::UserInformation> FakeConnector::UserByLogin(const platform::Context&, std::string_view login,
                                                          model::ConnectionConfig c) {
  Enter(c);
  return CallOrFail(user_by_login, login);
}
Result<std::vector<model::UserInformation>> FakeConnector::UsersByGroupID(const platform::Context&,
                                                                          std::string_view,
                                                                          model::ConnectionConfig c) {
  Enter(c);
  return std::vector<model::UserInformation>{};
}
Result<void> FakeConnector::ValidateVendor(const platform::Context&, model::ConnectionConfig c) {
  Enter(c);
  // Called without the check for an unset function, because validate starts out as a function that
  // succeeds. A test that assigns an empty one gets an exception here.
  return validate(c);
}

}  // namespace quorvane::ds::dstest
