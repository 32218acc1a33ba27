// ID tokens issued per second by POST /oauth2/token (authorization-code grant, the client authenticated by
// HTTP Basic) on loopback, with the sessions signed in beforehand, beside raw OpenSSL RSA-2048 SHA-256
// signatures per second on as many threads in the same run. Every token costs one such signature, so the
// ratio shows what the endpoint (HTTP, form, client check, store, claims) adds to it. The clients run in
// this process: beside the rates, the server's processor time per token (the process's less the client
// threads' own) against the signing threads' per signature, which leaves the clients' cost out of both.
// The two phases take turns in slices of a quarter second, so that both meet the same load.
//
//   tambrel_token_bench [threads] [seconds per run] [rounds]     (defaults 4, 2 and 3)
//
// Figures are medians over the rounds; the ratios are the medians of each round's own ratios.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/cost.h"
#include "bench/ratio_reporter.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "sevrane/cryptox/base64.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/service.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"

namespace {

using namespace tambrel;
namespace phttp = platform::http;
using Clock = std::chrono::steady_clock;

class AcceptingDs final : public oauth::model::DsClient {
 public:
  platform::Result<ds::model::RegisteredDS> CurrentRegistration(const platform::Context&) override {
    return ds::model::RegisteredDS{};
  }
  platform::Result<std::string> Login(const platform::Context&, std::string_view login,
                                      std::string_view) override {
    return "uid-" + std::string(login);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Codes of signed-in sessions.
std::vector<std::string> SignedIn(oauth::Service& svc, std::size_t n) {
  const auto ctx = platform::Context::Background();
  std::vector<std::string> codes;
  codes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    oauth::model::AuthInfo info;
    info.ClientID = "rp";
    info.RequestID = oauth::oidc::AuthRequestID();
    info.RedirectURI = "https://rp.test/cb";
    info.State = "s";
    info.LoginHint = "alice";
    info.AuthCode = oauth::model::NewAuthCode("", {});
    const std::string id = svc.CreateAuthReqID(ctx, info).value();
    (void)svc.LogonWay(ctx, id, "alice", "pw").value();
    codes.push_back(svc.AuthInfo(ctx, id)->AuthCode.Code);
  }
  return codes;
}

// The calling thread's processor time.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a phase did: its count, its time and processor time (for the endpoint, the server's alone).
struct Phase {
  std::int64_t count = 0;
  double seconds = 0, cpu_seconds = 0;
  bool failed = false;
  void Add(const Phase& o) {
    count += o.count;
    seconds += o.seconds;
    cpu_seconds += o.cpu_seconds;
    failed = failed || o.failed;
  }
  double Rate() const { return seconds > 0 ? static_cast<double>(count) / seconds : 0; }
  double CpuUsPer() const { return count > 0 ? cpu_seconds * 1e6 / static_cast<double>(count) : 0; }
};

// Threads clients, each redeeming its own codes (from next on) on one kept-alive connection until the
// codes or the time run out. The processor time is the process's less the client threads'.
Phase Endpoint(const std::string& url, std::vector<std::vector<std::string>>& codes,
               std::vector<std::size_t>& next, std::chrono::milliseconds span) {
  const std::string basic = "Basic " + sevrane::cryptox::Base64Encode("rp:rp-s3cret");
  std::atomic<std::int64_t> issued{0};
  std::atomic<bool> failed{false};
  std::atomic<double> clientCpu{0};
  const auto before = dirlink::bench::Cost::Self();
  const auto start = Clock::now();
  const auto end = start + span;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < codes.size(); ++t) {
    threads.emplace_back([&, t] {
      const double cpu0 = ThreadCpuSeconds();
      phttp::Client client(phttp::NewTransport({.max_idle_conns_per_host = 1}),
                           phttp::ClientOptions{.timeout = std::chrono::seconds(30)});
      for (; next[t] < codes[t].size() && Clock::now() < end; ++next[t]) {
        auto req = phttp::NewRequest(platform::Context::Background(), "POST", url,
                                     "grant_type=authorization_code&code=" + codes[t][next[t]] +
                                         "&redirect_uri=https%3A%2F%2Frp.test%2Fcb");
        req->header.Set("Content-Type", "application/x-www-form-urlencoded");
        req->header.Set("Authorization", basic);
        auto resp = client.Do(*req);
        if (!resp || resp->status_code != 200 || !platform::io::ReadAll(*resp->body)) {
          failed = true;
          break;
        }
        ++issued;
      }
      const double spent = ThreadCpuSeconds() - cpu0;
      double seen = clientCpu.load();
      while (!clientCpu.compare_exchange_weak(seen, seen + spent)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  Phase p;
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  p.cpu_seconds = (dirlink::bench::Cost::Self() - before).cpu_seconds - clientCpu.load();
  p.count = issued;
  p.failed = failed;
  return p;
}

// RSA-2048 PKCS #1 v1.5 SHA-256 signatures of threads threads over an input of a token's size, with the
// signing threads' processor time.
Phase RawSignatures(EVP_PKEY* key, int threads, std::chrono::milliseconds span) {
  const std::string input(330, 'x');
  std::atomic<std::int64_t> signatures{0};
  std::atomic<double> cpu{0};
  const auto start = Clock::now();
  const auto end = start + span;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      const double cpu0 = ThreadCpuSeconds();
      std::string sig(256, '\0');
      while (Clock::now() < end) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = sig.size();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(ctx);
        ++signatures;
      }
      const double spent = ThreadCpuSeconds() - cpu0;
      double seen = cpu.load();
      while (!cpu.compare_exchange_weak(seen, seen + spent)) {
      }
    });
  }
  for (auto& t : pool) t.join();
  Phase p;
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  p.cpu_seconds = cpu.load();
  p.count = signatures;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  skelmar::Options lo;
  lo.Writer = skelmar::skelmartest::NewDiscard();
  auto log = skelmar::New(lo);
  auto svc =
      oauth::New(log, std::make_shared<AcceptingDs>(), oauth::token::New(log, {}, "https://idp.test").value(),
                 // Room for every session the runs sign in beforehand, all of one user at one address.
                 std::make_shared<oauth::storage::inmemory::Repository>(
                     oauth::storage::inmemory::Options{.maxLive = 10'000'000,
                                                       .maxBytes = std::size_t{4} << 30,
                                                       .finishedPerAccount = 10'000'000,
                                                       .finishedPerClient = 10'000'000}),
                 {})
          .value();
  auto router = oauth::http::NewRouter(
      log, svc,
      {.Issuer = "https://idp.test",
       .DefaultSwitchUserURI = "",
       .Clients = {{.ClientID = "rp", .ClientSecret = "rp-s3cret", .RedirectURIs = {"https://rp.test/cb"}}},
       .Files = nullptr});
  auto listener = phttp::ListenTCP("127.0.0.1:0");
  if (!listener) return std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str()), 1;
  const std::string url = "http://" + (*listener)->Addr() + "/oauth2/token";
  phttp::Server server(phttp::ServerConfig{.handler = router->AsHandler()});
  auto serving = std::async(std::launch::async, [&] { return server.Serve(std::move(*listener)); });

