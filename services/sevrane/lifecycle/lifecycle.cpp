#include "sevrane/lifecycle/lifecycle.h"

#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/concurrency/err_group.h"
#include "platform/concurrency/signals.h"
#include "platform/format.h"
#include "platform/http/server.h"

namespace sevrane::lifecycle {

using platform::Fail;
using platform::Failf;
using platform::Result;

const platform::Error ErrHelp = platform::Error::Make<UsageError>("flag: help requested");

Result<std::string> ParseConfigPath(std::string_view program, const std::vector<std::string>& args) {
  const std::string usage = platform::Sprintf("Usage of %s:\n  -config string\n    \tconfig path\n", program);
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (!a.starts_with('-') || a == "-") break;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    if (a == "h" || a == "help") {
      std::cerr << usage;
      return Fail(ErrHelp);
    }
    const auto eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    if (name != "config") {
      std::cerr << "flag provided but not defined: -" << name << "\n" << usage;
      return Fail(
          platform::Error::Make<UsageError>(platform::Sprintf("flag provided but not defined: -%s", name)));
    }
    if (eq != std::string_view::npos) {
      path = std::string(a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      path = args[++i];
    } else {
      std::cerr << "flag needs an argument: -config\n" << usage;
      return Fail(platform::Error::Make<UsageError>("flag needs an argument: -config"));
    }
  }
  return path;
}

int ExitStatus(const platform::Error& err) {
  if (!platform::As<UsageError>(err)) return 1;
  return platform::Is(err, ErrHelp) ? 0 : 2;
}

skelmar::Attr ErrorAttr(const platform::Error& err) {
  return skelmar::Attr{"error", err.Message()};
}

namespace {

class closersManager final : public ClosersManager {
 public:
  explicit closersManager(std::shared_ptr<skelmar::Skelmar> l) : l_(std::move(l)) {}

  void Add(std::string owner, std::function<Result<void>()> close) override {
    std::lock_guard lock(mu_);
    closers_.emplace_back(std::move(owner), std::move(close));
  }

  Result<void> Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return Failf("already closed");
    for (auto it = closers_.rbegin(); it != closers_.rend(); ++it) {
      if (auto r = it->second(); !r) l_->Error("close failed", "closer", it->first, ErrorAttr(r.error()));
    }
    closed_ = true;
    return l_->Close();
  }

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::function<Result<void>()>>> closers_;
  bool closed_ = false;
};

class server final : public Server {
 public:
  server(std::unique_ptr<platform::http::Server> srv, std::unique_ptr<platform::http::Listener> listener,
         int port, NotifyReady notify, platform::Duration limit)
      : srv_(std::move(srv)),
        listener_(std::move(listener)),
        port_(port),
        notify_(std::move(notify)),
        limit_(limit) {}

  int Port() const override { return port_; }

  Result<void> Serve(const platform::Context& ctx) override {
    if (auto r = notify_(ctx, port_); !r)
      return Failf("cannot notify about the unit readiness: %w", r.error());
    return srv_->Serve(std::move(listener_));
  }

  Result<void> Shutdown(const platform::Context& ctx) override {
    if (limit_ <= platform::Duration::zero()) return srv_->Shutdown(ctx);
    auto [bounded, cancel] = platform::WithTimeout(ctx, limit_);
    auto r = srv_->Shutdown(bounded);
    cancel();
    return r;
  }

 private:
  std::unique_ptr<platform::http::Server> srv_;
  std::unique_ptr<platform::http::Listener> listener_;
  int port_;
  NotifyReady notify_;
  platform::Duration limit_;
};

}  // namespace

std::unique_ptr<Server> NewServer(std::unique_ptr<platform::http::Server> srv,
                                  std::unique_ptr<platform::http::Listener> listener, int port,
                                  NotifyReady notify, platform::Duration limit) {
  return std::make_unique<server>(std::move(srv), std::move(listener), port, std::move(notify), limit);
}

std::shared_ptr<ClosersManager> NewClosers(std::shared_ptr<skelmar::Skelmar> l) {
  return std::make_shared<closersManager>(l ? std::move(l) : skelmar::Default());
}

ClosersGuard::~ClosersGuard() {
  if (!closers_) return;
  if (auto r = closers_->Close(); !r)
    skelmar::New(skelmar::DefaultOptions())->Error("closers manager", ErrorAttr(r.error()));
}

Result<void> RunUntilStopSignal(const std::function<Result<void>(const platform::Context&)>& run) {
  auto [stop, cancel] = platform::WithCancel(platform::Context::Background());
  auto [listening, stopListening] = platform::WithCancel(platform::Context::Background());
  // The first stop signal cancels the run; later ones stay pending and change nothing.
  std::thread signals([&stop = cancel, ctx = listening] {
    if (platform::WaitStopSignal(ctx)) stop();
  });
  auto r = run(stop);
  stopListening();
  signals.join();
  return r;
}

Result<void> Serve(const platform::Context& stop, const ServeOptions& o) {
  auto& l = *o.Logger;
  Server& srv = *o.HTTP;
  l.Info(platform::Sprintf("starting %s service...", o.Name));
  platform::ErrGroup group(stop);
  group.Go([&srv](const platform::Context& ctx) -> Result<void> {
    auto r = srv.Serve(ctx);
    if (r || platform::Is(r.error(), platform::http::ErrServerClosed)) return {};
    return Failf("HTTP server error: %w", r.error());
  });
  for (const auto& task : o.Tasks) group.Go(task);
  l.Info(platform::Sprintf("HTTP server listens on port %d", srv.Port()));
  group.Go([&srv, &l, name = o.Name](const platform::Context& ctx) -> Result<void> {
    ctx.Wait();
    l.Info(platform::Sprintf("shutting down %s gracefully", name));
    if (auto r = srv.Shutdown(platform::Context::Background()); !r)
      return Failf("HTTP server shutdown: %w", r.error());
    return {};
  });
  l.Info(platform::Sprintf("%s service is up", o.Name));
  return group.Wait();
}

}  // namespace sevrane::lifecycle
