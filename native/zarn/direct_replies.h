// The readers of the management server's replies to the direct client and its address rules. The replies
// carry client secrets and tokens: a reader's failure (ZarnErrorException, code 4) names the member it
// missed and the reply's size, never the reply's text.
#pragma once

#include <string>
#include <vector>

namespace zarn {

struct DirectRegistrationReply {
  std::string client_id;
  std::string client_secret;
  std::string tenant_id;
  std::string registration_id;
  std::string idp_address;  // normalised
  std::string idp_name;
  std::vector<std::string> gateway_addresses;  // empty without "zmq_gateway"
  std::string gateway_public_key;
};

// "type token" from a token reply ("token_type", "access_token").
std::string read_token_reply(const std::string& body);
// "oauth" with "client_id" and "client_secret", "tenant" with "id" (std::runtime_error when it is no
// object), "registration_id", "idp" with "address" and "name", and "zmq_gateway" when it is an object.
DirectRegistrationReply read_direct_registration_reply(const std::string& body);
// The account lookup's "server_url", normalised.
std::string read_account_reply(const std::string& body);

// The account's server gets the user's password: code 4 unless it is an https address whose host lies in
// the domain (the last two labels) of the given address.
void check_account_server(const std::string& server, const std::string& given);

// "https://" in front unless the address names http or https, one trailing "/" dropped; empty stays empty.
std::string normalize_server_url(const std::string& address);

// ":9877" behind an on-premises address whose part after the last "/" names no port.
std::string add_default_port(const std::string& address);

}  // namespace zarn
