// The transport over libcurl: a fresh easy handle per request over one share per transport.
#include <windows.h>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <typeinfo>

#include "common/assert.h"
#include "common/messages.h"
#include "common/sync.h"
#include "common/text.h"
#include "curl_log.h"

namespace Http {

bool HeaderNameLess::operator()(const std::string& left, const std::string& right) const {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) < std::toupper(static_cast<unsigned char>(b));
  });
}

TransportResult PlaceholderResult() {
  TransportResult result;
  result.status = 100;
  return result;
}

}  // namespace Http

namespace Http::Curl {

namespace CurlDetails {

struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
    list = grown;
  }
};

// The share of one transport and the six mutexes of its lock callbacks, one per lock-data kind. The transport
// and each of its requests own it: an easy handle leaves the share when it is cleaned up, before the share goes.
// The requests of several threads meet on these locks (the connection cache above all): critical sections
// wait without a round trip to the system where the runtime's mutex waits on an event.
struct SharedCaches {
  CURLSH* share = nullptr;
  Common::Mutex mutexes[6];
  ~SharedCaches() {
    if (share == nullptr) return;
    const CURLSHcode code = curl_share_cleanup(share);
    if (code != CURLSHE_OK) {
      Log(nullptr, kErrorLevel, "Http::Curl::TransportWithSharedCaches::~TransportWithSharedCaches",
          "Failed to release curl cache, error %d", static_cast<int>(code));
    }
  }
};

struct RequestScope {
  // These three are released after the handle.
  std::shared_ptr<SharedCaches> caches;
  std::shared_ptr<GlobalOptions> options;  // the TLS handshake reads its CA data
  // What else the transfer reads (a multipart form).
  std::shared_ptr<void> attachment;
  std::shared_ptr<void> handle;
  std::vector<std::uint8_t> body;
  std::string user;
  std::string password;
  std::shared_ptr<CurlHeaders> headers;
  char error_buffer[CURL_ERROR_SIZE]{};
  std::string url;
  std::int32_t port = 0;
  std::string host;
  std::string method;
  TransportResult result;
  CompletionCallback completion;
  // Redirects followed here rather than by libcurl: only to the same scheme, host and port, or only to https.
  enum class Redirects { kByLibcurl, kSameOrigin, kHttpsOnly } redirects = Redirects::kByLibcurl;

  CURL* easy() const { return static_cast<CURL*>(handle.get()); }
  Common::Error MakeError(CURLcode code) const;
};

namespace {

// The transfer error: the message, then the texts of the fields requestType, uri, host, port and curlResult
// (the two numbers as decimal text).
constexpr char kTransferFieldNames[] = "requestType,uri,host,port,curlResult,$module";

int TransferFieldSlot(const char* name) {
  static constexpr const char* kNames[] = {"requestType", "uri", "host", "port", "curlResult"};
  for (int i = 0; i < 5; ++i) {
    if (std::strcmp(kNames[i], name) == 0) return i + 1;
  }
  return -1;
}

Common::WideString TransferText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

std::uint64_t TransferNumberField(const Common::ErrorRecord* record, const char* name) {
  const int slot = TransferFieldSlot(name);
  if (slot < 4) return 0;
  const auto* text = static_cast<const char*>(Common::GetErrorRecordText(record, slot));
  return text != nullptr ? static_cast<std::uint64_t>(std::strtoll(text, nullptr, 10)) : 0;
}

const char* TransferTextField(const Common::ErrorRecord* record, const char* name) {
  const int slot = TransferFieldSlot(name);
  if (slot >= 1 && slot <= 3) return static_cast<const char*>(Common::GetErrorRecordText(record, slot));
  return Common::ErrorRecord::GetModuleField(record, name);
}

constexpr Common::ErrorKind kTransferKind = {
    Common::DestroyErrorRecord, Common::CloneSizedErrorRecord, TransferText, TransferNumberField,
    TransferTextField, Common::NoWideTextField, [](const Common::ErrorRecord*) { return kTransferFieldNames; }};

}  // namespace

Common::Error RequestScope::MakeError(CURLcode code) const {
  if (code == CURLE_OK) return Common::Error();
  const std::string port_text = std::to_string(port);
  const std::string code_text = std::to_string(static_cast<int>(code));
  const Common::ErrorText texts[] = {{Common::GetMessageText(Common::Msg::HttpTransferError), true},
                                     {method.c_str(), false}, {url.c_str(), false}, {host.c_str(), false},
                                     {port_text.c_str(), false}, {code_text.c_str(), false}};
  Common::Error error(Common::MakeTextsErrorRecord(COMMON_ERROR_SITE, kTransferErrorCode, &kTransferKind, texts));
  Common::Error cause = Common::MakeErrorWithText(COMMON_ERROR_SITE, kCurlResultBase + static_cast<std::uint32_t>(code),
                                                  error_buffer);
  Common::Error::SetCause(error, cause);
  return error;
}

}  // namespace CurlDetails

