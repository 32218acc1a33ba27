#include "ovmera/internal/comm/connmgr.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "ovmera/internal/comm/detail/proxy_reply.h"
#include "ovmera/internal/comm/dnscache/dnscache.h"
#include "ovmera/internal/comm/httpproxy/httpproxy.h"
#include "ovmera/internal/metrics/metrics.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/client.h"
#include "platform/http/socks5.h"
#include "sevrane/netx/httpx/tls.h"

namespace ovmera::comm {

namespace {

using platform::Context;
using platform::Result;
using platform::http::Conn;
using platform::http::DialFunc;

constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kProxyConnectTimeout = std::chrono::seconds(60);

// A counting semaphore whose wait a context ends.
class semaphore {
 public:
  explicit semaphore(int slots) : free_(slots) {}

  std::optional<platform::Error> acquire(const Context& ctx) {
    {
      std::lock_guard lock(mu_);
      if (free_ > 0) {
        --free_;
        return std::nullopt;
      }
    }
    // Registered outside the lock: a context that is already done runs it at once.
    auto wake = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
    if (free_ > 0) {
      --free_;
      return std::nullopt;
    }
    return ctx.Err();
  }

  void release() {
    std::lock_guard lock(mu_);
    ++free_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// The tap of a connection that holds a limiter slot until it is closed (or dropped): the slot is given back
// exactly once. As a tap it leaves the connection on the network threads' own transport.
class semaTap final : public platform::http::ConnTap {
 public:
  explicit semaTap(std::shared_ptr<semaphore> sema) : sema_(std::move(sema)) {}
  void Read(std::size_t) override {}
  void Written(std::size_t) override {}
  void Closed() override {
    std::uint32_t open = 0;
    if (closed_.compare_exchange_strong(open, 1)) sema_->release();
  }

 private:
  std::shared_ptr<semaphore> sema_;
  std::atomic<std::uint32_t> closed_{0};
};

class connLimiter {
 public:
  explicit connLimiter(int maxPerHost) : maxPerHost_(maxPerHost) {}

  // The semaphore of network and address's host; none for local hosts, which are never limited.
  std::shared_ptr<semaphore> semaphoreOf(std::string_view network, std::string_view address) {
    std::string host(address);
    if (auto split = platform::SplitHostPort(address)) host = split->first;
    if (host.find("localhost") != std::string::npos || host.starts_with("127.") || host.starts_with("::1")) {
      return nullptr;
    }
    std::lock_guard lock(mx_);
    auto& sema = hosts_[std::string(network) + ":" + host];
    if (!sema) sema = std::make_shared<semaphore>(maxPerHost_);
    return sema;
  }

  DialFunc wrap(DialFunc dial) {
    return [this, dial = std::move(dial)](const Context& ctx, std::string_view network,
                                          std::string_view address) -> Result<std::unique_ptr<Conn>> {
      auto sema = semaphoreOf(network, address);
      if (!sema) return dial(ctx, network, address);
      if (auto err = sema->acquire(ctx))
        return platform::Fail(platform::Errorf("connection limiter: %w", *err));
      auto conn = dial(ctx, network, address);
      if (!conn) {
        sema->release();
        return conn;
      }
      return platform::http::TapConn(std::move(*conn), {.tap = std::make_shared<semaTap>(std::move(sema))});
    };
  }

 private:
  const int maxPerHost_;
  std::mutex mx_;
  std::map<std::string, std::shared_ptr<semaphore>> hosts_;
};

// A connection whose first bytes were already read from it.
class prefixedConn final : public platform::http::WrappedConn {
 public:
  prefixedConn(std::unique_ptr<Conn> conn, std::string prefix)
      : WrappedConn(std::move(conn)), prefix_(std::move(prefix)) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    if (prefix_.empty()) return inner_->Read(buffer);
    const std::size_t n = std::min(buffer.size(), prefix_.size());
    std::copy_n(prefix_.begin(), n, buffer.begin());
    prefix_.erase(0, n);
    return n;
  }

 private:
  std::string prefix_;
};

}  // namespace

struct ConnectionManager::state {
  ConnectionManager* cm = nullptr;

  std::mutex mx;
  bool inited = false;
  DialFunc rawDial;
  std::map<std::string, DialFunc, std::less<>> customDialers;
  std::unique_ptr<connLimiter> pool;
  std::map<std::string, std::string, std::less<>> pinnedPubkeys;
  httpproxy::ParsedConfig proxySupp;

