// The HTTP client over libcurl: options shared by a group of transports, the transport whose requests share
// cookies, names, TLS sessions and connections, its factory and its component, and the process-wide libcurl
// initialisation.
//
//   Http::Curl::GlobalInitializer curl;                       // first in main, alive for the whole run
//   auto options = std::make_shared<Http::Curl::GlobalOptions>();
//   options->LoadDefaults();
//   Http::Curl::TransportFactory factory(options);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dezudororo/common/http/include/http/transport.h"
#include "dezudororo/include/serialize/dynamic_caster.h"

typedef void CURL;
typedef void CURLSH;

namespace Core {

struct SizedBuffer {
  std::shared_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

}  // namespace Core

namespace Http::Curl {

inline constexpr std::uint32_t kTransferErrorCode = 0x2470001;
inline constexpr std::uint32_t kCaLocationErrorCode = 0x2470002;
inline constexpr std::uint32_t kCaLocationMessageCode = 0x2470003;
inline constexpr std::uint32_t kInitErrorCode = 0x2470007;
inline constexpr std::uint32_t kEscapeErrorCode = 0x2470008;
inline constexpr std::uint32_t kOpenSslErrorCode = 0x247FFFF;
inline constexpr std::uint32_t kCurlResultBase = 0x2260000;
inline constexpr std::uint32_t kModuleNumber = 583;

// Where the log lines go: the logging library's entries, or nothing (the default, as in programs without the
// library). Levels: 1 debug, 2 information, 4 error.
struct LogApi {
  bool (*check_level)(const char* channel, int level);
  void (*write)(const char* channel, int level, const char* function, const char* text);
};
void SetLogApi(const LogApi* api);  // null: log nothing
// Binds the log lines to a loaded logging.dll by its entry names; false (and nothing bound) when one is missing.
bool BindLoggingLibrary(void* module);

using CaDataProvider = std::function<std::vector<Core::SizedBuffer>()>;

class GlobalOptions {
 public:
  GlobalOptions();
  ~GlobalOptions();
  GlobalOptions(const GlobalOptions&) = delete;
  GlobalOptions& operator=(const GlobalOptions&) = delete;

  void SetCaBundlePath(const std::string& path) { ca_bundle_path_ = path; }
  void SetPinnedPublicKey(const std::string& key) { pinned_public_key_ = key; }
  void SetVerifyHost(bool verify) { verify_host_ = verify ? 1 : 0; }
  void SetVerifyPeer(std::int32_t verify) { verify_peer_ = verify; }
  void SetTimeout(std::uint32_t seconds) { timeout_ = seconds; }
  void SetProxy(const ProxySettings& settings);
  // An empty function: no provider; a later call makes the next request load the certificates again.
  void SetCaDataProvider(CaDataProvider provider);
  // CA bundle path, verification flags and the proxy from the registry.
  void LoadDefaults();

  // Sets the handle's TLS, time-out, redirect and proxy options; throws a provider's error.
  void Apply(CURL* handle);

  const std::string& proxy() const { return proxy_; }

 private:
  void ApplySslOptions(CURL* handle);

  std::string ca_bundle_path_;
  std::string pinned_public_key_;
  std::int32_t verify_host_ = 1;
  std::int32_t verify_peer_ = 1;
  std::uint32_t timeout_ = 0;
  std::string proxy_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::mutex section_;
  std::atomic<std::int32_t> ca_state_{-1};  // -1 no provider, 0 not loaded, 1 loaded
  CaDataProvider provider_;
};

// The system provider: the local machine's server-authentication CA certificates ("CA", then "ROOT").
std::vector<Core::SizedBuffer> EnumSystemCACertificates();

// Percent-encoding of the whole text; throws 0x2470008 when libcurl cannot encode it.
std::string Escape(CURL* handle, const std::string& text);

namespace CurlDetails {
struct RequestScope;
struct SharedCaches;
}  // namespace CurlDetails

// Runs a prepared request later; the outcome must reach the request's completion callback. A request keeps its
// transport's share and options alive, so it may run after the transport is gone.
using RequestExecutor = std::function<void(std::shared_ptr<CurlDetails::RequestScope> scope)>;

// Performs a prepared request handed to an executor and delivers its outcome to the completion callback.
void RunRequest(const std::shared_ptr<CurlDetails::RequestScope>& scope);

class TransportWithSharedCaches : public Transport {
 public:
  TransportWithSharedCaches(const ServerAddress& server, const BasicCredentials& credentials,
                            std::shared_ptr<GlobalOptions> options, RequestExecutor executor = {});
  TransportWithSharedCaches(const ServerAddress& server, const TokenCredentials& credentials,
                            std::shared_ptr<GlobalOptions> options, RequestExecutor executor = {});
  ~TransportWithSharedCaches() override;