namespace detail {

std::string BuildUrl(CURL* handle, const std::string& host, const std::string& path,
                     const std::map<std::string, std::string>& query, bool secure) {
  std::string url;
  if (host.empty() || path.empty()) {
    url = host + path;
  } else if (host.back() == '/' && path.front() == '/') {
    url = host + path.substr(1);
  } else if (host.back() != '/' && path.front() != '/') {
    url = host + "/" + path;
  } else {
    url = host + path;
  }
  if (secure && url.rfind("https://", 0) != 0) {
    if (url.rfind("http://", 0) == 0) url.erase(0, 7);
    url.insert(0, "https://");
  }
  bool first = true;
  for (const auto& [name, value] : query) {
    url += first ? "?" : "&";
    url += Escape(handle, name) + "=" + Escape(handle, value);
    first = false;
  }
  return url;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* context) {
  auto* result = static_cast<TransportResult*>(context);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Every status line (a redirect, an interim 1xx, the final response) starts the response afresh.
  if (result->status_line.empty() || line.rfind("HTTP/", 0) == 0) {
    result->status_line.assign(line);
    result->headers.clear();
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  // Exactly the line end goes: CR LF, or a bare LF.
  if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  const std::size_t begin = value.find_first_not_of(" \t");
  value = begin == std::string_view::npos ? std::string_view() : value.substr(begin);
  const std::size_t end = value.find_last_not_of(" \t");
  value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
  auto [entry, inserted] = result->headers.try_emplace(name);
  if (!inserted && name != "Set-Cookie") entry->second += ", ";
  entry->second.append(value);
  if (name == "Set-Cookie") entry->second += ";";
  return length;
}

}  // namespace detail

namespace {

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* context) {
  auto* result = static_cast<TransportResult*>(context);
  const std::size_t length = size * count;
  result->body.insert(result->body.end(), reinterpret_cast<std::uint8_t*>(data),
                      reinterpret_cast<std::uint8_t*>(data) + length);
  return length;
}

std::atomic<std::uint64_t> g_request_number{0};

std::uint64_t SystemTicks() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The start and end lines of one request on channel "curl".
class ScopedLog {
 public:
  explicit ScopedLog(const CurlDetails::RequestScope& scope)
      : scope_(scope), number_(++g_request_number), start_(SystemTicks()) {
    CurlDetails::Log("curl", CurlDetails::kInfoLevel, "Http::Curl::ScopedLog::ScopedLog", "[%llu] +%s %s",
                     static_cast<unsigned long long>(number_), scope_.method.c_str(), scope_.url.c_str());
  }
  ~ScopedLog() {
    if (scope_.result.status == 0) return;
    CurlDetails::Log("curl", CurlDetails::kInfoLevel, "Http::Curl::ScopedLog::~ScopedLog",
                     "[%llu] -%s %s, code: %ld, elapsed time %llums", static_cast<unsigned long long>(number_),
                     scope_.method.c_str(), scope_.url.c_str(), static_cast<long>(scope_.result.status),
                     static_cast<unsigned long long>((SystemTicks() - start_) / 10000));
  }
  ScopedLog(const ScopedLog&) = delete;
  ScopedLog& operator=(const ScopedLog&) = delete;

