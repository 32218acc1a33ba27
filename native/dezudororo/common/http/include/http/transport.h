// The HTTP client's records and interfaces: a transport bound to one server and one set of credentials,
// and the factories that make transports.
//
//   std::unique_ptr<Http::Transport> transport = factory.CreateTransport(server, Http::BasicCredentials{});
//   Http::TransportResult result = transport->Get({.path = "/status"});   // any HTTP status comes back
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace Http {

struct ServerAddress {
  std::string host;  // a host name or a URL prefix: the left part of every request URL
  std::int32_t port = 80;
  bool secure = false;  // forces https
};

struct BasicCredentials {
  std::wstring user;
  std::wstring password;
};

struct TokenCredentials {
  std::string scheme;
  std::string token;  // when not empty: "Authorization: <scheme> <token>" on every request
};

// Header names compare without regard to letter case.
struct HeaderNameLess {
  bool operator()(const std::string& left, const std::string& right) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

struct TransportResult {
  std::string status_line;  // the final response's status line as received, line end included
  HeaderMap headers;
  std::vector<std::uint8_t> body;
  std::int32_t status = 0;  // 0: no response; 100: the outcome went to a completion callback
  double total_time = 0;
  ServerAddress server;
};

using CompletionCallback = std::function<void(const Common::Error& error, const TransportResult& result)>;

struct TransportRequest {
  std::string path;
  HeaderMap headers;
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> query;
  CompletionCallback completion;  // when set, the outcome goes here instead of being returned or thrown
};

struct FilePart {
  std::string name;  // empty: "filepart"
  std::string description;
  std::string file_name;
  std::string content_type;
  std::vector<std::uint8_t> data;
};

// The result an operation returns when its outcome went to a completion callback or an executor.
TransportResult PlaceholderResult();

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportResult Head(const TransportRequest& request) = 0;
  virtual TransportResult Get(const TransportRequest& request) = 0;
  virtual TransportResult Post(const TransportRequest& request) = 0;
  virtual TransportResult PostFile(const TransportRequest& request, const FilePart& part) = 0;
  virtual TransportResult Put(const TransportRequest& request) = 0;
  virtual TransportResult Delete(const TransportRequest& request) = 0;
  virtual TransportResult Patch(const TransportRequest& request) = 0;
  virtual TransportResult Options(const TransportRequest& request) = 0;
};

class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                                     const TokenCredentials& credentials) = 0;
  virtual std::unique_ptr<Transport> CreateTransport(const ServerAddress& server,
                                                     const BasicCredentials& credentials) = 0;
};

// The machine's HTTP proxy record, kept under HKEY_LOCAL_MACHINE in this key.
inline constexpr wchar_t kProxySettingsKey[] = L"Software\\Quenlor\\Global\\HttpProxy";

struct ProxySettings {
  std::string host;
  std::uint16_t port = 80;
  std::uint32_t reserved = 0;
  std::string login;
  std::string password;

  // Fills the record from the registry as far as values exist; true when a host and a port are set.
  bool ReadFromRegistry();
  // Writes "Host" (spaces removed), "Port", "Login", "Password" and last "Enabled" (1 with a host); false when
  // a write fails, the values after it left unwritten. The password stays plain text, which the product's
  // other programs read: the key is open to SYSTEM and Administrators only.
  bool SaveToRegistry() const;
  // True when the key is gone, also when it never existed.
  static bool DeleteFromRegistry();
};

// The text without its space characters (other white space stays).
std::string RemoveSpaces(const std::string& text);

// The CA bundle path from the registry; empty when unreadable.
std::string GetCACertificatesLocation();

}  // namespace Http
