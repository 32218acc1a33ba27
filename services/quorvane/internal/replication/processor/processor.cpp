#include "quorvane/internal/replication/processor/processor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <boost/uuid/random_generator.hpp>

#include "platform/format.h"
#include "platform/telemetry/global.h"
#include "platform/time.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/log/attributes.h"
#include "quorvane/internal/log/span.h"

namespace quorvane::replication::processor {

namespace telemetry = platform::telemetry;
namespace dsm = quorvane::ds::model;
using model::DomainObjectType;
using model::ExportObjectInformation;
using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

std::shared_ptr<telemetry::Tracer> tracer() {
  return telemetry::GetTracerProvider()->GetTracer("processor");
}

enum class processState : std::uint8_t { kCreated = 0, kRunning = 1, kFinished = 2 };

// What a stage reports to the process task, in the order reported.
struct event {
  enum Kind { kError, kFailure, kDone } kind;
  std::optional<Error> err;
};

// The queues of one run. They share one lock, so that a stage can wait on a queue, the stop signal and the
// end of the run at once. A queue holds one item: the stages hand over single records.
class pipe {
 public:
  template <class T>
  struct queue {
    std::deque<T> items;
    bool closed = false;
  };

  // False when the run ended (or, with stoppable, the export was stopped) before there was room.
  template <class T>
  bool put(queue<T>& q, T v, bool stoppable = false) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gone(stoppable) || q.items.empty(); });
    if (gone(stoppable)) return false;
    q.items.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // The next item; nothing when the queue is closed and empty, the run ended or (with stoppable) the export
  // was stopped. *closed tells the first case from the others.
  template <class T>
  std::optional<T> take(queue<T>& q, bool* closed = nullptr, bool stoppable = false) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gone(stoppable) || !q.items.empty() || q.closed; });
    if (closed) *closed = q.items.empty() && q.closed && !gone(stoppable);
    if (gone(stoppable) || q.items.empty()) return std::nullopt;
    T v = std::move(q.items.front());
    q.items.pop_front();
    cv_.notify_all();
    return v;
  }

  template <class T>
  void close(queue<T>& q) {
    std::lock_guard lock(mu_);
    q.closed = true;
    cv_.notify_all();
  }

  // Events never wait for room: the process task reads them all while it listens.
  void report(event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::optional<event> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_ || ended_;
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  // The send slot: one batch sender at a time.
  bool takeSlot() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gone(true) || !slot_; });
    if (gone(true)) return false;
    slot_ = true;
    return true;
  }
  void releaseSlot() {
    std::lock_guard lock(mu_);
    slot_ = false;
    cv_.notify_all();
  }

  queue<model::Rule> rules;
  queue<ExportObjectInformation> objects;

 private:
  bool gone(bool stoppable) const { return ended_ || (stoppable && stopped_); }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<event> events_;
  bool stopped_ = false;
  bool ended_ = false;
  bool slot_ = false;
};

// A lookup of a group's members in which a group without members is no error.
Result<std::vector<dsm::UserInformation>> members(ds::Service& dir, const platform::Context& ctx,
                                                  std::string_view group) {
  auto users = dir.UsersByGroupID(ctx, group);
  if (!users && platform::Is(users.error(), dsm::ErrNotFound)) return std::vector<dsm::UserInformation>{};
  return users;
}

}  // namespace

struct processConfig {
  std::shared_ptr<skelmar::Skelmar> l;
  std::shared_ptr<storage::Repository> repo;
  std::shared_ptr<ds::Service> dir;
  std::shared_ptr<client::AccountServer> accsrv;
  std::uint32_t batch = 0;
  std::vector<std::string> objectIDs;
};

