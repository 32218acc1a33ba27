#include "zarn/connection.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <picojson.h>

#include "zarn/config.h"
#include "zarn/detail/json_parse.h"
#include "zarn/errors.h"
#include "zarn/pipe_client.h"
#include "zarn/sign_on.h"

namespace zarn {

namespace detail {
namespace {
void trace_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}
}  // namespace
TraceSink g_trace_sink = &trace_to_stderr;
}  // namespace detail

namespace {

constexpr const char* kDefaultPipe = "\\\\.\\pipe\\ovmera.sock";
constexpr const char* kUserAgent = "User-Agent: zarn/1.0";

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A variable of the process environment; nullopt when it is not set (an empty value is set).
std::optional<std::string> environment(const char* name) {
  ::SetLastError(ERROR_SUCCESS);
  char value[4096];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  if (n >= sizeof value) return std::string();
  return std::string(value, n);
}

// The leading decimal digits; none reads as 0.
long leading_number(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

// The values of these headers never reach the trace.
bool is_secret_header(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = lower(line.substr(0, colon));
  return name == "authorization" || name == "x-forward-authorization" || name == "proxy-authorization";
}

void trace_block(curl_infotype type, const char* data, size_t size);

// A libcurl callback: nothing may unwind through libcurl's frames. A trace line that cannot be made or
// written is dropped; the transfer goes on.
int trace_callback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  try {
    trace_block(type, data, size);
  } catch (...) {
  }
  return 0;
}

void trace_block(curl_infotype type, const char* data, size_t size) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    default:
      return;  // bodies stay out of the trace
  }
  const std::string block(data, size);
  size_t start = 0;
  while (start < block.size()) {
    auto end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty() && type != CURLINFO_HEADER_IN) continue;
    if (type != CURLINFO_TEXT && is_secret_header(line)) line = line.substr(0, line.find(':')) + ": ***";
    detail::g_trace_sink(prefix + line);
  }
}

struct BodyReader {
  std::string body;
  size_t offset = 0;
};

size_t read_callback(char* buffer, size_t size, size_t count, void* reader) {
  auto* r = static_cast<BodyReader*>(reader);
  const size_t n = std::min(size * count, r->body.size() - r->offset);
  std::memcpy(buffer, r->body.data() + r->offset, n);
  r->offset += n;
  return n;
}

std::vector<std::string> machine_names() {
  std::vector<std::string> names;
  for (auto kind : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
    char name[256];
    DWORD size = sizeof name;
    if (::GetComputerNameExA(kind, name, &size) && size > 0) names.push_back(lower(std::string(name, size)));
  }
  return names;
}

}  // namespace

std::string join_url(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (path.empty()) return base;
  const bool base_slash = base.back() == '/';
  const bool path_slash = path.front() == '/';
  if (base_slash && path_slash) return base.substr(0, base.size() - 1) + path;
  if (!base_slash && !path_slash) return base + "/" + path;
  return base + path;
}

bool is_local_location(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = lower(host);
  if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return true;
  for (const auto& name : machine_names())
    if (host == name) return true;
  return false;
}

ZarnConnectionImpl::ZarnConnectionImpl(const std::string& pipe_path, uint16_t limit)
    : pool_(limit), pipe_path_(pipe_path) {
  location_ = discover_location();
  log_message(kLogInf, "Ovmera location: " + location_);
}

std::shared_ptr<ZarnConnectionImpl> make_connection(const std::string& pipe_path, uint16_t limit) {
  return std::make_shared<ZarnConnectionImpl>(pipe_path, limit);
}

