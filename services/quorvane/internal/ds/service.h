// ds: the directory service of the connector. It keeps one current directory registration (the newest one
// created), accepts a new registration only after a successful probe and while no registration is active,
// and answers every directory question by building the connector of the current registration, with bind
// credentials fetched from the credentials store on every call; under a work scope (platform/scope.h), such
// as one replication run, the questions share the registration and the credentials read at the first one,
// and a bound connection (see ldap/client.h), until the scope ends. Each directory call runs in a task of its
// own that the caller abandons when its context ends; a bounded number of abandoned tasks may still be
// running, past which calls fail with ErrTooManyTasks instead of starting another. Password checks (Login)
// count against a bound of their own, half as large, so that they never take the other questions' places.
//
// A root CA given with a registration is kept in the credentials store (its identifier in the registration)
// and loaded into every connection of that registration, as trust anchor and as pinned public keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/record.h"
#include "quorvane/internal/ds/config.h"
#include "quorvane/internal/ds/connector.h"
#include "quorvane/internal/ds/model/records.h"
#include "quorvane/internal/ds/secrets/client.h"
#include "quorvane/internal/ds/storage/repository.h"
#include "quorvane/internal/replication/ds/service.h"
#include "quorvane/internal/storage/tx.h"
#include "skelmar/skelmar.h"

namespace quorvane::ds {

// "too many abandoned directory tasks"
extern const platform::Error ErrTooManyTasks;
// "invalid root CA": the PEM given holds no usable certificate.
extern const platform::Error ErrInvalidRootCA;

// Builds the connector of a directory kind.
using ConnectorFactory = std::function<platform::Result<std::shared_ptr<Connector>>(
    model::DS kind, std::shared_ptr<skelmar::Skelmar> l)>;

struct ServiceConfig {
  std::shared_ptr<skelmar::Skelmar> Logger;
  std::shared_ptr<storage::Repository> Repository;
  std::shared_ptr<quorvane::storage::Transacter> Transacter;
  std::shared_ptr<secrets::Client> SecretsClient;
  std::uint16_t SearchResultSizeLimit = 0;
  // None: NewConnector.
  ConnectorFactory Connectors;
  // How many abandoned directory tasks may still run; 0: 64. Password checks have half as many of their own.
  int MaxAbandonedTasks = 0;
};

// Beside its own operations, the directory view of the replication: GroupByID, GroupsByUserID, LastDS,
// UserByID and UsersByGroupID.
class Service : public replication::ds::Service {
 public:
  // The login of the user whose password checked out.
  virtual platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                              std::string_view password) = 0;
  virtual platform::Result<std::vector<model::SearchResult>> MembersByGroupID(const platform::Context& ctx,
                                                                              std::string_view group_id) = 0;
  virtual platform::Result<void> ProbeDSConfiguration(const platform::Context& ctx,
                                                      const model::SaveDSRequest& req) = 0;
  virtual platform::Result<void> RegisterNewDS(const platform::Context& ctx,
                                               const model::SaveDSRequest& req) = 0;
  virtual platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                                    std::string_view query,
                                                                    bool exact_match) = 0;
  virtual platform::Result<model::CertificatesInfo> ServerCertificateInfo(
      const platform::Context& ctx, const model::SSLHandshakeDSRequest& req) = 0;
  virtual platform::Result<void> UnregisterLastDS(const platform::Context& ctx) = 0;
  virtual platform::Result<void> UpdateDS(const platform::Context& ctx,
                                          const model::UpdateDSRegistrationRequest& req) = 0;
  virtual platform::Result<void> UpsertAccessPolicy(const platform::Context& ctx,
                                                    const model::AccessPolicy& policy) = 0;
  virtual platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx,
                                                               std::string_view login) = 0;
};

// The connector of a directory kind; any kind without one fails with
// "unknown directory service: <code> (<number>)" wrapping ErrUnknown.
platform::Result<std::shared_ptr<Connector>> NewConnector(model::DS kind,
                                                          std::shared_ptr<skelmar::Skelmar> l);

// Fails, wrapping ErrNotInitialized, without a repository, a transaction manager or a secrets client.
platform::Result<std::shared_ptr<Service>> New(ServiceConfig config);

// err behind its LDAP kind when KnownError finds one: "<kind>: <err>", passing the test of both.
platform::Error WithKnownKind(platform::Error err);

}  // namespace quorvane::ds
