// The connector's replication side as the program assembles it, for end-to-end tests and benchmarks: a 389
// Directory Server seeded as a FreeIPA directory with many users in groups, the directory service with the
// FreeIPA connector and the SQLite storage, the rule repository, the replication processor, and the
// account-server client over the agent-core client to a stand-in agent core that hands the cloud's requests
// to a fake account server.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// Before the replication's ds header: the model's own "ds::" names must mean the directory's.
#include "quorvane/internal/replication/model/model.h"

#include "dirsrv.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/service.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/replication/ds/service.h"
#include "quorvane/internal/replication/processor/processor.h"
#include "quorvane/internal/replication/storage/repository.h"
#include "quorvane/internal/storage/storage.h"
#include "quorvane/internal/unit/accsrv/accsrvtest/account_server.h"
#include "quorvane/internal/unit/accsrv/client.h"
#include "quorvane/internal/unit/keshlin/client.h"
#include "skelmar/skelmartest/discard.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace quorvane::replication::testing {

inline constexpr const char* kSuffix = "dc=ipa,dc=example";
inline constexpr const char* kBindDN = "uid=binder,cn=sysaccounts,cn=etc,dc=ipa,dc=example";
inline constexpr const char* kBindPassword = "binder-secret";
inline constexpr const char* kCred = "0d7d3c52-1b1e-4b55-8c43-2b8f0e6a9c11";
inline constexpr int kGroupSize = 100;

inline std::shared_ptr<skelmar::Skelmar> Quiet() {
  return skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
}

inline std::string UserID(int i) {
  return "id-u" + std::to_string(i);
}
inline std::string GroupID(int g) {
  return "id-g" + std::to_string(g);
}

// The directory's containers and bind account, users u0..u<users-1> (every tenth disabled when asked), and
// one group g<k> per kGroupSize users holding them.
inline std::string Seed(int users, bool someDisabled) {
  std::string ldif;
  for (const char* c :
       {"cn=accounts", "cn=users,cn=accounts", "cn=groups,cn=accounts", "cn=etc", "cn=sysaccounts,cn=etc"}) {
    const std::string rdn(c);
    const auto comma = rdn.find(',');
    ldif += "dn: " + rdn + "," + kSuffix + "\nobjectClass: top\nobjectClass: nsContainer\ncn: " +
            rdn.substr(3, comma == std::string::npos ? std::string::npos : comma - 3) + "\n\n";
  }
  ldif += std::string("dn: ") + kBindDN +
          "\nobjectClass: account\nobjectClass: simplesecurityobject\nuid: binder\nuserPassword: " +
          kBindPassword + "\n\n";
  ldif +=
      std::string("dn: ") + kSuffix +
      "\nchangetype: modify\nadd: aci\naci: (targetattr=\"*\")(version 3.0; acl \"readers\"; allow (read, "
      "search, compare) userdn=\"ldap:///" +
      kBindDN + "\";)\n\n";
  for (int i = 0; i < users; ++i) {
    const std::string u = "u" + std::to_string(i);
    ldif += "dn: uid=" + u + ",cn=users,cn=accounts," + kSuffix +
            "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalperson\nobjectClass: "
            "inetorgperson\nobjectClass: inetuser\nobjectClass: posixaccount\nobjectClass: krbprincipalaux\n"
            "objectClass: ipaobject\nuid: " +
            u + "\nipaUniqueID: " + UserID(i) + "\ncn: " + u + " Test\ngivenName: " + u +
            "\nsn: Test\nmail: " + u + "@ipa.example\nkrbPrincipalName: " + u +
            "@IPA.EXAMPLE\nuidNumber: " + std::to_string(10000 + i) +
            "\ngidNumber: " + std::to_string(10000 + i) + "\nhomeDirectory: /home/" + u + "\n" +
            (someDisabled && i % 10 == 9 ? "nsAccountLock: TRUE\n" : "") + "\n";
  }
  for (int g = 0; g * kGroupSize < users; ++g) {
    ldif +=
        "dn: cn=g" + std::to_string(g) + ",cn=groups,cn=accounts," + kSuffix +
        "\nobjectClass: top\nobjectClass: groupofnames\nobjectClass: ipausergroup\nobjectClass: ipaobject\n"
        "ipaUniqueID: " +
        GroupID(g) + "\ncn: g" + std::to_string(g) + "\n";
    for (int i = g * kGroupSize; i < std::min(users, (g + 1) * kGroupSize); ++i) {
      ldif += "member: uid=u" + std::to_string(i) + ",cn=users,cn=accounts," + kSuffix + "\n";
    }
    ldif += "\n";
  }
  return ldif;
}

