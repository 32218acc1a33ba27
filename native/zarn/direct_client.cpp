// The direct client: registration with the management server, its tokens, the probe and the pass-through.
#include "zarn/direct_client.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <random>

#include <picojson.h>

#include "zarn/curl_pool.h"

namespace zarn {

namespace {

constexpr uint16_t kRequestLimit = 2;
constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded";
constexpr const char* kJsonType = "Content-Type: application/json";
constexpr const char* kRegistrations = "/api/agent_manager/v2/agent_registrations";

using Reply = DirectConnection::Reply;

std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

std::string computer_name() {
  char name[16] = {};
  DWORD size = sizeof name;
  return ::GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// A status outside 2xx: its result code, the body as message and the status.
void check_status(const Reply& reply) {
  if (reply.status >= 200 && reply.status <= 299) return;
  throw ZarnErrorException(status_to_result_code(static_cast<uint32_t>(reply.status)), reply.body, "", "",
                           reply.status);
}

picojson::value version(const char* release, const char* build) {
  picojson::object current;
  current["release_id"] = picojson::value(release);
  current["build"] = picojson::value(build);
  picojson::object object;
  object["current"] = picojson::value(current);
  return picojson::value(object);
}

// DirectAgentRegistration: compact, members in ascending name order.
std::string registration_body(const std::string& agent_id, const zarn_registration_params& params) {
  picojson::object body;
  auto optional = [&](const char* key, const char* text) {
    if (text != nullptr && *text != '\0') body[key] = picojson::value(std::string(text));
  };
  body["id"] = picojson::value(agent_id);
  optional("cluster_id", params.cluster_id);
  body["hostname"] = picojson::value(computer_name());
  body["core_version"] = version("1.0.1", "326");
  if (const std::string unit = settings().unit_name; !unit.empty()) {
    picojson::object entry;
    entry["name"] = picojson::value(unit);
    entry["version"] = version("0.0.0", "1");
    body["units"] = picojson::value(picojson::array{picojson::value(entry)});
  }
  optional("tenant_id", params.tenant_id);
  picojson::object platform;
  platform["family"] = picojson::value("WINDOWS");
  platform["arch"] = picojson::value("X64");
  platform["name"] = picojson::value("windows");
  body["platform"] = picojson::value(platform);
  optional("deployment_tag", params.deployment_tag);
  optional("zmq_agent_public_key", params.zmq_client_public_key);
  optional("oauth_client_secret", params.oauth2_client_secret);
  return picojson::value(body).serialize();
}

std::string authorization_of(const std::string& token) {
  check_header_text(token);
  return "bearer " + token;
}

// A registration or unregistration failure as the record the caller gets, raised again.
template <typename Work>
void converting_failures(const char* transport_text, Work&& work) {
  zarn_error* record = nullptr;
  try {
    work();
    return;
  } catch (const ZarnErrorException& e) {
    log_message(kLogErr, e.message());
    record = to_error_record(e);
  } catch (const DirectConnection::Exception& e) {
    const std::string text = transport_text + std::string(e.what());
    log_message(kLogErr, text);
    record = make_error_record(kConnectionError, text);
  } catch (const std::bad_alloc& e) {
    log_allocation_failure(e);
    record = make_error_record(kNoMemory);
  } catch (const std::exception& e) {
    const std::string text = std::string("internal error has occured: ") + e.what();
    log_message(kLogErr, text);
    record = make_error_record(kInternalError, text);
  }
  const ZarnErrorException again(record->result_code, record->message != nullptr ? record->message : "", "",
                                 "", record->http_status);
  zarn_error_free(record);
  throw again;
}

void save_registration(const RegConfig& registration) {
  try {
    registration.save();
  } catch (const std::exception& e) {
    throw ZarnErrorException(kInternalError, std::string("can't save a registration data: ") + e.what());
  }
}

OvmeraConfig loaded_configuration() {
  OvmeraConfig configuration;
  configuration.load();
  return configuration;
}

RegConfig loaded_registration() {
  RegConfig registration;
  registration.load();
  return registration;
}

// The copy-out of this client: a missing buffer that would be large enough is code 1.
void copy_out(const std::string& text, char* buffer, uint64_t size, uint64_t* length) {
  if (buffer == nullptr && size >= text.size() + 1) {
    if (length != nullptr) *length = text.size() + 1;
    throw ZarnErrorException(kNullPointer);
  }
  copy_to_buffer(text, buffer, size, length);
}

}  // namespace

std::string make_agent_id(const std::string& computer_name) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : computer_name) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const uint32_t seed = static_cast<uint32_t>(hash) ^ static_cast<uint32_t>(hash >> 32) ^ now.dwLowDateTime;
  std::mt19937 generator(seed);
  unsigned words[8];
  for (unsigned& word : words) {
    const unsigned high = generator() % 256;
    word = high * 256 + generator() % 256;
  }
  words[4] = (words[4] & 0x0fff) | 0x4000;
  words[3] = (words[3] & 0x3fff) | 0x8000;
  char text[37];
  std::snprintf(text, sizeof text, "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", words[7], words[6], words[5],
                words[4], words[3], words[2], words[1], words[0]);
  return text;
}

