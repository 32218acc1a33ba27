// The agent core's operations of the agent-core client: health, unit readiness, environment, proxy,
// registration, identity, upstream state and the relay of the caller's requests.
#include <cstdlib>
#include <cstring>

#include <picojson.h>

#include "zarn/agent_replies.h"
#include "zarn/client.h"
#include "zarn/curl_pool.h"

namespace zarn {

namespace {

constexpr const char* kRegistration = "/api/agent/v1/registration";
constexpr const char* kStatus = "/api/agent/v1/status";

zarn_http_request make_request(const std::string& method, const std::string& path, std::string body = {}) {
  zarn_http_request request;
  request.method = method;
  request.path = path;
  request.body = std::move(body);
  return request;
}

std::string bearer_line(const std::string& token) {
  return "Authorization: Bearer " + token;
}

// Writes and the lines their bodies need.
void add_body_lines(zarn_http_request& request) {
  request.header_lines.push_back("Content-Length: " + std::to_string(request.body.size()));
  request.header_lines.push_back("Expect:");
}

std::string basic_credentials(const std::string& login, const std::string& password) {
  check_header_text(login);
  check_header_text(password);
  return "Basic " + base64_encode(login + ":" + password);
}

// Compact, members in ascending name order, the solidus escaped.
std::string write_json(const picojson::object& object) {
  return picojson::value(object).serialize();
}

char* duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

std::string registration_body(const zarn_registration_params& params) {
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  picojson::object body;
  body["server"] = picojson::value(text(params.server_address));
  body["cloud"] = picojson::value(params.server_type == 0);
  body["clusterId"] = picojson::value(text(params.cluster_id));
  body["tenantId"] = picojson::value(text(params.tenant_id));
  body["clean"] = picojson::value(params.clean != 0);
  if (params.deployment_tag != nullptr) body["deploymentTag"] = picojson::value(params.deployment_tag);
  if (params.zmq_client_public_key != nullptr) {
    picojson::object zmq;
    zmq["publicKey"] = picojson::value(params.zmq_client_public_key);
    body["zmqClient"] = picojson::value(zmq);
  }
  if (params.oauth2_client_secret != nullptr)
    body["oauthClientSecret"] = picojson::value(params.oauth2_client_secret);
  if (params.origin != nullptr) body["origin"] = picojson::value(params.origin);
  return write_json(body);
}

}  // namespace

void ZarnClient::ping() {
  fetch([this] {
    zarn_http_request request = make_request("GET", kStatus);
    request.header_lines.push_back(bearer_line(token()));
    return request;
  });
}

void ZarnClient::notify_ready(uint16_t port) {
  const std::string unit = settings().unit_name;
  check_header_text(unit);
  picojson::object body;
  body["location"] = picojson::value("http://localhost:" + std::to_string(port));
  const std::string text = write_json(body);
  fetch([&] {
    zarn_http_request request = make_request("PUT", "/api/agent/v1/units/" + escape_url_text(unit), text);
    request.header_lines.push_back(bearer_line(token()));
    return request;
  });
}

void ZarnClient::get_server_id(char* buffer, uint64_t size, uint64_t* length) {
  const std::string body = fetch([this] {
    zarn_http_request request = make_request("GET", "/api/agent/v1/id");
    request.header_lines.push_back(bearer_line(token()));
    return request;
  });
  copy_to_buffer(read_identity_reply(body), buffer, size, length);
}

void ZarnClient::put_registration(const std::string& forward_authorization, const std::string& body) {
  const std::string reply = fetch([&] {
    zarn_http_request request = make_request("PUT", kRegistration, body);
    request.header_lines.push_back(bearer_line(token()));
    if (!forward_authorization.empty())
      request.header_lines.push_back("X-Forward-Authorization: " + forward_authorization);
    add_body_lines(request);
    return request;
  });
  read_registration_reply(reply);
}

void ZarnClient::register_basic(const std::string& login, const std::string& password,
                                const zarn_registration_params& params) {
  put_registration(basic_credentials(login, password), registration_body(params));
}

void ZarnClient::register_token(const std::string& token, const zarn_registration_params& params) {
  check_header_text(token);
  put_registration("Bearer " + token, registration_body(params));
}

void ZarnClient::register_refresh_token(const std::string& refresh_token, const std::string& client_id,
                                        const char* user_id, const std::string& server_url,
                                        const zarn_registration_params& params) {
  picojson::object object;
  object["clientId"] = picojson::value(client_id);
  object["refreshToken"] = picojson::value(refresh_token);
  object["serverUrl"] = picojson::value(server_url);
  if (user_id != nullptr && *user_id != '\0') object["userId"] = picojson::value(std::string(user_id));
  put_registration("RefreshToken " + write_json(object), registration_body(params));
}

void ZarnClient::refresh_registration() {
  put_registration("", "{}");
}

ZarnClient::Registration ZarnClient::read_registration() {
  return read_registration_reply(fetch([this] {
    zarn_http_request request = make_request("GET", kRegistration);
    request.header_lines.push_back(bearer_line(token()));
    return request;
  }));
}

bool ZarnClient::get_is_registered() {
  return !read_registration().server.empty();
}

bool ZarnClient::registration_is_cloud() {
  return read_registration().cloud;
}

void ZarnClient::registration_get_server_address(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(read_registration().server, buffer, size, length);
}

void ZarnClient::registration_get_cluster_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(read_registration().cluster_id, buffer, size, length);
}

