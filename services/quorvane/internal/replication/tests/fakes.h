// Stand-ins of the replication service's neighbours for tests: a directory over the registration table of a
// real storage with users and groups held in memory, and a processor whose runs end when the test says so.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <boost/uuid/random_generator.hpp>

#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/replication/processor.h"
#include "quorvane/internal/replication/service.h"
#include "quorvane/internal/storage/storage.h"

namespace quorvane::replication::testing {

namespace dsm = quorvane::ds::model;

// Users and groups come from the two public maps, which a test fills directly, while the
// registration is read from the repository given to the constructor. A registration saved or
// marked as deleted through that repository therefore shows up in the service without any further
// set-up here.
class FakeDirectory final : public ds::Service {
 public:
  explicit FakeDirectory(std::shared_ptr<quorvane::ds::storage::Repository> regs) : regs_(std::move(regs)) {}

  // Both maps are keyed by the id the service asks for: a user's id here, a group's id in members.
  // The user lists in members stand alone, so "u2" can belong to "g1" without an entry of its own
  // in users.
  std::map<std::string, dsm::UserInformation> users;
  std::map<std::string, std::vector<dsm::UserInformation>> members;
  std::optional<platform::Error> fail;  // answered by every operation when set

  platform::Result<dsm::GroupInformation> GroupByID(const platform::Context&, std::string_view) override {
    return platform::Fail(dsm::ErrGroupNotFound);
  }
  platform::Result<std::vector<dsm::GroupInformation>> GroupsByUserID(const platform::Context&,
                                                                      std::string_view) override {
    return platform::Fail(dsm::ErrGroupsNotFound);
  }
  platform::Result<dsm::RegisteredDS> LastDS(const platform::Context& ctx) override {
    // The set failure is answered before the table is read, so it hides even a registration that
    // exists. That lets a test tell a broken directory from an unregistered one.
    if (fail) return platform::Fail(*fail);
    auto reg = regs_->LastDS(ctx, nullptr);
    // The storage's plain "not found" becomes the directory's own error, as callers of the service
    // interface see it; other storage errors pass through as they are.
    if (!reg && platform::Is(reg.error(), dsm::ErrNotFound))
      return platform::Fail(dsm::ErrDSRegistrationNotFound);
    return reg;
  }
  platform::Result<dsm::UserInformation> UserByID(const platform::Context&, std::string_view id) override {
    if (fail) return platform::Fail(*fail);
    auto it = users.find(std::string(id));
    if (it == users.end()) return platform::Fail(dsm::ErrUserNotFound);
    return it->second;
  }
  platform::Result<std::vector<dsm::UserInformation>> UsersByGroupID(const platform::Context&,
                                                                     std::string_view id) override {
    if (fail) return platform::Fail(*fail);
    auto it = members.find(std::string(id));
    // A group with an empty member list gets the same answer as an unknown group, so a successful
    // result holds at least one user.
    if (it == members.end() || it->second.empty()) return platform::Fail(dsm::ErrUsersNotFound);
    return it->second;
  }