  EVP_PKEY* key = EVP_RSA_gen(2048);
  constexpr std::chrono::milliseconds kSlice{250};
  const int slices = seconds * 4;
  std::vector<double> ours, raw, ratio, oursCpu, rawCpu, cpuRatio;
  for (int round = 0; round < rounds; ++round) {
    // More codes than the fastest run could redeem: a run ends by time.
    std::vector<std::vector<std::string>> codes;
    for (int t = 0; t < threads; ++t)
      codes.push_back(SignedIn(*svc, static_cast<std::size_t>(2000 * seconds)));
    std::vector<std::size_t> next(codes.size(), 0);
    Phase o, r;
    for (int i = 0; i < slices; ++i) {
      o.Add(Endpoint(url, codes, next, kSlice));
      r.Add(RawSignatures(key, threads, kSlice));
    }
    if (o.failed || o.count == 0) return std::fprintf(stderr, "token exchange failed\n"), 1;
    ours.push_back(o.Rate());
    raw.push_back(r.Rate());
    ratio.push_back(dirlink::bench::Ratio(o.Rate(), r.Rate()));
    oursCpu.push_back(o.CpuUsPer());
    rawCpu.push_back(r.CpuUsPer());
    cpuRatio.push_back(dirlink::bench::Ratio(r.CpuUsPer(), o.CpuUsPer()));
  }
  EVP_PKEY_free(key);
  std::printf("threads: %d, %d s per run in slices of %lld ms taken in turns, %d rounds (medians)\n", threads,
              seconds, static_cast<long long>(kSlice.count()), rounds);
  std::printf(
      "POST /oauth2/token, code grant, client authenticated: %10.0f tokens/s %8.1f us server cpu a token\n",
      Median(ours), Median(oursCpu));
  std::printf(
      "OpenSSL RSA-2048 SHA-256 signatures:                 %10.0f signatures/s %4.1f us cpu a signature\n",
      Median(raw), Median(rawCpu));
  std::printf("ratio (tokens per raw signature):                    %10.2f\n", Median(ratio));
  std::printf("ratio (cpu of a signature / the server's of a token): %9.2f  (goal: at least 0.95)\n",
              Median(cpuRatio));
  server.Close();
  return 0;
}
