/*
 * Sends a request with libcurl on the calling thread and blocks until the transfer ends. An
 * instance keeps the client-wide settings and makes sessions from them under its lock. A session's
 * Send turns the request into options of a fresh easy handle, performs it, and builds the response
 * from the status and the received bytes. A transfer that libcurl fails is thrown as an error
 * without calling the handler; otherwise the handler runs before Send returns.
 */
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "http/include/http/client.h"
#include "http/include/http/clock.h"
#include "http/include/http/errors.h"
#include "http/include/http/trace.h"

namespace Http::Client {
namespace {

// libcurl takes a return value other than size * count as a write failure and aborts the transfer.
std::size_t AppendChunk(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// libcurl does not copy a header list, so the list must live until the transfer is over; the
// destructor frees list and handle on a return and on a throw alike.
struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
};

// curl_slist_append returns the head of the list, and storing it through the reference keeps
// Easy's pointer current for the option and the clean-up.
class HeaderLines final : public HeaderVisitor {
 public:
  explicit HeaderLines(curl_slist*& list) : list_(list) {}
  void Visit(const std::string& name, const std::string& value) override {
    list_ = curl_slist_append(list_, (name + ": " + value).c_str());
  }

 private:
  curl_slist*& list_;
};

}  // namespace

// Empty parts and a port of 0 are left out, and without a host the scheme is dropped too. Host h,
// port 8080, path /a and query x=1 give h:8080/a?x=1 behind the scheme, and the endpoint ends at
// /a.
RequestUrl BuildRequestUrl(const Uri& uri) {
  RequestUrl result;
  std::string& url = result.url;
  const UriAuthority authority = uri.GetAuthority();
  if (!authority.host.empty()) {
    const std::string scheme = uri.GetScheme();
    if (!scheme.empty()) url += scheme + "://";
    url += authority.host;
    if (authority.port != 0) url += ":" + std::to_string(authority.port);
  }
  url += uri.GetPath().full;
  if (const std::string query = uri.GetQuery(); !query.empty()) url += "?" + query;
  if (const std::string fragment = uri.GetFragment(); !fragment.empty()) url += "#" + fragment;
  result.endpoint = url.substr(0, url.find('?'));
  return result;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "::1" || host == "[::1]") return true;
  if (host.size() == 9) {
    std::string lower = host;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "localhost") return true;
  }
  unsigned a, b, c, d;
  // The extra %c detects trailing text: four dotted numbers make 4 conversions, a letter behind
  // them makes 5, and 127.1 makes 2, so just the first form can match.
  char tail;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

CurlInstanceImpl::CurlInstanceImpl(const ClientSettings& settings, RequestStatisticsMonitor& statistics)
    : statistics_(statistics), settings_(settings) {
  const std::string line = "Http client instance (curl-based): Ssl.Enabled=" +
                           std::to_string(settings.Ssl.Enabled) + ", Ssl.CAFile=" + settings.Ssl.CAFile +
                           ", Ssl.CAPath=" + settings.Ssl.CAPath + ".";
  TraceText(kTraceChannel, 2, kModuleNumber, 0, line.c_str());
}

// Shares the lock with CreateSession, so a session is never built from a half-changed proxy.
void CurlInstanceImpl::SetProxy(const ProxySettings& proxy) {
  Common::Mutex::Guard guard(lock_);
  settings_.Proxy = proxy;
}

std::unique_ptr<RequestSession> CurlInstanceImpl::CreateSession(const SessionSettings& settings) {
  Common::Mutex::Guard guard(lock_);
  return std::make_unique<CurlRequestSessionImpl>(settings, settings_, *this);
}

Async::JobPtr CurlRequestSessionImpl::Send(std::unique_ptr<Request> request, std::unique_ptr<Response>& response,
                                           Async::ActionHandler& handler) {
  const std::uint64_t start = Milliseconds();
  Easy easy;
  CURL* curl = easy.handle;
  const RequestUrl url = BuildRequestUrl(request->Uri());
  curl_easy_setopt(curl, CURLOPT_URL, url.url.c_str());

  StdMapHeaders headers(request->Headers());
  const std::uint8_t method = request->Method();
  // A header without a value tells libcurl to leave that header out; otherwise it may send
  // "Expect: 100-continue" and wait for the server before a larger body.
  if (method == kPost || method == kPut) headers.Add("Expect", "");
  HeaderLines lines(easy.headers);
  headers.Visit(lines);
  if (easy.headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  Body& body = request->Body();
  const std::uint64_t size = body.Size();
  // CURLOPT_POSTFIELDS keeps this pointer without copying the bytes, so the request has to stay
  // alive until curl_easy_perform returns.
  const std::uint8_t* data = body.Data(~std::uint64_t{0});
  std::string method_label;
  if (method == kPost || method == kPut) {
    method_label = method == kPost ? "POST" : "PUT";
    // The post fields select a transfer with a body; this option replaces just the method word,
    // which is how a PUT goes out the same way.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_label.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    // Without an explicit size libcurl would measure the body with strlen and stop at its first
    // zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  } else if (method == kDelete) {
    method_label = "DELETE";
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  std::string received;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.TimeLimit));
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  if (!client_.Ssl.CAPath.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, client_.Ssl.CAPath.c_str());
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER,
                   (settings_.Flags & kNoPeerVerification) != 0 ? 0L : static_cast<long>(client_.Ssl.VerifyPeer));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, static_cast<long>(client_.Ssl.VerifyHost));

  // The proxy is taken whole from one side: a session proxy with a host hides the client's port
  // and credentials too. Loopback targets are reached directly.
  const ProxySettings& proxy = !settings_.Proxy.Host.empty() ? settings_.Proxy : client_.Proxy;
  if (!proxy.Host.empty() && !IsLoopbackHost(request->Uri().GetAuthority().host)) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Host.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
    // libcurl takes the credentials as they are.
    if (!proxy.UserName.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.UserName.c_str());
    if (!proxy.Password.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  // error_text ends before easy, which was declared earlier, so the handle must forget the buffer
  // before its clean-up runs. The text already written stays readable for the throw below.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // Status and elapsed time start at 0; a failed transfer reports status 0 with libcurl's code. An
  // HTTP status such as 404 is no libcurl failure here and takes the success path.
  ClientRequestRecord record{url.endpoint, method_label, 0, static_cast<std::uint16_t>(code), 0,
                             static_cast<double>(size)};
  if (code != CURLE_OK) {
    record.elapsed = static_cast<double>(Milliseconds() - start);
    instance_.Statistics().ClientRequest(record);
    request.reset();
    throw MakeCurlError(COMMON_ERROR_SITE, static_cast<std::uint16_t>(code), error_text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  record.status = static_cast<std::uint16_t>(status);
  StdMapHeaders none;
  response = std::make_unique<SimpleResponse>(record.status, none, std::make_unique<StringBody>(received));
  // The response is in place before the handler hears of it, and the elapsed time recorded below
  // includes the time spent in the handler.
  handler.OnComplete(Common::Error());
  record.elapsed = static_cast<double>(Milliseconds() - start);
  instance_.Statistics().ClientRequest(record);
  return {};
}

}  // namespace Http::Client
