#include "management_peer.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ovmera/tests/fake_management_server.h"
#include "peer.h"
#include "platform/http/tls.h"

namespace native_peers {

using ovmera::reg::regtest::FakeServer;
namespace http = platform::http;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string query_value(const http::Request& r, const std::string& name) {
  const auto query = r.url.Query();
  const auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

struct ManagementPeer::Servers {
  http::testing::TempDir pki;
  std::string error;
  std::unique_ptr<FakeServer> plain;
  std::unique_ptr<FakeServer> tls;
  std::unique_ptr<http::testing::TestServer> control;
  ManagementPeer::Hooks hooks;
  std::mutex restart_lock;

  FakeServer* pick(const http::Request& r) const {
    const std::string which = query_value(r, "server");
    return which == "tls" ? tls.get() : which == "plain" ? plain.get() : nullptr;
  }

  void serve_control(http::ResponseWriter& w, http::Request& r) {
    auto body = http::ReadBody(r);
    if (r.url.path == "/proxy-log") {
      (void)w.Write(hooks.proxy_log ? hooks.proxy_log() : std::string());
      return;
    }
    if (r.method == "POST" && r.url.path == "/restart-core") {
      std::lock_guard hold(restart_lock);
      w.WriteHeader(hooks.restart_core && hooks.restart_core() ? 204 : 500);
      return;
    }
    FakeServer* server = pick(r);
    if (server == nullptr) {
      w.WriteHeader(400);
      (void)w.Write("server=plain or server=tls");
      return;
    }
    if (r.method == "POST" && r.url.path == "/answer") {
      server->Answer(query_value(r, "key"), std::atoi(query_value(r, "status").c_str()), body ? *body : "");
      w.WriteHeader(204);
      return;
    }
    if (r.method == "GET" && r.url.path == "/requests") {
      nlohmann::json seen = nlohmann::json::array();
      for (const auto& s : server->Requests())
        seen.push_back({{"method", s.method},
                        {"target", s.target},
                        {"authorization", s.authorization},
                        {"origin", s.origin},
                        {"contentType", s.contentType},
                        {"body", s.body}});
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(seen.dump());
      return;
    }
    w.WriteHeader(404);
  }
};

ManagementPeer::ManagementPeer(const std::string& pki_script, Hooks hooks)
    : servers_(std::make_unique<Servers>()) {
  Servers& s = *servers_;
  s.hooks = std::move(hooks);
  // Without the host's preloaded wrappers: each of the script's programs would take a PAM folder.
  const auto made =
      http::testing::RunProgram({"env", "-u", "LD_PRELOAD", "bash", pki_script, s.pki.path()}, "", 60000);
  if (made.status != 0) {
    s.error = "the test PKI was not made: " + made.out;
    return;
  }
  http::TLSServerConfig tls;
  tls.certificate = read_file(s.pki.path() + "/chain.pem");
  tls.private_key = read_file(s.pki.path() + "/leaf.key");
  auto listener = http::NewTLSListener(http::ListenTCP("127.0.0.1:0").value(), tls);
  if (!listener) {
    s.error = "the TLS listener did not start";
    return;
  }
  s.plain = std::make_unique<FakeServer>();
  s.tls = std::make_unique<FakeServer>(std::move(*listener));
  s.control = std::make_unique<http::testing::TestServer>(http::ServerConfig{
      .handler = [&s](http::ResponseWriter& w, http::Request& r) { s.serve_control(w, r); }});
}

ManagementPeer::~ManagementPeer() = default;

const std::string& ManagementPeer::error() const {
  return servers_->error;
}

std::map<std::string, std::string> ManagementPeer::Env() const {
  const Servers& s = *servers_;
  std::string tls = s.tls->URL();
  tls.replace(0, std::string("http://127.0.0.1").size(), "https://localhost");
  return {{"ZARN_TEST_MGMT", s.plain->URL()},
          {"ZARN_TEST_MGMT_TLS", tls},
          {"ZARN_TEST_MGMT_CONTROL", s.control->URL("")}};
}

}  // namespace native_peers