ZarnClientDirect::ZarnClientDirect()
    : configuration_(loaded_configuration()),
      registration_(loaded_registration()),
      connection_(kRequestLimit, configuration_.verify && configuration_.verify_host,
                  configuration_.verify && configuration_.verify_peer) {
  connection_.set_proxy(configuration_.http_proxy);
  if (registration_.agent_id.empty()) {
    registration_.agent_id = make_agent_id(computer_name());
    registration_.save();
  }
}

std::string ZarnClientDirect::client_token(const std::string& scope) {
  std::string address, id, secret;
  {
    std::lock_guard hold(registration_lock_);
    address = registration_.idp_address;
    id = registration_.oauth_client_id;
    secret = registration_.oauth_client_secret;
  }
  if (address.empty()) return {};
  std::string body = "grant_type=client_credentials&client_id=" + escape_url_text(id) +
                     "&client_secret=" + escape_url_text(secret);
  if (!scope.empty()) body += "&scope=" + escape_url_text(scope);
  const Reply reply = connection_.send_request("POST", address + "/idp/token", {kFormType}, body);
  check_status(reply);
  return read_token_reply(reply.body);
}

void ZarnClientDirect::get_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) {
  const std::string token = client_token(text_or_empty(scope));
  const auto space = token.find(' ');
  copy_out(space == std::string::npos ? std::string() : token.substr(space + 1), buffer, size, length);
}

void ZarnClientDirect::get_global_auth_token(char* buffer, const char* scope, uint64_t size,
                                             uint64_t* length) {
  get_auth_token(buffer, scope, size, length);
}

void ZarnClientDirect::copy_field(const std::string RegConfig::*field, char* buffer, uint64_t size,
                                  uint64_t* length) {
  std::string text;
  {
    std::lock_guard hold(registration_lock_);
    text = registration_.*field;
  }
  copy_out(text, buffer, size, length);
}

void ZarnClientDirect::get_oauth2_client_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::oauth_client_id, buffer, size, length);
}

void ZarnClientDirect::get_oauth2_client_secret(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::oauth_client_secret, buffer, size, length);
}

void ZarnClientDirect::verify_auth_token(const char*, uint64_t, zarn_scope_callback, void*) {
  throw ZarnErrorException(kNotImplemented);
}

void ZarnClientDirect::ping() {
  throw ZarnErrorException(kNotImplemented);
}

void ZarnClientDirect::notify_ready(uint16_t) {
  throw ZarnErrorException(kNotImplemented);
}

zarn_error* ZarnClientDirect::send_pubkey(uintptr_t, uintptr_t, uintptr_t) {
  return make_error_record(kNotImplemented);
}

void ZarnClientDirect::get_server_location(char* buffer, uint64_t size, uint64_t* length) {
  copy_out("", buffer, size, length);
}

void ZarnClientDirect::get_server_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::agent_id, buffer, size, length);
}

void ZarnClientDirect::register_basic(const std::string& login, const std::string& password,
                                      const zarn_registration_params& params) {
  register_with({&login, &password, nullptr}, params);
}

void ZarnClientDirect::register_token(const std::string& token, const zarn_registration_params& params) {
  register_with({nullptr, nullptr, &token}, params);
}

void ZarnClientDirect::register_refresh_token(const std::string&, const std::string&, const char*,
                                              const std::string&, const zarn_registration_params&) {
  throw ZarnErrorException(kNotImplemented);
}

