// The outside peers of the connection manager's tests, started once per test program on loopback: the
// test PKI, openssl s_server, tinyproxy (Basic authorization), squid (CONNECT to one port only), stunnel4 in
// front of tinyproxy (an HTTPS proxy), dante-server and microsocks (SOCKS5, the latter with a user), and an
// echo server as the target.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "platform/http/conn.h"

namespace ovmera::comm::testing {

using platform::http::testing::Background;
using platform::http::testing::FreePort;
using platform::http::testing::RunProgram;
using platform::http::testing::TempDir;

// A file of the test PKI (tests/fixtures/pki.sh and expired-cert.sh).
std::string PKIFile(const std::string& name);
// The public-key pin of <name>.pem.
std::string Pin(const std::string& name);

// An echo server on 127.0.0.1: every connection gets back what it sends.
class Echo {
 public:
  Echo();
  ~Echo();
  int port() const { return port_; }

 private:
  std::unique_ptr<platform::http::Listener> listener_;
  int port_ = 0;
  std::thread accept_;
};

// The running peers; their ports.
struct Peers {
  int tinyproxy = 0;   // Basic authorization agent:s3cret
  int squid = 0;       // CONNECT only to the echo server's port
  int stunnel = 0;     // TLS (leaf.pem for localhost) before tinyproxy
  int dante = 0;       // no authentication
  int microsocks = 0;  // user agent, password s3cret
  int echo = 0;
};
const Peers& P();

// openssl s_server with the given certificate files and extra arguments, answering with a status page.
class SServer {
 public:
  SServer(const std::string& cert, const std::string& key, std::vector<std::string> extra = {});
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<Background> process_;
};

// Writes data, then reads until as many bytes came back; what came back or the error's text.
std::string RoundTrip(platform::http::Conn& conn, const std::string& data);

}  // namespace ovmera::comm::testing
