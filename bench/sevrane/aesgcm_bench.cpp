// Sealing and opening sealed value texts against raw OpenSSL EVP AES-256-GCM of the same bytes, in the same
// run: the ratios show what the text form (base64, the key identifier, splitting) adds to the cipher. Two raw
// loops: one with a new context per call, and the fair one, which keeps the fetched cipher and a keyed
// context per direction as the sealing does and sets only a nonce per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "bench/ratio_reporter.h"
#include "sevrane/aesgcm/aesgcm.h"

namespace {

using namespace sevrane;

// Made once from 32 bytes, the length of an AES-256 key, and shared by the raw and the sealing
// benchmarks so that all run under the same key.
const aesgcm::AES256Key& Key() {
  static const aesgcm::AES256Key key = *aesgcm::AES256MakeKey(std::string(32, 'k'));
  return key;
}

// Gives the pointer type EVP expects without copying; the pointer is valid only while s lives and
// is not resized.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A fresh nonce and a new context per call.
void BM_RawEncrypt(benchmark::State& state) {
  const std::string plain(state.range(0), 'p');
  // Room for the ciphertext, which in GCM is as long as the plaintext, and the 16-byte tag after
  // it: 80 bytes for 64, 4112 for 4096.
  std::string out(plain.size() + 16, '\0');
  // 12 bytes is OpenSSL's default nonce length for GCM, so no call sets the length.
  unsigned char nonce[12];
  for (auto _ : state) {
    RAND_bytes(nonce, sizeof nonce);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Cipher, key and nonce are all set here, so every iteration pays for looking up the cipher
    // and expanding the key. KeptRaw exists to leave that cost out.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, U(Key().Data), nonce);
    EVP_EncryptUpdate(ctx, o, &n, U(plain), static_cast<int>(plain.size()));
    // Writes no further bytes in GCM but completes the tag, so it must come before the tag is
    // read.
    EVP_EncryptFinal_ex(ctx, o + n, &last);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  // One item is one call whatever its size. This yields the items_per_second counter that the
  // reporter collects; without it main would find no rate to compare.
  state.SetItemsProcessed(state.iterations());
}

// Seals one text before the loop and opens those same bytes in every iteration, so only opening is
// timed.
void BM_RawDecrypt(benchmark::State& state) {
  const std::string plain(state.range(0), 'p');
  const std::string nonce(12, 'n');
  std::string sealed(plain.size() + 16, '\0'), out(plain.size(), '\0');
  {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(sealed.data());
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, U(Key().Data), U(nonce));
    EVP_EncryptUpdate(ctx, o, &n, U(plain), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, o + n, &last);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
    EVP_CIPHER_CTX_free(ctx);
  }
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, U(Key().Data), U(nonce));
    // The length is that of the plaintext, not of sealed, so the trailing 16 tag bytes are not
    // decrypted as text.
    EVP_DecryptUpdate(ctx, o, &n, U(sealed), static_cast<int>(plain.size()));
    std::string tag = sealed.substr(plain.size());
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    // Returns 1 only if the tag set just before matches the data. SkipWithError does not leave the
    // loop body, so the context below is still freed.
    if (EVP_DecryptFinal_ex(ctx, o + n, &last) != 1) state.SkipWithError("open failed");
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// The cipher fetched once and a context keyed once per direction; a fresh nonce (sealing) or the text's nonce
// (opening) set per call, as the sealing does.
struct KeptRaw {
  // Both members are initialised before the constructor body, which needs them. The object owns
  // both handles and frees them once, so it must not be copied.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  explicit KeptRaw(bool encrypt) {
    // Sets cipher, key and direction but no nonce. Each use must then set a nonce through the Init
    // call of the same direction.
    EVP_CipherInit_ex(ctx, cipher, nullptr, U(Key().Data), nullptr, encrypt ? 1 : 0);
  }
  ~KeptRaw() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
};

