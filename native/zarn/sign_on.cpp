#include "zarn/sign_on.h"

#define SECURITY_WIN32
#include <windows.h>

#include <security.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "zarn/client.h"
#include "zarn/curl_pool.h"
#include "zarn/errors.h"

namespace zarn {
namespace {

// A challenge longer than this is no NTLM challenge.
constexpr size_t kMaxChallenge = 8192;

[[noreturn]] void fail(const char* call, SECURITY_STATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "Windows sign-on failed: %s returned 0x%08lX", call,
                static_cast<unsigned long>(status));
  throw ZarnErrorException(kBadCredentials, text);
}

std::string base64_decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > kMaxChallenge) {
    throw ZarnErrorException(kBadCredentials, "Windows sign-on failed: the NTLM challenge is not Base64");
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) {
    throw ZarnErrorException(kBadCredentials, "Windows sign-on failed: the NTLM challenge is not Base64");
  }
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

struct SignOn::Handles {
  CredHandle credentials{};
  CtxtHandle context{};
  bool has_context = false;
};

SignOn::SignOn() : handles_(std::make_unique<Handles>()) {
  TimeStamp expiry{};
  wchar_t package[] = L"NTLM";
  const SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                             nullptr, nullptr, nullptr,
                                                             &handles_->credentials, &expiry);
  if (status != SEC_E_OK) fail("AcquireCredentialsHandleW", status);
}

SignOn::~SignOn() {
  if (handles_->has_context) ::DeleteSecurityContext(&handles_->context);
  ::FreeCredentialsHandle(&handles_->credentials);
}

std::string SignOn::next(const std::string& challenge) {
  std::string input = challenge.empty() ? std::string() : base64_decode(challenge);
  SecBuffer in_buffer{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
  SecBufferDesc in_description{SECBUFFER_VERSION, 1, &in_buffer};
  SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc out_description{SECBUFFER_VERSION, 1, &out_buffer};
  unsigned long attributes = 0;
  TimeStamp expiry{};
  const SECURITY_STATUS status = ::InitializeSecurityContextW(
      &handles_->credentials, handles_->has_context ? &handles_->context : nullptr, nullptr,
      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
      challenge.empty() ? nullptr : &in_description, 0, &handles_->context, &out_description, &attributes,
      &expiry);
  const std::string token = out_buffer.pvBuffer == nullptr
                                ? std::string()
                                : std::string(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer);
  if (out_buffer.pvBuffer != nullptr) ::FreeContextBuffer(out_buffer.pvBuffer);
  if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) fail("InitializeSecurityContextW", status);
  handles_->has_context = true;
  if (token.empty()) fail("InitializeSecurityContextW", status);
  return base64_encode(token);
}

std::string ntlm_challenge(const std::vector<std::string>& header_lines) {
  for (const std::string& line : header_lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "www-authenticate") continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start == std::string::npos || line.size() - start < 5) continue;
    std::string scheme = line.substr(start, 5);
    for (char& c : scheme) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (scheme != "NTLM ") continue;
    start = line.find_first_not_of(" \t", start + 5);
    if (start == std::string::npos) continue;
    const size_t end = line.find_last_not_of(" \t\r\n");
    return line.substr(start, end + 1 - start);
  }
  return {};
}

std::string sign_on_authorization(CURL* curl, const std::string& url, const std::string& method,
                                  bool verify_peer) {
  SignOn sign_on;
  const std::string negotiate = "Authorization: NTLM " + sign_on.next({});
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A handshake starts on a connection of its own: the peer ties its state to the connection.
  detail::set_long_option(curl, CURLOPT_FRESH_CONNECT, 1L);
  if (method == "GET") {
    detail::set_long_option(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    detail::set_long_option(curl, CURLOPT_NOBODY, 1L);
  } else {
    // The first leg carries no body: Content-Length 0 under the request's own method.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* headers = curl_slist_append(nullptr, negotiate.c_str());
  curl_slist* more = headers == nullptr ? nullptr : curl_slist_append(headers, "User-Agent: zarn/1.0");
  if (more == nullptr) {
    curl_slist_free_all(headers);
    throw std::bad_alloc();
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,::1,127.0.0.1");
  detail::set_long_option(curl, CURLOPT_SSL_VERIFYPEER, verify_peer ? 1L : 0L);
  detail::set_long_option(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  detail::set_long_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  detail::set_long_option(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  std::vector<std::string> lines;
  TransferSink sink{&lines, nullptr, nullptr};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_line_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  char error_buffer[CURL_ERROR_SIZE + 1] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  sink.rethrow_failure();
  if (result != CURLE_OK) {
    throw ZarnErrorException(kConnectionError, error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const std::string challenge = ntlm_challenge(lines);
  if (challenge.empty()) {
    throw ZarnErrorException(kBadCredentials,
                             "Windows sign-on failed: no NTLM challenge in the answer (status " +
                                 std::to_string(status) + ")",
                             {}, {}, static_cast<int32_t>(status));
  }
  const std::string answer = "Authorization: NTLM " + sign_on.next(challenge);
  curl_easy_reset(curl);
  return answer;
}

}  // namespace zarn
