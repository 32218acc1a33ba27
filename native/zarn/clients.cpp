// The client exports, which come with the clients themselves; until then each answers code 8.
#include "zarn/errors.h"

using namespace zarn;

extern "C" {
zarn_error* zarn_connect_basic(const char*, const char*, zarn_client*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_connect_keypair(zarn_keypair*, zarn_client*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_connect_oauth2_client_credentials(const char*, const char*, const char*, zarn_client*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_connect_sso(zarn_client*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_connect_token(const char*, zarn_client*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_abort_all(zarn_client) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_destroy(zarn_client) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_auth_token(zarn_client, const char*, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_env(zarn_client, zarn_env**) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_global_auth_token(zarn_client, const char*, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_is_registered(zarn_client, bool*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_oauth2_client_id(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_oauth2_client_secret(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_proxy_config(zarn_client, zarn_proxy**) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_server_id(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_server_location(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_get_upstream_status(zarn_client, uint16_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_http_roundtrip(zarn_client, zarn_http_request*, zarn_http_response**) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_notify_ready(zarn_client, uint16_t) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_ping(zarn_client) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_reconnect(zarn_client) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_refresh_registration(zarn_client) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_register_basic(zarn_client, const char*, const char*,
                                       const zarn_registration_params*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_register_refresh_token(zarn_client, const char*, const char*, const char*,
                                               const char*, const zarn_registration_params*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_register_token(zarn_client, const char*, const zarn_registration_params*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_cluster_id(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_server_address(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_server_type(zarn_client, int32_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_tenant_id(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_zmq_gateway_address(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_registration_get_zmq_gateway_public_key(zarn_client, char*, uint64_t, uint64_t*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_send_pubkey(zarn_client, ...) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_set_proxy_config(zarn_client, const zarn_proxy*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_set_reconnection_policy(zarn_client, uint32_t, zarn_reconnection_callback, void*) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_unregister(zarn_client, bool) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_unregister_basic(zarn_client, const char*, const char*, bool) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_unregister_token(zarn_client, const char*, bool) {
  return make_error_record(kNotImplemented);
}

zarn_error* zarn_client_verify_auth_token(zarn_client, const char*, uint64_t, zarn_scope_callback, void*) {
  return make_error_record(kNotImplemented);
}

}  // extern "C"
