// The client exports: a handle is a holder of one client object; the connect functions make it, the other
// exports hand their call to the client's operation under the export guard.
#include <cstdlib>
#include <memory>

#include "zarn/client.h"
#include "zarn/direct_client.h"
#include "zarn/errors.h"

using namespace zarn;

struct zarn_client_holder {
  std::unique_ptr<Client> client;
};

namespace {

// Direct mode: VELMO_SERVERLESS read as a decimal integer (leading blanks and a sign allowed) is not 0.
bool serverless() {
  const char* value = std::getenv("VELMO_SERVERLESS");
  return value != nullptr && std::strtol(value, nullptr, 10) != 0;
}

std::unique_ptr<zarn_client_holder> make_client() {
  auto holder = std::make_unique<zarn_client_holder>();
  if (serverless())
    holder->client = std::make_unique<ZarnClientDirect>();
  else
    holder->client = std::make_unique<ZarnClient>();
  return holder;
}

// The connects' allocation failures keep the exception's own text. The first line is built and logged inside
// the guard: neither its allocation nor the log callback may throw past the export.
template <typename Line, typename Connect>
zarn_error* connect_with(Line&& line, zarn_client* out, Connect&& connect,
                         GuardKind kind = GuardKind::own_alloc_text) {
  return guarded(
      [&] {
        log_message(kLogInf, line());
        std::unique_ptr<zarn_client_holder> holder = make_client();
        connect(*holder->client);
        *out = holder.release();
        log_message(kLogInf, "connection succeeded");
      },
      kind);
}

// The handle's client: code 1 for a null handle, 6 for a holder without client.
template <typename Work>
zarn_error* with_client(zarn_client handle, Work&& work, GuardKind kind = GuardKind::standard) {
  if (handle == nullptr) return make_error_record(kNullPointer);
  if (!handle->client) return make_error_record(kInvalidArgument);
  return guarded([&] { work(*handle->client); }, kind);
}

bool any_null() {
  return false;
}
template <typename First, typename... Rest>
bool any_null(const First* first, const Rest*... rest) {
  return first == nullptr || any_null(rest...);
}

}  // namespace

extern "C" {

zarn_error* zarn_connect_basic(const char* login, const char* password, zarn_client* client) {
  if (any_null(login, password, client)) return make_error_record(kNullPointer);
  return connect_with([&] { return "trying to connect using username '" + std::string(login) + "'"; }, client,
                      [&](Client& c) { c.connect_basic(login, password); });
}

zarn_error* zarn_connect_keypair(zarn_keypair* keypair, zarn_client* client) {
  if (client == nullptr) return make_error_record(kNullPointer);
  return connect_with(
      [] { return "trying to connect using rsa key pair"; }, client, [&](Client& c) { c.connect_keypair(keypair); },
      GuardKind::keypair_connect);
}

zarn_error* zarn_connect_oauth2_client_credentials(const char* idp_address, const char* client_id,
                                                   const char* client_secret, zarn_client* client) {
  if (any_null(client_id, client_secret, client)) return make_error_record(kNullPointer);
  return connect_with([] { return "trying to connect using oauth2 client credentials grant"; }, client,
                      [&](Client& c) {
    const std::string address = idp_address != nullptr ? idp_address : "";
    c.connect_oauth2_client_credentials(idp_address != nullptr ? &address : nullptr, client_id,
                                        client_secret);
  });
}

zarn_error* zarn_connect_sso(zarn_client* client) {
  if (client == nullptr) return make_error_record(kNullPointer);
  return connect_with([] { return "trying to connect using Single Sign On authorization"; }, client,
                      [](Client& c) { c.connect_sso(); });
}

zarn_error* zarn_connect_token(const char* token, zarn_client* client) {
  if (any_null(token, client)) return make_error_record(kNullPointer);
  return connect_with([] { return "trying to connect using token"; }, client,
                      [&](Client& c) { c.connect_token(token); });
}

zarn_error* zarn_client_abort_all(zarn_client client) {
  return with_client(client, [](Client& c) { c.abort_all(); });
}

zarn_error* zarn_client_destroy(zarn_client client) {
  if (client == nullptr) return make_error_record(kNullPointer);
  delete client;
  return nullptr;
}

zarn_error* zarn_client_get_auth_token(zarn_client client, const char* scope, char* buffer, uint64_t size,
                                       uint64_t* length) {
  if (any_null(buffer, length)) return make_error_record(kNullPointer);
  return with_client(
      client, [&](Client& c) { c.get_auth_token(buffer, scope, size, length); }, GuardKind::own_alloc_text);
}

zarn_error* zarn_client_get_env(zarn_client client, zarn_env** env) {
  if (env == nullptr) return make_error_record(kNullPointer);
  if (client != nullptr && client->client && settings().unit_name.empty())
    return make_error_record(kInvalidArgument, "unit name is not set");
  return with_client(client, [&](Client& c) { *env = c.get_env(settings().unit_name); });
}

zarn_error* zarn_client_get_global_auth_token(zarn_client client, const char* scope, char* buffer,
                                              uint64_t size, uint64_t* length) {
  if (any_null(buffer, length)) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.get_global_auth_token(buffer, scope, size, length); });
}

zarn_error* zarn_client_get_is_registered(zarn_client client, bool* registered) {
  return with_client(client, [&](Client& c) {
    const bool answer = c.get_is_registered();
    if (registered != nullptr) *registered = answer;
  });
}

#define ZARN_TEXT_GETTER(name, operation)                                               \
  zarn_error* name(zarn_client client, char* buffer, uint64_t size, uint64_t* length) { \
    if (any_null(buffer, length)) return make_error_record(kNullPointer);               \
    return with_client(client, [&](Client& c) { c.operation(buffer, size, length); });  \
  }

