// The bounds of the sign-in endpoints under hostile callers, as figures: the endpoints in process, over a
// directory stand-in whose password check takes a few milliseconds.
//
// - One account signs in again and again and never redeems a code (8 KiB state and nonce each): the sessions
//   and bytes the store holds afterwards, and the resident size it grew by.
// - Wrong passwords for names the directory does not know, from a few addresses on many threads: how many
//   reached the directory, the most at once, the answers (a 400 is a session that the address's own newer
//   ones pushed out), and how often alice signed in meanwhile from her own address.
// - Authorizations of 8 KiB state and nonce, 64 from each of rotating loopback addresses (in one /16, then
//   each in another /16), after a sign-in begun before them: whether that sign-in could still be finished,
//   what the store holds, the resident size it grew by.
// - Authorizations alike from rotating addresses of one loopback /16, one each, with a sign-in begun among
//   them: through how many more it stays.
// - Guesses at bob's account rotated over loopback addresses on a few threads (each address below its own
//   bound), while bob signs in now and then from a browser that signed in before (its device cookie) and
//   from one that did not: how often each got in.
//
// - Guesses at alice's password from rotating addresses for a few seconds, under one spelling of her name
//   and under 35 ("alice", " ALICE", "alice@ipa.example", ...): how many checks reached the directory.
// - Authorizations into a store that holds its 100,000 unfinished sessions, beside as many into an empty
//   one: the time each took, and the ratio.
// - Wrong client secrets at the client rp from rotating addresses on a few threads, while rp sends its right
//   one now and then: how often the right one passed.
//
//   tambrel_signin_bounds_check [sign-ins] [guessing threads] [guesses per thread] [rotated authorizations]
//   [seconds of the sprays] (20000, 32, 200, 30000 and 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/http/recorder.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "sevrane/cryptox/base64.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oauth/http/handlers.h"
#include "tambrel/internal/oauth/service.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oauth/token/issuer.h"

