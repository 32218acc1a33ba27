// Login checks per second through the Active Directory connector against a Samba domain controller, beside
// the same binds and searches done by ldapsearch (one process per bind, as it cannot rebind) in the same run,
// over plain LDAP and over LDAPS. A round is: bind as the service account, find the login's domain, bind as
// the user, find the bound account. Prints the connector's rate divided by ldapsearch's.
//
// Uses the fixture's DC when DIRLINK_SAMBA_DIR names one, else provisions its own (this takes a while).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/format.h"
#include "quorvane/internal/ds/ad/connector.h"
#include "quorvane/internal/ds/ad/schema.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "samba.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "slapd.h"

namespace {

using namespace std::chrono_literals;
using dirlink::fixtures::SambaDC;
namespace ad = quorvane::ds::ad;
namespace model = quorvane::ds::model;

SambaDC* dc = nullptr;
constexpr const char* kLogin = "alice@corp.example.test";

std::shared_ptr<skelmar::Skelmar> Quiet() {
  skelmar::Options o;
  o.Writer = skelmar::skelmartest::NewDiscard();
  return skelmar::New(o);
}

model::ConnectionConfig ConfigFor(bool tls) {
  model::ConnectionConfig c;
  c.Port = tls ? SambaDC::kLDAPSPort : SambaDC::kPort;
  c.FQDN = SambaDC::kRealm;
  c.Controller = SambaDC::kHost;
  c.BindDN = SambaDC::kAdmin;
  c.BindPassword = SambaDC::kAdminPassword;
  c.Timeout = 20s;
  c.UseSSL = tls;
  c.ServerName = SambaDC::kServerName;
  c.RootCAData = dc->ca_pem();
  return c;
}

void ConnectorRound(benchmark::State& state, bool tls) {
  ad::Connector connector(Quiet());
  const auto config = ConfigFor(tls);
  const auto ctx = platform::Context::Background();
  const std::string password = SambaDC::UserPassword("alice");
  for (auto _ : state) {
    auto login = connector.Login(ctx, kLogin, password, config);
    if (!login || *login != "alice") {
      static std::string failure;  // outlives the benchmark's report
      failure = login ? "unexpected login " + *login : login.error().Message();
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void LdapsearchRound(benchmark::State& state, bool tls) {
  const std::string uri = tls ? "ldaps://127.0.0.1" : "ldap://127.0.0.1";
  const std::string base = quorvane::ds::ldap::BaseDN(SambaDC::kRealm);
  const std::string prefix =
      platform::Sprintf("LDAPTLS_CACERT='%s' ldapsearch -LLL -x -H %s ", dc->path("ca.pem"), uri);
  const std::string domain = platform::Sprintf(
      "%s -D '%s' -w '%s' -z 1 -b '%s' '%s' nETBIOSName dnsRoot nCName", prefix, SambaDC::kAdmin,
      SambaDC::kAdminPassword, ad::partitionsDN(base), ad::domainFilter(base));
  const std::string account =
      platform::Sprintf("%s -D '%s' -w '%s' -z 2 -b '%s' '%s' sAMAccountName", prefix, kLogin,
                        SambaDC::UserPassword("alice"), base, ad::userByPrincipalNameFilter(kLogin));
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(dirlink::fixtures::RunShell(domain));
      benchmark::DoNotOptimize(dirlink::fixtures::RunShell(account));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConnectorLoginPlain(benchmark::State& state) {
  ConnectorRound(state, false);
}
void BM_LdapsearchLoginPlain(benchmark::State& state) {
  LdapsearchRound(state, false);
}
void BM_ConnectorLoginLDAPS(benchmark::State& state) {
  ConnectorRound(state, true);
}
void BM_LdapsearchLoginLDAPS(benchmark::State& state) {
  LdapsearchRound(state, true);
}

BENCHMARK(BM_ConnectorLoginPlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LdapsearchLoginPlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectorLoginLDAPS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LdapsearchLoginLDAPS)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvane::ds::ldap::SetLogger(Quiet());  // the plain-bind warning is not what is measured
  SambaDC samba;
  dc = &samba;
  // The pinned test CA is trusted as a system root of the process, as ldapsearch trusts it.
  sevrane::httpx::httpxtest::ScopedRootsFile roots(samba.path("ca.pem"));
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [connector, baseline, label] :
       {std::tuple{"BM_ConnectorLoginPlain", "BM_LdapsearchLoginPlain", "plain LDAP"},
        std::tuple{"BM_ConnectorLoginLDAPS", "BM_LdapsearchLoginLDAPS", "LDAPS"}}) {
    if (const auto r = dirlink::bench::Beside(reporter.rates, connector, baseline)) {
      std::printf("%s: connector %.1f logins/s, ldapsearch %.1f logins/s, connector / ldapsearch: %.2f\n",
                  label, r->value, r->base, r->ratio());
    }
  }
  dc = nullptr;
  return 0;
}