  void init() {
    std::lock_guard lock(mx);
    if (inited) return;
    DialFunc base = [](const Context& ctx, std::string_view network, std::string_view address) {
      auto [bounded, cancel] = platform::WithTimeout(ctx, kConnectTimeout);
      auto conn = platform::http::Dial(bounded, network, address);
      cancel();
      return conn;
    };
    DialFunc chain = dnscache::DialContext(metrics::DialContextWithLabel(std::move(base), "tcp"));
    if (cm->MaxConnPerHost > 0) {
      pool = std::make_unique<connLimiter>(cm->MaxConnPerHost);
      chain = pool->wrap(std::move(chain));
    }
    rawDial = std::move(chain);
    proxySupp = httpproxy::ParseConfig(
        {.HTTPProxy = cm->Proxy.HTTP, .HTTPSProxy = cm->Proxy.HTTPS, .NoProxy = cm->Proxy.NoProxy});
    inited = true;
  }

  template <class... A>
  void logInfo(std::string_view format, const A&... args) const {
    if (cm->Logger) cm->Logger->Infof(format, args...);
  }

  // The loader of this handshake: the mutual-TLS loader, the CA bundle, or none (the system store).
  std::shared_ptr<TLSCertLoader> selectCertLoader() {
    const auto& tls = cm->TLS;
    if (tls.Certs && tls.Mutual) {
      logInfo("mutual TLS enabled, using client certificates from key/cert files");
      return tls.Certs;
    }
    if (tls.UseCertBundle) return configureCertBundle();
    logInfo("using system CA certificates for TLS verification");
    return nullptr;
  }

  std::shared_ptr<TLSCertLoader> configureCertBundle() {
    const auto& tls = cm->TLS;
    const std::string shown = tls.CertBundlePath.empty() ? "default path" : tls.CertBundlePath;
    auto loader = std::make_shared<certBundleLoader>(
        tls.CertBundlePath, cm->Logger ? cm->Logger : std::make_shared<log::noopLogger>());
    auto cas = loader->LoadCAs();
    if (!cas || cas->empty()) {
      logInfo("cert bundle from '%s' unavailable, falling back to system CA", shown);
      return nullptr;
    }
    logInfo("using cert bundle from '%s' with %d certificates", shown, cas->size());
    auto adapter = std::make_shared<CAOnlyAdapter>(std::move(loader));
    adapter->generateMinimalCert();
    return adapter;
  }

  Result<std::unique_ptr<Conn>> doTLSHandshake(const Context& ctx, std::unique_ptr<Conn> conn,
                                               std::string_view address) {
    auto loader = selectCertLoader();
    const std::string pin = cm->pinnedPubkey(address);
    auto host = sevrane::httpx::ServerNameOf(address);
    if (!host) {
      (void)conn->Close();
      return platform::Fail(host.error());
    }
    const sevrane::httpx::TLSConfig config{
        .NoVerify = cm->TLS.InsecureSkipVerify,
        .VerifyHost = *host,
        .PubkeySha256 = pin,
        .SessionCacheSize = cm->TLS.SessionCacheSize,
        .MinVersion = std::max<std::uint16_t>(cm->TLS.MinVersion, sevrane::httpx::kVersionTLS12),
        .DynamicCerts = std::move(loader),
    };
    return sevrane::httpx::TLSHandshake(ctx, std::move(conn), &config, nullptr);
  }

  Result<std::unique_ptr<Conn>> connectViaHTTPProxy(const Context& callerCtx,
                                                    const platform::http::URL& proxy, bool tls,
                                                    std::string_view network, std::string_view address) {
    Context ctx = callerCtx;
    platform::CancelFunc cancel;
    if (!ctx.CanEnd()) std::tie(ctx, cancel) = platform::WithTimeout(ctx, kProxyConnectTimeout);
    const struct ender {
      platform::CancelFunc& f;
      ~ender() { f(); }
    } endCtx{cancel};

    const std::string proxyHost = proxy.Host();
    auto conn = rawDial(ctx, network, proxyHost);
    if (!conn) return conn;
    if (tls) {
      conn = doTLSHandshake(ctx, std::move(*conn), proxyHost);
      if (!conn) return conn;
    }
    std::string request = platform::Sprintf("CONNECT %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n", address,
                                            address, platform::http::kDefaultUserAgent);
    if (!proxy.user.empty() || proxy.has_password) {
      request +=
          "Proxy-Authorization: " + platform::http::BasicAuthorization(proxy.user, proxy.password) + "\r\n";
    }
    request += "\r\n";

    Conn& c = **conn;
    // The end of the context closes the connection, which ends the exchange under way.
    std::optional<platform::DoneRegistration> closeOnDone;
    closeOnDone.emplace(ctx.OnDone([&c] { (void)c.Close(); }));
    std::string rest;
    auto written = platform::io::WriteAll(c, request);
    Result<std::string> head = written ? detail::readReplyHead(c, rest) : platform::Fail(written.error());
    closeOnDone.reset();
    if (auto ended = ctx.Err()) {  // the connection may have been closed under the exchange
      (void)c.Close();
      return platform::Fail(*ended);
    }
    if (!head) {
      (void)c.Close();
      return platform::Fail(head.error());
    }
    auto status = detail::replyStatus(*head);
    if (!status) {
      (void)c.Close();
      return platform::Fail(status.error());
    }
    if (status->substr(0, 3) != "200") {
      (void)c.Close();
      const auto blank = status->find(' ');
      if (blank == std::string::npos) return platform::Fail(platform::Error::New("unknown status code"));
      return platform::Fail(platform::Error::New(status->substr(blank + 1)));
    }
    if (rest.empty()) return conn;
    return std::make_unique<prefixedConn>(std::move(*conn), std::move(rest));
  }

