// Requests per second of GET /.well-known/openid-configuration through the local server's whole pipeline
// (request entry, router, request log, rate limiter, handler, reply), beside the platform server answering
// the same bytes from a bare handler, and again with 100 throttling rules that do not match. wrk on loopback
// with keep-alive; the servers are measured in alternating rounds and the medians compared.
//
//   ovmera_api_bench [seconds per round] [connections] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/server.h"
#include "platform/http/server.h"

namespace {

namespace http = platform::http;
using namespace ovmera;
using platform::Result;

// The discovery document is all the endpoint needs; the rest is never called.
class metadataIdp final : public idp::ServerIdpAPI {
 public:
  Result<idp::Claims> AuthByBearerToken(const platform::Context&, std::string_view) override {
    return fail();
  }
  Result<idp::Claims> AuthLocalUser(const platform::Context&, std::string_view, std::string_view) override {
    return fail();
  }
  Result<std::string> AuthRequest(const platform::Context&, std::string_view) override { return fail(); }
  // The return type has no place for an error, so this answers with empty claims where its
  // neighbours call fail(). GetMaxTokenAge does likewise with a zero-initialized duration.
  idp::Claims AuthTrustedLocalClient(const platform::Context&, std::string_view) override { return {}; }
  Result<idp::Claims> AuthTrustedLocalUser(const platform::Context&, std::string_view) override {
    return fail();
  }
  Result<Jwks> GetJwks(const platform::Context&) override { return fail(); }
  platform::Duration GetMaxTokenAge(const platform::Context&) override { return {}; }
  IdpServerMetadata GetServerMetadata(const platform::Context&, std::string_view base) override {
    IdpServerMetadata md;
    md.issuer = "ovmera";
    md.token_endpoint = std::string(base) + "/idp/token";
    md.jwks_uri = std::string(base) + "/idp/keys";
    md.authorization_endpoint = std::string(base) + "/idp/authorize";
    md.registration_endpoint = std::string(base) + "/idp/clients";
    md.response_types_supported = {"token"};
    md.id_token_signing_alg_values_supported = {"RS256"};
    md.token_endpoint_auth_methods_supported = {"client_secret_basic", "client_secret_post"};
    md.claims_supported = {"aud", "exp", "iat", "iss", "sub", "uid"};
    return md;
  }
  Result<OAuth2Token> IssueToken(const platform::Context&, std::string_view, std::string_view,
                                 const std::vector<std::string>&) override {
    return fail();
  }
  Result<OAuth2Client> RegisterLocalClient(const platform::Context&, const idp::Claims&,
                                           std::string_view) override {
    return fail();
  }
  Result<void> SetPublicKey(const platform::Context&, std::string_view, std::string_view) override {
    return fail();
  }
  Result<void> UpdateRoles(const platform::Context&) override { return fail(); }
  Result<OAuth2Token> UpstreamToken(const platform::Context&, std::string_view,
                                    const std::vector<std::string>&) override {
    return fail();
  }