 private:
  const CurlDetails::RequestScope& scope_;
  std::uint64_t number_;
  std::uint64_t start_;
};

// The port a URL names, its scheme's default when it names none; -1 when it cannot be parsed.
struct Origin {
  std::string scheme;
  std::string host;
  long port = -1;
};

Origin OriginOf(const char* url, long port_override) {
  Origin origin;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return origin;
  if (curl_url_set(parsed, CURLUPART_URL, url, CURLU_GUESS_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) origin.scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      origin.host = part;
      for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(part);
    part = nullptr;
    if (port_override > 0) {
      origin.port = port_override;
    } else if (curl_url_get(parsed, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin.port = std::strtol(part, nullptr, 10);
    }
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return origin;
}

bool SameOrigin(const Origin& a, const Origin& b) {
  return !a.scheme.empty() && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

constexpr int kMaxRedirects = 30;
constexpr long kMaxCachedConnections = 64;

// curl_easy_perform, following redirects itself when they are limited; a redirect it does not follow is the
// result.
CURLcode Perform(CurlDetails::RequestScope& scope) {
  using Redirects = CurlDetails::RequestScope::Redirects;
  CURL* easy = scope.easy();
  CURLcode code = curl_easy_perform(easy);
  if (scope.redirects == Redirects::kByLibcurl) return code;
  const Origin start = OriginOf(scope.url.c_str(), scope.port);
  for (int redirects = 0; code == CURLE_OK && redirects < kMaxRedirects; ++redirects) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* target = nullptr;
    if (status < 300 || status > 399 || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr) {
      break;
    }
    // The target carries its own port, or its scheme's default.
    const Origin next = OriginOf(target, 0);
    if (scope.redirects == Redirects::kSameOrigin ? !SameOrigin(start, next) : next.scheme != "https") break;
    const std::string url(target);
    // Only the final response's body is the result's.
    scope.result.body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PORT, next.port);
    code = curl_easy_perform(easy);
  }
  return code;
}

}  // namespace

void TransportWithSharedCaches::LockShare(CURL*, int data, int, void* mutexes) {
  COMMON_SAFE_ASSERT(data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST);
  if (data <= CURL_LOCK_DATA_NONE || data >= CURL_LOCK_DATA_LAST) return;
  static_cast<Common::Mutex*>(mutexes)[data - 1].Lock();
}

void TransportWithSharedCaches::UnlockShare(CURL*, int data, void* mutexes) {
  COMMON_SAFE_ASSERT(data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST);
  if (data <= CURL_LOCK_DATA_NONE || data >= CURL_LOCK_DATA_LAST) return;
  static_cast<Common::Mutex*>(mutexes)[data - 1].Unlock();
}

TransportWithSharedCaches::TransportWithSharedCaches(const ServerAddress& server, const BasicCredentials& credentials,
                                                     std::shared_ptr<GlobalOptions> options, RequestExecutor executor)
    : options_(std::move(options)), server_(server), basic_(credentials), executor_(std::move(executor)) {
  InitShare();
}

TransportWithSharedCaches::TransportWithSharedCaches(const ServerAddress& server, const TokenCredentials& credentials,
                                                     std::shared_ptr<GlobalOptions> options, RequestExecutor executor)
    : options_(std::move(options)), server_(server), token_(credentials), executor_(std::move(executor)) {
  InitShare();
}

void TransportWithSharedCaches::InitShare() {
  caches_ = std::make_shared<CurlDetails::SharedCaches>();
  CURLSH* share = curl_share_init();
  if (share == nullptr) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kInitErrorCode, "Failed to initialize curl share");
  }
  caches_->share = share;
  for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                              CURL_LOCK_DATA_CONNECT}) {
    curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, reinterpret_cast<curl_lock_function>(LockShare));
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, reinterpret_cast<curl_unlock_function>(UnlockShare));
  curl_share_setopt(share, CURLSHOPT_USERDATA, &caches_->mutexes[0]);
}

// The share goes with its last owner: this transport, or a request an executor still holds.
TransportWithSharedCaches::~TransportWithSharedCaches() = default;

TransportResult TransportWithSharedCaches::Run(const char* method, const TransportRequest& request, bool send_body,
                                               const std::function<void(CURL*)>& set_options,
                                               std::shared_ptr<void> attachment) {
  std::shared_ptr<void> handle = CurlDetails::MakeHandle();
  set_options(static_cast<CURL*>(handle.get()));
  return PrepareRequest(handle, method, request, send_body, std::move(attachment));
}

TransportResult TransportWithSharedCaches::Head(const TransportRequest& request) {
  return Run("HEAD", request, false, [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); });
}

TransportResult TransportWithSharedCaches::Get(const TransportRequest& request) {
  return Run("GET", request, false, [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); });
}

TransportResult TransportWithSharedCaches::Post(const TransportRequest& request) {
  return Run("POST", request, true, [](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  });
}

namespace {

// The multipart form of one PostFile request. It lives as long as the request scope: a request handed to an
// executor runs after PostFile has returned, so then the part's data is copied here as well.
struct MultipartForm {
  curl_httppost* first = nullptr;
  std::vector<std::uint8_t> data;
  ~MultipartForm() { curl_formfree(first); }
};

}  // namespace