ZARN_TEXT_GETTER(zarn_client_get_oauth2_client_id, get_oauth2_client_id)
ZARN_TEXT_GETTER(zarn_client_get_oauth2_client_secret, get_oauth2_client_secret)
ZARN_TEXT_GETTER(zarn_client_get_server_location, get_server_location)
ZARN_TEXT_GETTER(zarn_client_registration_get_cluster_id, registration_get_cluster_id)
ZARN_TEXT_GETTER(zarn_client_registration_get_server_address, registration_get_server_address)
ZARN_TEXT_GETTER(zarn_client_registration_get_tenant_id, registration_get_tenant_id)
ZARN_TEXT_GETTER(zarn_client_registration_get_zmq_gateway_address, registration_get_zmq_gateway_address)
ZARN_TEXT_GETTER(zarn_client_registration_get_zmq_gateway_public_key, registration_get_zmq_gateway_public_key)
#undef ZARN_TEXT_GETTER

zarn_error* zarn_client_get_server_id(zarn_client client, char* buffer, uint64_t size, uint64_t* length) {
  if (buffer == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.get_server_id(buffer, size, length); });
}

zarn_error* zarn_client_get_proxy_config(zarn_client client, zarn_proxy** proxy) {
  if (proxy == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { *proxy = c.get_proxy_config(); });
}

zarn_error* zarn_client_get_upstream_status(zarn_client client, uint16_t* status) {
  if (status == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) {
    uint16_t value = 0;
    *status = *c.get_upstream_status(&value);
  });
}

zarn_error* zarn_client_http_roundtrip(zarn_client client, zarn_http_request* request,
                                       zarn_http_response** response) {
  if (any_null(request, response)) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) {
    zarn_http_response* made = nullptr;
    c.http_roundtrip(*request, &made);
    *response = made;
  });
}

zarn_error* zarn_client_notify_ready(zarn_client client, uint16_t port) {
  if (client == nullptr) return make_error_record(kNullPointer);
  if (port == 0) return make_error_record(kInvalidArgument, "port can't be 0");
  if (client->client && settings().unit_name.empty())
    return make_error_record(kInvalidArgument, "unit name is not set");
  return with_client(client, [&](Client& c) { c.notify_ready(port); });
}

zarn_error* zarn_client_ping(zarn_client client) {
  return with_client(client, [](Client& c) { c.ping(); });
}

zarn_error* zarn_client_reconnect(zarn_client client) {
  return with_client(client, [](Client& c) { c.reconnect(); }, GuardKind::own_alloc_text);
}

zarn_error* zarn_client_refresh_registration(zarn_client client) {
  return with_client(client, [](Client& c) { c.refresh_registration(); });
}

zarn_error* zarn_client_register_basic(zarn_client client, const char* login, const char* password,
                                       const zarn_registration_params* params) {
  if (any_null(login, password, params) || (params != nullptr && params->server_address == nullptr))
    return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.register_basic(login, password, *params); });
}

zarn_error* zarn_client_register_refresh_token(zarn_client client, const char* refresh_token,
                                               const char* client_id, const char* user_id,
                                               const char* server_url,
                                               const zarn_registration_params* params) {
  if (any_null(refresh_token, client_id, server_url, params) ||
      (params != nullptr && params->server_address == nullptr))
    return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) {
    c.register_refresh_token(refresh_token, client_id, user_id, server_url, *params);
  });
}

zarn_error* zarn_client_register_token(zarn_client client, const char* token,
                                       const zarn_registration_params* params) {
  if (any_null(token, params) || (params != nullptr && params->server_address == nullptr))
    return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.register_token(token, *params); });
}

zarn_error* zarn_client_registration_get_server_type(zarn_client client, int32_t* type) {
  return with_client(client, [&](Client& c) {
    const int32_t answer = c.registration_is_cloud() ? 0 : 1;
    if (type != nullptr) *type = answer;
  });
}

zarn_error* zarn_client_send_pubkey(zarn_client client, ...) {
  if (client == nullptr) return make_error_record(kNullPointer);
  if (!client->client) return make_error_record(kInvalidArgument);
  return client->client->send_pubkey(0, 0, 0);
}

zarn_error* zarn_client_set_proxy_config(zarn_client client, const zarn_proxy* proxy) {
  if (proxy == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.set_proxy_config(*proxy); });
}

zarn_error* zarn_client_set_reconnection_policy(zarn_client client, uint32_t time_limit_ms,
                                                zarn_reconnection_callback callback, void* context) {
  return with_client(client, [&](Client& c) {
    c.set_reconnection_policy({time_limit_ms, callback, context});
  });
}

zarn_error* zarn_client_unregister(zarn_client client, bool force) {
  return with_client(client, [&](Client& c) { c.unregister(force); });
}

zarn_error* zarn_client_unregister_basic(zarn_client client, const char* login, const char* password,
                                         bool force) {
  if (any_null(login, password)) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.unregister_basic(login, password, force); });
}

zarn_error* zarn_client_unregister_token(zarn_client client, const char* token, bool force) {
  if (token == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.unregister_token(token, force); });
}

zarn_error* zarn_client_verify_auth_token(zarn_client client, const char* token, uint64_t token_length,
                                          zarn_scope_callback callback, void* context) {
  if (any_null(token) || callback == nullptr) return make_error_record(kNullPointer);
  return with_client(client, [&](Client& c) { c.verify_auth_token(token, token_length, callback, context); });
}

}  // extern "C"