namespace {

using namespace tambrel;
namespace phttp = platform::http;

constexpr std::string_view kPassword = "right-Pass-1";

// alice's password is kPassword; every other name is unknown, and its check takes 3 ms.
class SlowDs final : public oauth::model::DsClient {
 public:
  platform::Result<ds::model::RegisteredDS> CurrentRegistration(const platform::Context&) override {
    return ds::model::RegisteredDS{};
  }
  platform::Result<std::string> Login(const platform::Context&, std::string_view login,
                                      std::string_view password) override {
    ++calls;
    const int now = ++inFlight;
    for (int most = mostInFlight.load(); now > most && !mostInFlight.compare_exchange_weak(most, now);) {
    }
    if (login != "alice" && login != "bob") {
      ++guessed;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    --inFlight;
    if ((login == "alice" || login == "bob") && password == kPassword) return std::string("uid-" + std::string(login));
    return platform::Fail(ds::model::ErrConnectorInvalidCredentials);
  }
  std::atomic<int> inFlight{0}, mostInFlight{0}, guessed{0}, calls{0};
};

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct Reply {
  int status = 0;
  std::string location;
  std::string body;
  std::string cookie;  // Set-Cookie
};

Reply Do(phttp::Router& router, const std::string& method, const std::string& target, const std::string& body,
         const std::string& from, const std::string& cookie = {}, const std::string& authorization = {}) {
  phttp::Request r;
  if (!cookie.empty()) r.header.Set("Cookie", cookie);
  if (!authorization.empty()) r.header.Set("Authorization", authorization);
  r.method = method;
  r.url = phttp::ParseURL(target).value();
  r.request_uri = target;
  r.remote_addr = from + ":40000";
  if (!body.empty()) r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::make_unique<platform::io::StringReader>(body);
  r.content_length = static_cast<std::int64_t>(body.size());
  phttp::ResponseRecorder w;
  router.ServeHTTP(w, r);
  return {w.status(), w.sent_header().Get("Location"), w.body(), w.sent_header().Get("Set-Cookie")};
}

// The opened session's id, or empty with the answer's status in refused.
std::string Open(phttp::Router& router, const std::string& login, const std::string& from,
                 const std::string& state, int* refused = nullptr) {
  const Reply opened =
      Do(router, "GET",
         "/oauth2/authorize?client_id=rp&redirect_uri=https%3A%2F%2Frp.test%2Fcb&response_type=code"
         "&scope=openid&switch_user_uri=%2Fs&state=" +
             state + "&nonce=" + state + "&login_hint=" + phttp::FormEscape(login),
         "", from);
  if (opened.status != 303) {
    if (refused != nullptr) *refused = opened.status;
    return {};
  }
  return phttp::ParseURL(opened.location).value().Query()["req"].front();
}

// A sign-in's password step for login from address: its status.
int Logon(phttp::Router& router, const std::string& login, const std::string& password,
          const std::string& from, const std::string& state = "s", const std::string& cookie = {}) {
  int refused = 0;
  const std::string req = Open(router, login, from, state, &refused);
  if (req.empty()) return refused;
  return Do(router, "POST", "/oauth2/authorize/domain?req=" + req,
            "login=" + phttp::FormEscape(login) + "&password=" + phttp::FormEscape(password), from, cookie)
      .status;
}

using Seconds = std::chrono::duration<double>;

// The endpoints over store, with the client rp (secret "rp-s3cret") registered when clients is set.
std::shared_ptr<phttp::Router> Endpoints(const std::shared_ptr<skelmar::Skelmar>& log,
                                         const std::shared_ptr<SlowDs>& ds,
                                         std::shared_ptr<oauth::storage::inmemory::Repository> store,
                                         bool clients = false) {
  auto svc = oauth::New(log, ds, oauth::token::New(log, {}, "https://idp.test").value(), std::move(store), {})
                 .value();
  oauth::http::Options options{.Issuer = "https://idp.test", .Files = nullptr};
  if (clients)
    options.Clients = {
        {.ClientID = "rp", .ClientSecret = "rp-s3cret", .RedirectURIs = {"https://rp.test/cb"}}};
  return oauth::http::NewRouter(log, svc, options);
}

// Runs each of threads with its index until seconds have passed.
void ForSeconds(double seconds, int threads, const std::function<void(int, const std::atomic<bool>&)>& run) {
  std::atomic<bool> over{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { run(t, over); });
  std::this_thread::sleep_for(Seconds(seconds));
  over = true;
  for (auto& r : running) r.join();
}

// The i-th of n spellings of alice that the directory takes for her.
std::string Spelling(int i) {
  if (i == 0) return "alice";
  return std::string(i % 5, ' ') + (i / 5 % 2 == 0 ? "alice" : "ALICE") +
         (i / 10 % 2 == 0 ? "" : "@ipa.example") + std::string(i / 20, ' ');
}

}  // namespace

int main(int argc, char** argv) {
  const int signIns = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
  const int guesses = argc > 3 ? std::atoi(argv[3]) : 200;
  auto log = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
  auto ds = std::make_shared<SlowDs>();
  auto store = std::make_shared<oauth::storage::inmemory::Repository>();
  auto svc = oauth::New(log, ds, oauth::token::New(log, {}, "https://idp.test").value(), store, {}).value();
  auto router = oauth::http::NewRouter(log, svc, {.Issuer = "https://idp.test", .Files = nullptr});

  const std::string big(8192, 's');
  const std::size_t before = ResidentBytes();
  int refused = 0;
  for (int i = 0; i < signIns; ++i)
    refused += Logon(*router, "alice", std::string(kPassword), "192.0.2.1", big) == 200 ? 0 : 1;
  std::printf(
      "one account, %d sign-ins never redeemed (8 KiB state and nonce): %zu sessions held, %zu KiB of "
      "texts, resident +%zu MiB, %d refused\n",
      signIns, store->Size(), store->Bytes() / 1024,
      (ResidentBytes() - std::min(before, ResidentBytes())) >> 20, refused);

  std::mutex mu;
  std::map<int, int> answers;
  std::atomic<bool> done{false};
  std::vector<std::thread> guessers;
  for (int t = 0; t < threads; ++t) {
    guessers.emplace_back([&, t] {
      std::map<int, int> mine;
      const std::string from = "198.51.100." + std::to_string(1 + t % 8);
      for (int i = 0; i < guesses; ++i)
        ++mine[Logon(*router, "nobody-" + std::to_string(t) + "-" + std::to_string(i), "guess", from)];
      std::lock_guard lock(mu);
      for (const auto& [status, n] : mine) answers[status] += n;
    });
  }
  int aliceTries = 0, aliceIn = 0;
  std::thread alice([&] {
    while (!done.load()) {
      ++aliceTries;
      aliceIn += Logon(*router, "alice", std::string(kPassword), "203.0.113.5") == 200 ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (auto& g : guessers) g.join();
  done = true;
  alice.join();
  std::printf(
      "%d guesses of unknown names from 8 addresses on %d threads: %d reached the directory, at most %d at "
      "once; answers",
      threads * guesses, threads, ds->guessed.load(), ds->mostInFlight.load());
  for (const auto& [status, n] : answers) std::printf(" %d x%d", status, n);
  std::printf("; alice signed in %d of %d times meanwhile\n", aliceIn, aliceTries);

  // Stores of their own, at their full bounds, for the rotated authorizations: the addresses taken in turn
  // from one /16 after the begun sign-in's, then one from each /16 of 127/8 in turn.
  const int authorizations = argc > 4 ? std::atoi(argv[4]) : 30000;
  for (const bool spread : {false, true}) {
    auto rotatedStore = std::make_shared<oauth::storage::inmemory::Repository>();
    auto rotatedSvc =
        oauth::New(log, ds, oauth::token::New(log, {}, "https://idp.test").value(), rotatedStore, {}).value();
    auto rotated = oauth::http::NewRouter(log, rotatedSvc, {.Issuer = "https://idp.test", .Files = nullptr});
    const std::string begun = Open(*rotated, "alice", "127.0.0.1", "s");
    const std::size_t rotatedBefore = ResidentBytes();
    int opened = 0;
    for (int i = 0; i < authorizations; ++i) {
      const int a = i / 64;
      const std::string from =
          spread ? "127." + std::to_string(a % 256) + "." + std::to_string(a / 256 % 256) + ".2"
                 : "127.0." + std::to_string(1 + a / 256 % 255) + "." + std::to_string(a % 256);
      opened += Open(*rotated, "mallory", from, big).empty() ? 0 : 1;
    }
    const int finished = Do(*rotated, "POST", "/oauth2/authorize/domain?req=" + begun,
                            "login=alice&password=" + phttp::FormEscape(std::string(kPassword)), "127.0.0.1")
                             .status;
    std::printf(
        "%d authorizations of 8 KiB state and nonce, 64 per loopback address, %s (%d opened): the sign-in "
        "begun before answered %d, %zu sessions held, %zu KiB of texts, resident +%zu MiB\n",
        authorizations, spread ? "each address in another /16" : "the addresses in one /16", opened, finished,
        rotatedStore->Size(), rotatedStore->Bytes() / 1024,
        (ResidentBytes() - std::min(rotatedBefore, ResidentBytes())) >> 20);
  }

  // Alike authorizations in the /16 of a sign-in begun during them, one from each address: how many more
  // the begun one stays through.
  {
    auto floodStore = std::make_shared<oauth::storage::inmemory::Repository>();
    auto floodSvc =
        oauth::New(log, ds, oauth::token::New(log, {}, "https://idp.test").value(), floodStore, {}).value();
    auto flooded = oauth::http::NewRouter(log, floodSvc, {.Issuer = "https://idp.test", .Files = nullptr});
    const auto from = [](int i) {
      return "127.0." + std::to_string(1 + i / 250 % 250) + "." + std::to_string(1 + i % 250);
    };
    int next = 0;
    for (; next < 400; ++next) (void)Open(*flooded, "alice", from(next), "s");
    const std::string begun = Open(*flooded, "alice", "127.0.0.1", "s");
    int stayed = 0;
    for (; stayed < 100000 && floodStore->AuthInfoExists(platform::Context::Background(), begun); ++stayed)
      (void)Open(*flooded, "alice", from(next++), "s");
    std::printf(
        "authorizations alike from one loopback address each, in the /16 of a sign-in begun after 400 of "
        "them: it stayed through %d more\n",
        stayed);
  }

  const double spraySeconds = argc > 5 ? std::atof(argv[5]) : 3;
  for (const int spellings : {1, 35}) {
    auto spelled = std::make_shared<SlowDs>();
    auto endpoints = Endpoints(log, spelled, std::make_shared<oauth::storage::inmemory::Repository>());
    std::atomic<int> guesses{0};
    ForSeconds(spraySeconds, 4, [&](int t, const std::atomic<bool>& over) {
      for (int i = 0; !over.load(); ++i) {
        const int address = t * 1000000 + i;
        Logon(*endpoints, Spelling(i % spellings), "guess",
              "127.2." + std::to_string(address / 256 % 256) + "." + std::to_string(address % 256));
        ++guesses;
      }
    });
    std::printf(
        "%d guesses at alice from rotating addresses for %.0f s under %d spelling%s of her name: %d "
        "reached the directory\n",
        guesses.load(), spraySeconds, spellings, spellings == 1 ? "" : "s", spelled->calls.load());
  }

  {
    double took[2] = {0, 0};
    constexpr int kAuthorizations = 2000;
    for (const bool full : {false, true}) {
      auto filled = std::make_shared<oauth::storage::inmemory::Repository>();
      if (full) {
        for (std::size_t i = 0; i < oauth::storage::inmemory::kMaxLiveSessions; ++i) {
          // What the shortest authorization keeps, from an address of its own outside 127/8.
          oauth::model::AuthInfo info;
          info.RequestID = "fill-" + std::to_string(i);
          info.AuthCode = oauth::model::NewAuthCode("code-" + std::to_string(i), {});
          info.LoginHint = "mallory";
          info.ClientAddress = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                               std::to_string(i % 256);
          (void)filled->AddAuthInfo(platform::Context::Background(), info, oauth::kStoreTTL);
        }
      }
      auto endpoints = Endpoints(log, ds, filled);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kAuthorizations; ++i)
        (void)Open(*endpoints, "alice", "192.0.2." + std::to_string(i % 250), "s");
      took[full ? 1 : 0] = Seconds(std::chrono::steady_clock::now() - start).count() / kAuthorizations;
    }
    std::printf(
        "%d authorizations: %.1f us each into a store full of %zu unfinished sessions, %.1f us into an "
        "empty one (x%.2f)\n",
        kAuthorizations, took[1] * 1e6, oauth::storage::inmemory::kMaxLiveSessions, took[0] * 1e6,
        took[1] / took[0]);
  }

  {
    auto endpoints = Endpoints(log, ds, std::make_shared<oauth::storage::inmemory::Repository>(), true);
    const auto exchange = [&](const std::string& secret, const std::string& from) {
      return Do(*endpoints, "POST", "/oauth2/token",
                "grant_type=authorization_code&code=none&redirect_uri=https%3A%2F%2Frp.test%2Fcb", from, {},
                "Basic " + sevrane::cryptox::Base64Encode("rp:" + secret))
          .status;
    };
    std::atomic<int> wrong{0}, rightTries{0}, rightPassed{0};
    ForSeconds(spraySeconds, 5, [&](int t, const std::atomic<bool>& over) {
      for (int i = 0; !over.load(); ++i) {
        if (t == 0) {
          // A past client authentication is answered 400: the code is none.
          ++rightTries;
          rightPassed += exchange("rp-s3cret", "203.0.113.7") == 400 ? 1 : 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        const int address = t * 1000000 + i / 4;
        exchange("guess-" + std::to_string(i),
                 "127.3." + std::to_string(address / 256 % 256) + "." + std::to_string(address % 256));
        ++wrong;
      }
    });
    std::printf(
        "a spray of %d wrong secrets at rp from rotating addresses: its right one passed %d of %d times\n",
        wrong.load(), rightPassed.load(), rightTries.load());
  }

  // bob's browser signs in once and keeps its device cookie.
  const std::string bobReq = Open(*router, "bob", "203.0.113.9", "s");
  const Reply first = Do(*router, "POST", "/oauth2/authorize/domain?req=" + bobReq,
                         "login=bob&password=" + phttp::FormEscape(std::string(kPassword)), "203.0.113.9");
  const std::string cookie = first.cookie.substr(0, first.cookie.find(';'));
  std::atomic<bool> sprayed{false};
  std::atomic<int> sprayGuesses{0};
  std::vector<std::thread> sprayers;
  for (int t = 0; t < 4; ++t) {
    sprayers.emplace_back([&, t] {
      for (int i = 0; !sprayed.load(); ++i) {
        const int address = t * 1000000 + i / 4;
        Logon(*router, "bob", "guess", "127.1." + std::to_string(address / 256 % 256) + "." + std::to_string(address % 256));
        ++sprayGuesses;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int withDevice = 0, without = 0;
  constexpr int kOwnerTries = 30;
  for (int i = 0; i < kOwnerTries; ++i) {
    withDevice += Logon(*router, "bob", std::string(kPassword), "203.0.113.9", "s", cookie) == 200 ? 1 : 0;
    without += Logon(*router, "bob", std::string(kPassword), "203.0.113.10") == 200 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  sprayed = true;
  for (auto& t : sprayers) t.join();
  std::printf(
      "a spray of %d guesses at bob over rotating loopback addresses: bob signed in %d of %d times from the "
      "browser that signed in before, %d of %d from another\n",
      sprayGuesses.load(), withDevice, kOwnerTries, without, kOwnerTries);
  return 0;
}