void BM_RawKeptEncrypt(benchmark::State& state) {
  const std::string plain(state.range(0), 'p');
  KeptRaw raw(true);
  unsigned char nonce[12];
  for (auto _ : state) {
    RAND_bytes(nonce, sizeof nonce);
    // Allocated in each iteration, unlike in BM_RawEncrypt, so the loop pays for a new output
    // string as a call returning its text does.
    std::string out(plain.size() + 16, '\0');
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The null cipher and key keep what KeptRaw set; only the nonce changes, so the key is not
    // expanded again.
    EVP_EncryptInit_ex(raw.ctx, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(raw.ctx, o, &n, U(plain), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(raw.ctx, o + n, &last);
    EVP_CIPHER_CTX_ctrl(raw.ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawKeptDecrypt(benchmark::State& state) {
  const std::string plain(state.range(0), 'p');
  const std::string nonce(12, 'n');
  std::string sealed(plain.size() + 16, '\0');
  {
    // Sealing needs a context of its own because KeptRaw fixes the direction; the block frees it
    // before the timed loop starts.
    KeptRaw seal(true);
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(sealed.data());
    EVP_EncryptInit_ex(seal.ctx, nullptr, nullptr, nullptr, U(nonce));
    EVP_EncryptUpdate(seal.ctx, o, &n, U(plain), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(seal.ctx, o + n, &last);
    EVP_CIPHER_CTX_ctrl(seal.ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
  }
  KeptRaw raw(false);
  for (auto _ : state) {
    std::string out(plain.size(), '\0');
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EVP_DecryptInit_ex(raw.ctx, nullptr, nullptr, nullptr, U(nonce));
    EVP_DecryptUpdate(raw.ctx, o, &n, U(sealed), static_cast<int>(plain.size()));
    // Points at the tag inside sealed, where BM_RawDecrypt first copies it into a string.
    EVP_CIPHER_CTX_ctrl(raw.ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + plain.size());
    if (EVP_DecryptFinal_ex(raw.ctx, o + n, &last) != 1) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Times the whole sealing call, with the text form it produces, on the same plaintext as the raw
// loops.
void BM_AES256GCMEncrypt(benchmark::State& state) {
  const std::string plain(state.range(0), 'p');
  for (auto _ : state) {
    auto text = aesgcm::AES256GCMEncrypt(Key(), plain);
    if (!text) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AES256GCMDecrypt(benchmark::State& state) {
  const std::string text = *aesgcm::AES256GCMEncrypt(Key(), std::string(state.range(0), 'p'));
  // Built once outside the loop, as is the sealed text, so an iteration covers only the use of the
  // lookup and the opening.
  const aesgcm::KeyLookup lookup = aesgcm::SingleKey(Key());
  for (auto _ : state) {
    auto plain = aesgcm::AES256GCMDecrypt(lookup, text);
    if (!plain) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}

// The arguments become part of the run names, such as BM_RawEncrypt/64. Main builds its lookups
// from the same two sizes, so a size added here is printed only if it is added there too.
BENCHMARK(BM_RawEncrypt)->Arg(64)->Arg(4096);
BENCHMARK(BM_RawKeptEncrypt)->Arg(64)->Arg(4096);
BENCHMARK(BM_AES256GCMEncrypt)->Arg(64)->Arg(4096);
BENCHMARK(BM_RawDecrypt)->Arg(64)->Arg(4096);
BENCHMARK(BM_RawKeptDecrypt)->Arg(64)->Arg(4096);
BENCHMARK(BM_AES256GCMDecrypt)->Arg(64)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nsealed value texts relative to raw OpenSSL AES-256-GCM of the same bytes, a new context per call /\n"
      "the kept context (goals against the kept context: seal and open of 4 KiB at least 0.9, open of 64\n"
      "bytes at least 0.8):\n");
  for (const char* op : {"Encrypt", "Decrypt"}) {
    for (const char* size : {"64", "4096"}) {
      // With --benchmark_repetitions, the medians.
      const auto name = [&](const char* kind) {
        // Joins kind, operation and size into a run name: BM_RawKept, Encrypt and 4096 give
        // BM_RawKeptEncrypt/4096, or that name with _median when such a row was reported.
        const std::string run = std::string(kind) + op + "/" + size;
        return reporter.run_rates.contains(run + "_median") ? run + "_median" : run;
      };
      const std::string ours = name("BM_AES256GCM");
      const auto r = dirlink::bench::Beside(reporter.run_rates, ours, name("BM_Raw"));
      const auto k = dirlink::bench::Beside(reporter.run_rates, ours, name("BM_RawKept"));
      // A filter may have left out any of the three runs; the line is printed only when both
      // comparisons exist.
      if (!r || !k) continue;
      // The figures are calls per second, so a higher ratio is better: 900,000/s against
      // 1,000,000/s prints 0.900, and the sealing then reaches 90% of the raw rate.
      std::printf("  %s %5s bytes: %.0f/s vs %.0f/s / %.0f/s  ratio %.3f / %.3f\n", op, size, r->value,
                  r->base, k->base, r->ratio(), k->ratio());
    }
  }
  benchmark::Shutdown();
  return 0;
}
