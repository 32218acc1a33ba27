// The client interface that every "zarn_client_" export works on, and the agent-core client: its five ways
// of authenticating to the agent core, the bearer token it caches and renews, the retry and recovery rules
// of its requests, the agent core's operations and the check of foreign tokens.
//
//   ZarnClient client;
//   client.connect_basic("alice", "secret");
//   client.ping();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zarn/agent_replies.h"
#include "zarn/connection.h"
#include "zarn/errors.h"
#include "zarn/records.h"

namespace zarn {

class Client {
 public:
  virtual ~Client() = default;
  virtual void connect_sso() = 0;
  virtual void connect_basic(const std::string& login, const std::string& password) = 0;
  virtual void connect_token(const std::string& token) = 0;
  virtual void connect_oauth2_client_credentials(const std::string* address, const std::string& client_id,
                                                 const std::string& client_secret) = 0;
  virtual void connect_keypair(const zarn_keypair* keypair) = 0;
  virtual void reconnect() = 0;
  virtual void get_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) = 0;
  virtual void get_global_auth_token(char* buffer, const char* scope, uint64_t size, uint64_t* length) = 0;
  virtual void get_oauth2_client_id(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void get_oauth2_client_secret(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void verify_auth_token(const char* token, uint64_t token_length, zarn_scope_callback callback,
                                 void* context) = 0;
  virtual void ping() = 0;
  virtual void notify_ready(uint16_t port) = 0;
  virtual zarn_error* send_pubkey(uintptr_t, uintptr_t, uintptr_t) = 0;
  virtual void get_server_location(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void get_server_id(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void register_basic(const std::string& login, const std::string& password,
                              const zarn_registration_params& params) = 0;
  virtual void register_token(const std::string& token, const zarn_registration_params& params) = 0;
  virtual void register_refresh_token(const std::string& refresh_token, const std::string& client_id,
                                      const char* user_id, const std::string& server_url,
                                      const zarn_registration_params& params) = 0;
  virtual void refresh_registration() = 0;
  virtual bool get_is_registered() = 0;
  virtual bool registration_is_cloud() = 0;
  virtual void registration_get_server_address(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void registration_get_cluster_id(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void registration_get_tenant_id(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void registration_get_zmq_gateway_address(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void registration_get_zmq_gateway_public_key(char* buffer, uint64_t size, uint64_t* length) = 0;
  virtual void unregister_basic(const std::string& login, const std::string& password, bool force) = 0;
  virtual void unregister_token(const std::string& token, bool force) = 0;
  virtual void unregister(bool force) = 0;
  virtual void http_roundtrip(const zarn_http_request& request, zarn_http_response** response) = 0;
  virtual void abort_all() = 0;
  virtual zarn_env* get_env(const std::string& unit_name) = 0;
  virtual zarn_proxy* get_proxy_config() = 0;
  virtual void set_proxy_config(const zarn_proxy& proxy) = 0;
  virtual uint16_t* get_upstream_status(uint16_t* status) = 0;
  virtual void authenticate() = 0;
  virtual void run_with_retry(const std::function<void()>& operation, const ReconnectionPolicy& policy) = 0;

  std::string token() const;
  void set_token(const std::string& token);
  // The request's policy when it has one, else the client's, else the process-wide default.
  ReconnectionPolicy reconnection_policy_for(const zarn_http_request* request) const;
  void set_reconnection_policy(const ReconnectionPolicy& policy) { policy_ = policy; }

 protected:
  // The 401 rule of run_with_retry: logs it, renews the token and runs the operation once more.
  void refresh_and_run_again(const ZarnErrorException& e, const std::function<void()>& operation);

  ReconnectionPolicy policy_;

 private:
  mutable std::mutex token_lock_;
  std::string token_;
};

// After a failed attempt of run_with_retry: waits 500 ms; false once the policy's time limit has passed or
// (when asked) its callback says no; else logs the retry and gives true.
bool retry_after_wait(const ZarnErrorException& e, std::chrono::steady_clock::time_point start,
                      const ReconnectionPolicy& policy, bool ask = true);

// The copy rule of the buffer outputs: the length gets the text's length plus 1; a smaller size throws
// code 11 with empty texts.
void copy_to_buffer(const std::string& text, char* buffer, uint64_t size, uint64_t* length);

class ZarnClient : public Client {
 public:
  enum AuthMode : int32_t {
    kNotConnected = 0,
    kSso = 1,
    kBasic = 2,
    kToken = 3,
    kClientCredentials = 4,
    kKeypair = 5
  };

  ZarnClient();
  ~ZarnClient() override;
  ZarnClient(const ZarnClient&) = delete;
  ZarnClient& operator=(const ZarnClient&) = delete;

  void connect_sso() override;
  void connect_basic(const std::string& login, const std::string& password) override;
  void connect_token(const std::string& token) override;
  void connect_oauth2_client_credentials(const std::string* address, const std::string& client_id,
                                         const std::string& client_secret) override;
  void connect_keypair(const zarn_keypair* keypair) override;
  void reconnect() override;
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
  void refresh_registration() override;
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

  int32_t auth_mode() const { return mode_; }

  // What the registration and gateway replies give.
  using Registration = RegistrationReply;
  using Gateway = GatewayReply;

 private:
  struct OAuth2Client {
    std::string id;
    std::string secret;
  };
  OAuth2Client oauth2_client() const;
  void set_oauth2_client(const std::string& id, const std::string& secret);

  // The body of a 2xx reply to a request built (with the current token) inside one step under the
  // client's policy.
  std::string fetch(const std::function<zarn_http_request()>& build, const std::string& location = "");
  void register_identity_client(zarn_http_request request);
  void read_identity_client(const std::string& reply);
  std::string token_request(const zarn_http_request& request, const std::string& location, bool with_retries);
  std::string client_credentials_token(const std::string& scope, const std::string& location,
                                       bool with_retries);
  void sso_registration_once();
  void put_registration(const std::string& forward_authorization, const std::string& body);
  Registration read_registration();
  Gateway read_gateway();
  void delete_registration(const std::string& forward_authorization, bool force);

  std::shared_ptr<ZarnConnectionImpl> connection_;
  mutable std::mutex credentials_lock_;
  OAuth2Client oauth2_;
  int32_t mode_ = kNotConnected;
  std::string connect_login_;
  std::string connect_password_;
  std::string connect_token_;
  std::string connect_address_;
  std::string connect_client_id_;
  std::string connect_client_secret_;
  zarn_keypair* keypair_ = nullptr;
};

namespace detail {
// Draws 32 random bits; the system's random device unless a test replaces it.
using RandomSource = uint32_t (*)();
extern RandomSource g_random_source;
}  // namespace detail

// The "pki." token's body for a key pair: Base64 of "unit:number", ".", Base64 of its signature.
std::string make_pki_token(const zarn_keypair& keypair);

// Standard Base64 with "=" padding.
std::string base64_encode(const std::string& bytes);

}  // namespace zarn
