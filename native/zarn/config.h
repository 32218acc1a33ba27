// The agent core's three YAML files, read and changed without asking the agent core: the configuration file
// ("ovmera": etc\ovmera.yaml), the registration file ("reg": var\ovmera\reg.yml) and the service information
// file ("info": var\run\ovmera\ovmera.info) under its home folder. A configuration name is the file part,
// "/" and a path of keys, where "name[3]" subscripts a list: "reg/registration/zeromqgateway/addresses[0]".
// Each call opens the file, works on its own copy and saves it when it changed something, all under one
// process-wide lock; a save replaces the file by a complete new one, so a failed write loses nothing.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zarn {

// The folder the three files lie under: the process-wide home, else OVMERA_HOME, less one trailing
// backslash, else the common application data folder followed by "\Quenlor\Agent".
std::string home_folder();

// The lock that every export and record operation holds over its whole read, change and save.
std::recursive_mutex& config_lock();

// The value of a configuration name as text; ConfigParserException for a bad name or a missing key, other
// standard exceptions for values that are no text and for unreadable files.
std::string get_config_value(const std::string& name);
void set_config_value(const std::string& name, const std::string& value);
void delete_config_value(const std::string& name);

// TLS checks and the HTTP proxy of the direct client, from "ovmera".
struct OvmeraConfig {
  bool verify = true;
  bool verify_host = true;
  bool verify_peer = true;
  std::string http_proxy;

  void load();
  void save() const;
};

// The registration data, from "reg".
struct RegConfig {
  bool is_cloud = false;
  std::string server;
  std::string cluster_id;
  std::string tenant_id;
  std::vector<std::string> gateway_addresses;
  std::string gateway_public_key;
  std::string client_public_key;
  std::string deployment_tag;
  std::string idp_address;
  std::string idp_name;
  std::string oauth_client_id;
  std::string oauth_client_secret;
  std::string agent_id;

  void load();
  void save() const;
};

// The agent core's location from "info"; empty when the file or the key is missing.
std::string read_location();

}  // namespace zarn
