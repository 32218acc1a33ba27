// The agent core as a test meets it: copies of ovmera and quorvane (executable paths are compared, so no
// links) in a temporary home with the connector as the unit morlent, `ovmera run` started there, and what a
// test asks of it: its address, a unit's tokens, the connector's process and log.
//
//   ovmera::testing::AgentHome agent;                  // the build's ovmera and quorvane copied
//   auto core = agent.Start(agent.dir.path() + "/core.log");
//   ASSERT_TRUE(agent.WaitConnectorUp()) << core->Log();
//   curl -H "Authorization: Bearer " + agent.UnitToken("morlent") ...
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "pki_token.h"
#include "platform/file.h"
#include "test_paths.h"

namespace ovmera::testing {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;

inline std::string ReadText(const stdfs::path& p) {
  return platform::ReadFile(p).value_or("");
}

// The value of "key: value" in a YAML text of one level; empty when the key is missing.
inline std::string YAMLValue(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ": ");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return "";
  const auto from = at + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

// The text of a JSON string member in a reply; empty when it is missing.
inline std::string JSONString(const std::string& text, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  const auto at = text.find(open);
  if (at == std::string::npos) return "";
  const auto from = at + open.size();
  return text.substr(from, text.find('"', from) - from);
}

// Polls done every 20 ms for up to 30 s (key generation under load takes a while).
inline bool WaitFor(const std::function<bool()>& done) {
  return peers::WaitUntil(done, 30000, 20);
}

// Until the information file at info names a running process.
inline bool WaitInfoRunning(const stdfs::path& info) {
  return WaitFor([&] {
    const std::string text = ReadText(info);
    return !text.empty() && text.find("pid: 0") == std::string::npos;
  });
}

inline constexpr const char* kConnectorConfig =
    "tolvik:\n  service_name: quorvane\n  observability:\n    skelmar:\n      level: info\n"
    "http:\n  port: 0\ndatabases:\n  type: sqlite\n  dsn: quorvane.db\n";

class AgentHome {
 public:
  AgentHome() : home(dir.path() + "/home") {
    for (const char* d : {"bin", "etc/morlent", "var/ovmera", "pipes"}) stdfs::create_directories(home / d);
    stdfs::copy_file(test_paths::OvmeraBinary(), home / "ovmera");
    stdfs::copy_file(test_paths::QuorvaneBinary(), home / "bin" / "quorvane");
    std::ofstream(home / "etc" / "morlent" / "connector.yaml") << kConnectorConfig;
    std::ofstream(home / "var" / "ovmera" / "morlent.unit")
        << "name: morlent\ncmd: quorvane\nargs: [-config, connector.yaml]\n"
           "routes: [/ds, /search, /login, /replication]\n";
    Config("");
    env = {{"DIRLINK_FOLDER_ROOT", dir.path()},
           {"DIRLINK_PIPE_DIR", (home / "pipes").string()},
           {"DIRLINK_REGISTRY_DIR", (home / "registry").string()}};
  }

  void Config(const std::string& yaml) const { std::ofstream(home / "etc" / "ovmera.yaml") << yaml; }
  // A file of the agent core's data folder (unit files, roles.yaml).
  void DataFile(const std::string& name, const std::string& text) const {
    std::ofstream(home / "var" / "ovmera" / name) << text;
  }

  // `ovmera run` whose going sends SIGTERM first, so that the agent core stops its units (a kill would leave
  // them running) before the kill of last resort.
  class Core : public peers::Service {
   public:
    using peers::Service::Service;
    ~Core() {
      if (Running()) {
        Signal(SIGTERM);
        (void)Wait(15000);
      }
    }
  };
  // `ovmera run` on a loopback port the system picks, its output into log.
  std::unique_ptr<Core> Start(const std::string& log) const {
    return std::make_unique<Core>((home / "ovmera").string(),
                                  std::vector<std::string>{"run", "-listen-http", "127.0.0.1:0"}, env, log);
  }

  stdfs::path Info() const { return home / "var" / "run" / "ovmera" / "ovmera.info"; }
  // Until the information file names a running process.
  bool WaitRunning() const { return WaitInfoRunning(Info()); }
  // "http://127.0.0.1:<port>" of the running agent core.
  std::string HttpUrl() const { return YAMLValue(ReadText(Info()), "httpUrl"); }
  std::string PipePath() const { return (home / "pipes" / "ovmera.sock").string(); }

  std::string ConnectorLog() const { return ReadText(home / "var" / "log" / "morlent" / "stdout"); }
  bool WaitConnectorUp() const {
    return WaitFor([&] { return ConnectorLog().find("Morlent service is up") != std::string::npos; });
  }
  // The unit's process record as the agent core keeps it (location, pid, state).
  std::string UnitRecord(const std::string& unit) const {
    return ReadText(home / "var" / "ovmera" / (unit + ".proc"));
  }
  // The connector logs that it is up before the agent core has taken its report: wait until the agent
  // core's API, asked with the unit's own token, calls the unit ready.
  bool WaitUnitReady(const std::string& unit) const {
    return WaitFor([&] {
      const std::string token = PKIToken(unit);
      const auto reply =
          peers::RunProgram({"curl", "-s", "--unix-socket", PipePath(), "-H",
                             "Authorization: Bearer " + token, "http://agent/api/agent/v1/units/" + unit});
      return JSONString(reply.out, "state") == "ready";
    });
  }

  // A key-pair token of a managed unit, signed by openssl with the unit's own key, which the agent core
  // lays in the unit's data folder as it registers the unit (waited for); single-use.
  std::string PKIToken(const std::string& unit) const {
    const auto key = home / "var" / unit / "unit.prv";
    if (!WaitFor([&] { return stdfs::exists(key); })) return "";
    return dirlink::fixtures::PkiToken(key.string(), unit);
  }
  // The same signed with the agent core's shared key: good for no managed unit, each signing with its own.
  std::string SharedPKIToken(const std::string& unit) const {
    return dirlink::fixtures::PkiToken((home / "var" / "run" / "ovmera" / "shared.prv").string(), unit);
  }
  // An access token of the agent core's identity provider for the unit's own OAuth client.
  std::string UnitToken(const std::string& unit) const {
    const auto client =
        peers::RunProgram({"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + PKIToken(unit),
                           HttpUrl() + "/idp/clients"});
    const std::string id = JSONString(client.out, "client_id");
    const std::string secret = JSONString(client.out, "client_secret");
    if (id.empty() || secret.empty()) return "";
    const auto token =
        peers::RunProgram({"curl", "-s", "-X", "POST", "-u", id + ":" + secret, HttpUrl() + "/idp/token"});
    return JSONString(token.out, "access_token");
  }

  peers::TempDir dir;
  stdfs::path home;
  std::map<std::string, std::string> env;
};

}  // namespace ovmera::testing