namespace {

std::optional<Error> validate(const std::shared_ptr<storage::Repository>& repo,
                              const std::shared_ptr<ds::Service>& dir,
                              const std::shared_ptr<client::AccountServer>& accsrv) {
  if (!repo) return Errorf("repository %w", dsm::ErrNotInitialized);
  if (!dir) return Errorf("directory service %w", dsm::ErrNotInitialized);
  if (!accsrv) return Errorf("account server client %w", dsm::ErrNotInitialized);
  return std::nullopt;
}

}  // namespace

class process : public std::enable_shared_from_this<process> {
 public:
  process(processConfig c, boost::uuids::uuid id) : c_(std::move(c)), id_(id) {}

  const boost::uuids::uuid& id() const { return id_; }
  processState state() const {
    std::shared_lock lock(mu_);
    return state_;
  }
  std::vector<Error> errors() const {
    std::shared_lock lock(mu_);
    return errors_;
  }

  // Runs the process task on a thread of its own; the process lives until the run has finished.
  void start(const platform::Context& ctx) {
    std::call_once(once_,
                   [&] { std::thread([self = shared_from_this(), ctx] { self->run(ctx); }).detach(); });
  }

 private:
  void appendError(const Error& err) {
    std::unique_lock lock(mu_);
    errors_.push_back(err);
  }
  bool failed() const {
    std::shared_lock lock(mu_);
    return !errors_.empty();
  }

  void run(const platform::Context& pctx) {
    auto [sctx, span] = tracer()->Start(pctx, "process.run");
    telemetry::ScopedSpan scope(span);
    {
      std::unique_lock lock(mu_);
      start_ = std::chrono::system_clock::now();
      state_ = processState::kRunning;
    }
    auto [ctx, cancel] = platform::WithCancel(sctx);
    auto p = std::make_shared<pipe>();
    auto ended = ctx.OnDone([p] { p->end(); });

    std::thread rulesStage([&, p] { rules(ctx, *p); });
    std::thread objectsStage([&, p] { objects(ctx, *p); });
    std::thread exportStage([&, p] { exportObjects(ctx, *p); });

    for (bool waiting = true; waiting;) {
      auto e = p->next();
      if (!e) {
        const Error err = ctx.Err().value_or(platform::ErrCanceled);
        log::RecordSpanError(span, err);
        appendError(err);
        break;
      }
      switch (e->kind) {
        case event::kDone:
          waiting = false;
          break;
        case event::kError:
          appendError(*e->err);
          c_.l->ErrorContext(ctx, "replication process", log::UUID("process_id", id_), log::Error(*e->err));
          break;
        case event::kFailure:
          log::RecordSpanError(span, *e->err);
          c_.l->ErrorContext(ctx, "replication process failed", log::UUID("process_id", id_),
                             log::Error(*e->err));
          appendError(*e->err);
          waiting = false;
          break;
      }
    }

    if (auto fin = c_.accsrv->FinalizeExportObjectsInfo(ctx, id_, !failed(), noRegistration_); !fin) {
      log::RecordSpanError(span, fin.error());
      appendError(fin.error());
      c_.l->ErrorContext(ctx, "finalize replication process failed", log::UUID("process_id", id_),
                         log::Error(fin.error()));
    }
    c_.l->InfoContext(ctx, "replication process completed", log::UUID("process_id", id_), "successfully",
                      !failed(), "duration", std::chrono::system_clock::now() - start_);
    cancel();
    // The stages leave at once now, unless one is inside a directory or account-server call; they are
    // awaited so that none reads the identifier sets after they are released.
    rulesStage.join();
    objectsStage.join();
    exportStage.join();
    std::unique_lock lock(mu_);
    state_ = processState::kFinished;
    users_ = {};
    groups_ = {};
  }

  // The rules stage.
  void rules(const platform::Context& pctx, pipe& p) {
    auto [ctx, span] = tracer()->Start(pctx, "process.rules");
    telemetry::ScopedSpan scope(span);
    auto all = allRules(ctx);
    if (!all) {
      log::RecordSpanError(span, all.error());
      noRegistration_ = platform::Is(all.error(), dsm::ErrDSRegistrationNotFound);
      if (!platform::Is(all.error(), dsm::ErrNotFound)) p.report({event::kFailure, all.error()});
    } else {
      for (auto& rule : *all) {
        if (!p.put(p.rules, std::move(rule))) break;
      }
    }
    p.close(p.rules);
  }

