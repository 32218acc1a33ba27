// The readers of the agent core's replies to the client's operations. Each logs at error level and throws
// ZarnErrorException with code 4 for a reply it cannot use (the upstream reader code 14 when the agent core
// reports no upstream).
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct RegistrationReply {
  bool cloud = false;
  std::string server;
  std::string tenant_id;
  std::string cluster_id;
};

struct GatewayReply {
  std::string address;
  std::string public_key;
};

struct EnvReply {
  std::string working_directory;
  std::string library_directory;
  std::string log_directory;
  std::string temp_directory;
  std::string config_directory;
};

struct ProxyReply {
  std::string http;
  std::string https;
  std::string no_proxy;
};

struct IdentityClientReply {
  std::string id;
  std::string secret;
};

// Token and identity-client replies carry secrets: their lines and messages show only the reply's size.
// The text "access_token" of a token reply.
std::string read_access_token(const std::string& body);
// "client_id" and "client_secret".
IdentityClientReply read_identity_client_reply(const std::string& body);
// The text "id".
std::string read_identity_reply(const std::string& body);
// "cloud", "server" and "tenantId" required, "clusterId" empty unless a text.
RegistrationReply read_registration_reply(const std::string& body);
// The empty, "null" and object replies: the first text of "addresses" and "publicKey".
GatewayReply read_gateway_reply(const std::string& body);
EnvReply read_env_reply(const std::string& body);
// The texts of the object "proxy".
ProxyReply read_proxy_reply(const std::string& body);
// online in the low byte, connected in the high byte.
uint16_t read_upstream_reply(const std::string& body);

}  // namespace zarn