  Result<std::unique_ptr<Conn>> connectViaSOCKS5Proxy(const Context& ctx, const platform::http::URL& proxy,
                                                      std::string_view network, std::string_view address) {
    std::optional<platform::http::SOCKS5Auth> auth;
    if (!proxy.user.empty() || proxy.has_password)
      auth = platform::http::SOCKS5Auth{.user = proxy.user, .password = proxy.password};
    return platform::http::DialSOCKS5(ctx, rawDial, network, proxy.Host(), address, auth);
  }

  // The way of a dial through the proxy setting given (or direct).
  Result<std::unique_ptr<Conn>> selectProxy(const Context& ctx,
                                            const std::optional<platform::http::URL>& proxy,
                                            std::string_view network, std::string_view address) {
    if (!proxy || !proxySupp.UseProxy(address)) return rawDial(ctx, network, address);
    if (network != "tcp" && network != "tcp4" && network != "tcp6") {
      return platform::Fail(
          platform::Errorf("connmgr: external proxy is unsupported for network '%s'", network));
    }
    if (proxy->scheme == "https") return connectViaHTTPProxy(ctx, *proxy, true, network, address);
    if (proxy->scheme == "socks5") return connectViaSOCKS5Proxy(ctx, *proxy, network, address);
    return connectViaHTTPProxy(ctx, *proxy, false, network, address);
  }
};

ConnectionManager::ConnectionManager() : s_(std::make_unique<state>()) {
  s_->cm = this;
}
ConnectionManager::~ConnectionManager() = default;

Result<std::unique_ptr<Conn>> ConnectionManager::DialContext(const Context& ctx, std::string_view network,
                                                             std::string_view address) {
  s_->init();
  return s_->selectProxy(ctx, s_->proxySupp.HttpProxy, network, address);
}

Result<std::unique_ptr<Conn>> ConnectionManager::DialTLSContext(const Context& ctx, std::string_view network,
                                                                std::string_view address) {
  s_->init();
  auto conn = s_->selectProxy(ctx, s_->proxySupp.HttpsProxy, network, address);
  if (!conn) return conn;
  return s_->doTLSHandshake(ctx, std::move(*conn), address);
}

Result<std::unique_ptr<Conn>> ConnectionManager::Dial(std::string_view network, std::string_view address) {
  return DialContext(Context::Background(), network, address);
}

Result<std::unique_ptr<Conn>> ConnectionManager::DialTLS(std::string_view network, std::string_view address) {
  return DialTLSContext(Context::Background(), network, address);
}

void ConnectionManager::SetCustomDialer(std::string_view name, DialFunc dial) {
  s_->init();
  std::lock_guard lock(s_->mx);
  if (!dial) {
    if (auto it = s_->customDialers.find(name); it != s_->customDialers.end()) s_->customDialers.erase(it);
    return;
  }
  s_->customDialers[std::string(name)] = metrics::DialContextWithLabel(std::move(dial), name);
}

DialFunc ConnectionManager::CustomDialer(std::string_view name) {
  s_->init();
  std::lock_guard lock(s_->mx);
  auto it = s_->customDialers.find(name);
  return it == s_->customDialers.end() ? nullptr : it->second;
}

void ConnectionManager::setPinnedPubkeys(const std::vector<comm::pinnedPubkey>& rows) {
  s_->init();
  std::map<std::string, std::string, std::less<>> table;
  for (const auto& row : rows) table[row.address] = row.pubkeySha256;
  std::lock_guard lock(s_->mx);
  s_->pinnedPubkeys = std::move(table);
}

std::string ConnectionManager::pinnedPubkey(std::string_view address) {
  s_->init();
  std::lock_guard lock(s_->mx);
  auto it = s_->pinnedPubkeys.find(address);
  return it == s_->pinnedPubkeys.end() ? std::string() : it->second;
}

}  // namespace ovmera::comm