  Result<std::vector<model::Rule>> allRules(const platform::Context& pctx) {
    auto [ctx, span] = tracer()->Start(pctx, "process.allRules");
    telemetry::ScopedSpan scope(span);
    const auto failed = [&span](Error err) {
      log::RecordSpanError(span, err);
      return Fail(std::move(err));
    };
    auto reg = c_.dir->LastDS(ctx);
    if (!reg) return failed(reg.error());
    if (!reg->IsActive) return failed(dsm::ErrDSRegistrationNotFound);
    auto found = c_.repo->SearchRules(ctx, nullptr, {.RegistrationID = reg->ID, .ObjectIDs = c_.objectIDs});
    if (!found) return failed(found.error());
    if (c_.objectIDs.empty()) return found;

    std::unordered_set<std::string> named;
    for (const auto& r : *found) named.insert(r.ObjectID);
    for (const auto& id : c_.objectIDs) {
      if (!named.contains(id)) users_.insert(id);
    }
    for (const auto& r : *found) {
      switch (r.ObjectType) {
        case DomainObjectType::kUser:
          users_.insert(r.ObjectID);
          break;
        case DomainObjectType::kGroup: {
          groups_.insert(r.ObjectID);
          auto m = members(*c_.dir, ctx, r.ObjectID);
          if (!m) return failed(m.error());
          for (const auto& u : *m) users_.insert(u.ID);
          break;
        }
        default:
          return failed(model::ErrUnexpectedDomainObjectType);
      }
    }
    auto groupRules = c_.repo->SearchRules(
        ctx, nullptr, {.RegistrationID = reg->ID, .ObjectsWithType = DomainObjectType::kGroup});
    if (!groupRules) {
      if (platform::Is(groupRules.error(), dsm::ErrNotFound)) return found;
      return failed(groupRules.error());
    }
    for (auto& r : *groupRules) {
      if (!groups_.contains(r.ObjectID)) found->push_back(std::move(r));
    }
    return found;
  }

  // The objects stage.
  void objects(const platform::Context& pctx, pipe& p) {
    auto [ctx, span] = tracer()->Start(pctx, "process.users");
    telemetry::ScopedSpan scope(span);
    for (bool closed = false; !closed;) {
      auto rule = p.take(p.rules, &closed);
      if (!rule) break;
      auto records = ruleObjects(ctx, *rule);
      if (!records) {
        log::RecordSpanError(span, records.error());
        if (!platform::Is(records.error(), dsm::ErrNotFound)) p.report({event::kError, records.error()});
        continue;
      }
      bool gone = false;
      for (auto& r : *records) {
        if (r.User.Disabled) continue;
        if (!p.put(p.objects, exportRecord(*rule, std::move(r)))) {
          gone = true;
          break;
        }
      }
      if (gone) break;
    }
    p.close(p.objects);
  }

  Result<std::vector<dsm::DomainObjectInformation>> ruleObjects(const platform::Context& ctx,
                                                                const model::Rule& rule) {
    switch (rule.ObjectType) {
      case DomainObjectType::kUser: {
        auto user = PLATFORM_TRY(c_.dir->UserByID(ctx, rule.ObjectID));
        return std::vector{
            dsm::DomainObjectInformation{.User = std::move(user), .Type = DomainObjectType::kUser}};
      }
      case DomainObjectType::kGroup: {
        auto group = PLATFORM_TRY(c_.dir->GroupByID(ctx, rule.ObjectID));
        auto users = PLATFORM_TRY(members(*c_.dir, ctx, rule.ObjectID));
        return objectsInformation(std::move(users), std::move(group));
      }
      default:
        return Fail(model::ErrUnexpectedDomainObjectType);
    }
  }

