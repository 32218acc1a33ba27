// Encrypt and decrypt round trips per second through the Vault client to the in-process Vault stand-in on
// loopback, beside the platform HTTP client alone sending the same two requests with the same token; prints
// the ratio (no goal is set: the client adds its token cache, classification, stopwatch and span).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bench/ratio_reporter.h"
#include "keshlin/internal/encryption/vault.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "sevrane/cryptox/base64.h"
#include "vault_fake.h"

namespace {

using namespace keshlin;
namespace http = platform::http;

const platform::Context kCtx = platform::Context::Background();

// Ends the process on the first failure, from whichever benchmark thread meets it, so failed round
// trips are never counted as fast ones.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "keshlin_vault_bench: %s failed\n", what);
    std::abort();
  }
}

// Started on the first call and shared by both benchmarks. C++ initializes a function static once
// even when four threads arrive together.
vaultfake::VaultFake& Fake() {
  static vaultfake::VaultFake fake;
  return fake;
}

void BM_VaultClientRoundTrip(benchmark::State& state) {
  env::VaultConfig c;
  c.Address = Fake().Address();
  c.RoleName = "transit";
  c.RoleID = vaultfake::VaultFake::kRoleID;
  c.SecretID = vaultfake::VaultFake::kSecretID;
  c.CryptKey = "bench";
  // Static, so that threads and repeated runs share one client and its cached token, and logging
  // in is not paid again on each run. The configuration built above matters on the first call
  // alone.
  static const auto client =
      encryption::NewVaultClient(c, "credentials_store", "bench", nullptr, nullptr).value();
  for (auto _ : state) {
    auto sealed = client->Encrypt(kCtx, nullptr, {.Context = "tenant", .PlainData = "secret value"});
    Check(sealed.has_value(), "Encrypt");
    auto opened = client->Decrypt(kCtx, nullptr, {.Context = "tenant", .CipherData = sealed->CipherData});
    // Comparing the text proves that the pair of calls really went round, not just that both were
    // answered.
    Check(opened.has_value() && opened->PlainData == "secret value", "Decrypt");
  }
  state.SetItemsProcessed(state.iterations());
}

// The same exchanges from the platform client: JSON bodies made and read, no classification or tracing.
std::string Post(http::Client& client, const std::string& url, const std::string& token, std::string body) {
  auto req = http::NewRequest(kCtx, "POST", url, std::move(body));
  Check(req.has_value(), "NewRequest");
  req->header.Set("X-Vault-Token", token);
  auto resp = client.Do(*req);
  Check(resp.has_value() && resp->status_code == 200, "Do");
  auto read = platform::io::ReadAll(*resp->body);
  Check(read.has_value(), "ReadAll");
  return *read;
}

void BM_PlatformClientRoundTrip(benchmark::State& state) {
  http::TransportConfig transport;
  // Static for the same reason as the Vault client: both sides keep their client between runs and
  // share it among the threads.
  static auto client = std::make_shared<http::Client>(
      http::NewTransport(transport), http::ClientOptions{.timeout = std::chrono::seconds(30)});
  // The last part of each path below, bench, is the key that the Vault client has as CryptKey, so
  // both sides use the same one.
  const std::string base = Fake().Address() + "/v1/transit/transit/";
  // A fixed token: this side makes no login exchange.
  const std::string token = "token-bench";
  // The transit endpoints take context and plaintext as Base64, which the caller has to do here.
  // The context does not change, so it is encoded once, outside the loop.
  const std::string context = sevrane::cryptox::Base64Encode("tenant");
  for (auto _ : state) {
    const nlohmann::ordered_json enc{{"context", context},
                                     {"plaintext", sevrane::cryptox::Base64Encode("secret value")}};
    const auto sealed = nlohmann::json::parse(Post(*client, base + "encrypt/bench", token, enc.dump()));
    // The ciphertext comes from the first reply, so the two requests cannot overlap.
    const nlohmann::ordered_json dec{{"context", context}, {"ciphertext", sealed["data"]["ciphertext"]}};
    const auto opened = nlohmann::json::parse(Post(*client, base + "decrypt/bench", token, dec.dump()));
    Check(sevrane::cryptox::Base64Decode(opened["data"]["plaintext"].get<std::string>()).value() ==
              "secret value",
          "plain round trip");
  }
  // One item is a full round trip, two requests, as in the other benchmark.
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlatformClientRoundTrip)->UseRealTime();
BENCHMARK(BM_VaultClientRoundTrip)->UseRealTime();
// Repeats the pair with four threads on the shared clients, to show contention.
BENCHMARK(BM_PlatformClientRoundTrip)->UseRealTime()->Threads(4);
BENCHMARK(BM_VaultClientRoundTrip)->UseRealTime()->Threads(4);

class Ratios final : public dirlink::bench::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nVault client round trips / platform client round trips:\n");
    // Google Benchmark adds these suffixes to the names for UseRealTime and Threads(4). The lookup
    // uses full names, so a change to the registrations above has to be repeated here.
    for (const char* suffix : {"/real_time", "/real_time/threads:4"}) {
      const std::string ours = std::string("BM_VaultClientRoundTrip") + suffix;
      const std::string raw = std::string("BM_PlatformClientRoundTrip") + suffix;
      if (const auto r = dirlink::bench::Beside(run_rates, ours, raw))
        std::printf("  %-40s %6.2f\n", ours.c_str(), r->ratio());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  return 0;
}
