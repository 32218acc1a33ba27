// Local tokens signed and checked by the identity provider against raw OpenSSL RS256 with the same key in the
// same run: GetLocalAccessToken for "pki." claims (not cached, one signature each) against EVP sign, and
// AuthByBearerToken against EVP verify, once for one token presented again and again (as a unit presents its
// token on every request) and once for ever other tokens (each parsed and verified anew).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <openssl/evp.h>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/detail/manager.h"
#include "ovmera/internal/log/log.h"
#include "sevrane/cryptox/base64.h"

namespace {

using namespace ovmera;

struct Fixture {
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovmera-idp-bench-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    ::setenv("AGENT_HOME", folder.c_str(), 1);
    if (!fs::InitFromExecutable("/opt/x/ovmera")) std::abort();
    idp::ManagerConfig cfg;
    cfg.localAgentID = "agent-1";
    cfg.localTokenIssuerName = "ovmera";
    cfg.logger = std::make_shared<log::noopLogger>();
    cfg.generateSharedKeys = true;
    cfg.checker = [](std::string_view name) { return name == "morlent"; };
    cfg.storage = std::make_shared<storage::FileStorage>(false);
    idp = *idp::ManagerImpl::New(std::move(cfg));
    key = idp->keys()->getKey("RS256")->first;

    pki.Subject = "morlent";
    pki.Audience = "morlent";
    idp::AccessPolicy unit;
    unit.Role = "local_unit";
    pki.Scope = {unit};
    pki.Version = 10;
    auto token = idp->GetLocalAccessToken(platform::Context::Background(), &pki);
    if (!token) std::abort();
    local = token->Token;
    const auto last = local.rfind('.');
    input = local.substr(0, last);
    signature = *sevrane::cryptox::Base64URLDecode(local.substr(last + 1));
    // More distinct tokens than the provider keeps verified, used in turn: every check is a fresh one.
    for (std::size_t i = 0; i < 2 * idp::verifiedTokens::kCapacity; ++i) {
      fresh.push_back(idp->GetLocalAccessToken(platform::Context::Background(), &pki)->Token);
    }
  }
  ~Fixture() {
    idp.reset();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::shared_ptr<idp::ManagerImpl> idp;
  std::shared_ptr<const sevrane::rsax::PKey> key;
  idp::Claims pki;
  std::string local, input, signature;
  std::vector<std::string> fresh;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_RawRS256Sign(benchmark::State& state) {
  auto& f = F();
  std::string sig(256, '\0');
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, f.key->native());
    const int ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                  reinterpret_cast<const unsigned char*>(f.input.data()), f.input.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("signing failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRS256Sign);

void BM_GetLocalAccessToken(benchmark::State& state) {
  auto& f = F();
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    auto token = f.idp->GetLocalAccessToken(ctx, &f.pki);
    if (!token) state.SkipWithError("issuing failed");
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLocalAccessToken);

void BM_RawRS256Verify(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, f.key->native());
    const int ok =
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(f.signature.data()), f.signature.size(),
                         reinterpret_cast<const unsigned char*>(f.input.data()), f.input.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRS256Verify);

void BM_AuthByBearerToken(benchmark::State& state) {
  auto& f = F();
  const auto ctx = platform::Context::Background();
  for (auto _ : state) {
    auto claims = f.idp->AuthByBearerToken(ctx, f.local);
    if (!claims) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(claims);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthByBearerToken);

void BM_AuthByBearerTokenFresh(benchmark::State& state) {
  auto& f = F();
  const auto ctx = platform::Context::Background();
  std::size_t i = 0;
  for (auto _ : state) {
    auto claims = f.idp->AuthByBearerToken(ctx, f.fresh[i++ % f.fresh.size()]);
    if (!claims) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(claims);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthByBearerTokenFresh);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* ours, const char* raw) {
    const auto r = dirlink::bench::Beside(reporter.rates, ours, raw);
    if (!r) return;
    std::printf("  %-26s %.0f/s vs %-18s %.0f/s  ratio %.3f (goal >= 0.9)\n", ours, r->value, raw, r->base,
                r->ratio());
  };
  std::printf("\nlocal tokens against raw OpenSSL RS256 with the same key:\n");
  ratio("BM_GetLocalAccessToken", "BM_RawRS256Sign");
  ratio("BM_AuthByBearerToken", "BM_RawRS256Verify");
  ratio("BM_AuthByBearerTokenFresh", "BM_RawRS256Verify");
  benchmark::Shutdown();
  return 0;
}
