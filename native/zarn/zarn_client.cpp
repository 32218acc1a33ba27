// The agent-core client's authentication: the five connects, the bearer token and its renewal, reconnects
// and the retry rules every request runs under.
#include <windows.h>

#include <bcrypt.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <picojson.h>

#include "zarn/client.h"
#include "zarn/curl_pool.h"
#include "zarn/detail/json_reply.h"
#include "zarn/keypair.h"

namespace zarn {

namespace detail {
namespace {
uint32_t system_random() {
  uint32_t value = 0;
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random device failed");
  return value;
}
}  // namespace
RandomSource g_random_source = &system_random;
}  // namespace detail

namespace {

constexpr const char* kIdentityClients = "/idp/clients";
constexpr const char* kTokenPath = "/idp/token";
constexpr const char* kNotConnectedLine = "couldn't recconect because client is still not connected";

zarn_http_request post(const std::string& path, const std::string& body = {}) {
  zarn_http_request request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  return request;
}

std::string client_credentials_form(const std::string& id, const std::string& secret,
                                    const std::string& scope) {
  std::string form = "grant_type=client_credentials&client_id=" + escape_url_text(id) +
                     "&client_secret=" + escape_url_text(secret);
  if (!scope.empty()) form += "&scope=" + escape_url_text(scope);
  return form;
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't open file '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("can't read file '" + path + "'");
  return text.str();
}

struct KeypairRelease {
  void operator()(zarn_keypair* keypair) const { free_keypair(keypair); }
};
using OwnedKeypair = std::unique_ptr<zarn_keypair, KeypairRelease>;

// A failure of the location search or of a resend within a reconnect is waited on, not reconnected again.
template <typename Work>
void relabel_connection_failure(Work&& work) {
  try {
    work();
  } catch (const ZarnErrorException& e) {
    if (e.result_code() != kConnectionError) throw;
    throw ZarnErrorException(kConnectionError, e.message(), "Reconnect", e.code(), e.http_status());
  }
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string make_pki_token(const zarn_keypair& keypair) {
  // Uniform in 0..65534 by drawing again above the last whole multiple of 65535.
  constexpr uint64_t kRange = 65535;
  constexpr uint64_t kLimit = (uint64_t{1} << 32) / kRange * kRange;
  uint64_t draw = 0;
  do draw = detail::g_random_source();
  while (draw >= kLimit);
  const std::string message = settings().unit_name + ":" + std::to_string(draw % kRange + 1);
  return base64_encode(message) + "." + base64_encode(sign_sha256(keypair, message));
}

std::string Client::token() const {
  std::lock_guard hold(token_lock_);
  return token_;
}

void Client::set_token(const std::string& token) {
  std::lock_guard hold(token_lock_);
  token_ = token;
}

ReconnectionPolicy Client::reconnection_policy_for(const zarn_http_request* request) const {
  if (request != nullptr && request->policy.time_limit_ms != 0) return request->policy;
  if (policy_.time_limit_ms != 0) return policy_;
  return settings().reconnection_policy;
}

void copy_to_buffer(const std::string& text, char* buffer, uint64_t size, uint64_t* length) {
  const uint64_t needed = text.size() + 1;
  if (length != nullptr) *length = needed;
  if (size < needed || buffer == nullptr) throw ZarnErrorException(kBufferTooSmall);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

ZarnClient::ZarnClient() {
  run_with_retry(
      [this] { connection_ = make_connection(settings().ipc_path, settings().max_concurrent_requests); },
      settings().reconnection_policy);
}

ZarnClient::~ZarnClient() {
  free_keypair(keypair_);
}

ZarnClient::OAuth2Client ZarnClient::oauth2_client() const {
  std::lock_guard hold(credentials_lock_);
  return oauth2_;
}

void ZarnClient::set_oauth2_client(const std::string& id, const std::string& secret) {
  std::lock_guard hold(credentials_lock_);
  oauth2_ = {id, secret};
}

void ZarnClient::run_with_retry(const std::function<void()>& operation, const ReconnectionPolicy& policy) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    try {
      operation();
      return;
    } catch (const ZarnErrorException& e) {
      if (e.result_code() == kConnectionError && e.domain() != "Reconnect" && connection_) {
        log_message(kLogWarn, "failed to perform request: connection error. " + e.message());
        if (mode_ == kNotConnected) {
          log_message(kLogWarn, kNotConnectedLine);
          throw;
        }
        log_message(kLogWarn, "reconnecting to ovmera and try one more time...");
        reconnect();
        operation();
        return;
      }
      if (e.http_status() == 401 && connection_ &&
          !(e.code() == "DEPENDENCY_ERROR" && e.domain() == "AGENT_CORE")) {
        refresh_and_run_again(e, operation);
        return;
      }
      if ((e.http_status() >= 400 && e.http_status() <= 499) || e.result_code() == kAborted) throw;
      if (!retry_after_wait(e, start, policy, e.result_code() != kUnsupportedProtocol)) throw;
    }
  }
}

void Client::refresh_and_run_again(const ZarnErrorException& e, const std::function<void()>& operation) {
  log_message(kLogWarn, "failed to perform request: Unauthorized (401). " + e.message());
  log_message(kLogWarn, "refreshing token and try one more time...");
  authenticate();
  operation();
}

bool retry_after_wait(const ZarnErrorException& e, std::chrono::steady_clock::time_point start,
                      const ReconnectionPolicy& policy, bool ask) {
  ::Sleep(500);
  const auto elapsed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
  if (elapsed > policy.time_limit_ms) return false;
  if (!ask) return true;
  if (policy.callback != nullptr) {
    zarn_error* record = to_error_record(e);
    const bool go_on = policy.callback(record, elapsed, policy.context);
    zarn_error_free(record);
    if (!go_on) return false;
  }
  log_message(kLogWarn, "retrying operation...");
  return true;
}

std::string ZarnClient::fetch(const std::function<zarn_http_request()>& build, const std::string& location) {
  std::string reply;
  run_with_retry([&] { reply = connection_->send_for_body(build(), location); },
                 reconnection_policy_for(nullptr));
  return reply;
}

void ZarnClient::read_identity_client(const std::string& reply) {
  const IdentityClientReply client = read_identity_client_reply(reply);
  set_oauth2_client(client.id, client.secret);
}

void ZarnClient::register_identity_client(zarn_http_request request) {
  read_identity_client(fetch([&] { return request; }));
}

void ZarnClient::connect_sso() {
  zarn_http_request request = post(kIdentityClients);
  request.single_sign_on = true;
  register_identity_client(request);
  authenticate();
  mode_ = kSso;
}

void ZarnClient::connect_basic(const std::string& login, const std::string& password) {
  zarn_http_request request = post(kIdentityClients);
  request.user_name = login;
  request.password = password;
  register_identity_client(request);
  authenticate();
  mode_ = kBasic;
  connect_login_ = login;
  connect_password_ = password;
}

void ZarnClient::connect_token(const std::string& token) {
  check_header_text(token);
  zarn_http_request request = post(kIdentityClients);
  request.header_lines.push_back("Authorization: Bearer " + token);
  register_identity_client(request);
  authenticate();
  mode_ = kToken;
  connect_token_ = token;
}

void ZarnClient::connect_oauth2_client_credentials(const std::string* address, const std::string& client_id,
                                                   const std::string& client_secret) {
  const zarn_http_request request = post(kTokenPath, client_credentials_form(client_id, client_secret, ""));
  if (address != nullptr) {
    connect_token(token_request(request, *address, true));
  } else {
    set_token(token_request(request, "", true));
    set_oauth2_client(client_id, client_secret);
  }
  mode_ = kClientCredentials;
  connect_address_ = address != nullptr ? *address : std::string();
  connect_client_id_ = client_id;
  connect_client_secret_ = client_secret;
}

void ZarnClient::connect_keypair(const zarn_keypair* keypair) {
  OwnedKeypair shared;
  if (keypair == nullptr) {
    zarn_http_request env;
    env.method = "GET";
    env.path = "/api/agent/v1/env";
    const std::string reply = fetch([&] { return env; });
    const picojson::object object = detail::read_json_object(reply);
    const auto temp = object.find("tempDirectory");
    if (temp == object.end() || !temp->second.is<std::string>()) {
      log_message(kLogErr, "can't find  '" + reply + "': ");
      throw ZarnErrorException(kBadResponse);
    }
    const std::string folder = temp->second.get<std::string>();
    const std::string private_text = read_whole_file(folder + "/shared.prv");
    const std::string public_text = read_whole_file(folder + "/shared.pub");
    zarn_keypair* loaded = nullptr;
    if (zarn_error* e =
            zarn_load_rsa_keypair(private_text.data(), static_cast<int32_t>(private_text.size()),
                                  public_text.data(), static_cast<int32_t>(public_text.size()), &loaded)) {
      const ZarnErrorException failure(e->result_code, e->message != nullptr ? e->message : "", "", "",
                                       e->http_status);
      zarn_error_free(e);
      throw failure;
    }
    shared.reset(loaded);
  }
  const std::string pki =
      make_pki_token(keypair != nullptr ? *keypair : *static_cast<const zarn_keypair*>(shared.get()));
  zarn_http_request request = post(kIdentityClients);
  request.header_lines.push_back("Authorization: Bearer pki." + pki);
  register_identity_client(request);
  mode_ = kKeypair;
  authenticate();
  if (keypair != nullptr) {
    zarn_keypair* copy = copy_keypair(*keypair);
    free_keypair(keypair_);
    keypair_ = copy;
  }
}

void ZarnClient::authenticate() {
  const OAuth2Client client = oauth2_client();
  if (client.id.empty() || client.secret.empty()) throw ZarnErrorException(kBadCredentials);
  set_token(
      token_request(post(kTokenPath, client_credentials_form(client.id, client.secret, "")), "", false));
}

std::string ZarnClient::token_request(const zarn_http_request& request, const std::string& location,
                                      bool with_retries) {
  std::string reply;
  if (with_retries) {
    run_with_retry([&] { reply = connection_->send_for_body(request, location); },
                   reconnection_policy_for(nullptr));
    return read_access_token(reply);
  }
  try {
    reply = connection_->send_for_body(request, location);
  } catch (const ZarnErrorException& e) {
    if (e.http_status() == 401 && (e.code() == "InvalidClient" || e.code() == "INVALID_CLIENT")) {
      log_message(kLogWarn,
                  "token request failed with 401. Client Id and Secret are expired or not valid. Trying to "
                  "reconnect...");
      if (mode_ == kNotConnected) {
        log_message(kLogWarn, kNotConnectedLine);
        throw;
      }
      reconnect();
      log_message(kLogInf, "reconnected, now repeat a token's request..");
      const OAuth2Client client = oauth2_client();
      reply = connection_->send_for_body(
          post(kTokenPath, client_credentials_form(client.id, client.secret, "")), "");
      log_message(kLogInf, "new token has been received");
    } else if (e.result_code() == kUnsupportedProtocol) {
      log_message(kLogWarn, "token request failed with unsupported protocol error. Try again...");
      run_with_retry([&] { reply = connection_->send_for_body(request, location); },
                     reconnection_policy_for(nullptr));
    } else {
      throw;
    }
  }
  return read_access_token(reply);
}

void ZarnClient::get_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) {
  const OAuth2Client client = oauth2_client();
  if (client.id.empty() || client.secret.empty()) throw ZarnErrorException(kBadCredentials);
  const std::string form = client_credentials_form(client.id, client.secret, scope != nullptr ? scope : "");
  const std::string obtained = token_request(post(kTokenPath, form), "", true);
  copy_to_buffer(obtained, buffer, size, length);
  set_token(obtained);
}

void ZarnClient::get_global_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) {
  const std::string scope_text = scope != nullptr ? scope : "";
  auto exchange = [&] {
    std::string form =
        "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + escape_url_text(token());
    if (!scope_text.empty()) form += "&scope=" + escape_url_text(scope_text);
    return post(kTokenPath, form);
  };
  std::string reply;
  try {
    reply = fetch(exchange);
  } catch (const ZarnErrorException& e) {
    if (e.http_status() != 400) throw;
    log_message(kLogWarn, "failed to perform request: Bad Request (400). " + e.message());
    log_message(kLogWarn, "refreshing token and trying one more time...");
    authenticate();
    reply = fetch(exchange);
  }
  copy_to_buffer(read_access_token(reply), buffer, size, length);
}