std::string ZarnConnectionImpl::discover_location() const {
  std::exception_ptr failure;
  try {
    PipeClient pipe(pipe_path_.empty() ? kDefaultPipe : pipe_path_);
    const uint32_t status = pipe.get("/api/agent/v1/status");
    if (const int32_t code = status_to_result_code(status); code != kOk) throw ZarnErrorException(code);
    const std::string body = pipe.body();
    picojson::value value;
    const std::string error = detail::parse_json(value, body);
    if (!error.empty() || !value.is<picojson::object>()) {
      log_message(kLogErr, "can't parse json '" + body + "': " + error);
      throw ZarnErrorException(kBadResponse, body);
    }
    const auto& object = value.get<picojson::object>();
    const auto it = object.find("location");
    if (it == object.end() || !it->second.is<std::string>()) {
      log_message(kLogErr, "can't find 'location' field in json '" + body + "'");
      throw ZarnErrorException(kBadResponse, body);
    }
    const std::string location = it->second.get<std::string>();
    // Bearer tokens and logins go only to an agent core on this machine.
    if (!is_local_location(location)) {
      log_message(kLogErr, "the location '" + location + "' that the pipe gave is not on this machine");
      throw ZarnErrorException(kBadResponse, body);
    }
    return location;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string from_file = read_location();
  if (!from_file.empty()) {
    if (is_local_location(from_file)) return from_file;
    log_message(kLogErr,
                "the location '" + from_file + "' of the service information file is not on this machine");
  }
  std::rethrow_exception(failure);
}

std::string ZarnConnectionImpl::get_location() {
  std::lock_guard hold(location_lock_);
  return location_;
}

void ZarnConnectionImpl::refresh_location() {
  const std::string found = discover_location();
  log_message(kLogInf, "Refreshed ovmera location: " + found);
  std::lock_guard hold(location_lock_);
  location_ = found;
}

void ZarnConnectionImpl::abort_all() {
  pool_.abort_all();
}

std::unique_ptr<zarn_http_response> ZarnConnectionImpl::send(const zarn_http_request& request,
                                                             const std::string& location) {
  const std::optional<std::string> unit_variable = environment("OVMERA_CONNECT_UNIT_NAME");
  const std::string unit = unit_variable ? *unit_variable : settings().unit_name;
  check_header_text(unit);
  SharedCurlHandle handle = pool_.acquire();
  bool given_back = false;
  try {
    const std::string url = join_url(location.empty() ? get_location() : location, request.path);
    if (settings().log_level >= kLogDbg)
      log_message(kLogDbg, "performing " + request.method + " request to " + url);
    CURL* curl = handle->curl;
    // The sign-on's handshake authenticates the handle's connection, which the request then uses.
    const std::string sign_on = request.single_sign_on ? sign_on_authorization(curl, url, request.method,
                                                                                settings().tls_verify_peer)
                                                       : std::string();
    curl_easy_reset(curl);

    const CURLoption kind = method_option(request.method);
    const bool with_body = request.method != "GET" && request.method != "HEAD";
    if (kind == CURLOPT_CUSTOMREQUEST || kind == CURLOPT_PUT) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      detail::set_long_option(curl, kind, 1L);
    }
    BodyReader reader{request.body, 0};
    if (with_body) {
      // Every method with a body sends it as a POST body under its own name.
      if (kind != CURLOPT_POST) detail::set_long_option(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &read_callback);
      curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!request.user_name.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, request.user_name.c_str());
    if (!request.password.empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());

    CurlHeaderList headers;
    bool has_agent = false;
    for (const auto& line : request.header_lines) {
      headers.append(line);
      has_agent = has_agent || line.starts_with("User-Agent:");
    }
    if (!has_agent) headers.append(kUserAgent);
    if (!unit.empty()) headers.append("X-Unit-Name: " + unit);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,::1,127.0.0.1");
    if (!sign_on.empty()) headers.append(sign_on);
    if (const auto verbose = environment("OVMERA_CONNECT_VERBOSE")) {
      const bool on = leading_number(*verbose) != 0;
      detail::set_long_option(curl, CURLOPT_VERBOSE, on ? 1L : 0L);
      // The trace masks the credentials the request carries.
      if (on) curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &trace_callback);
    }
    detail::set_long_option(curl, CURLOPT_SSL_VERIFYPEER, settings().tls_verify_peer ? 1L : 0L);
    std::string body;
    auto response = std::make_unique<zarn_http_response>();
    TransferSink sink{&response->header_lines, &body, nullptr};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &body_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_line_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    char error_buffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    const auto http09 = environment("OVMERA_CONNECT_HTTP09");
    detail::set_long_option(curl, CURLOPT_HTTP09_ALLOWED, http09 && leading_number(*http09) != 0 ? 1L : 0L);
    // No connection in 10 s, or no byte for 120 s, ends the transfer; an abort ends it at once.
    detail::set_long_option(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    detail::set_long_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    detail::set_long_option(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abort_progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, handle.get());
    detail::set_long_option(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    sink.rethrow_failure();
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      response->status_code = static_cast<int32_t>(status);
      response->body = std::move(body);
      given_back = true;
      pool_.release(handle);
      return response;
    }
    if (handle->aborted) {
      given_back = true;
      pool_.abort_done(handle);
      log_message(kLogInf, "request is aborted");
      throw ZarnErrorException(kAborted, "request is aborted from client's side");
    }
    const std::string text = error_buffer;
    log_message(kLogErr, "failed to perform request '" + text + "'");
    given_back = true;
    pool_.release(handle);
    throw ZarnErrorException(result == CURLE_UNSUPPORTED_PROTOCOL ? kUnsupportedProtocol : kConnectionError,
                             text.empty() ? curl_easy_strerror(result) : text);
  } catch (...) {
    if (!given_back) pool_.release(handle);
    throw;
  }
}

std::string ZarnConnectionImpl::send_for_body(const zarn_http_request& request, const std::string& location) {
  const auto response = send(request, location);
  if (response->status_code >= 200 && response->status_code <= 299) return response->body;
  const ErrorBody error = read_error_body(response->body);
  throw ZarnErrorException(status_to_result_code(static_cast<uint32_t>(response->status_code)),
                           response->body, error.domain, error.code, response->status_code);
}

}  // namespace zarn
