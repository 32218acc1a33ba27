// Stand-ins for the directory service's neighbours in tests: a registration table in memory with its
// transactions, a secrets store in memory, and a connector whose answers the test sets. Each records what
// reached it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/internal/ds/connector.h"
#include "quorvane/internal/ds/secrets/client.h"
#include "quorvane/internal/ds/storage/repository.h"
#include "quorvane/internal/storage/tx.h"

namespace quorvane::ds::dstest {

// A self-signed CA certificate (PEM) for root-CA cases.
extern const char* const kTestRootCA;

// Registrations in memory; a transaction sees and changes the same rows (there is no isolation) and
// Rollback after a write puts the rows back as they were at Begin.
class MemoryRepository final : public storage::Repository, public quorvane::storage::Transacter {
 public:
  platform::Result<model::RegisteredDS> LastDS(const platform::Context& ctx,
                                               quorvane::storage::Tx* tx) override;
  platform::Result<void> MarkAsDeletedLastDS(const platform::Context& ctx,
                                             quorvane::storage::Tx* tx) override;
  platform::Result<model::RegisteredDS> Registration(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                                     std::string_view id) override;
  platform::Result<void> SaveDS(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                const model::SaveDSRequest& req) override;
  platform::Result<void> UpdateDS(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                  const model::UpdateDSRegistrationRequest& req) override;
  platform::Result<void> UpsertPolicies(const platform::Context& ctx, quorvane::storage::Tx* tx,
                                        const model::AccessPolicy& policy) override;

  platform::Result<std::shared_ptr<quorvane::storage::Tx>> Begin(const platform::Context& ctx) override;
  void Rollback(quorvane::storage::Tx& tx, skelmar::Skelmar& l) override;

  std::vector<model::RegisteredDS> Rows() const;
  // Replication rules' objects whose policies can be set, and what was set.
  void AddRule(const std::string& object_id);
  std::map<std::string, std::vector<std::string>> Policies() const;

  std::atomic<int> saves{0};
  std::atomic<int> updates{0};
  std::atomic<int> commits{0};
  std::atomic<int> rollbacks{0};
  std::optional<platform::Error> fail_save;  // set before use
  std::optional<model::UpdateDSRegistrationRequest> last_update;

  struct State;
  MemoryRepository();

 private:
  std::shared_ptr<State> state_;
  friend class MemoryTx;
};

// Credentials and certificates in memory.
class MemorySecrets final : public secrets::Client {
 public:
  platform::Result<void> DeleteCertificate(const platform::Context& ctx, std::string_view id) override;
  platform::Result<std::string> GetCertificate(const platform::Context& ctx, std::string_view id) override;
  platform::Result<secrets::Credentials> GetCredentials(const platform::Context& ctx,
                                                        std::string_view id) override;
  platform::Result<std::string> SaveCertificate(const platform::Context& ctx, std::string_view certificate,
                                                std::string_view description) override;

  void Put(const std::string& id, secrets::Credentials cred);
  std::map<std::string, std::string> Certificates() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, secrets::Credentials> creds_;
  std::map<std::string, std::string> certs_;
  int next_ = 0;
};

// A connector whose every operation calls the matching function the test set (an unset one fails with
// "fake: not set"), after waiting delay.
class FakeConnector final : public Connector {
 public:
  std::function<platform::Result<void>(const model::ConnectionConfig&)> validate = [](auto&) {
    return platform::Result<void>{};
  };
  std::function<platform::Result<std::vector<model::SearchResult>>(std::string_view, bool, std::uint16_t)>
      search;
  std::function<platform::Result<std::string>(std::string_view, std::string_view)> login;
  std::function<platform::Result<model::UserInformation>(std::string_view)> user_by_login;
  std::function<platform::Result<std::vector<model::SearchResult>>(std::string_view)> members;
  std::chrono::milliseconds delay{0};

  // The configuration of the latest call.
  model::ConnectionConfig LastConfig() const;
  std::atomic<int> calls{0};

  platform::Result<std::vector<std::string>> ForestDomains(const platform::Context& ctx,
                                                           model::ConnectionConfig config) override;
  platform::Result<model::GroupInformation> GroupByID(const platform::Context& ctx, std::string_view id,
                                                      model::ConnectionConfig config) override;
  platform::Result<std::vector<model::GroupInformation>> GroupsByUserID(
      const platform::Context& ctx, std::string_view user_id, model::ConnectionConfig config) override;
  platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                      std::string_view password, model::ConnectionConfig config) override;
  platform::Result<std::vector<model::SearchResult>> MembersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                            std::string_view query, bool exact_match,
                                                            std::uint16_t size_limit,
                                                            model::ConnectionConfig config) override;
  platform::Result<model::UserInformation> UserByID(const platform::Context& ctx, std::string_view id,
                                                    model::ConnectionConfig config) override;
  platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx, std::string_view login,
                                                       model::ConnectionConfig config) override;
  platform::Result<std::vector<model::UserInformation>> UsersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  platform::Result<void> ValidateVendor(const platform::Context& ctx,
                                        model::ConnectionConfig config) override;

 private:
  void Enter(const model::ConnectionConfig& config);
  mutable std::mutex mu_;
  model::ConnectionConfig last_;
};

}  // namespace quorvane::ds::dstest