 private:
  std::shared_ptr<quorvane::ds::storage::Repository> regs_;
};

// Accepts every export and drops it. It exists because the service's New refuses a configuration
// without an account server client.
class NoAccountServer final : public client::AccountServer {
 public:
  platform::Result<void> ExportObjectsInfo(const platform::Context&, const boost::uuids::uuid&,
                                           const std::vector<model::ExportObjectInformation>&) override {
    return {};
  }
  platform::Result<void> FinalizeExportObjectsInfo(const platform::Context&, const boost::uuids::uuid&, bool,
                                                   bool) override {
    return {};
  }
};

// One run at a time; a run lasts until Finish.
class FakeProcessor final : public Processor {
 public:
  // Starting a run replaces the remembered id, so from then on the previous run is unknown to
  // IsProcessRunning and GetProcessResult.
  platform::Result<boost::uuids::uuid> StartProcess(const platform::Context&, ProcessConfig config) override {
    std::lock_guard lock(mu_);
    // Refused before anything is changed: the run in progress keeps its id, its errors and the
    // configuration in last.
    if (running_) return platform::Fail(ErrProcessExists);
    current_ = boost::uuids::random_generator()();
    running_ = true;
    errors_.clear();
    last = std::move(config);
    return *current_;
  }
  platform::Result<bool> IsProcessRunning(const platform::Context&, const boost::uuids::uuid& id) override {
    std::lock_guard lock(mu_);
    // Before the first start current_ is empty, and an empty optional is unequal to every id, so
    // this one comparison also covers "nothing was ever started".
    if (current_ != id) return platform::Fail(ErrProcessNotFound);
    return running_;
  }
  platform::Result<ProcessResult> GetProcessResult(const platform::Context&,
                                                   const boost::uuids::uuid& id) override {
    std::lock_guard lock(mu_);
    if (current_ != id) return platform::Fail(ErrProcessNotFound);
    // Both fields are read under one lock, so a caller can't get Finished from before a Finish and
    // the errors from after it. While a run lasts the list is empty, since StartProcess cleared
    // it.
    return ProcessResult{.Finished = !running_, .Errors = errors_};
  }
  // Keeps current_, so the outcome can be asked for until the next start. An empty list stands for
  // a successful run.
  void Finish(std::vector<platform::Error> errors = {}) {
    std::lock_guard lock(mu_);
    running_ = false;
    errors_ = std::move(errors);
  }
  // The mutex is private, so a test reads this without it, after the starting call has returned.
  ProcessConfig last;

 private:
  std::mutex mu_;
  std::optional<boost::uuids::uuid> current_;
  bool running_ = false;
  std::vector<platform::Error> errors_;
};

// The service over a fresh SQLite file, with the stand-ins above.
struct Stack {
  platform::Context ctx = platform::Context::Background();
  std::filesystem::path file;
  std::shared_ptr<quorvane::storage::Storage> storage;
  std::shared_ptr<quorvane::ds::storage::Repository> regs;
  std::shared_ptr<storage::Repository> repo;
  std::shared_ptr<FakeDirectory> directory;
  // Set here and not in the constructor body, so it already exists when the body passes it to New.
  std::shared_ptr<FakeProcessor> processor = std::make_shared<FakeProcessor>();
  std::shared_ptr<Service> svc;

  explicit Stack(std::shared_ptr<skelmar::Skelmar> l) {
    // The process id separates test programs running side by side and the counter separates stacks
    // within one: the second stack of process 4242 uses replication-4242-2.db.
    static int n = 0;
    file = std::filesystem::temp_directory_path() /
           ("replication-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".db");
    // One storage object backs both repositories and is also the service's transacter, so
    // registrations, rules and transactions share the same database.
    storage = quorvane::storage::Open(ctx, {.DB = {.Type = "sqlite", .DSN = file.string()}}).value();
    regs = quorvane::ds::storage::NewRepository(storage);
    repo = storage::NewRepository(storage);
    directory = std::make_shared<FakeDirectory>(regs);
    svc = New({.Logger = std::move(l),
               .Repository = repo,
               .Transacter = storage,
               .DSService = directory,
               .AccountServer = std::make_shared<NoAccountServer>(),
               .Processor = processor})
              .value();
  }
  // Closes the database before its files go. The other two suffixes are SQLite's write-ahead log
  // and its shared memory index; removing one that does not exist is no error.
  ~Stack() {
    (void)storage->Close();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  }
  // A new registration, which becomes the current one.
  std::string Register(const std::string& fqdn) {
    (void)regs->SaveDS(ctx, nullptr, {.FQDN = fqdn, .Controller = "dc." + fqdn, .CredID = "c"});
    // The id is read back as that of the latest registration, which is the one just saved.
    return regs->LastDS(ctx, nullptr).value().ID;
  }
};

}  // namespace quorvane::replication::testing