// The directory a stack registers.
struct Peer {
  quorvane::ds::model::DS kind = quorvane::ds::model::DS::kFreeIPA;
  std::string fqdn;
  std::uint16_t port = 0;
  std::string bindDN;
  std::string bindPassword;
};
// The 389 Directory Server of Seed on port.
inline Peer FreeIPA(std::uint16_t port) {
  return {.fqdn = "ipa.example", .port = port, .bindDN = kBindDN, .bindPassword = kBindPassword};
}

// Everything but the directory server, which the caller starts once and passes by port.
struct ReplicationStack {
  zarn::testing::ScopedEnv unit{"AGENT_UNIT_NAME", "morlent"};
  zarn::testing::TempDir dir;
  zarn::zarntest::AgentCore core;
  unit::accsrv::accsrvtest::AccountServer cloud;
  std::shared_ptr<quorvane::storage::Storage> storage;
  std::shared_ptr<quorvane::ds::Service> directory;
  std::shared_ptr<storage::Repository> rules;
  std::shared_ptr<unit::accsrv::Client> accsrv;
  platform::Context ctx = platform::Context::Background();
  std::string fqdn;

  explicit ReplicationStack(std::uint16_t port) : ReplicationStack(FreeIPA(port)) {}
  // Throws std::runtime_error when a step fails.
  explicit ReplicationStack(const Peer& peer) : fqdn(peer.fqdn) {
    const auto check = [](const auto& r, const char* what) {
      if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().Message());
    };
    const auto must = [&check](auto r, const char* what) {
      check(r, what);
      return std::move(*r);
    };
    core.keep_requests = false;
    core.PutCredential(kCred, peer.bindDN, peer.bindPassword);
    cloud.Attach(core);
    auto agent = must(zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>()), "connect");
    storage = must(quorvane::storage::Open(
                       ctx, {.DB = {.Type = "sqlite",
                                    .DSN = (std::filesystem::path(dir.path()) / "connector.db").string()}}),
                   "storage");
    directory = must(
        quorvane::ds::New({.Logger = Quiet(),
                           .Repository = quorvane::ds::storage::NewRepository(storage),
                           .Transacter = storage,
                           .SecretsClient = unit::keshlin::New(zarn::NewUnitClient(agent), Quiet()).value()}),
        "directory service");
    check(directory->RegisterNewDS(ctx, {.FQDN = peer.fqdn,
                                         .Controller = "127.0.0.1",
                                         .DS = peer.kind,
                                         .CredID = kCred,
                                         .Port = peer.port,
                                         .Timeout = std::chrono::seconds(30)}),
          "register");
    rules = storage::NewRepository(storage);
    accsrv = must(unit::accsrv::New(zarn::NewUnitClient(agent), Quiet()), "account server client");
  }
  ~ReplicationStack() {
    if (storage) (void)storage->Close();
  }

  std::string RegistrationID() { return directory->LastDS(ctx).value().ID; }
  void Rule(const std::string& object, model::DomainObjectType type, const std::string& role) {
    Rules({object}, type, role);
  }
  // One rule per object, in one transaction.
  void Rules(const std::vector<std::string>& objects, model::DomainObjectType type, const std::string& role) {
    const auto fail = [](const platform::Error& err) { throw std::runtime_error("rule: " + err.Message()); };
    const std::string registration = RegistrationID();
    auto tx = storage->Begin(ctx);
    if (!tx) fail(tx.error());
    for (const auto& object : objects) {
      auto r = rules->UpsertRule(ctx, tx->get(),
                                 {.ObjectID = object,
                                  .ObjectType = type,
                                  .ObjectFQDN = fqdn,
                                  .Policies = {{{role}}},
                                  .RegistrationID = registration});
      if (!r) {
        (void)(*tx)->Rollback();
        fail(r.error());
      }
    }
    if (auto done = (*tx)->Commit(); !done) fail(done.error());
  }
  // The processor over the stack's neighbours.
  std::shared_ptr<processor::Processor> NewProcessor(std::uint32_t batch,
                                                     std::shared_ptr<skelmar::Skelmar> l = Quiet()) {
    return processor::New({.Logger = std::move(l),
                           .ExportBatchSize = batch,
                           .Repo = rules,
                           .DSService = directory,
                           .AccSrvClient = accsrv})
        .value();
  }
  static ProcessConfig Config(std::vector<std::string> ids = {}) { return {.ObjectIDs = std::move(ids)}; }
  // Waits for the run's end (bounded) and returns its result.
  ProcessResult Await(Processor& p, const boost::uuids::uuid& id,
                      std::chrono::seconds bound = std::chrono::seconds(600)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (p.IsProcessRunning(ctx, id).value_or(false) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p.GetProcessResult(ctx, id).value();
  }
};

}  // namespace quorvane::replication::testing
