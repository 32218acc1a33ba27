// The direct client: without the agent core, it registers and unregisters the machine with the management
// server itself, keeps that registration in the agent core's own registration file, takes tokens from the
// server's identity provider, probes the server and passes requests to it with the agent's token.
//
//   ZarnClientDirect client;  // reads the agent core's configuration and registration files
//   client.register_basic("alice", "secret", params);
//   client.http_roundtrip(request, &response);
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "zarn/client.h"
#include "zarn/config.h"
#include "zarn/direct_connection.h"
#include "zarn/direct_replies.h"

namespace zarn {

class ZarnClientDirect : public Client {
 public:
  ZarnClientDirect();
  ZarnClientDirect(const ZarnClientDirect&) = delete;
  ZarnClientDirect& operator=(const ZarnClientDirect&) = delete;

  void connect_sso() override {}
  void connect_basic(const std::string&, const std::string&) override {}
  void connect_token(const std::string&) override {}
  void connect_oauth2_client_credentials(const std::string*, const std::string&,
                                         const std::string&) override {}
  void connect_keypair(const zarn_keypair*) override {}
  void reconnect() override {}
  void get_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) override;
  void get_global_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) override;
  void get_oauth2_client_id(char* buffer, uint64_t size, uint64_t* length) override;
  void get_oauth2_client_secret(char* buffer, uint64_t size, uint64_t* length) override;
  void verify_auth_token(const char* token, uint64_t token_length, zarn_scope_callback callback,
                         void* context) override;
  void ping() override;
  void notify_ready(uint16_t port) override;
  zarn_error* send_pubkey(uintptr_t, uintptr_t, uintptr_t) override;
  void get_server_location(char* buffer, uint64_t size, uint64_t* length) override;
  void get_server_id(char* buffer, uint64_t size, uint64_t* length) override;
  void register_basic(const std::string& login, const std::string& password,
                      const zarn_registration_params& params) override;
  void register_token(const std::string& token, const zarn_registration_params& params) override;
  void register_refresh_token(const std::string& refresh_token, const std::string& client_id,
                              const char* user_id, const std::string& server_url,
                              const zarn_registration_params& params) override;
  void refresh_registration() override {}
  bool get_is_registered() override;
  bool registration_is_cloud() override;
  void registration_get_server_address(char* buffer, uint64_t size, uint64_t* length) override;
  void registration_get_cluster_id(char* buffer, uint64_t size, uint64_t* length) override;
  void registration_get_tenant_id(char* buffer, uint64_t size, uint64_t* length) override;
  void registration_get_zmq_gateway_address(char* buffer, uint64_t size, uint64_t* length) override;
  void registration_get_zmq_gateway_public_key(char* buffer, uint64_t size, uint64_t* length) override;
  void unregister_basic(const std::string& login, const std::string& password, bool force) override;
  void unregister_token(const std::string& token, bool force) override;
  void unregister(bool force) override;
  void http_roundtrip(const zarn_http_request& request, zarn_http_response** response) override;
  void abort_all() override;
  zarn_env* get_env(const std::string& unit_name) override;
  zarn_proxy* get_proxy_config() override;
  void set_proxy_config(const zarn_proxy& proxy) override;
  uint16_t* get_upstream_status(uint16_t* status) override;
  void authenticate() override;
  void run_with_retry(const std::function<void()>& operation, const ReconnectionPolicy& policy) override;

 private:
  // The caller's credentials: a login with its password, or a token.
  struct Credentials {
    const std::string* login = nullptr;
    const std::string* password = nullptr;
    const std::string* token = nullptr;
  };
  void register_with(const Credentials& credentials, const zarn_registration_params& params);
  void unregister_with(const Credentials& credentials);
  void copy_field(const std::string RegConfig::*field, char* buffer, uint64_t size, uint64_t* length);
  std::string client_token(const std::string& scope);

  OvmeraConfig configuration_;
  RegConfig registration_;
  DirectConnection connection_;
  std::mutex registration_lock_;
};

// A random identifier in the shape of a version-4 UUID, seeded from the computer name and the time.
std::string make_agent_id(const std::string& computer_name);

}  // namespace zarn
