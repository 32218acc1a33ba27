// What the agent core's hop costs, with the four programs as one system (tests/system/system.h) against a
// Samba DC in the same run:
//  - sign-ins per second through the whole road (the password grant at tambrel's /oauth2/token: tambrel, the
//    agent core, quorvane, Samba), beside the same user binds done by `ldapwhoami` in a loop (one process per
//    bind, as the tool cannot rebind; Samba answers the bind and refuses the operation after it);
//  - directory registrations (POST /ds, then DELETE /ds/current) plus credential reads (GET of the bind
//    credential with its secret) per second through the agent core, beside the same requests sent straight to
//    each unit with the same tokens.
// Prints the ratios. Run: system_bench [--benchmark_min_time=...].
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "samba.h"
#include "sevrane/cryptox/base64.h"
#include "system.h"

namespace {

namespace phttp = platform::http;
using dirlink::fixtures::SambaDC;
using dirlink::system::json;
using dirlink::system::System;

constexpr const char* kAlice = "alice@corp.example.test";

struct Setup {
  System* sys = nullptr;
  std::string tambrelToken;  // a token of tambrel's client (the connector's role)
  std::string morlentToken;  // a token of morlent's client (the store's roles)
  std::string credential;    // the bind credential's identifier
  std::string quorvane;      // the units' own addresses
  std::string keshlin;
  std::string registration;  // the POST /ds body
};
Setup* setup = nullptr;

std::shared_ptr<phttp::Client> Client() {
  static auto client = std::make_shared<phttp::Client>(phttp::NewTransport({}), phttp::ClientOptions{});
  return client;
}

// One request; the status, or -1 when it could not be sent. body is set to the reply's body.
int Send(const std::string& method, const std::string& url, const std::string& token, const std::string& body,
         const std::string& type = "application/json", std::string* reply = nullptr,
         const std::string& basic = "") {
  auto req = phttp::NewRequest(platform::Context::Background(), method, url, body);
  if (!req) return -1;
  if (!token.empty()) req->header.Set("Authorization", "Bearer " + token);
  if (!basic.empty()) req->header.Set("Authorization", "Basic " + sevrane::cryptox::Base64Encode(basic));
  if (!body.empty()) req->header.Set("Content-Type", type);
  auto resp = Client()->Do(*req);
  if (!resp) return -1;
  auto text = platform::io::ReadAll(*resp->body);
  if (reply != nullptr && text) *reply = *text;
  return resp->status_code;
}

// A token of a unit's client from the agent core's identity provider, by the client's secret file.
std::string UnitToken(const std::string& unit) {
  std::string secret = dirlink::system::ReadText(setup->sys->Home() / "var" / "ovmera" / (unit + ".sec"));
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  std::string reply;
  const int status = Send("POST", setup->sys->Location() + "/idp/token", "", "grant_type=client_credentials",
                          "application/x-www-form-urlencoded", &reply, unit + ":" + secret);
  if (status != 200)
    throw std::runtime_error("token of " + unit + ": " + std::to_string(status) + " " + reply);
  return json::parse(reply)["access_token"];
}

void SignInRound(benchmark::State& state) {
  const std::string form =
      "grant_type=password&username=alice%40corp.example.test&password=" + SambaDC::UserPassword("alice");
  const std::string basic = std::string(System::kClientID) + ":" + System::kClientSecret;
  for (auto _ : state) {
    if (Send("POST", setup->sys->TambrelURL() + "/oauth2/token", "", form,
             "application/x-www-form-urlencoded", nullptr, basic) != 200) {
      state.SkipWithError("sign-in refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One `ldapwhoami` bind as alice; true when the bind succeeded. Samba refuses the Who am I? operation that
// follows a successful bind ("not supported"); a refused bind says "Invalid credentials".
bool Ldapwhoami(const std::string& password) {
  const auto run = platform::http::testing::RunProgram(
      {"ldapwhoami", "-x", "-H", "ldap://127.0.0.1", "-D", kAlice, "-w", password});
  return run.status == 0 ||
         run.out.find("Extended Operation(1.3.6.1.4.1.4203.1.11.3) not supported") != std::string::npos;
}

void LdapwhoamiRound(benchmark::State& state) {
  if (Ldapwhoami("Not-Her-Pass-9")) {
    state.SkipWithError("a wrong password is not refused");
    return;
  }
  const std::string password = SambaDC::UserPassword("alice");
  for (auto _ : state) {
    if (!Ldapwhoami(password)) {
      state.SkipWithError("ldapwhoami failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One registration, its removal and one credential read, at the agent core or straight at the units.
void RegistrationRound(benchmark::State& state, bool throughCore) {
  const std::string ds = throughCore ? setup->sys->Location() : setup->quorvane;
  const std::string store = (throughCore ? setup->sys->Location() : setup->keshlin) +
                            "/api/keshlin/v3/credentials/" + setup->credential + "?include_secret=true";
  (void)Send("DELETE", ds + "/ds/current", setup->tambrelToken, "");  // the sign-ins' registration
  for (auto _ : state) {
    const int created = Send("POST", ds + "/ds", setup->tambrelToken, setup->registration);
    const int removed = Send("DELETE", ds + "/ds/current", setup->tambrelToken, "");
    const int read = Send("GET", store, setup->morlentToken, "");
    if (created != 201 || removed != 204 || read != 200) {
      static std::string failure;
      failure =
          platform::Sprintf("POST /ds %d, DELETE /ds/current %d, GET credential %d", created, removed, read);
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SignInThroughTheSystem(benchmark::State& state) {
  SignInRound(state);
}
void BM_LdapwhoamiBind(benchmark::State& state) {
  LdapwhoamiRound(state);
}
void BM_RegistrationThroughTheAgentCore(benchmark::State& state) {
  RegistrationRound(state, true);
}
void BM_RegistrationStraightToTheUnits(benchmark::State& state) {
  RegistrationRound(state, false);
}

BENCHMARK(BM_SignInThroughTheSystem)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LdapwhoamiBind)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RegistrationThroughTheAgentCore)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RegistrationStraightToTheUnits)->UseRealTime()->MinTime(3.0);

// The unit's own address as the agent core reports it.
std::string UnitURL(const std::string& unit) {
  const auto r = setup->sys->Core("GET", "/api/agent/v1/units/" + unit);
  const std::string location = json::parse(r.body).value("location", "");
  return "http://127.0.0.1:" + location.substr(location.rfind(':') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SambaDC dc;
  platform::http::testing::TempDir dir;
  System sys(dir.path(), "http://127.0.0.1:9/cb");
  sys.Start();
  Setup s;
  s.sys = &sys;
  setup = &s;
  const auto bind = sys.Core("POST", "/api/keshlin/v3/credentials?tenant_id=1",
                             {{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                              {"identity", SambaDC::kAdmin},
                              {"secret", sevrane::cryptox::Base64Encode(SambaDC::kAdminPassword)}});
  if (bind.status != 201) {
    std::fprintf(stderr, "bind credential: %d %s\n", bind.status, bind.body.c_str());
    return 1;
  }
  s.credential = json::parse(bind.body)["id"];
  s.registration =
      json{{"domain", SambaDC::kRealm}, {"controller", SambaDC::kHost},   {"directory_service", "samba"},
           {"port", SambaDC::kPort},    {"credentials_id", s.credential}, {"use_ssl", false},
           {"timeout_sec", 20}}
          .dump();
  s.tambrelToken = UnitToken("tambrel");
  s.morlentToken = UnitToken("morlent");
  s.quorvane = UnitURL("morlent");
  s.keshlin = UnitURL("keshlin");
  // The sign-ins need a registered directory.
  if (Send("POST", sys.Location() + "/ds", s.tambrelToken, s.registration) != 201) {
    std::fprintf(stderr, "registration failed\n");
    return 1;
  }
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [ours, baseline, label] :
       {std::tuple{"BM_SignInThroughTheSystem", "BM_LdapwhoamiBind", "sign-ins / ldapwhoami binds"},
        std::tuple{"BM_RegistrationThroughTheAgentCore", "BM_RegistrationStraightToTheUnits",
                   "registrations and credential reads, through the agent core / straight to the units"}}) {
    if (const auto r = dirlink::bench::Beside(reporter.rates, ours, baseline))
      std::printf("%s: %.1f/s beside %.1f/s, ratio %.2f\n", label, r->value, r->base, r->ratio());
  }
  setup = nullptr;
  return 0;
}
