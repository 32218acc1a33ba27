// Token verification with cached keys against the raw RSA-2048 verification under it, in the same run:
// the ratio shows what parsing, the claims and the key cache add to the signature check.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/parser.h"
#include "bench/ratio_reporter.h"

namespace {

using namespace sevrane;

struct Fixture {
  Fixture() {
    key = rsax::GenerateRSAKey(2048)->Key;
    const auto param = [&](const char* name) {
      BIGNUM* bn = nullptr;
      EVP_PKEY_get_bn_param(key->native(), name, &bn);
      std::string out(BN_num_bytes(bn), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
      BN_free(bn);
      return cryptox::Base64URLEncode(out);
    };
    struct Loader final : idp_token::JwksLoader {
      std::vector<idp_token::JSONWebKey> keys;
      platform::Result<std::vector<idp_token::JSONWebKey>> GetJwks() override { return keys; }
    };
    auto loader = std::make_shared<Loader>();
    n = param(OSSL_PKEY_PARAM_RSA_N);
    e = param(OSSL_PKEY_PARAM_RSA_E);
    loader->keys = {{"k1", "RSA", n, e}};
    parser = *idp_token::NewParser({});
    parser->SetTrustedIssuer("https://idp.test", loader);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    input = cryptox::Base64URLEncode(R"({"alg":"RS256","kid":"k1","typ":"JWT"})") + "." +
            cryptox::Base64URLEncode(R"({"iss":"https://idp.test","sub":"unit-a","aud":"agent","exp":)" +
                                     std::to_string(now + 3600) +
                                     R"(,"scope":[{"tid":"t1","role":"local_unit"}],"ver":10})");
    signature = *rsax::SignPKCS1v15(*key, rsax::Hash::kSHA256, input);
    token = "Bearer " + input + "." + cryptox::Base64URLEncode(signature);
    if (!parser->Parse(token)) std::abort();  // fills the key cache
  }
  std::shared_ptr<const rsax::PKey> key;
  std::shared_ptr<idp_token::Parser> parser;
  std::string input, signature, token, n, e;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_RawRSA2048Verify(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, f.key->native());
    const int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(f.signature.data()), f.signature.size(),
                                    reinterpret_cast<const unsigned char*>(f.input.data()), f.input.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRSA2048Verify);

void BM_RawRSA2048VerifyPublicFromJWK(benchmark::State& state) {
  auto& f = F();
  auto pub = *rsax::NewPublicKey(*cryptox::Base64URLDecode(f.n), *cryptox::Base64URLDecode(f.e));
  for (auto _ : state) {
    if (!rsax::VerifyPKCS1v15(*pub, rsax::Hash::kSHA256, f.input, f.signature)) state.SkipWithError("failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRSA2048VerifyPublicFromJWK);

void BM_ParseTokenCachedKey(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    auto claims = f.parser->Parse(f.token);
    if (!claims) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(claims);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTokenCachedKey);
BENCHMARK(BM_ParseTokenCachedKey)->Threads(4)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto base = reporter.run_rates.find("BM_RawRSA2048Verify");
  if (base == reporter.run_rates.end() || base->second <= 0) return 0;
  std::printf("\nverifications per second relative to raw OpenSSL RSA-2048 (%.0f/s):\n", base->second);
  for (const auto& [name, rate] : reporter.run_rates) {
    if (name != base->first)
      std::printf("  %-40s %.0f/s  ratio %.3f\n", name.c_str(), rate,
                  dirlink::bench::Ratio(rate, base->second));
  }
  benchmark::Shutdown();
  return 0;
}
