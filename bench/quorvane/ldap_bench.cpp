// Connect + bind + one search per second through the LDAP client against slapd, beside ldapsearch doing the
// same (one process per round) in the same run, over plain LDAP and over LDAPS. Prints the client's rate
// divided by ldapsearch's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/format.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "sevrane/netx/httpx/httpxtest/roots_file.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "slapd.h"

namespace {

using namespace std::chrono_literals;
using dirlink::fixtures::SlapdServer;
namespace ldap = quorvane::ds::ldap;

// The benchmark functions are registered before main has started a server, so they reach it
// through this pointer. It is valid only while main's slapd lives.
SlapdServer* server = nullptr;
constexpr const char* kBase = "ou=people,dc=example,dc=com";
// Has to match exactly one entry under kBase, as ClientRound takes any other count for a failure.
constexpr const char* kFilter = "(uid=alice)";

// Asks for the same two attributes as the ldapsearch command line, so both sides fetch the same
// data; change them together.
class CountEntries final : public ldap::SearchResult {
 public:
  std::vector<std::string> Attributes() const override { return {"cn", "mail"}; }
  void ReadEntry(const ldap::Entry&) override { ++entries; }
  int entries = 0;
};

// The tls flag changes only the port and UseSSL. The host is an address, so the server's name is
// passed separately.
ldap::Config ConfigFor(bool tls) {
  ldap::Config c;
  c.Host = "127.0.0.1";
  c.Port = tls ? server->ldaps_port() : server->port();
  c.BindDN = SlapdServer::kAdminDN;
  c.BindPassword = SlapdServer::kAdminPassword;
  c.Timeout = 10s;
  c.UseSSL = tls;
  c.ServerName = SlapdServer::kServerName;
  c.RootCA = server->ca_pem();
  return c;
}

// Opens and closes a connection in each round, to match ldapsearch, which starts anew every time.
// Only the configuration is shared between rounds.
void ClientRound(benchmark::State& state, bool tls) {
  const ldap::Config config = ConfigFor(tls);
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    auto client = ldap::Open(ctx, config);
    // A new visitor per round, so that its count starts at zero.
    CountEntries visitor;
    // The order matters: the client is dereferenced only once Open has succeeded, and the count is
    // read only after the search.
    if (!client || !(*client)->Search(ctx, kBase, kFilter, visitor) || visitor.entries != 1) {
      state.SkipWithError("client round failed");
      return;
    }
    (void)(*client)->Close();
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs the same bind and search as a shell command, so the baseline's rate includes starting a
// process per round. The command is composed once, outside the loop.
void LdapsearchRound(benchmark::State& state, bool tls) {
  const std::string uri = tls ? platform::Sprintf("ldaps://127.0.0.1:%d", server->ldaps_port())
                              : platform::Sprintf("ldap://127.0.0.1:%d", server->port());
  // The quotes keep the shell from interpreting the parentheses of the filter. LDAPTLS_CACERT
  // names the test CA for the LDAPS run.
  const std::string command = platform::Sprintf(
      "LDAPTLS_CACERT='%s' ldapsearch -LLL -x -H %s -D '%s' -w '%s' -b '%s' '%s' cn mail", server->path("ca.pem"),
      uri, SlapdServer::kAdminDN, SlapdServer::kAdminPassword, kBase, kFilter);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(dirlink::fixtures::RunShell(command));
    } catch (const std::exception& e) {
      // The exception ends here as a skipped benchmark, so the remaining ones still run.
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ClientPlain(benchmark::State& state) { ClientRound(state, false); }
void BM_LdapsearchPlain(benchmark::State& state) { LdapsearchRound(state, false); }
void BM_ClientLDAPS(benchmark::State& state) { ClientRound(state, true); }
void BM_LdapsearchLDAPS(benchmark::State& state) { LdapsearchRound(state, true); }

// Real time, since ldapsearch works in processes of its own; at least two seconds each, to steady
// the rates.
BENCHMARK(BM_ClientPlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LdapsearchPlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ClientLDAPS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LdapsearchLDAPS)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The plain-bind warning is not what is measured.
  skelmar::Options quiet;
  quiet.Writer = skelmar::skelmartest::NewDiscard();
  ldap::SetLogger(skelmar::New(quiet));
  SlapdServer slapd;
  // Must be set before the benchmarks run, as ConfigFor and LdapsearchRound dereference it
  // unchecked.
  server = &slapd;
  // The pinned test CA is trusted as a system root of the process, as ldapsearch trusts it.
  sevrane::httpx::httpxtest::ScopedRootsFile roots(slapd.path("ca.pem"));
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [client, baseline, label] :
       {std::tuple{"BM_ClientPlain", "BM_LdapsearchPlain", "plain LDAP"},
        std::tuple{"BM_ClientLDAPS", "BM_LdapsearchLDAPS", "LDAPS"}}) {
    // The ratio is client over baseline: 900 rounds/s against 100 would print 9.00.
    if (const auto r = dirlink::bench::Beside(reporter.rates, client, baseline)) {
      std::printf("%s: client %.1f rounds/s, ldapsearch %.1f rounds/s, client / ldapsearch: %.2f\n", label,
                  r->value, r->base, r->ratio());
    }
  }
  server = nullptr;
  return 0;
}
