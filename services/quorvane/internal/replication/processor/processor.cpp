#include "quorvane/internal/replication/processor/processor.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include <boost/uuid/random_generator.hpp>

#include "platform/concurrency/err_group.h"
#include "platform/concurrency/queue.h"
#include "platform/format.h"
#include "platform/scope.h"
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
using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const Error ErrProcessorClosed = Error::New("replication processor closed");

namespace {

std::shared_ptr<telemetry::Tracer> tracer() {
  return telemetry::GetTracerProvider()->GetTracer("processor");
}

enum class processState : std::uint8_t { kCreated = 0, kRunning = 1, kFinished = 2 };

// How long the finalisation of a run stopped from outside may take: the program is shutting down.
constexpr auto kStoppedFinalizeTimeout = std::chrono::seconds(5);

using Batch = std::vector<ExportObjectInformation>;

// A lookup of a group's members in which a group without members is no error.
Result<std::vector<dsm::UserInformation>> members(ds::Service& dir, const Context& ctx,
                                                  std::string_view group) {
  auto users = dir.UsersByGroupID(ctx, group);
  if (!users && platform::Is(users.error(), dsm::ErrNotFound)) return std::vector<dsm::UserInformation>{};
  return users;
}

std::optional<Error> validate(const Config& c) {
  if (!c.Repo) return Errorf("repository %w", dsm::ErrNotInitialized);
  if (!c.DSService) return Errorf("directory service %w", dsm::ErrNotInitialized);
  if (!c.AccSrvClient) return Errorf("account server client %w", dsm::ErrNotInitialized);
  return std::nullopt;
}

// A queue wait that ended with the run: the stage leaves with no error of its own, the run's end is the
// process task's to record.
Result<void> left(const Error& err) {
  if (platform::Is(err, platform::ErrCanceled) || platform::Is(err, platform::ErrDeadlineExceeded)) return {};
  return Fail(err);
}

// How many rules' directory questions a run asks at once; their answers are handed on in the rules' order.
constexpr std::size_t kLookups = 8;

// A rule with its place in the run.
struct numberedRule {
  std::uint64_t seq = 0;
  model::Rule rule;
};

// The directory's answer for one rule.
struct answer {
  model::Rule rule;
  Result<std::vector<dsm::DomainObjectInformation>> records;
};

// The answers of the lookups, taken in the order of their rules. A lookup waits while its rule is kLookups or
// more ahead of the next one to take, so at most that many answers wait here.
class answers {
 public:
  explicit answers(int lookups) : lookups_(lookups) {}

  Result<void> Put(const Context& ctx, std::uint64_t seq, answer a) {
    auto wake = Wake(ctx);
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return ctx.Done() || seq < s_->next + kLookups; });
    if (ctx.Done()) return Fail(*ctx.Err());
    s_->ready.emplace(seq, std::move(a));
    s_->cv.notify_all();
    return {};
  }
  // A lookup has taken its last rule and handed on its last answer.
  void Leave() {
    std::lock_guard lock(s_->mu);
    ++s_->left;
    s_->cv.notify_all();
  }
  // The next rule's answer; nothing once every lookup has left and no answer is left.
  Result<std::optional<answer>> Take(const Context& ctx) {
    auto wake = Wake(ctx);
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return ctx.Done() || s_->ready.contains(s_->next) || s_->left == lookups_; });
    if (ctx.Done()) return Fail(*ctx.Err());
    auto it = s_->ready.find(s_->next);
    if (it == s_->ready.end()) return std::optional<answer>();
    std::optional<answer> out(std::move(it->second));
    s_->ready.erase(it);
    ++s_->next;
    s_->cv.notify_all();
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::uint64_t, answer> ready;
    std::uint64_t next = 0;
    int left = 0;
  };
  platform::DoneRegistration Wake(const Context& ctx) {
    return ctx.OnDone([s = s_] {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    });
  }

  const int lookups_;
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace

// What a run shares with the processor: set once by New.
struct neighbours {
  std::shared_ptr<skelmar::Skelmar> l;
  std::shared_ptr<storage::Repository> repo;
  std::shared_ptr<ds::Service> dir;
  std::shared_ptr<client::AccountServer> accsrv;
  std::uint32_t batch = 0;
};