void ZarnClient::get_oauth2_client_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(oauth2_client().id, buffer, size, length);
}

void ZarnClient::get_oauth2_client_secret(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(oauth2_client().secret, buffer, size, length);
}

void ZarnClient::sso_registration_once() {
  zarn_http_request request = post(kIdentityClients);
  request.single_sign_on = true;
  std::string reply;
  relabel_connection_failure([&] { reply = connection_->send_for_body(request, ""); });
  read_identity_client(reply);
  authenticate();
  mode_ = kSso;
}

void ZarnClient::reconnect() {
  const ReconnectionPolicy policy = reconnection_policy_for(nullptr);
  run_with_retry([this] { relabel_connection_failure([this] { connection_->refresh_location(); }); }, policy);
  switch (mode_) {
    case kNotConnected:
      throw ZarnErrorException(kInternalError, "reconnection for not connected client is impossible");
    case kSso:
      run_with_retry([this] { sso_registration_once(); }, policy);
      break;
    case kBasic: {
      const std::string login = connect_login_, password = connect_password_;
      connect_basic(login, password);
      break;
    }
    case kToken:
      break;
    case kClientCredentials: {
      const std::string address = connect_address_, id = connect_client_id_, secret = connect_client_secret_;
      connect_oauth2_client_credentials(&address, id, secret);
      break;
    }
    case kKeypair:
      connect_keypair(keypair_);
      break;
    default:
      break;
  }
}

zarn_error* ZarnClient::send_pubkey(uintptr_t, uintptr_t, uintptr_t) {
  return make_error_record(kNotImplemented);
}

void ZarnClient::get_server_location(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(connection_->get_location(), buffer, size, length);
}

void ZarnClient::abort_all() {
  connection_->abort_all();
}

}  // namespace zarn