 private:
  // An unexpected value converts to a Result of any value type, so one helper serves the methods
  // returning claims, tokens, keys or nothing.
  static std::unexpected<platform::Error> fail() { return platform::Fail(platform::Error::New("not here")); }
};

// Returns a server that is already bound and serving, so its Location() can be requested at once.
// Any failure on the way ends the process, and callers need not check the result.
std::unique_ptr<comm::HTTPServer> Pipeline(const std::shared_ptr<idp::ServerIdpAPI>& provider, int rules) {
  comm::HTTPServerConfig cfg;
  // Port 0 lets the system pick a free port, so both pipelines and the bare server can run side by
  // side.
  cfg.HTTPAddress = "127.0.0.1:0";
  cfg.ServerLogger = std::make_shared<log::noopLogger>();
  cfg.Connections = std::make_shared<comm::ConnectionManager>();
  cfg.ApnDisabled = true;
  cfg.NoLocal = true;
  // With 100 rules the locations run from "/other/0" to "/other/99", none of which is the
  // requested path. The run thus shows what carrying the rules costs, not the effect of being
  // throttled.
  for (int i = 0; i < rules; ++i) {
    cfg.ThrottlingRules.push_back({.Locations = std::vector<std::string>{"/other/" + std::to_string(i)},
                                   .Limit = 1000000,
                                   .Interval = std::chrono::seconds(1)});
  }
  auto s = comm::NewHTTPServer(cfg);
  if (!s) {
    std::fprintf(stderr, "server: %s\n", s.error().Message().c_str());
    std::exit(1);
  }
  // Routes are installed before Bind and ServeAsync, so no request can arrive at a server that
  // lacks them.
  comm::SetupRestAPI(**s, nullptr, nullptr, provider, {}, {});
  if (!(*s)->Bind() || !(*s)->ServeAsync()) std::exit(1);
  return std::move(*s);
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper of the two
// middle values: 10, 20, 30, 40 yields 30. v must not be empty, so main needs at least one round.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 32;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  // The process id in the name keeps simultaneous runs out of each other's directory, which is
  // removed at the end.
  const auto dir =
      std::filesystem::temp_directory_path() / ("ovmera-api-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the environment variable points to it and before either server is built.
  std::ofstream(dir / "ntlm-users") << "WORKGROUP:bench:benchpw\n";
  ::setenv("NTLM_USER_FILE", (dir / "ntlm-users").c_str(), 1);

  auto provider = std::make_shared<metadataIdp>();
  auto plain = Pipeline(provider, 0);
  auto ruled = Pipeline(provider, 100);
  // Serialized once, so the bare handler does no JSON work per request. It has to follow Pipeline,
  // because the bound address of the server is part of the text.
  const std::string body = platform::ToJsonText(provider->GetServerMetadata({}, plain->Location()));

  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) return 1;
  // Read now, because the listener is moved into Serve below.
  const std::string bareAddr = (*listener)->Addr();
  http::ServerConfig sc;
  // The handler holds a reference to body, which is declared before the server and therefore
  // outlives it.
  sc.handler = [&body](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(200);
    (void)w.Write(body);
  };
  http::Server bare(std::move(sc));
  // Serve occupies its thread until the shutdown at the end, hence the separate one. The listener
  // is captured by reference and moved from there, so main must not use it after this line.
  auto serving = std::async(std::launch::async, [&] { return bare.Serve(std::move(*listener)); });

  const std::string path = "/.well-known/openid-configuration";
  // The defaults give "-t2 -c32 -d3s". wrk refuses fewer connections than threads, so the
  // connections argument must be at least 2.
  const auto wrk = [&](const std::string& base) {
    return dirlink::bench::WrkRequestsPerSecond(
        {"-t2", "-c" + std::to_string(connections), "-d" + std::to_string(seconds) + "s", base + path});
  };
  std::vector<double> bareRates, plainRates, ruledRates;
  // Each round loads the three servers one after another, never together, so they do not compete
  // for the processor. The defaults make 3 rounds of 3 runs of 3 seconds, about 27 seconds in all.
  for (int i = 0; i < rounds; ++i) {
    bareRates.push_back(wrk("http://" + bareAddr));
    plainRates.push_back(wrk(plain->Location()));
    ruledRates.push_back(wrk(ruled->Location()));
  }
  // Both pipelines are divided by the same bare median: 45000 against 50000 requests per second
  // prints 0.900.
  const double b = Median(bareRates), p = Median(plainRates), r = Median(ruledRates);
  std::printf("bare server            %10.0f req/s\n", b);
  std::printf("pipeline               %10.0f req/s  ratio %.3f (goal >= 0.9)\n", p,
              dirlink::bench::Ratio(p, b));
  std::printf("pipeline, 100 rules    %10.0f req/s  ratio %.3f (goal >= 0.9)\n", r,
              dirlink::bench::Ratio(r, b));

  plain->Shutdown(platform::Context::Background());
  ruled->Shutdown(platform::Context::Background());
  (void)bare.Shutdown(platform::Context::Background());
  // Comes after the bare server's Shutdown, which is what lets Serve return; waiting first would
  // block forever.
  serving.wait();
  std::filesystem::remove_all(dir);
  // The goals are only printed: a ratio below 0.9 does not change the exit status.
  return 0;
}
