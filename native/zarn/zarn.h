// The C interface of the agent-core client library: what native programs see of it. Every export returns a
// new error record (null for success) unless its comment says otherwise; texts go out through a caller
// buffer (buffer, size, length: the length receives the text's length plus 1, a smaller size gives code 11);
// every record handed out has its own release export.
//
//   zarn_error* err = zarn_config_get_value("reg/id", buf, sizeof buf, &len);
//   if (err != nullptr) { log(err->result_code, err->message); zarn_error_free(err); }
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zarn_error {
  int32_t result_code;
  int32_t http_status;
  char* message;
  char* domain;
  char* code;
} zarn_error;

typedef struct zarn_env {
  char* working_directory;
  char* library_directory;
  char* log_directory;
  char* temp_directory;
  char* config_directory;
} zarn_env;

typedef struct zarn_proxy {
  char* http_proxy;
  char* https_proxy;
  char* no_proxy;
} zarn_proxy;

typedef struct zarn_registration_params {
  const char* server_address;
  int32_t server_type;
  const char* zmq_client_public_key;
  const char* tenant_id;
  const char* cluster_id;
  const char* deployment_tag;
  const char* oauth2_client_secret;
  uint8_t clean;
  const char* origin;
} zarn_registration_params;

typedef struct zarn_http_request zarn_http_request;
typedef struct zarn_http_response zarn_http_response;
typedef struct zarn_keypair zarn_keypair;
typedef struct zarn_client_holder* zarn_client;

typedef void (*zarn_log_function)(const char* line, void* context);
typedef bool (*zarn_reconnection_callback)(const zarn_error* error, uint32_t elapsed_ms, void* context);
typedef void (*zarn_header_callback)(const char* name, const char* value, void* context);
typedef void (*zarn_body_callback)(const void* bytes, uint64_t count, void* context1, void* context2);
typedef bool (*zarn_scope_callback)(const char* tid, const char* rn, const char* rp, const char* role,
                                    void* context);

// Errors and process-wide settings.
bool zarn_error_free(zarn_error* error);
zarn_error* zarn_set_home(const char* path);
zarn_error* zarn_set_ipc_path(const char* path);
zarn_error* zarn_set_unit_name(const char* name);
zarn_error* zarn_set_log_function(zarn_log_function function, void* context);
zarn_error* zarn_set_log_level(uint32_t level);
zarn_error* zarn_set_max_concurrent_requests(uint16_t limit);
zarn_error* zarn_set_reconnection_policy(uint32_t time_limit_ms, zarn_reconnection_callback callback,
                                         void* context);
zarn_error* zarn_set_tls_verify_peer(bool verify);

// Records.
void zarn_env_free(zarn_env* env);
void zarn_proxy_free(zarn_proxy* proxy);
zarn_error* zarn_http_request_alloc(const char* method, const char* path, const void* body,
                                    uint64_t body_length, zarn_http_request** request);
zarn_error* zarn_http_request_free(zarn_http_request* request);
zarn_error* zarn_http_request_set_header(zarn_http_request* request, const char* name, const char* value);
zarn_error* zarn_http_request_set_reconnection_policy(zarn_http_request* request, uint32_t time_limit_ms,
                                                      zarn_reconnection_callback callback, void* context);
zarn_error* zarn_http_response_free(zarn_http_response* response);
zarn_error* zarn_http_response_get_status_code(zarn_http_response* response, int32_t* status);
zarn_error* zarn_http_response_get_status_line(zarn_http_response* response, char* buffer, uint64_t size,
                                               uint64_t* length);
zarn_error* zarn_http_response_get_body(zarn_http_response* response, zarn_body_callback callback,
                                        void* context1, void* context2);
zarn_error* zarn_http_response_enum_headers(zarn_http_response* response, zarn_header_callback callback,
                                            void* context);

// RSA key pairs. The getters report the text's length without a terminator and copy no terminator.
zarn_error* zarn_generate_rsa_keypair(zarn_keypair** keypair);
zarn_error* zarn_load_rsa_keypair(const char* private_key, int32_t private_length, const char* public_key,
                                  int32_t public_length, zarn_keypair** keypair);
zarn_error* zarn_keypair_free(zarn_keypair* keypair);
zarn_error* zarn_keypair_get_private_key(zarn_keypair* keypair, char* buffer, uint64_t size,
                                         uint64_t* length);
zarn_error* zarn_keypair_get_public_key(zarn_keypair* keypair, char* buffer, uint64_t size, uint64_t* length);