void ZarnClientDirect::register_with(const Credentials& credentials, const zarn_registration_params& params) {
  std::lock_guard hold(registration_lock_);
  converting_failures("can't register a new agent: ", [&] {
    const bool with_password = credentials.login != nullptr && !credentials.login->empty() &&
                               credentials.password != nullptr && !credentials.password->empty();
    const bool with_token = credentials.token != nullptr && !credentials.token->empty();
    if (params.server_address == nullptr || *params.server_address == '\0' || (!with_password && !with_token))
      throw ZarnErrorException(kNullPointer);
    const bool cloud = params.server_type == 0;
    const std::string origin = text_or_empty(params.origin);
    check_header_text(origin);
    const std::string given = normalize_server_url(params.server_address);
    std::string server = cloud ? given : add_default_port(given);
    std::string user_token;
    if (with_token) {
      user_token = authorization_of(*credentials.token);
    } else {
      if (cloud) {
        const Reply account = connection_.send_request(
            "GET", server + "/api/1/accounts?login=" + escape_url_text(*credentials.login), {}, "");
        check_status(account);
        server = read_account_reply(account.body);
        check_account_server(server, given);
      }
      std::vector<std::string> lines{kFormType};
      if (!origin.empty()) lines.push_back("Origin: " + origin);
      const Reply grant =
          connection_.send_request("POST", server + (cloud ? "/api/2/idp/token" : "/idp/token"), lines,
                                   "grant_type=password&username=" + escape_url_text(*credentials.login) +
                                       "&password=" + escape_url_text(*credentials.password));
      check_status(grant);
      user_token = read_token_reply(grant.body);
    }
    const Reply registered =
        connection_.send_request("POST", server + kRegistrations, {kJsonType, "Authorization: " + user_token},
                                 registration_body(registration_.agent_id, params));
    check_status(registered);
    DirectRegistrationReply reply = read_direct_registration_reply(registered.body);
    if (reply.idp_address.empty()) reply.idp_address = server;
    std::string token_form = "grant_type=client_credentials&client_id=" + escape_url_text(reply.client_id) +
                             "&client_secret=" + escape_url_text(reply.client_secret);
    const Reply granted =
        connection_.send_request("POST", reply.idp_address + "/idp/token", {kFormType}, token_form);
    check_status(granted);
    const std::string agent_token = read_token_reply(granted.body);
    const Reply confirmed =
        connection_.send_request("PUT", server + kRegistrations + "/" + reply.registration_id,
                                 {kJsonType, "Authorization: " + agent_token}, "");
    check_status(confirmed);
    registration_.is_cloud = cloud;
    registration_.server = server;
    registration_.cluster_id = text_or_empty(params.cluster_id);
    registration_.tenant_id = reply.tenant_id;
    registration_.idp_address = reply.idp_address;
    registration_.idp_name = reply.idp_name;
    registration_.oauth_client_id = reply.client_id;
    registration_.oauth_client_secret = reply.client_secret;
    registration_.gateway_addresses = reply.gateway_addresses;
    registration_.gateway_public_key = reply.gateway_public_key;
    registration_.client_public_key = text_or_empty(params.zmq_client_public_key);
    registration_.deployment_tag = text_or_empty(params.deployment_tag);
    set_token(agent_token);
    save_registration(registration_);
  });
}

bool ZarnClientDirect::get_is_registered() {
  std::lock_guard hold(registration_lock_);
  return !registration_.server.empty();
}

bool ZarnClientDirect::registration_is_cloud() {
  std::lock_guard hold(registration_lock_);
  return registration_.is_cloud;
}

void ZarnClientDirect::registration_get_server_address(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::server, buffer, size, length);
}

void ZarnClientDirect::registration_get_cluster_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::cluster_id, buffer, size, length);
}

void ZarnClientDirect::registration_get_tenant_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_field(&RegConfig::tenant_id, buffer, size, length);
}

void ZarnClientDirect::registration_get_zmq_gateway_address(char* buffer, uint64_t size, uint64_t* length) {
  std::string address;
  {
    std::lock_guard hold(registration_lock_);
    if (!registration_.gateway_addresses.empty()) address = registration_.gateway_addresses.front();
  }
  copy_out(address, buffer, size, length);
}

void ZarnClientDirect::registration_get_zmq_gateway_public_key(char* buffer, uint64_t size,
                                                               uint64_t* length) {
  copy_field(&RegConfig::gateway_public_key, buffer, size, length);
}

void ZarnClientDirect::unregister_basic(const std::string& login, const std::string& password, bool) {
  unregister_with({&login, &password, nullptr});
}

void ZarnClientDirect::unregister_token(const std::string& token, bool) {
  unregister_with({nullptr, nullptr, &token});
}

void ZarnClientDirect::unregister(bool) {
  throw ZarnErrorException(kNotImplemented);
}

