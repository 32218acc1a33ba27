#include "peers.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "test_paths.h"

namespace ovmera::comm::testing {

namespace {

struct Running {
  TempDir dir;
  Peers ports;
  std::unique_ptr<Echo> echo;
  std::vector<std::unique_ptr<Background>> processes;

  void Start(const std::vector<std::string>& argv, int port) {
    processes.push_back(std::make_unique<Background>(argv));
    if (!processes.back()->WaitForPort(port, 15000))
      ADD_FAILURE() << argv[0] << ": " << processes.back()->Log();
  }
};

Running* running = nullptr;

class PeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    running = new Running();
    auto& r = *running;
    const std::string fixtures = test_paths::Source("tests/fixtures/");
    for (const char* script : {"pki.sh", "expired-cert.sh"}) {
      const auto made = RunProgram({"bash", fixtures + script, r.dir.path()});
      ASSERT_EQ(made.status, 0) << script << ": " << made.out;
    }
    // A server certificate of the test root for another name only.
    const auto wrong =
        RunProgram({"bash", "-c",
                    "cd '" + r.dir.path() +
                        "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out wrong.key "
                        "2>/dev/null && "
                        "openssl req -new -key wrong.key -subj /CN=elsewhere -out wrong.csr 2>/dev/null && "
                        "openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
                        "wrong.pem -days 1 "
                        "-extfile <(printf 'subjectAltName=DNS:elsewhere.test\\n') 2>/dev/null"});
    ASSERT_EQ(wrong.status, 0) << wrong.out;
    // The system store of these tests: the test root alone.
    ::setenv("SSL_CERT_FILE", PKIFile("ca.pem").c_str(), 1);
    r.echo = std::make_unique<Echo>();
    auto& p = r.ports;
    p.echo = r.echo->port();

    p.tinyproxy = FreePort();
    r.Start(
        {"tinyproxy", "-d", "-c",
         r.dir.Write("tinyproxy.conf", "Port " + std::to_string(p.tinyproxy) +
                                           "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 100\n"
                                           "BasicAuth agent s3cret\n")},
        p.tinyproxy);

    // squid is started on a fresh port again when it does not come up: the free port can be taken meanwhile
    // by another test process.
    const std::string sq = r.dir.path() + "/squid";
    for (int attempt = 1;; ++attempt) {
      p.squid = FreePort();
      const std::vector<std::string> argv = {
          "squid", "-N", "-f",
          r.dir.Write("squid.conf",
                      "http_port 127.0.0.1:" + std::to_string(p.squid) + "\npid_filename " + sq +
                          ".pid\ncache_log /dev/null\naccess_log none\ncache deny all\n"
                          "acl localnet src 127.0.0.0/8\nacl allowed_port port " +
                          std::to_string(p.echo) +
                          "\nhttp_access deny CONNECT !allowed_port\nhttp_access allow localnet\n"
                          "http_access deny all\nshutdown_lifetime 0 seconds\n")};
      r.processes.push_back(std::make_unique<Background>(argv));
      if (r.processes.back()->WaitForPort(p.squid, 15000)) break;
      const std::string why = r.processes.back()->Log();
      r.processes.pop_back();
      if (attempt == 3) {
        ADD_FAILURE() << "squid: " << why;
        break;
      }
    }

    p.stunnel = FreePort();
    r.Start({"stunnel4",
             r.dir.Write("stunnel.conf",
                         "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" + std::to_string(p.stunnel) +
                             "\nconnect = 127.0.0.1:" + std::to_string(p.tinyproxy) +
                             "\ncert = " + PKIFile("chain.pem") + "\nkey = " + PKIFile("leaf.key") + "\n")},
            p.stunnel);

    p.dante = FreePort();
    r.Start({"danted", "-f",
             r.dir.Write("danted.conf",
                         "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(p.dante) +
                             "\nexternal: lo\nclientmethod: none\nsocksmethod: none\n"
                             "user.privileged: root\nuser.unprivileged: nobody\n"
                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"),
             "-p", r.dir.path() + "/danted.pid"},
            p.dante);

    p.microsocks = FreePort();
    r.Start(
        {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(p.microsocks), "-u", "agent", "-P", "s3cret"},
        p.microsocks);
  }
  void TearDown() override { delete running; }
};

const auto* const kPeers = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

}  // namespace

std::string PKIFile(const std::string& name) {
  return running->dir.path() + "/" + name;
}

std::string Pin(const std::string& name) {
  std::ifstream in(PKIFile(name + ".pin"));
  std::string pin;
  std::getline(in, pin);
  return pin;
}

const Peers& P() {
  return running->ports;
}

Echo::Echo() {
  listener_ = platform::http::ListenTCP("127.0.0.1:0").value();
  port_ = std::stoi(platform::SplitHostPort(listener_->Addr())->second);
  accept_ = std::thread([this] {
    for (;;) {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::thread([c = std::shared_ptr<platform::http::Conn>(std::move(*conn))] {
        std::array<char, 4096> buf{};
        for (;;) {
          auto n = c->Read(buf);
          if (!n || *n == 0 || !c->Write(std::string_view(buf.data(), *n))) return;
        }
      }).detach();
    }
  });
}

Echo::~Echo() {
  (void)listener_->Close();
  accept_.join();
}

SServer::SServer(const std::string& cert, const std::string& key, std::vector<std::string> extra)
    : port_(FreePort()) {
  std::vector<std::string> argv = {"openssl", "s_server",    "-accept", "127.0.0.1:" + std::to_string(port_),
                                   "-cert",   PKIFile(cert), "-key",    PKIFile(key),
                                   "-www"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<Background>(argv);
  if (!process_->WaitForPort(port_)) ADD_FAILURE() << "s_server: " << process_->Log();
}

std::string RoundTrip(platform::http::Conn& conn, const std::string& data) {
  if (auto w = conn.Write(data); !w) return w.error().Message();
  std::string got;
  std::array<char, 4096> buf{};
  while (got.size() < data.size()) {
    auto n = conn.Read(buf);
    if (!n) return n.error().Message();
    if (*n == 0) return got + "<EOF>";
    got.append(buf.data(), *n);
  }
  return got;
}

}  // namespace ovmera::comm::testing