TransportResult TransportWithSharedCaches::PostFile(const TransportRequest& request, const FilePart& part) {
  auto form = std::make_shared<MultipartForm>();
  const bool deferred = executor_ && request.completion;
  if (deferred) form->data = part.data;
  const std::vector<std::uint8_t>& data = deferred ? form->data : part.data;
  // libcurl refuses a null buffer, which is what an empty vector may give.
  static const char kEmpty[] = "";
  curl_httppost* last = nullptr;
  const std::string name = part.name.empty() ? "filepart" : part.name;
  const CURLFORMcode added = curl_formadd(
      &form->first, &last, CURLFORM_COPYNAME, name.c_str(), CURLFORM_CONTENTTYPE, part.content_type.c_str(),
      CURLFORM_BUFFER, part.file_name.c_str(), CURLFORM_BUFFERPTR,
      data.empty() ? kEmpty : reinterpret_cast<const char*>(data.data()), CURLFORM_BUFFERLENGTH,
      static_cast<long>(data.size()), CURLFORM_END);
  if (added != CURL_FORMADD_OK) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kInitErrorCode, "Failed to build the multipart form");
  }
  return Run(
      "POST", request, false,
      [&](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_HTTPPOST, form->first);
        curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
      },
      form);
}

namespace {
std::function<void(CURL*)> CustomMethod(const char* method, bool post_redirect) {
  return [method, post_redirect](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    if (post_redirect) curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  };
}
}  // namespace

TransportResult TransportWithSharedCaches::Put(const TransportRequest& request) {
  return Run("PUT", request, true, CustomMethod("PUT", true));
}

TransportResult TransportWithSharedCaches::Delete(const TransportRequest& request) {
  return Run("DELETE", request, !request.body.empty(), CustomMethod("DELETE", true));
}

TransportResult TransportWithSharedCaches::Patch(const TransportRequest& request) {
  return Run("PATCH", request, true, CustomMethod("PATCH", true));
}

TransportResult TransportWithSharedCaches::Options(const TransportRequest& request) {
  return Run("OPTIONS", request, false, CustomMethod("OPTIONS", false));
}

TransportResult TransportWithSharedCaches::PrepareRequest(const std::shared_ptr<void>& handle, const char* method,
                                                          const TransportRequest& request, bool send_body,
                                                          std::shared_ptr<void> attachment) {
  auto scope = std::make_shared<CurlDetails::RequestScope>();
  try {
    scope->caches = caches_;
    scope->options = options_;
    scope->handle = handle;
    scope->attachment = std::move(attachment);
    CURL* easy = scope->easy();
    curl_easy_setopt(easy, CURLOPT_SHARE, caches_->share);
    scope->headers = std::make_shared<CurlDetails::CurlHeaders>();
    if (!token_.token.empty()) scope->headers->Append("Authorization: " + token_.scheme + " " + token_.token);
    for (const auto& [name, value] : request.headers) scope->headers->Append(name + ": " + value);
    if (scope->headers->list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, scope->headers->list);
    if (send_body) {
      scope->body = request.body;
      // A zero-length body still goes as one: libcurl reads a null field list as "use strlen".
      static const char kEmpty[] = "";
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                       scope->body.empty() ? kEmpty : reinterpret_cast<const char*>(scope->body.data()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(scope->body.size()));
    }
    if (token_.token.empty() && !basic_.user.empty()) {
      Common::EncodeUtf8(scope->user, basic_.user.c_str(), basic_.user.size());
      Common::EncodeUtf8(scope->password, basic_.password.c_str(), basic_.password.size());
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_USERNAME, scope->user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, scope->password.c_str());
    }
    scope->result.server = server_;
    scope->url = detail::BuildUrl(easy, server_.host, request.path, request.query, server_.secure);
    scope->port = server_.port;
    scope->host = server_.host;
    scope->method = method;
    // The shared cache keeps a connection for each request in flight; with libcurl's default of 5 a burst from
    // more threads closes a connection at the end of nearly every request.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxCachedConnections);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(easy, CURLOPT_URL, scope->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PORT, static_cast<long>(server_.port));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &scope->result);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &scope->result);
    if (options_) options_->Apply(easy);
    // Redirects, followed only with options: a request that carries a body or credentials stays with its own
    // origin; no redirect leaves https.
    using Redirects = CurlDetails::RequestScope::Redirects;
    if (options_) {
      if (send_body || request.body.size() != 0 || !token_.token.empty() || !basic_.user.empty() ||
          std::strcmp(method, "POST") == 0) {
        scope->redirects = Redirects::kSameOrigin;
      } else if (scope->url.rfind("https://", 0) == 0) {
        scope->redirects = Redirects::kHttpsOnly;
      }
      if (scope->redirects != Redirects::kByLibcurl) curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
  } catch (const Common::Error& error) {
    if (!request.completion) throw;
    request.completion(error, TransportResult());
    return PlaceholderResult();
  }
  scope->completion = request.completion;
  return PerformRequest(scope);
}

