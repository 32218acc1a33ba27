/*
 * Implements the request, response, proxy and environment records that cross the C interface. Two
 * kinds of memory are in play: the proxy and environment records are C allocations released with
 * free, while requests and responses are C++ objects released with delete, so each must go back to
 * its own free function. Requests are built up by the alloc and set functions; responses are only
 * read here, through copies into caller buffers or through callbacks.
 */
#include "zarn/records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string_view>

namespace {

// Lines are stored as "name: value", so a prefix that ends in a colon matches the whole name:
// "Expect:" does not match "Expect-CT: x".
bool has_line_starting_with(const zarn_http_request& request, std::string_view prefix) {
  for (const auto& line : request.header_lines)
    if (std::string_view(line).starts_with(prefix)) return true;
  return false;
}

void free_texts(std::initializer_list<char*> texts) {
  for (char* t : texts) std::free(t);
}

}  // namespace

// Gives only the reason phrase of the first header line: "HTTP/1.1 404 Not Found" yields "Not
// Found". A first line of another shape, such as "HTTP/2 200", comes back whole, and no lines at
// all give an empty text.
std::string zarn_http_response::status_line() const {
  if (header_lines.empty()) return {};
  static const std::regex status(R"((HTTP\/1\..) (\d{3}) (.*))", std::regex::ECMAScript);
  std::smatch match;
  if (std::regex_search(header_lines.front(), match, status)) return match[3].str();
  return header_lines.front();
}

namespace zarn {

bool lacks_authorization_header(const zarn_http_request& request) {
  return !has_line_starting_with(request, "Authorization:");
}

bool lacks_expect_header(const zarn_http_request& request) {
  return !has_line_starting_with(request, "Expect:");
}

zarn_proxy* make_proxy_record(const std::string& http, const std::string& https, const std::string& no_proxy) {
  // Zeroed memory matters here: if a later copy fails, zarn_proxy_free runs on a half-filled
  // record, and the fields not yet set must be null for free to skip them.
  auto* proxy = static_cast<zarn_proxy*>(std::calloc(1, sizeof(zarn_proxy)));
  if (proxy == nullptr) throw std::bad_alloc();
  auto copy = [proxy](const std::string& text) {
    char* made = static_cast<char*>(std::malloc(text.size() + 1));
    if (made == nullptr) {
      zarn_proxy_free(proxy);
      throw std::bad_alloc();
    }
    // The extra byte is the terminating zero, so an empty setting becomes an allocated empty
    // string and not a null pointer.
    std::memcpy(made, text.c_str(), text.size() + 1);
    return made;
  };
  proxy->http_proxy = copy(http);
  proxy->https_proxy = copy(https);
  proxy->no_proxy = copy(no_proxy);
  return proxy;
}

}  // namespace zarn

using namespace zarn;

