#include "http/include/http/server_instance.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <event2/event.h>
#include <event2/listener.h>
#include <event2/util.h>
#include <evhtp/evhtp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "common/text.h"
#include "http/include/http/errors.h"
#include "http/include/http/settings.h"
#include "http/include/http/threading_model.h"
#include "http/include/http/trace_line.h"
#include "http/include/http/trace.h"

namespace Http {

namespace {

// libevhtp's lenient query parsing: bare "%", empty values, keys without "=", ";" as "&".
constexpr int kQueryParsingFlags = 15;

// The text libevhtp binds: "ipv6:" and IPv4 literals as given, a host name through its only IPv4 address.
bool ResolveBindAddress(const std::string& address, std::string& bind) {
  if (address.rfind("unix:", 0) == 0) return false;
  if (address.rfind("ipv6:", 0) == 0) {
    in6_addr probe{};
    bind = address;
    return evutil_inet_pton(AF_INET6, address.c_str() + 5, &probe) == 1;
  }
  const std::string host = address.rfind("ipv4:", 0) == 0 ? address.substr(5) : address;
  in_addr probe{};
  if (evutil_inet_pton(AF_INET, host.c_str(), &probe) == 1) {
    bind = "ipv4:" + host;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  int count = 0;
  char text[64] = {};
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (count++ == 0) {
      evutil_inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr, text, sizeof text);
    }
  }
  freeaddrinfo(found);
  if (count != 1) return false;
  bind = std::string("ipv4:") + text;
  return true;
}

Common::Error TlsError(const Common::ErrorLocation& site) {
  Common::Error error = MakeHttpError(site, kInvalidEngineError);
  std::string text;
  for (unsigned long code; (code = ERR_get_error()) != 0;) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  if (text.empty()) text = "the certificate or its private key could not be loaded";
  Common::Error::SetCause(error, Common::MakeErrorWithText(site, kInvalidEngineError, text.c_str()));
  return error;
}

// libevhtp loads the certificate and key without looking at the outcome: both are checked here.
Common::Error SetUpTls(evhtp* engine, evhtp_ssl_cfg_t& config, const SslSettings& settings) {
  ERR_clear_error();
  config = evhtp_ssl_cfg_t{};
  config.pemfile = const_cast<char*>(settings.PemFile.c_str());
  config.privfile = const_cast<char*>(settings.PrivFile.c_str());
  if (evhtp_ssl_init(engine, &config) != 0 || engine->ssl_ctx == nullptr ||
      SSL_CTX_get0_certificate(engine->ssl_ctx) == nullptr || SSL_CTX_check_private_key(engine->ssl_ctx) != 1) {
    return TlsError(COMMON_ERROR_SITE);
  }
  return {};
}

}  // namespace

std::unique_ptr<Response> StatisticsRequestHandler::HandleSync(std::unique_ptr<Request> request) {
  request.reset();
  StdMapHeaders headers;
  headers.Set("Content-Type", "text/plain");
  return std::make_unique<SimpleResponse>(200, headers, std::make_unique<StringBody>(monitor_.Render()));
}

InstanceImpl::InstanceImpl(std::string address, std::int32_t port, const ServerSettings& settings,
                           RequestStatisticsMonitor& statistics)
    : address_(std::move(address)), port_(port), settings_(settings), statistics_(statistics) {
  TraceLine(2, kModuleNumber, 0, 0, nullptr, "Http server instance: Threads=%d, Ssl.Enabled=%d, Ssl.PemFile=%s, Ssl.PrivFile=%s",
            settings_.Threads, settings_.Ssl.Enabled, settings_.Ssl.PemFile.c_str(), settings_.Ssl.PrivFile.c_str());
}

InstanceImpl::~InstanceImpl() {
  model_.reset();
  statistics_handler_.reset();
  engine_.reset();
  stubs_.clear();
  base_.reset();
}