void ZarnClient::registration_get_tenant_id(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(read_registration().tenant_id, buffer, size, length);
}

ZarnClient::Gateway ZarnClient::read_gateway() {
  return read_gateway_reply(fetch([this] {
    zarn_http_request request = make_request("GET", "/api/agent/v1/registration/zmq");
    request.header_lines.push_back(bearer_line(token()));
    return request;
  }));
}

void ZarnClient::registration_get_zmq_gateway_address(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(read_gateway().address, buffer, size, length);
}

void ZarnClient::registration_get_zmq_gateway_public_key(char* buffer, uint64_t size, uint64_t* length) {
  copy_to_buffer(read_gateway().public_key, buffer, size, length);
}

void ZarnClient::delete_registration(const std::string& forward_authorization, bool force) {
  fetch([&] {
    zarn_http_request request =
        make_request("DELETE", std::string(kRegistration) + "?force=" + (force ? "true" : "false"));
    request.header_lines.push_back(bearer_line(token()));
    if (!forward_authorization.empty())
      request.header_lines.push_back("X-Forward-Authorization: " + forward_authorization);
    return request;
  });
}

void ZarnClient::unregister_basic(const std::string& login, const std::string& password, bool force) {
  delete_registration(basic_credentials(login, password), force);
}

void ZarnClient::unregister_token(const std::string& token, bool force) {
  check_header_text(token);
  delete_registration("Bearer " + token, force);
}

void ZarnClient::unregister(bool force) {
  delete_registration("", force);
}

zarn_env* ZarnClient::get_env(const std::string& unit_name) {
  check_header_text(unit_name);
  const EnvReply reply = read_env_reply(
      fetch([&] { return make_request("GET", "/api/agent/v1/env?unit=" + escape_url_text(unit_name)); }));
  auto* env = static_cast<zarn_env*>(std::calloc(1, sizeof(zarn_env)));
  if (env == nullptr) throw std::bad_alloc();
  try {
    env->working_directory = duplicate(reply.working_directory);
    env->library_directory = duplicate(reply.library_directory);
    env->log_directory = duplicate(reply.log_directory);
    env->temp_directory = duplicate(reply.temp_directory);
    env->config_directory = duplicate(reply.config_directory);
  } catch (...) {
    zarn_env_free(env);
    throw;
  }
  return env;
}

zarn_proxy* ZarnClient::get_proxy_config() {
  const ProxyReply reply = read_proxy_reply(fetch([] { return make_request("GET", "/api/agent/v1/env"); }));
  return make_proxy_record(reply.http, reply.https, reply.no_proxy);
}

void ZarnClient::set_proxy_config(const zarn_proxy& proxy) {
  auto text = [](const char* t) { return picojson::value(std::string(t != nullptr ? t : "")); };
  picojson::object object;
  object["http"] = text(proxy.http_proxy);
  object["https"] = text(proxy.https_proxy);
  object["noProxy"] = text(proxy.no_proxy);
  const std::string body = write_json(object);
  fetch([&] {
    zarn_http_request request = make_request("POST", "/api/agent/v1/env/proxy", body);
    request.header_lines.push_back(bearer_line(token()));
    add_body_lines(request);
    return request;
  });
}

uint16_t* ZarnClient::get_upstream_status(uint16_t* status) {
  const std::string body = fetch([this] {
    zarn_http_request request = make_request("GET", kStatus);
    request.header_lines.push_back(bearer_line(token()));
    return request;
  });
  *status = read_upstream_reply(body);
  return status;
}

void ZarnClient::http_roundtrip(const zarn_http_request& request, zarn_http_response** response) {
  const bool write = request.method == "PUT" || request.method == "POST";
  const bool lacks_authorization = lacks_authorization_header(request);
  const bool lacks_expect = write && lacks_expect_header(request);
  std::unique_ptr<zarn_http_response> last;
  auto step = [&] {
    const zarn_http_request* to_send = &request;
    zarn_http_request completed;
    if (lacks_authorization || lacks_expect) {
      completed = request;
      if (lacks_authorization) {
        log_message(kLogDbg, "Auth header is not present and will be added automatically");
        completed.header_lines.push_back(bearer_line(token()));
      }
      if (lacks_expect) {
        log_message(kLogDbg, "Expect header has to be present and will be added automatically");
        completed.header_lines.push_back("Expect: ");
      }
      to_send = &completed;
    }
    last = connection_->send(*to_send, "");
    const int32_t status = last->status_code;
    if (status >= 200 && status <= 299) return;
    const ErrorBody error = read_error_body(last->body);
    if (status == 401) throw ZarnErrorException(kBadCredentials, last->body, error.domain, error.code, 401);
    if (status == 502 && write && error.debug_message.starts_with("revproxy:"))
      throw ZarnErrorException(kServerError, last->body, error.domain, error.code, 502);
  };
  try {
    run_with_retry(step, reconnection_policy_for(&request));
  } catch (const ZarnErrorException& e) {
    if (e.http_status() != 401 || !last) throw;
  }
  *response = new zarn_http_response(*last);
}

}  // namespace zarn