// The agent core's files, addressed as "ovmera/...", "reg/..." or "info/...".
zarn_error* zarn_config_get_value(const char* name, char* buffer, uint64_t size, uint64_t* length);
zarn_error* zarn_config_set_value(const char* name, const char* value);
zarn_error* zarn_config_delete_value(const char* name);

// Clients.
zarn_error* zarn_connect_basic(const char* login, const char* password, zarn_client* client);
zarn_error* zarn_connect_keypair(zarn_keypair* keypair, zarn_client* client);
zarn_error* zarn_connect_oauth2_client_credentials(const char* idp_address, const char* client_id,
                                                   const char* client_secret, zarn_client* client);
zarn_error* zarn_connect_sso(zarn_client* client);
zarn_error* zarn_connect_token(const char* token, zarn_client* client);
zarn_error* zarn_client_abort_all(zarn_client client);
zarn_error* zarn_client_destroy(zarn_client client);
zarn_error* zarn_client_get_auth_token(zarn_client client, const char* scope, char* buffer, uint64_t size,
                                       uint64_t* length);
zarn_error* zarn_client_get_env(zarn_client client, zarn_env** env);
zarn_error* zarn_client_get_global_auth_token(zarn_client client, const char* scope, char* buffer,
                                              uint64_t size, uint64_t* length);
zarn_error* zarn_client_get_is_registered(zarn_client client, bool* registered);
zarn_error* zarn_client_get_oauth2_client_id(zarn_client client, char* buffer, uint64_t size,
                                             uint64_t* length);
zarn_error* zarn_client_get_oauth2_client_secret(zarn_client client, char* buffer, uint64_t size,
                                                 uint64_t* length);
zarn_error* zarn_client_get_proxy_config(zarn_client client, zarn_proxy** proxy);
zarn_error* zarn_client_get_server_id(zarn_client client, char* buffer, uint64_t size, uint64_t* length);
zarn_error* zarn_client_get_server_location(zarn_client client, char* buffer, uint64_t size,
                                            uint64_t* length);
zarn_error* zarn_client_get_upstream_status(zarn_client client, uint16_t* status);
zarn_error* zarn_client_http_roundtrip(zarn_client client, zarn_http_request* request,
                                       zarn_http_response** response);
zarn_error* zarn_client_notify_ready(zarn_client client, uint16_t port);
zarn_error* zarn_client_ping(zarn_client client);
zarn_error* zarn_client_reconnect(zarn_client client);
zarn_error* zarn_client_refresh_registration(zarn_client client);
zarn_error* zarn_client_register_basic(zarn_client client, const char* login, const char* password,
                                       const zarn_registration_params* params);
zarn_error* zarn_client_register_refresh_token(zarn_client client, const char* refresh_token,
                                               const char* client_id, const char* user_id,
                                               const char* server_url,
                                               const zarn_registration_params* params);
zarn_error* zarn_client_register_token(zarn_client client, const char* token,
                                       const zarn_registration_params* params);
zarn_error* zarn_client_registration_get_cluster_id(zarn_client client, char* buffer, uint64_t size,
                                                    uint64_t* length);
zarn_error* zarn_client_registration_get_server_address(zarn_client client, char* buffer, uint64_t size,
                                                        uint64_t* length);
zarn_error* zarn_client_registration_get_server_type(zarn_client client, int32_t* type);
zarn_error* zarn_client_registration_get_tenant_id(zarn_client client, char* buffer, uint64_t size,
                                                   uint64_t* length);
zarn_error* zarn_client_registration_get_zmq_gateway_address(zarn_client client, char* buffer, uint64_t size,
                                                             uint64_t* length);
zarn_error* zarn_client_registration_get_zmq_gateway_public_key(zarn_client client, char* buffer,
                                                                uint64_t size, uint64_t* length);
zarn_error* zarn_client_send_pubkey(zarn_client client, ...);
zarn_error* zarn_client_set_proxy_config(zarn_client client, const zarn_proxy* proxy);
zarn_error* zarn_client_set_reconnection_policy(zarn_client client, uint32_t time_limit_ms,
                                                zarn_reconnection_callback callback, void* context);
zarn_error* zarn_client_unregister(zarn_client client, bool force);
zarn_error* zarn_client_unregister_basic(zarn_client client, const char* login, const char* password,
                                         bool force);
zarn_error* zarn_client_unregister_token(zarn_client client, const char* token, bool force);
zarn_error* zarn_client_verify_auth_token(zarn_client client, const char* token, uint64_t token_length,
                                          zarn_scope_callback callback, void* context);

#ifdef __cplusplus
}
#endif
