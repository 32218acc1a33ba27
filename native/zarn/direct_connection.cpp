#include "zarn/direct_connection.h"

#include <memory>

namespace zarn {
namespace {

void check(CURLcode code, const char* step) {
  if (code != CURLE_OK)
    throw DirectConnection::Exception(std::string(step) + ": " + curl_easy_strerror(code));
}

}  // namespace

DirectConnection::DirectConnection(uint16_t pool_limit, bool verify_host, bool verify_peer)
    : pool_(pool_limit), verify_host_(verify_host), verify_peer_(verify_peer) {}

void DirectConnection::set_proxy(const std::string& proxy) {
  std::lock_guard hold(proxy_lock_);
  proxy_ = proxy;
}

DirectConnection::Reply DirectConnection::send_request(const std::string& method, const std::string& url,
                                                       const std::vector<std::string>& header_lines,
                                                       const std::string& body) {
  SharedCurlHandle handle = pool_.acquire();
  try {
    Reply reply = Perform(*handle, method, url, header_lines, body);
    pool_.release(handle);
    return reply;
  } catch (...) {
    pool_.release(handle);
    throw;
  }
}

DirectConnection::Reply DirectConnection::Perform(CurlHandle& handle, const std::string& method,
                                                  const std::string& url,
                                                  const std::vector<std::string>& header_lines,
                                                  const std::string& body) {
  CURL* curl = handle.curl;
  curl_easy_reset(curl);
  const CURLoption kind = method_option(method);
  if (kind == CURLOPT_CUSTOMREQUEST || kind == CURLOPT_PUT) {
    // PUT goes out under its own name with its body as post fields, as every other method with a body.
    check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()),
          kind == CURLOPT_PUT ? "PUT" : "Perform::setopt::CURLOPT_CUSTOMREQUEST");
  } else {
    check(detail::set_long_option(curl, kind, 1L), method.c_str());
  }
  check(detail::set_long_option(curl, CURLOPT_VERBOSE, 0L), "Perform::setopt::CURLOPT_VERBOSE");
  check(detail::set_long_option(curl, CURLOPT_SSL_VERIFYHOST, verify_host_ ? 2L : 0L),
        "Perform::setopt::CURLOPT_SSL_VERIFYHOST");
  check(detail::set_long_option(curl, CURLOPT_SSL_VERIFYPEER, verify_peer_ ? 1L : 0L),
        "Perform::setopt::CURLOPT_SSL_VERIFYPEER");
  {
    std::lock_guard hold(proxy_lock_);
    check(curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str()), "Perform::setopt::CURLOPT_PROXY");
  }
  CurlHeaderList headers;
  for (const auto& line : header_lines) headers.append(line);
  check(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), "Perform::setopt::CURLOPT_URL");
  if (method == "HEAD") {
    check(detail::set_long_option(curl, CURLOPT_TIMEOUT, 5L), "Perform::setopt::CURLOPT_TIMEOUT");
  } else if (method != "GET") {
    // With its size, so that a body with zero bytes goes out whole.
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
          "Perform::setopt::CURLOPT_POSTFIELDS");
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str()), "Perform::setopt::CURLOPT_POSTFIELDS");
  }
  if (method != "HEAD") {
    // No connection in 10 s, or no byte for 120 s, ends the transfer.
    check(detail::set_long_option(curl, CURLOPT_CONNECTTIMEOUT, 10L),
          "Perform::setopt::CURLOPT_CONNECTTIMEOUT");
    check(detail::set_long_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L),
          "Perform::setopt::CURLOPT_LOW_SPEED_LIMIT");
    check(detail::set_long_option(curl, CURLOPT_LOW_SPEED_TIME, 120L),
          "Perform::setopt::CURLOPT_LOW_SPEED_TIME");
  }
  check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()), "Perform::setopt::CURLOPT_HTTPHEADER");
  Reply reply;
  TransferSink sink{&reply.header_lines, &reply.body, nullptr};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_line_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink), "Perform::setopt::CURLOPT_WRITEDATA");
  check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &body_callback),
        "Perform::setopt::CURLOPT_WRITEFUNCTION");
  check(detail::set_long_option(curl, CURLOPT_NOSIGNAL, 1L), "Perform::setopt::CURLOPT_NOSIGNAL");
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abort_progress_callback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &handle);
  detail::set_long_option(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode performed = curl_easy_perform(curl);
  sink.rethrow_failure();
  check(performed, "Perform::perform");
  long status = 0;
  check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), "Perform::getinfo::CURLINFO_RESPONSE_CODE");
  reply.status = static_cast<int32_t>(status);
  return reply;
}

}  // namespace zarn
