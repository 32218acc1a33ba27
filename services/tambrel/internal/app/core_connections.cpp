#include "tambrel/internal/app/detail/core_connections.h"

#include <chrono>
#include <mutex>

#include "platform/os/tcp_owner.h"
#include "zarn/discovery.h"

namespace tambrel::app {

namespace {

// What was found of one connection, and against which processes.
struct Finding {
  std::mutex mu;
  bool judged = false;
  bool owned = false;
  std::int64_t parent = 0;
  std::int64_t discovered = 0;
};

const platform::ContextKey<std::shared_ptr<Finding>> kFinding{"tambrel agent core connection"};

// The discovery's process, looked up again at most once a minute.
class Discovery {
 public:
  std::int64_t Pid() {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (looked_ && now - lookedAt_ < std::chrono::minutes(1)) return pid_;
    looked_ = true;
    lookedAt_ = now;
    auto instance = zarn::LookupDefault();
    pid_ = instance ? instance->Pid : 0;
    return pid_;
  }

 private:
  std::mutex mu_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point lookedAt_;
  std::int64_t pid_ = 0;
};

}  // namespace

CoreConnections::CoreConnections()
    : CoreConnections(Sources{
          .parent = platform::os::ParentProcessID,
          .discovered = [discovery = std::make_shared<Discovery>()] { return discovery->Pid(); },
          .owned_by =
              [](const platform::http::ConnInfo& conn, std::int64_t pid) {
                return platform::os::TCPPeerOwnedBy(conn.local_addr, conn.remote_addr, pid);
              },
      }) {}

CoreConnections::CoreConnections(Sources sources) : sources_(std::move(sources)) {}

platform::Context CoreConnections::Track(const platform::Context& base,
                                         const platform::http::ConnInfo& conn) const {
  if (conn.network != "tcp") return base;
  return platform::WithValue(base, kFinding, std::make_shared<Finding>());
}

bool CoreConnections::Owns(const platform::http::Request& r) const {
  const platform::http::ConnInfo* conn = r.Connection();
  const std::shared_ptr<Finding>* kept = r.ctx.Value(kFinding);
  if (conn == nullptr || conn->network != "tcp" || kept == nullptr) return false;
  Finding& finding = **kept;
  // One request of a connection at a time looks; the others wait for what it finds.
  std::lock_guard lock(finding.mu);
  if (finding.judged && finding.owned) return true;
  const std::int64_t parent = sources_.parent();
  const auto owned_by = [&](std::int64_t pid) { return pid > 1 && sources_.owned_by(*conn, pid); };
  if (finding.judged && finding.parent == parent && finding.discovered == sources_.discovered()) return false;
  finding.judged = true;
  finding.parent = parent;
  finding.owned = owned_by(parent);
  if (!finding.owned) {
    finding.discovered = sources_.discovered();
    finding.owned = finding.discovered != parent && owned_by(finding.discovered);
  }
  return finding.owned;
}

}  // namespace tambrel::app