  TransportResult Head(const TransportRequest& request) override;
  TransportResult Get(const TransportRequest& request) override;
  TransportResult Post(const TransportRequest& request) override;
  TransportResult PostFile(const TransportRequest& request, const FilePart& part) override;
  TransportResult Put(const TransportRequest& request) override;
  TransportResult Delete(const TransportRequest& request) override;
  TransportResult Patch(const TransportRequest& request) override;
  TransportResult Options(const TransportRequest& request) override;

 private:
  void InitShare();
  TransportResult Run(const char* method, const TransportRequest& request, bool send_body,
                      const std::function<void(CURL*)>& set_options, std::shared_ptr<void> attachment = {});
  TransportResult PrepareRequest(const std::shared_ptr<void>& handle, const char* method,
                                 const TransportRequest& request, bool send_body, std::shared_ptr<void> attachment);
  TransportResult PerformRequest(const std::shared_ptr<CurlDetails::RequestScope>& scope);
  static void LockShare(CURL* handle, int data, int access, void* mutexes);
  static void UnlockShare(CURL* handle, int data, void* mutexes);

  std::shared_ptr<GlobalOptions> options_;
  ServerAddress server_;
  BasicCredentials basic_;
  TokenCredentials token_;
  std::shared_ptr<CurlDetails::SharedCaches> caches_;  // the share and the mutexes of its lock callbacks
  RequestExecutor executor_;
};

class TransportFactory : public Http::TransportFactory {
 public:
  explicit TransportFactory(std::shared_ptr<GlobalOptions> options) : options_(std::move(options)) {}
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TokenCredentials& credentials) override;
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const BasicCredentials& credentials) override;
  virtual std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                                     const TokenCredentials& credentials, RequestExecutor executor);

 private:
  std::shared_ptr<GlobalOptions> options_;
};

}  // namespace Http::Curl

namespace ComponentManagement {

class Component {
 public:
  virtual std::uint32_t Identifier() const = 0;
  virtual const std::string& Name() const = 0;
  virtual std::uintptr_t Number() const = 0;
  virtual bool IsReady() const = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;

 protected:
  ~Component() = default;
};

}  // namespace ComponentManagement

namespace Core {

class SimpleComponentBase : public ComponentManagement::Component, public virtual Common::DynamicCasterImpl {
 public:
  SimpleComponentBase(std::uint32_t identifier, std::string name, std::uintptr_t number)
      : identifier_(identifier), name_(std::move(name)), number_(number) {}
  std::uint32_t Identifier() const override { return identifier_; }
  const std::string& Name() const override { return name_; }
  std::uintptr_t Number() const override { return number_; }
  bool IsReady() const override { return true; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}

  // The interface registered under the type name; null for a null or unknown name.
  void* Cast(const char* type_name);

 protected:
  void RegisterInterface(const char* type_name, void* pointer);

 private:
  std::uint32_t identifier_;
  std::string name_;
  std::uintptr_t number_;
};

}  // namespace Core

namespace Http::Curl {

class TransportComponent : public Core::SimpleComponentBase, public Http::TransportFactory {
 public:
  explicit TransportComponent(std::shared_ptr<GlobalOptions> options);
  ~TransportComponent() override;
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const TokenCredentials& credentials) override;
  std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                             const BasicCredentials& credentials) override;

 private:
  std::shared_ptr<GlobalOptions> options_;
  std::unique_ptr<Curl::TransportFactory> factory_;
};

// curl_global_init for the process while it lives; a failure is logged and the run goes on.
class GlobalInitializer {
 public:
  GlobalInitializer();
  ~GlobalInitializer();
  GlobalInitializer(const GlobalInitializer&) = delete;
  GlobalInitializer& operator=(const GlobalInitializer&) = delete;
  bool initialized() const { return initialized_; }

 private:
  bool initialized_ = false;
};

namespace detail {
// The pieces of a request that tests drive directly.
std::string BuildUrl(CURL* handle, const std::string& host, const std::string& path,
                     const std::map<std::string, std::string>& query, bool secure);
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* result);
int DebugCallback(CURL* handle, int type, char* data, std::size_t size, void* context);
}  // namespace detail

}  // namespace Http::Curl
