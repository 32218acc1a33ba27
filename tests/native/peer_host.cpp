// The Linux side of a Wine test program that needs the real agent core: starts `ovmera run` in a temporary
// home, hands the program the core's location and the home (as a Wine path) in its environment, runs it
// through the Wine runner and returns its full result. With --after-restart, the core is restarted once
// the program has ended and the check command runs against the restarted core. --stand-in adds the stand-in
// agent core for answers the real one cannot be made to give, --tinyproxy a proxy, --test-accounts the test
// accounts (ZARN_TEST_ADMIN and ZARN_TEST_ADMIN_PASSWORD, an administrator the core logs on with a password),
// --management-server the fake management server over http and TLS (management_peer.h), --unit NAME a
// unit of that name (ZARN_TEST_UNIT; a test unit process that only sleeps) for key-pair sign-ins and
// readiness reports made by the Wine program, --verbose-core the core's debug lines in its log.
//
//   native_peer_host [--stand-in] [--tinyproxy] [--test-accounts] [--management-server] [--unit NAME]
//                    [--verbose-core] [--after-restart CHECK...] --
//                    WINE_RUN PROGRAM [ARGS...]
//
// The program and the check see ZARN_TEST_HOME (the home as a Wine path), ZARN_TEST_DATA (the same as a
// Linux path), ZARN_TEST_LOCATION (the core's base URL from its information file), ZARN_TEST_USER and
// ZARN_TEST_PASSWORD (an NTLM login the core accepts), ZARN_TEST_USER_SID (the SID the core gives that user),
// ZARN_TEST_CORE_LOG (the core's log, a Linux path); with --stand-in ZARN_TEST_STANDIN (its base URL) and
// ZARN_TEST_STANDIN_AUTH (an Authorization line it accepts) for GET /zarn/slow?ms=N (200 after N ms) and
// /zarn/status?code=N (that status with an error body, none for 204); with --tinyproxy ZARN_TEST_PROXY.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "management_peer.h"
#include "peer.h"
#include "platform/http/server.h"
#include "platform/os/accounts.h"
#include "platform/os/tests/test_accounts.h"
#include "running_core.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "zarn/zarntest/agent_core.h"
#include "test_paths.h"

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string location_of(const ovmera::testing::RunningCore& core) {
  try {
    const YAML::Node info = YAML::Load(core.Info());
    return info["location"] ? info["location"].as<std::string>() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// A program named without a folder, found in PATH (the runner starts programs by their path).
std::string on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "/usr/bin" : path;
  size_t start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// argv run without the test accounts' preloaded wrappers.
std::vector<std::string> unwrapped(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {on_path("env"), "-u", "LD_PRELOAD"});
  return argv;
}

int usage() {
  std::fprintf(stderr,
               "usage: native_peer_host [--stand-in] [--tinyproxy] [--test-accounts] [--management-server] "
               "[--unit NAME] [--verbose-core] [--after-restart CHECK...] -- WINE_RUN PROGRAM [ARGS...]\n");
  return 2;
}

std::string query_value(const platform::http::Request& r, const std::string& name) {
  const auto query = r.url.Query();
  const auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

// A bearer token of the stand-in's identity provider for the unit "morlent": its client from a "pki." token
// signed with the shared key pair, then a client-credentials token (curl as the client).
std::string stand_in_token(const zarn::zarntest::AgentCore& core) {
  const std::string message = "morlent:peer-host";
  auto signer = sevrane::rsax::CreateSigner(core.SharedKeys().PrivatePEM);
  if (!signer) return {};
  auto signature = (*signer)->Sign(message);
  if (!signature) return {};
  const std::string curl = on_path("curl");
  const auto client = platform::http::testing::RunProgramApart(
      {curl, "-sS", "-X", "POST", "-H",
       "Authorization: Bearer pki." + sevrane::cryptox::Base64Encode(message) + "." +
           sevrane::cryptox::Base64Encode(*signature),
       core.Location() + "/idp/clients"},
      {}, "LD_PRELOAD");
  const YAML::Node issued = YAML::Load(client.out);
  if (!issued.IsMap() || !issued["client_id"]) return {};
  const auto token = platform::http::testing::RunProgramApart(
      {curl, "-sS", "-u",
       issued["client_id"].as<std::string>() + ":" + issued["client_secret"].as<std::string>(), "-d",
       "grant_type=client_credentials", core.Location() + "/idp/token"},
      {}, "LD_PRELOAD");
  const YAML::Node reply = YAML::Load(token.out);
  return reply.IsMap() && reply["access_token"] ? reply["access_token"].as<std::string>() : std::string();
}

// The stand-in's answers: slow ones and chosen statuses.
void serve_stand_in(zarn::zarntest::AgentCore& core) {
  core.ServeUnit({"/zarn"}, [](platform::http::ResponseWriter& w, platform::http::Request& r) {
    if (r.url.path == "/zarn/slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(query_value(r, "ms").c_str())));
      (void)w.Write("slow");
      return;
    }
    const int code = std::atoi(query_value(r, "code").c_str());
    w.WriteHeader(code == 0 ? 404 : code);
    if (code != 204) {
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(R"({"domain":"AGENT_CORE","code":"STATUS_)" + std::to_string(code) + R"("})");
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> check, program, core_args;
  std::string unit;
  bool in_program = false, in_check = false, stand_in = false, tinyproxy = false, accounts = false,
       management = false;
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
    if (std::string(argv[i]) == "--test-accounts") accounts = true;
  // The core then logs the test accounts on (alice, an administrator); Wine runs without the wrappers.
  if (accounts) platform::os::testing::RunWithTestAccounts(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!in_program && a == "--") {
      in_program = true;
    } else if (!in_program && !in_check && a == "--stand-in") {
      stand_in = true;
    } else if (!in_program && !in_check && a == "--test-accounts") {
    } else if (!in_program && !in_check && a == "--tinyproxy") {
      tinyproxy = true;
    } else if (!in_program && !in_check && a == "--management-server") {
      management = true;
    } else if (!in_program && !in_check && a == "--verbose-core") {
      core_args = {"-log-verbose"};
    } else if (!in_program && !in_check && a == "--unit" && i + 1 < argc) {
      unit = argv[++i];
    } else if (!in_program && a == "--after-restart") {
      in_check = true;
    } else if (in_program) {
      program.push_back(a);
    } else if (in_check) {
      check.push_back(a);
    } else {
      return usage();
    }
  }
  if (program.size() < 2) return usage();
  program[0] = on_path(program[0]);
  if (!check.empty()) check[0] = on_path(check[0]);

  ovmera::testing::RunningCore core;
  if (!unit.empty()) core.Unit(unit, "cmd: testunit\nargs: [--sleep, \"3600000\"]\n");
  // With the accounts only the core and its unit keep the wrappers, started under their lock; every other
  // program this host starts runs without them. The unit's start stores the key pair the core gives it.
  const auto unit_key = core.Data() / "var" / "ovmera" / (unit + ".pub");
  const auto start_core = [&] {
    std::optional<platform::os::testing::WrappedStartLock> lock;
    if (accounts) lock.emplace();
    return core.Start(core_args) &&
           (unit.empty() || ovmera::testing::WaitFor([&] { return std::filesystem::exists(unit_key); }));
  };
  if (!start_core()) {
    std::fprintf(stderr, "peer host: the agent core%s did not start:\n%s\n",
                 unit.empty() ? "" : (" or its unit " + unit).c_str(), core.Log().c_str());
    return 1;
  }
  const auto wine_home = platform::http::testing::RunProgramApart(
      {on_path("winepath"), "-w", core.Data().string()}, {}, "LD_PRELOAD");
  if (wine_home.status != 0) {
    std::fprintf(stderr, "peer host: winepath failed: %s\n", wine_home.err.c_str());
    return 1;
  }
  std::map<std::string, std::string> env = core.Env();
  env["ZARN_TEST_HOME"] = trimmed(wine_home.out);
  env["ZARN_TEST_DATA"] = core.Data().string();
  env["ZARN_TEST_LOCATION"] = location_of(core);
  env["ZARN_TEST_USER"] = ovmera::testing::RunningCore::CurrentUser();
  env["ZARN_TEST_PASSWORD"] = "s3cret";
  env["ZARN_TEST_CORE_LOG"] = core.LogFile().string();
  if (auto account = platform::os::LookupAccountName(env["ZARN_TEST_USER"]))
    env["ZARN_TEST_USER_SID"] = account->sid;
  if (!unit.empty()) env["ZARN_TEST_UNIT"] = unit;
  if (accounts) {
    env["ZARN_TEST_ADMIN"] = "alice";
    env["ZARN_TEST_ADMIN_PASSWORD"] = "alicepw";
    program = unwrapped(program);
    if (!check.empty()) check = unwrapped(check);
  }

  std::unique_ptr<zarn::zarntest::AgentCore> stand_in_core;
  if (stand_in) {
    stand_in_core = std::make_unique<zarn::zarntest::AgentCore>();
    serve_stand_in(*stand_in_core);
    const std::string token = stand_in_token(*stand_in_core);
    if (token.empty()) {
      std::fprintf(stderr, "peer host: no token from the stand-in\n");
      return 1;
    }
    env["ZARN_TEST_STANDIN"] = stand_in_core->Location();
    env["ZARN_TEST_STANDIN_AUTH"] = "Authorization: Bearer " + token;
  }
  platform::http::testing::TempDir proxy_dir;
  std::unique_ptr<platform::http::testing::Background> proxy;
  if (tinyproxy) {
    const int port = platform::http::testing::FreePort();
    const std::string conf = proxy_dir.path() + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << port
                        << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n";
    proxy = std::make_unique<platform::http::testing::Background>(
        unwrapped({on_path("tinyproxy"), "-d", "-c", conf}));
    if (!proxy->WaitForPort(port, 10000)) {
      std::fprintf(stderr, "peer host: tinyproxy did not start: %s\n", proxy->Log().c_str());
      return 1;
    }
    env["ZARN_TEST_PROXY"] = "http://127.0.0.1:" + std::to_string(port);
  }
  std::unique_ptr<native_peers::ManagementPeer> management_server;
  if (management) {
    management_server = std::make_unique<native_peers::ManagementPeer>(
        test_paths::Source("tests/fixtures/pki.sh"),
        native_peers::ManagementPeer::Hooks{
            .proxy_log = [&proxy] { return proxy ? proxy->Log() : std::string(); },
            .restart_core =
                [&core, &start_core] {
                  core.Stop();
                  return start_core();
                }});
    if (!management_server->error().empty()) {
      std::fprintf(stderr, "peer host: %s\n", management_server->error().c_str());
      return 1;
    }
    for (const auto& [name, value] : management_server->Env()) env[name] = value;
  }

  const auto ran = platform::http::testing::RunProgramApart(program, env, "AGENT_", 280000);
  std::fwrite(ran.out.data(), 1, ran.out.size(), stdout);
  std::fwrite(ran.err.data(), 1, ran.err.size(), stderr);
  std::printf("peer host: the program's exit status: %d\n", ran.status);
  if (ran.status != 0) return 1;

  if (!check.empty()) {
    core.Stop();
    if (!start_core()) {
      std::fprintf(stderr, "peer host: the agent core did not start again:\n%s\n", core.Log().c_str());
      return 1;
    }
    env["ZARN_TEST_LOCATION"] = location_of(core);
    const auto checked = platform::http::testing::RunProgramApart(check, env, "AGENT_", 60000);
    std::fwrite(checked.out.data(), 1, checked.out.size(), stdout);
    std::fwrite(checked.err.data(), 1, checked.err.size(), stderr);
    std::printf("peer host: the check's exit status: %d\n", checked.status);
    if (checked.status != 0) {
      std::fprintf(stderr, "peer host: the core's log:\n%s\n", core.Log().c_str());
      return 1;
    }
  }
  std::fflush(stdout);
  return 0;
}