namespace {

TransportResult Finish(CurlDetails::RequestScope& scope, CURLcode code, bool throw_errors) {
  CURL* easy = scope.easy();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  const Common::Error error = scope.MakeError(code);
  if (!error) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    scope.result.status = static_cast<std::int32_t>(status);
    double total = 0;
    if (curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total) != CURLE_OK) total = 0;
    scope.result.total_time = total;
  }
  if (scope.completion) {
    scope.completion(error, TransportResult(scope.result));
    return PlaceholderResult();
  }
  if (error) {
    if (CurlDetails::LogEnabled("curl", CurlDetails::kErrorLevel)) {
      std::string text;
      const Common::WideString chain = Common::FormatErrorChain(error);
      Common::EncodeUtf8(text, chain.c_str(), chain.size());
      CurlDetails::Log("curl", CurlDetails::kErrorLevel, "Http::Curl::TransportWithSharedCaches::PerformRequest",
                       "%s", text.c_str());
    }
    if (throw_errors) throw error;
  }
  return scope.result;
}

}  // namespace

TransportResult TransportWithSharedCaches::PerformRequest(const std::shared_ptr<CurlDetails::RequestScope>& scope) {
  scope->result.status = 0;
  std::memset(scope->error_buffer, 0, sizeof(scope->error_buffer));
  curl_easy_setopt(scope->easy(), CURLOPT_ERRORBUFFER, scope->error_buffer);
  if (executor_ && scope->completion) {
    executor_(scope);
    return PlaceholderResult();
  }
  ScopedLog log(*scope);
  const CURLcode code = Perform(*scope);
  return Finish(*scope, code, true);
}

void RunRequest(const std::shared_ptr<CurlDetails::RequestScope>& scope) {
  ScopedLog log(*scope);
  const CURLcode code = Perform(*scope);
  Finish(*scope, code, false);
}

std::unique_ptr<Transport> TransportFactory::CreateTransport(const ServerAddress& server,
                                                             const TokenCredentials& credentials) {
  return std::make_unique<TransportWithSharedCaches>(server, credentials, options_);
}

std::unique_ptr<Transport> TransportFactory::CreateTransport(const ServerAddress& server,
                                                             const BasicCredentials& credentials) {
  return std::make_unique<TransportWithSharedCaches>(server, credentials, options_);
}

std::unique_ptr<Transport> TransportFactory::CreateTransport(const ServerAddress& server,
                                                             const TokenCredentials& credentials,
                                                             RequestExecutor executor) {
  return std::make_unique<TransportWithSharedCaches>(server, credentials, options_, std::move(executor));
}

}  // namespace Http::Curl

namespace Core {

void* SimpleComponentBase::Cast(const char* type_name) {
  return type_name == nullptr ? nullptr : FindMember(type_name);
}

void SimpleComponentBase::RegisterInterface(const char* type_name, void* pointer) {
  if (type_name == nullptr || pointer == nullptr) return;
  RegisterMember(type_name, pointer);
}

}  // namespace Core

namespace Http::Curl {

TransportComponent::TransportComponent(std::shared_ptr<GlobalOptions> options)
    : Core::SimpleComponentBase(kModuleNumber, "Curl HTTP transport factory", 1),
      options_(std::move(options)),
      factory_(std::make_unique<Curl::TransportFactory>(options_)) {
  RegisterInterface(typeid(Http::TransportFactory*).name(), static_cast<Http::TransportFactory*>(this));
  RegisterInterface(typeid(ComponentManagement::Component*).name(), static_cast<ComponentManagement::Component*>(this));
  RegisterInterface(typeid(TransportComponent*).name(), this);
}

TransportComponent::~TransportComponent() = default;

std::unique_ptr<Transport> TransportComponent::CreateTransport(const ServerAddress& server,
                                                               const TokenCredentials& credentials) {
  return factory_->CreateTransport(server, credentials);
}

std::unique_ptr<Transport> TransportComponent::CreateTransport(const ServerAddress& server,
                                                               const BasicCredentials& credentials) {
  return factory_->CreateTransport(server, credentials);
}

}  // namespace Http::Curl