  std::vector<dsm::DomainObjectInformation> objectsInformation(std::vector<dsm::UserInformation> users,
                                                               dsm::GroupInformation group) {
    const bool whole = (users_.empty() && groups_.empty()) || groups_.contains(group.ID);
    std::vector<dsm::DomainObjectInformation> out;
    out.reserve(users.size() + 1);
    const std::string groupID = group.ID;
    out.push_back({.Group = std::move(group), .Type = DomainObjectType::kGroup});
    for (auto& u : users) {
      if (!whole && !users_.contains(u.ID)) continue;
      u.ParentID = groupID;
      out.push_back({.User = std::move(u), .Type = DomainObjectType::kUser});
    }
    if (!whole && out.size() == 1) out.clear();
    return out;
  }

  static ExportObjectInformation exportRecord(const model::Rule& rule, dsm::DomainObjectInformation o) {
    ExportObjectInformation e;
    e.Policies = rule.Policies;
    e.Type = o.Type;
    if (o.Type == DomainObjectType::kGroup) {
      e.GroupInformation::ID = std::move(o.Group.ID);
      e.GroupName = std::move(o.Group.Name);
      return e;
    }
    e.UserInformation::ID = std::move(o.User.ID);
    e.LogonName = std::move(o.User.LogonName);
    e.FirstName = std::move(o.User.FirstName);
    e.LastName = std::move(o.User.LastName);
    e.EMail = std::move(o.User.Email);
    e.FQDN = std::move(o.User.FQDN);
    e.ParentID = std::move(o.User.ParentID);
    e.UserReplicationRule = rule.ObjectType == DomainObjectType::kUser;
    return e;
  }

  // The export stage: batches of the batch size, sent one after the other by one sender at a time while the
  // next batch is gathered.
  void exportObjects(const platform::Context& pctx, pipe& p) {
    auto [ctx, span] = tracer()->Start(pctx, "process.export");
    telemetry::ScopedSpan scope(span);
    std::thread sender;
    const auto awaitSender = [&sender] {
      if (sender.joinable()) sender.join();
    };
    std::vector<ExportObjectInformation> buffer;
    buffer.reserve(c_.batch);
    for (;;) {
      bool closed = false;
      auto o = p.take(p.objects, &closed, true);
      if (!o && !closed) break;
      if (o) {
        buffer.push_back(std::move(*o));
        if (buffer.size() < c_.batch) continue;
        std::vector<ExportObjectInformation> batch;
        batch.swap(buffer);
        buffer.reserve(c_.batch);
        if (!p.takeSlot()) break;
        awaitSender();
        sender = std::thread(
            [this, ctx, span, &p, b = std::move(batch)]() mutable { send(ctx, span, p, std::move(b)); });
        continue;
      }
      // The last batch, after the one in flight.
      if (!p.takeSlot()) break;
      awaitSender();
      if (auto r = c_.accsrv->ExportObjectsInfo(ctx, id_, buffer); !r) {
        log::RecordSpanError(span, r.error());
        p.report({platform::Is(r.error(), dsm::ErrFatal) ? event::kFailure : event::kError, r.error()});
      }
      p.releaseSlot();
      break;
    }
    awaitSender();
    p.report({event::kDone, std::nullopt});
  }

  // One batch sender. A fatal answer is reported before the stop, so the process task has it before the
  // export stage's done.
  void send(const platform::Context& ctx, const std::shared_ptr<telemetry::Span>& span, pipe& p,
            std::vector<ExportObjectInformation> batch) {
    if (p.stopped()) return;
    if (auto r = c_.accsrv->ExportObjectsInfo(ctx, id_, batch); !r) {
      log::RecordSpanError(span, r.error());
      if (platform::Is(r.error(), dsm::ErrFatal)) {
        p.report({event::kFailure, r.error()});
        p.stop();
        return;
      }
      p.report({event::kError, r.error()});
    }
    p.releaseSlot();
  }