Common::Error InstanceImpl::Run(HandlerSet& handlers) {
  Common::Mutex::Guard hold(lock_);
  if (running_) return {};
  std::shared_ptr<event_base> base(event_base_new(), [](event_base* b) {
    if (b != nullptr) event_base_free(b);
  });
  if (base == nullptr) {
    const Common::Error error = MakeHttpError(COMMON_ERROR_SITE, kEventQueueError);
    TraceErrorLine(4, 0, 0, nullptr, error, nullptr);
    return error;
  }
  RequestHandlerStubs stubs;
  std::shared_ptr<evhtp> engine(evhtp_new(base.get(), nullptr), [](evhtp* e) {
    if (e != nullptr) evhtp_free(e);
  });
  auto fail = [&](const Common::Error& error) {
    TraceErrorLine(4, 0, 0, nullptr, error, nullptr);
    return error;
  };
  if (engine == nullptr) return fail(MakeHttpError(COMMON_ERROR_SITE, kInvalidEngineError));
  evhtp_set_parser_flags(engine.get(), kQueryParsingFlags);
  evhtp_set_max_keepalive_requests(engine.get(), settings_.MaxKeepAliveRequests);
  evhtp_enable_flag(engine.get(), EVHTP_FLAG_ENABLE_REUSEPORT);
  evhtp_set_max_body_size(engine.get(), kMaxLoadedBodySize);
  const timeval idle{kIdleConnectionSeconds, 0};
  evhtp_set_timeouts(engine.get(), &idle, &idle);
  if (settings_.Ssl.Enabled) {
    ssl_config_ = std::make_unique<evhtp_ssl_cfg_t>();
    const Common::Error error = SetUpTls(engine.get(), *ssl_config_, settings_.Ssl);
    if (error) return fail(error);
  }
  auto statistics_handler = std::make_unique<StatisticsRequestHandler>(statistics_);
  const TimeSettings& times = GetTimeSettings();
  ThreadingSettings threading;
  threading.threads = settings_.Threads;
  threading.dns = 0;
  threading.monitor_awakening_period = times.monitor_awakening_period;
  threading.heart_beat_period = times.heart_beat_period;
  threading.no_heart_beat_time_limit = times.no_heart_beat_time_limit;
  std::unique_ptr<ThreadingModel> model = ThreadingModel::Create(base.get(), &statistics_, threading, engine.get());
  if (model == nullptr) return fail(MakeHttpError(COMMON_ERROR_SITE, kThreadingModelError));
  HandlersRegistrar registrar(engine.get(), *model, statistics_, stubs);
  registrar.VisitPath(Route{"/statistic", kGet}, false, *statistics_handler);
  handlers.Accept(registrar);

  std::string bind;
  if (!ResolveBindAddress(address_, bind) ||
      evhtp_bind_socket(engine.get(), bind.c_str(), static_cast<std::uint16_t>(port_), settings_.Backlog) != 0) {
    model.reset();
    return fail(MakeSocketBindError(COMMON_ERROR_SITE, address_, static_cast<std::uint16_t>(port_)));
  }
  model->Start();
  model_ = std::move(model);
  statistics_handler_ = std::move(statistics_handler);
  base_ = std::move(base);
  engine_ = std::move(engine);
  stubs_ = std::move(stubs);
  running_ = true;
  return {};
}

Common::Error InstanceImpl::Stop() {
  Common::Mutex::Guard hold(lock_);
  if (!running_) return {};
  model_->Stop();
  RequestHandlerStubs stubs = std::move(stubs_);
  if (engine_->server != nullptr) {
    evconnlistener_free(engine_->server);
    engine_->server = nullptr;
  }
  engine_.reset();
  stubs.clear();
  base_.reset();
  model_.reset();
  ssl_config_.reset();
  running_ = false;
  return {};
}

RuntimeInfo InstanceImpl::GetRuntimeInfo() {
  Common::Mutex::Guard hold(lock_);
  RuntimeInfo info;
  if (!running_) return info;
  info.Running = 1;
  sockaddr_storage address{};
  int length = sizeof address;
  if (engine_->server == nullptr ||
      getsockname(evconnlistener_get_fd(engine_->server), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return info;
  }
  char text[128] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (evutil_inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return info;
    info.Port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (evutil_inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return info;
    info.Port = ntohs(in6->sin6_port);
  } else {
    return info;
  }
  for (const char* at = text; *at != 0; ++at) info.Address.push_back(static_cast<Common::WideChar>(*at));
  return info;
}

}  // namespace Http