extern "C" {

void zarn_env_free(zarn_env* env) {
  if (env == nullptr) return;
  free_texts({env->working_directory, env->library_directory, env->log_directory, env->temp_directory,
              env->config_directory});
  std::free(env);
}

void zarn_proxy_free(zarn_proxy* proxy) {
  if (proxy == nullptr) return;
  free_texts({proxy->http_proxy, proxy->https_proxy, proxy->no_proxy});
  std::free(proxy);
}

// A null body is accepted only with a length of 0. The body is taken by length, so it may hold
// zero bytes, while method and path end at their first zero. The caller's pointer is set only once
// the request is complete; until then the unique_ptr frees it on a throw.
zarn_error* zarn_http_request_alloc(const char* method, const char* path, const void* body,
                                    uint64_t body_length, zarn_http_request** request) {
  if (method == nullptr || path == nullptr || (body == nullptr && body_length != 0) || request == nullptr)
    return make_error_record(kNullPointer);
  try {
    auto made = std::make_unique<zarn_http_request>();
    made->method = method;
    made->path = path;
    if (body_length != 0) made->body.assign(static_cast<const char*>(body), body_length);
    *request = made.release();
    return nullptr;
  } catch (const std::exception& e) {
    // Logging and building the record allocate as well, so they run under their own guard to keep
    // exceptions from crossing the C boundary.
    return guarded_record([&] {
      log_message(kLogErr, std::string("unable to create a http request: ") + e.what());
      return make_error_record(kInvalidArgument, e.what());
    });
  } catch (...) {
    return current_exception_record(GuardKind::standard);
  }
}

zarn_error* zarn_http_request_free(zarn_http_request* request) {
  if (request == nullptr) return make_error_record(kNullPointer);
  delete request;
  return nullptr;
}

zarn_error* zarn_http_request_set_header(zarn_http_request* request, const char* name, const char* value) {
  if (request == nullptr || name == nullptr || value == nullptr) return make_error_record(kNullPointer);
  // Adds a line each time; setting the same name twice leaves both lines, in call order.
  return guarded([&] { request->header_lines.push_back(std::string(name) + ": " + value); });
}

zarn_error* zarn_http_request_set_reconnection_policy(zarn_http_request* request, uint32_t time_limit_ms,
                                                      zarn_reconnection_callback callback, void* context) {
  if (request == nullptr) return make_error_record(kNullPointer);
  // Replaces the whole policy at once. Only the context pointer is stored, not what it points to.
  request->policy = {time_limit_ms, callback, context};
  return nullptr;
}

zarn_error* zarn_http_response_free(zarn_http_response* response) {
  if (response == nullptr) return make_error_record(kNullPointer);
  delete response;
  return nullptr;
}

zarn_error* zarn_http_response_get_status_code(zarn_http_response* response, int32_t* status) {
  if (response == nullptr || status == nullptr) return make_error_record(kNullPointer);
  *status = response->status_code;
  return nullptr;
}

zarn_error* zarn_http_response_get_status_line(zarn_http_response* response, char* buffer, uint64_t size,
                                               uint64_t* length) {
  if (response == nullptr || buffer == nullptr || length == nullptr) return make_error_record(kNullPointer);
  return guarded_record([&]() -> zarn_error* {
    const std::string text = response->status_line();
    // Covers both a response without header lines and one whose reason phrase is empty, as in
    // "HTTP/1.1 200 " with nothing after the last blank.
    if (text.empty()) return make_error_record(kInvalidArgument, "status line is empty");
    if (zarn_error* e = copy_text_out(text, buffer, size, length)) return e;
    // Clears the buffer behind the text and its terminator: for "OK" in 16 bytes, bytes 3 to 15.
    // This relies on copy_text_out having returned an error when size is below text.size() + 1,
    // since the range would otherwise run backwards.
    std::fill(buffer + text.size() + 1, buffer + size, '\0');
    return nullptr;
  });
}

zarn_error* zarn_http_response_get_body(zarn_http_response* response, zarn_body_callback callback,
                                        void* context1, void* context2) {
  if (response == nullptr) return make_error_record(kNullPointer);
  // The callback gets the response's own bytes in a single call, with length 0 for an empty body;
  // the pointer is good only while the response lives.
  return guarded([&] { callback(response->body.data(), response->body.size(), context1, context2); });
}

zarn_error* zarn_http_response_enum_headers(zarn_http_response* response, zarn_header_callback callback,
                                            void* context) {
  if (response == nullptr) return make_error_record(kNullPointer);
  // The copies and the host's callback run under the guard: what either throws ends the walk as a record.
  return guarded([&] {
    for (const auto& line : response->header_lines) {
      const auto colon = line.find(':');
      // Lines without a colon, such as the status line "HTTP/1.1 200 OK", are passed over. The
      // split is at the first colon, so "Host: a:80" gives "Host" and "a:80".
      if (colon == std::string::npos) continue;
      // The value starts after the blanks and tabs that follow the colon and holds at least one character.
      const auto start = line.find_first_not_of(" \t", colon + 1);
      if (start == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      const std::string value = line.substr(start);
      // Both texts are locals of this round, so a callback that wants to keep them must copy them.
      callback(name.c_str(), value.c_str(), context);
    }
  });
}

}  // extern "C"