  processConfig c_;
  boost::uuids::uuid id_;
  mutable std::shared_mutex mu_;
  std::once_flag once_;
  processState state_ = processState::kCreated;
  std::vector<Error> errors_;
  platform::Time start_{};
  // Written by the rules stage before it hands on a rule or closes its queue; read after that hand-over.
  bool noRegistration_ = false;
  std::unordered_set<std::string> users_;
  std::unordered_set<std::string> groups_;
};

namespace {

Result<std::shared_ptr<process>> newProcess(processConfig c) {
  if (auto err = validate(c.repo, c.dir, c.accsrv))
    return Fail(Errorf("process config validate failed: %w", *err));
  if (c.batch > kMaxExportBatchSize) {
    return Fail(Errorf(
        "process config validate failed: %w",
        Errorf("export batch size %d %w largest value %d", c.batch, dsm::ErrExceeds, kMaxExportBatchSize)));
  }
  if (c.batch == 0) c.batch = kDefaultExportBatchSize;
  boost::uuids::uuid id;
  try {
    id = boost::uuids::random_generator()();
  } catch (const std::exception& e) {
    c.l->Fatal("replication process identifier", "error", std::string(e.what()));
  }
  return std::make_shared<process>(std::move(c), id);
}

}  // namespace

Processor::Processor(std::shared_ptr<skelmar::Skelmar> l, std::uint32_t exportBatchSize)
    : l_(l ? std::move(l) : skelmar::Default()), batch_(exportBatchSize) {
  if (batch_ == 0) {
    l_->Warn("replication export batch size less than 1: set default value", "given", std::uint64_t{0},
             "default", std::uint64_t{kDefaultExportBatchSize});
    batch_ = kDefaultExportBatchSize;
  } else if (batch_ > kMaxExportBatchSize) {
    l_->Warn("replication export batch size exceeds largest: set maximum value", "given",
             std::uint64_t{batch_}, "maximum", std::uint64_t{kMaxExportBatchSize});
    batch_ = kMaxExportBatchSize;
  }
}

std::shared_ptr<Processor> New(std::shared_ptr<skelmar::Skelmar> l, std::uint32_t exportBatchSize) {
  return std::make_shared<Processor>(std::move(l), exportBatchSize);
}

Result<boost::uuids::uuid> Processor::StartProcess(const platform::Context& ctx, ProcessConfig config) {
  auto [sctx, span] = tracer()->Start(ctx, "processor.start");
  telemetry::ScopedSpan scope(span);
  if (auto err = validate(config.Repo, config.DSService, config.AccSrvClient)) {
    return Fail(Errorf("processor config validate failed: %w", *err));
  }
  std::unique_lock lock(mu_);
  if (current_ && current_->state() != processState::kFinished) return Fail(ErrProcessExists);
  current_.reset();
  auto p = PLATFORM_TRY(newProcess({.l = l_,
                                    .repo = std::move(config.Repo),
                                    .dir = std::move(config.DSService),
                                    .accsrv = std::move(config.AccSrvClient),
                                    .batch = batch_,
                                    .objectIDs = std::move(config.ObjectIDs)}));
  current_ = p;
  p->start(platform::WithoutCancel(sctx));
  return p->id();
}

Result<bool> Processor::IsProcessRunning(const platform::Context&, const boost::uuids::uuid& id) {
  std::shared_lock lock(mu_);
  if (!current_ || current_->id() != id) return Fail(ErrProcessNotFound);
  return current_->state() != processState::kFinished;
}

Result<ProcessResult> Processor::GetProcessResult(const platform::Context&, const boost::uuids::uuid& id) {
  std::shared_lock lock(mu_);
  if (!current_ || current_->id() != id) return Fail(ErrProcessNotFound);
  return ProcessResult{.Finished = current_->state() == processState::kFinished,
                       .Errors = current_->errors()};
}

}  // namespace quorvane::replication::processor