void ZarnClientDirect::unregister_with(const Credentials& credentials) {
  std::lock_guard hold(registration_lock_);
  converting_failures("can't unregister a new agent: ", [&] {
    const bool with_password = credentials.login != nullptr && !credentials.login->empty() &&
                               credentials.password != nullptr && !credentials.password->empty();
    const bool with_token = credentials.token != nullptr && !credentials.token->empty();
    if (!with_password && !with_token) throw ZarnErrorException(kNullPointer);
    if (registration_.server.empty()) throw ZarnErrorException(kInvalidArgument, "Server URL is empty");
    std::string user_token;
    if (with_token) {
      user_token = authorization_of(*credentials.token);
    } else {
      const Reply grant = connection_.send_request(
          "POST", registration_.server + (registration_.is_cloud ? "/api/2/idp/token" : "/idp/token"),
          {kFormType},
          "grant_type=password&username=" + escape_url_text(*credentials.login) +
              "&password=" + escape_url_text(*credentials.password));
      check_status(grant);
      user_token = read_token_reply(grant.body);
    }
    const Reply removed = connection_.send_request(
        "DELETE", registration_.server + "/api/agent_manager/v2/agents/" + registration_.agent_id,
        {"Authorization: " + user_token}, "");
    check_status(removed);
    RegConfig cleared;
    cleared.agent_id = registration_.agent_id;
    registration_ = cleared;
    save_registration(registration_);
  });
}

void ZarnClientDirect::http_roundtrip(const zarn_http_request& request, zarn_http_response** response) {
  std::string server;
  {
    std::lock_guard hold(registration_lock_);
    server = registration_.server;
  }
  const bool add_authorization = lacks_authorization_header(request);
  const bool suppress_expect =
      (request.method == "PUT" || request.method == "POST") && lacks_expect_header(request);
  std::unique_ptr<zarn_http_response> last;
  auto step = [&] {
    std::vector<std::string> lines = request.header_lines;
    if (add_authorization) {
      log_message(kLogDbg, "Auth header is not present and will be added automatically");
      std::string bearer = token();
      if (bearer.empty()) {
        authenticate();
        bearer = token();
      }
      lines.push_back("Authorization: " + bearer);
    }
    if (suppress_expect) {
      log_message(kLogDbg, "Expect header has to be present and will be added automatically");
      lines.push_back("Expect: ");
    }
    const std::string url = join_url(server, request.path);
    log_message(kLogInf, request.method + " " + url);
    Reply reply = connection_.send_request(request.method, url, lines, request.body);
    last = std::make_unique<zarn_http_response>();
    last->status_code = reply.status;
    last->body = std::move(reply.body);
    last->header_lines = std::move(reply.header_lines);
    if (last->status_code == 401) {
      const ErrorBody error = read_error_body(last->body);
      throw ZarnErrorException(kBadCredentials, last->body, error.domain, error.code, 401);
    }
  };
  try {
    run_with_retry(step, reconnection_policy_for(&request));
  } catch (const ZarnErrorException& e) {
    if (e.http_status() != 401 || !last) throw;
  }
  *response = last.release();
}

void ZarnClientDirect::abort_all() {
  throw ZarnErrorException(kNotImplemented);
}

zarn_env* ZarnClientDirect::get_env(const std::string&) {
  return nullptr;
}

zarn_proxy* ZarnClientDirect::get_proxy_config() {
  std::string http;
  {
    std::lock_guard hold(registration_lock_);
    http = configuration_.http_proxy;
  }
  return make_proxy_record(http, "", "");
}

void ZarnClientDirect::set_proxy_config(const zarn_proxy& proxy) {
  std::lock_guard hold(registration_lock_);
  OvmeraConfig changed = configuration_;
  changed.http_proxy = text_or_empty(proxy.http_proxy);
  changed.save();
  configuration_ = changed;
  connection_.set_proxy(configuration_.http_proxy);
}

uint16_t* ZarnClientDirect::get_upstream_status(uint16_t* status) {
  std::string server;
  bool cloud = false;
  {
    std::lock_guard hold(registration_lock_);
    server = registration_.server;
    cloud = registration_.is_cloud;
  }
  if (server.empty()) throw ZarnErrorException(kNotRegistered, "ovmera is not registered");
  int32_t answer = 0;
  try {
    answer =
        connection_.send_request("HEAD", join_url(server, cloud ? ".ping" : "idp/authorize"), {}, "").status;
  } catch (const DirectConnection::Exception&) {
    answer = 0;
  }
  *status = answer == 200 ? 1 : 0;
  return status;
}

void ZarnClientDirect::authenticate() {
  set_token(client_token(""));
}

void ZarnClientDirect::run_with_retry(const std::function<void()>& operation,
                                      const ReconnectionPolicy& policy) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    try {
      operation();
      return;
    } catch (const ZarnErrorException& e) {
      if (e.http_status() == 401) {
        refresh_and_run_again(e, operation);
        return;
      }
      if ((e.http_status() >= 400 && e.http_status() <= 499) || e.result_code() == kAborted) throw;
      if (!retry_after_wait(e, start, policy)) throw;
    }
  }
}

}  // namespace zarn