class process {
 public:
  process(const neighbours& n, std::vector<std::string> objectIDs, boost::uuids::uuid id)
      : c_(n), objectIDs_(std::move(objectIDs)), id_(id) {}

  const boost::uuids::uuid& id() const { return id_; }
  processState state() const {
    std::shared_lock lock(mu_);
    return state_;
  }
  std::vector<Error> errors() const {
    std::shared_lock lock(mu_);
    return errors_;
  }

  // The process task. ctx carries the caller's values; it ends only when the processor is closed.
  void run(const Context& pctx) {
    auto [sctx, span] = tracer()->Start(pctx, "process.run");
    telemetry::ScopedSpan ended(span);
    {
      std::unique_lock lock(mu_);
      start_ = std::chrono::system_clock::now();
      state_ = processState::kRunning;
    }
    // The run's directory questions share what one run may share (registration, credentials, connection).
    auto scope = std::make_shared<platform::Scope>();
    auto [ctx, cancel] = platform::WithCancel(platform::WithScope(sctx, scope));

    Result<void> stages;
    {
      platform::BoundedQueue<numberedRule> rulesQueue(1);
      answers lookedUp(kLookups);
      platform::BoundedQueue<ExportObjectInformation> objectsQueue(1);
      // A hand-over: the export stage gathers the next batch while the sender has the previous one.
      platform::BoundedQueue<Batch> batchesQueue(0);
      platform::ErrGroup group(ctx);
      group.Go([&](const Context& c) { return rules(c, rulesQueue); });
      for (std::size_t i = 0; i < kLookups; ++i) {
        group.Go([&](const Context& c) { return lookups(c, rulesQueue, lookedUp); });
      }
      group.Go([&](const Context& c) { return objects(c, lookedUp, objectsQueue); });
      group.Go([&](const Context& c) { return exportObjects(c, objectsQueue, batchesQueue); });
      group.Go([&](const Context& c) { return send(c, batchesQueue); });
      // Every stage has left when Wait returns: none reads the identifier sets after their release below.
      stages = group.Wait();
    }
    scope->End();
    if (!stages) {
      log::RecordSpanError(span, stages.error());
      c_.l->ErrorContext(ctx, "replication process failed", log::UUID("process_id", id_),
                         log::Error(stages.error()));
      appendError(stages.error());
    } else if (auto err = ctx.Err()) {
      log::RecordSpanError(span, *err);
      appendError(*err);
    }

    // A stopped run is still finalised as failed, within a bound of its own.
    auto [fctx, cancelFinalize] =
        ctx.Done() ? platform::WithTimeout(platform::WithoutCancel(ctx), kStoppedFinalizeTimeout)
                   : platform::WithCancel(ctx);
    if (auto fin = c_.accsrv->FinalizeExportObjectsInfo(fctx, id_, !failed(), noRegistration_); !fin) {
      log::RecordSpanError(span, fin.error());
      appendError(fin.error());
      c_.l->ErrorContext(fctx, "finalize replication process failed", log::UUID("process_id", id_),
                         log::Error(fin.error()));
    }
    cancelFinalize();
    c_.l->InfoContext(ctx, "replication process completed", log::UUID("process_id", id_), "successfully",
                      !failed(), "duration", std::chrono::system_clock::now() - start_);
    cancel();
    std::unique_lock lock(mu_);
    state_ = processState::kFinished;
    users_ = {};
    groups_ = {};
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
  // An error that the run survives: recorded and logged, the stage goes on.
  void recordError(const Context& ctx, const Error& err) {
    appendError(err);
    c_.l->ErrorContext(ctx, "replication process", log::UUID("process_id", id_), log::Error(err));
  }

  // The rules stage: the rules one at a time. Its failure ends the run; an ErrNotFound leaves it without
  // rules.
  Result<void> rules(const Context& pctx, platform::BoundedQueue<numberedRule>& out) {
    auto [ctx, span] = tracer()->Start(pctx, "process.rules");
    telemetry::ScopedSpan ended(span);
    auto all = allRules(ctx);
    if (!all) {
      log::RecordSpanError(span, all.error());
      noRegistration_ = platform::Is(all.error(), dsm::ErrDSRegistrationNotFound);
      if (!platform::Is(all.error(), dsm::ErrNotFound)) return Fail(all.error());
      out.Close();
      return {};
    }
    std::uint64_t seq = 0;
    for (auto& rule : *all) {
      if (auto put = out.Put(ctx, {seq++, std::move(rule)}); !put) return left(put.error());
    }
    out.Close();
    return {};
  }

  Result<std::vector<model::Rule>> allRules(const Context& pctx) {
    auto [ctx, span] = tracer()->Start(pctx, "process.allRules");
    telemetry::ScopedSpan ended(span);
    const auto failed = [&span](Error err) {
      log::RecordSpanError(span, err);
      return Fail(std::move(err));
    };
    auto reg = c_.dir->LastDS(ctx);
    if (!reg) return failed(reg.error());
    if (!reg->IsActive) return failed(dsm::ErrDSRegistrationNotFound);
    auto found = c_.repo->SearchRules(ctx, nullptr, {.RegistrationID = reg->ID, .ObjectIDs = objectIDs_});
    if (!found) return failed(found.error());
    if (objectIDs_.empty()) return found;

    std::unordered_set<std::string> named;
    for (const auto& r : *found) named.insert(r.ObjectID);
    for (const auto& id : objectIDs_) {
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

  // A lookup: the directory's answers for the rules it takes, kLookups of them at once.
  Result<void> lookups(const Context& ctx, platform::BoundedQueue<numberedRule>& in, answers& out) {
    for (;;) {
      auto next = in.Take(ctx);
      if (!next) return left(next.error());
      if (!*next) break;
      auto records = ruleObjects(ctx, (*next)->rule);
      if (auto put = out.Put(ctx, (*next)->seq, {std::move((*next)->rule), std::move(records)}); !put) {
        return left(put.error());
      }
    }
    out.Leave();
    return {};
  }

  // The objects stage: the export records of each rule, one at a time, in the rules' order. A rule whose
  // object is gone is skipped; another failure of a rule is recorded and the next rule follows.
  Result<void> objects(const Context& pctx, answers& in,
                       platform::BoundedQueue<ExportObjectInformation>& out) {
    auto [ctx, span] = tracer()->Start(pctx, "process.users");
    telemetry::ScopedSpan ended(span);
    for (;;) {
      auto next = in.Take(ctx);
      if (!next) return left(next.error());
      if (!*next) break;
      auto& [rule, records] = **next;
      if (!records) {
        log::RecordSpanError(span, records.error());
        if (ctx.Done()) return {};
        if (!platform::Is(records.error(), dsm::ErrNotFound)) recordError(ctx, records.error());
        continue;
      }
      for (auto& r : *records) {
        if (r.User.Disabled) continue;
        if (auto put = out.Put(ctx, exportRecord(rule, std::move(r))); !put) return left(put.error());
      }
    }
    out.Close();
    return {};
  }

  Result<std::vector<dsm::DomainObjectInformation>> ruleObjects(const Context& ctx, const model::Rule& rule) {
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

  // The export stage: batches of the batch size, and last the rest (possibly none), each handed over to the
  // sender.
  Result<void> exportObjects(const Context& ctx, platform::BoundedQueue<ExportObjectInformation>& in,
                             platform::BoundedQueue<Batch>& out) {
    Batch buffer;
    buffer.reserve(c_.batch);
    for (;;) {
      auto o = in.Take(ctx);
      if (!o) return left(o.error());
      if (!*o) break;
      buffer.push_back(std::move(**o));
      if (buffer.size() < c_.batch) continue;
      Batch full;
      full.swap(buffer);
      buffer.reserve(c_.batch);
      if (auto put = out.Put(ctx, std::move(full)); !put) return left(put.error());
    }
    if (auto put = out.Put(ctx, std::move(buffer)); !put) return left(put.error());
    out.Close();
    return {};
  }

  // The one batch sender, under the span "process.export". An answer that stops the export fails the group,
  // so that no further batch is sent; another failure loses that batch only.
  Result<void> send(const Context& pctx, platform::BoundedQueue<Batch>& in) {
    auto [ctx, span] = tracer()->Start(pctx, "process.export");
    telemetry::ScopedSpan ended(span);
    for (;;) {
      auto batch = in.Take(ctx);
      if (!batch) return left(batch.error());
      if (!*batch) return {};
      if (auto r = c_.accsrv->ExportObjectsInfo(ctx, id_, **batch); !r) {
        log::RecordSpanError(span, r.error());
        if (platform::Is(r.error(), dsm::ErrFatal)) return Fail(r.error());
        if (ctx.Done()) return {};
        recordError(ctx, r.error());
      }
    }
  }

  const neighbours c_;
  const std::vector<std::string> objectIDs_;
  boost::uuids::uuid id_;
  mutable std::shared_mutex mu_;
  processState state_ = processState::kCreated;
  std::vector<Error> errors_;
  platform::Time start_{};
  // Written by the rules stage before it hands on a rule or closes its queue; read after that hand-over.
  bool noRegistration_ = false;
  std::unordered_set<std::string> users_;
  std::unordered_set<std::string> groups_;
};

namespace {

class ProcessorImpl final : public Processor {
 public:
  explicit ProcessorImpl(neighbours n) : Processor(n.batch), n_(std::move(n)) {}
  ~ProcessorImpl() override { (void)Close(); }

  Result<boost::uuids::uuid> StartProcess(const Context& ctx, ProcessConfig config) override {
    auto [sctx, span] = tracer()->Start(ctx, "processor.start");
    telemetry::ScopedSpan ended(span);
    std::unique_lock lock(mu_);
    if (closed_) return Fail(ErrProcessorClosed);
    if (current_ && current_->state() != processState::kFinished) return Fail(ErrProcessExists);
    current_.reset();
    boost::uuids::uuid id;
    try {
      id = boost::uuids::random_generator()();
    } catch (const std::exception& e) {
      n_.l->Fatal("replication process identifier", "error", std::string(e.what()));
    }
    auto p = std::make_shared<process>(n_, std::move(config.ObjectIDs), id);
    current_ = p;
    // The run keeps the caller's values (its spans' parent) but not its cancellation: only Close stops it.
    auto [pctx, stop] = platform::WithCancel(platform::WithoutCancel(sctx));
    runs_.Go([p, pctx, stop, closing = runs_.Ctx().OnDone(stop)](const Context&) -> Result<void> {
      p->run(pctx);
      stop();
      return {};
    });
    return p->id();
  }

  Result<bool> IsProcessRunning(const Context&, const boost::uuids::uuid& id) override {
    std::shared_lock lock(mu_);
    if (!current_ || current_->id() != id) return Fail(ErrProcessNotFound);
    return current_->state() != processState::kFinished;
  }

  Result<ProcessResult> GetProcessResult(const Context&, const boost::uuids::uuid& id) override {
    std::shared_lock lock(mu_);
    if (!current_ || current_->id() != id) return Fail(ErrProcessNotFound);
    return ProcessResult{.Finished = current_->state() == processState::kFinished,
                         .Errors = current_->errors()};
  }

  Result<void> Close() override {
    {
      std::unique_lock lock(mu_);
      if (closed_) return {};
      closed_ = true;
    }
    stopRuns_();
    return runs_.Wait();
  }

 private:
  neighbours n_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<process> current_;
  bool closed_ = false;
  // The run tasks; their context ends at Close.
  std::pair<Context, platform::CancelFunc> lifetime_ = platform::WithCancel(Context::Background());
  platform::ErrGroup runs_{lifetime_.first};
  platform::CancelFunc& stopRuns_ = lifetime_.second;
};

}  // namespace

Result<std::shared_ptr<Processor>> New(Config c) {
  if (auto err = validate(c)) return Fail(Errorf("processor config validate failed: %w", *err));
  auto l = c.Logger ? std::move(c.Logger) : skelmar::Default();
  std::uint32_t batch = c.ExportBatchSize;
  if (batch == 0) {
    l->Warn("replication export batch size less than 1: set default value", "given", std::uint64_t{0},
            "default", std::uint64_t{kDefaultExportBatchSize});
    batch = kDefaultExportBatchSize;
  } else if (batch > kMaxExportBatchSize) {
    l->Warn("replication export batch size exceeds largest: set maximum value", "given", std::uint64_t{batch},
            "maximum", std::uint64_t{kMaxExportBatchSize});
    batch = kMaxExportBatchSize;
  }
  return std::shared_ptr<Processor>(
      std::make_shared<ProcessorImpl>(neighbours{.l = std::move(l),
                                                 .repo = std::move(c.Repo),
                                                 .dir = std::move(c.DSService),
                                                 .accsrv = std::move(c.AccSrvClient),
                                                 .batch = batch}));
}

}  // namespace quorvane::replication::processor
