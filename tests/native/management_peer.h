// The fake management server with its identity provider for the Wine tests of the direct client, run by the
// peer host: one over plain http, one over TLS with a certificate of a test PKI that no Windows store
// trusts, and a control server through which the Wine program sets the answers and reads what each saw.
//
// Control routes (plain http):
//   POST /answer?server=plain|tls&status=N&key=METHOD%20TARGET   the body is the answer's body
//   GET  /requests?server=plain|tls                              JSON array of {method, target,
//                                                                authorization, origin, contentType, body}
//   GET  /proxy-log                                              the proxy's log so far
//   POST /restart-core                                           the agent core stopped and started again
//                                                                (on another port); 204, or 500
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace native_peers {

class ManagementPeer {
 public:
  struct Hooks {
    std::function<std::string()> proxy_log;
    std::function<bool()> restart_core;
  };
  // pki_script makes the certificates (tests/fixtures/pki.sh).
  ManagementPeer(const std::string& pki_script, Hooks hooks);
  ~ManagementPeer();

  // Empty when all three servers run, else what failed.
  const std::string& error() const;
  // ZARN_TEST_MGMT (http://127.0.0.1:P), ZARN_TEST_MGMT_TLS (https://localhost:P) and ZARN_TEST_MGMT_CONTROL.
  std::map<std::string, std::string> Env() const;

 private:
  struct Servers;
  std::unique_ptr<Servers> servers_;
};

}  // namespace native_peers
