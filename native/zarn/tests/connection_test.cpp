// The connection to the agent core and the direct requests against their peers: the real agent core and the
// stand-in (started by the Linux peer host), the scripted pipe peer, tinyproxy and raw listeners.
#include <chrono>
#include <future>
#include <map>
#include <new>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "peers.h"
#include "zarn/connection.h"
#include "zarn/direct_connection.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::environment_variable;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;
using testing::PipePeer;
using testing::RawServer;
using ::testing::StartsWith;
using testing::TempHome;
using testing::unique_pipe_name;
using Clock = std::chrono::steady_clock;

std::string core_location() {
  return environment_variable("ZARN_TEST_LOCATION");
}

zarn_http_request request(const std::string& method, const std::string& path, const std::string& body = {}) {
  zarn_http_request r;
  r.method = method;
  r.path = path;
  r.body = body;
  return r;
}

// What discovery throws: "<code>:<message>" for the library's errors, "runtime:<message>" else.
std::string discovery_failure(const std::string& pipe) {
  try {
    make_connection(pipe, 4);
    return "no failure";
  } catch (const ZarnErrorException& e) {
    return std::to_string(e.result_code()) + ":" + e.message();
  } catch (const std::exception& e) {
    return std::string("runtime:") + e.what();
  }
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(core_location().empty()) << "run through the peer host"; }
};

TEST_F(ConnectionTest, PipePeerLocationThenRequestsReachTheRealCore) {
  TempHome home;  // no information file
  for (const char* mode : {"location", "chunked", "split"}) {
    const std::string pipe = unique_pipe_name();
    PipePeer peer(pipe, {mode, core_location()});
    LogCapture log(kLogInf);
    const auto connection = make_connection(pipe, 4);
    EXPECT_EQ(connection->get_location(), core_location()) << mode;
    EXPECT_EQ(log.lines().at(0), "level=inf; message=Ovmera location: " + core_location());
    const auto status = connection->send(request("GET", "/api/agent/v1/status"), "");
    EXPECT_EQ(status->status_code, 200);
    EXPECT_THAT(status->body, HasSubstr("\"location\""));
    EXPECT_EQ(status->header_lines.front(), "HTTP/1.1 200 OK");
  }
}

TEST_F(ConnectionTest, WithoutAPipeTheInformationFileGivesTheLocation) {
  TempHome home;
  const auto started = Clock::now();
  EXPECT_EQ(discovery_failure(""), "3:can't open pipe '\\\\.\\pipe\\ovmera.sock', err code = 2");
  EXPECT_LT(Clock::now() - started, 900ms);  // five attempts without waiting
  home.set_location(core_location());
  const auto connection = make_connection("", 4);
  EXPECT_EQ(connection->get_location(), core_location());
  EXPECT_EQ(connection->send_for_body(request("GET", "api/agent/v1/status"), "").find("\"location\"") !=
                std::string::npos,
            true);
  // The real core's own file, under its home.
  zarn_set_home(environment_variable("ZARN_TEST_HOME").c_str());
  EXPECT_EQ(make_connection("\\\\.\\pipe\\nothing-here", 1)->get_location(), core_location());
}

TEST_F(ConnectionTest, PipeFailures) {
  TempHome home;
  struct Case {
    std::vector<std::string> peer;
    std::string failure;
  };
  const Case cases[] = {
      {{"status", "302", "{\"location\":\"http://127.0.0.1:1\"}"}, "4:"},
      {{"status", "404", "{}"}, "5:"},
      {{"status", "500", "{}"}, "15:"},
      {{"status", "200", "{}"}, "4:{}"},
      {{"status", "200", "{\"location\":5}"}, "4:{\"location\":5}"},
      {{"status", "200", "[1]"}, "4:[1]"},
      {{"location", "http://10.20.30.40:9877"},
       "4:{\"location\":\"http://10.20.30.40:9877\",\"state\":\"ready\"}"},
      {{"oversized"}, "runtime:parsing error: HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    const std::string pipe = unique_pipe_name();
    PipePeer peer(pipe, c.peer);
    EXPECT_THAT(discovery_failure(pipe), StartsWith(c.failure)) << c.peer[0] << " " << c.peer[1];
    if (c.failure == "4:" || c.failure == "5:") {
      EXPECT_EQ(discovery_failure(pipe), c.failure);  // an empty message
    }
  }
  // A 302 over the pipe, then the file's location.
  home.set_location(core_location());
  const std::string pipe = unique_pipe_name();
  PipePeer peer(pipe, {"status", "302", ""});
  EXPECT_EQ(make_connection(pipe, 1)->get_location(), core_location());
}

TEST_F(ConnectionTest, SlowAndBusyPipes) {
  TempHome home;
  {
    const std::string pipe = unique_pipe_name();
    PipePeer peer(pipe, {"silent"});
    EXPECT_EQ(discovery_failure(pipe), "runtime:failed to read response from pipe: timeout");
  }
  const std::string pipe = unique_pipe_name();
  PipePeer peer(pipe, {"busy"});
  const auto started = Clock::now();
  EXPECT_EQ(discovery_failure(pipe), "runtime:can't open pipe '" + pipe + "', err code = 231");
  EXPECT_GE(Clock::now() - started, 3900ms);  // four waits of a second
}

TEST_F(ConnectionTest, OnlyLocationsOnThisMachineAreUsed) {
  TempHome home("http://192.0.2.7:9877");
  LogCapture log(kLogErr);
  EXPECT_THAT(discovery_failure(unique_pipe_name()), StartsWith("3:can't open pipe "));
  EXPECT_THAT(log.lines().back(),
              HasSubstr("'http://192.0.2.7:9877' of the service information file is not on"));
  // Refreshing keeps the old location when discovery fails.
  home.set_location(core_location());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 1);
  home.set_location("");
  EXPECT_THROW(connection->refresh_location(), ZarnErrorException);
  EXPECT_EQ(connection->get_location(), core_location());
}

TEST_F(ConnectionTest, RequestHeadersAndBodies) {
  TempHome home;
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  home.set_location(server.url());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 4);
  zarn_set_unit_name("unit-set");
  auto send = [&](zarn_http_request r) {
    connection->send(r, "");
    return server.requests().back();
  };
  ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", nullptr);
  const std::string get = send(request("GET", "/a"));
  EXPECT_THAT(get, StartsWith("GET /a HTTP/1.1\r\n"));
  EXPECT_THAT(get, HasSubstr("\r\nUser-Agent: zarn/1.0\r\n"));
  EXPECT_THAT(get, HasSubstr("\r\nX-Unit-Name: unit-set\r\n"));
  EXPECT_THAT(get, Not(HasSubstr("Content-Length")));

  ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", "unit-env");
  auto with_agent = request("POST", "/b");
  with_agent.header_lines = {"User-Agent: caller/2"};
  const std::string post = send(with_agent);
  EXPECT_THAT(post, StartsWith("POST /b HTTP/1.1\r\n"));
  EXPECT_THAT(post, HasSubstr("\r\nUser-Agent: caller/2\r\n"));
  EXPECT_THAT(post, Not(HasSubstr("zarn/1.0")));
  EXPECT_THAT(post, HasSubstr("\r\nX-Unit-Name: unit-env\r\n"));
  EXPECT_THAT(post, HasSubstr("\r\nContent-Length: 0\r\n"));

  ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", "");
  auto other_case = request("PATCH", "/c", std::string("x\0y", 3));
  other_case.header_lines = {"user-agent: lower/1"};
  const std::string patch = send(other_case);
  EXPECT_THAT(patch, StartsWith("PATCH /c HTTP/1.1\r\n"));
  EXPECT_THAT(patch, HasSubstr("\r\nUser-Agent: zarn/1.0\r\n"));  // the default too: another letter case
  EXPECT_THAT(patch, Not(HasSubstr("X-Unit-Name")));
  EXPECT_EQ(patch.substr(patch.size() - 3), std::string("x\0y", 3));
  auto put = request("PUT", "/d", "{\"a\":1}");
  EXPECT_THAT(send(put), StartsWith("PUT /d HTTP/1.1\r\n"));
  EXPECT_THAT(server.requests().back(), HasSubstr("\r\n\r\n{\"a\":1}"));

  ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", nullptr);
  zarn_set_unit_name("");
  LogCapture log(kLogDbg);
  EXPECT_THAT(send(request("DELETE", "e")), Not(HasSubstr("X-Unit-Name")));
  EXPECT_EQ(log.lines().at(0), "level=dbg; message=performing DELETE request to " + server.url() + "/e");
}

// The integer options each transfer gets, by option.
std::mutex g_options_lock;
std::map<long, long> g_options;
void record_option(CURL*, CURLoption option, long value) {
  std::lock_guard hold(g_options_lock);
  g_options[option] = value;
}
std::map<long, long> options_of(const std::function<void()>& transfer) {
  {
    std::lock_guard hold(g_options_lock);
    g_options.clear();
  }
  detail::g_curl_option_observer = &record_option;
  transfer();
  detail::g_curl_option_observer = nullptr;
  std::lock_guard hold(g_options_lock);
  return g_options;
}

// The sign-on against a recording peer that challenges every request: the system provider's negotiate message
// for the process's account on a first leg of the request's method without a body, then the provider's answer
// to the challenge on the request itself. Wine's provider answers the challenge only with the account's
// cached logon credentials (winbind), which this machine has none of: the provider's failure ends the request
// there, naming the call and its status.
TEST_F(ConnectionTest, SignOnSendsTheProvidersMessages) {
  TempHome home(core_location());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 4);
  const std::string challenge = "TlRMTVNTUAACAAAAAAAAADAAAAAFggoAASNFZ4mrze8AAAAAAAAAAAAAAAAwAAAA";
  RawServer peer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + challenge +
                 "\r\nContent-Length: 0\r\n\r\n");
  auto sso = request("POST", "/api/identity/v1/clients", "{}");
  sso.single_sign_on = true;
  bool answered = false;
  try {
    EXPECT_EQ(connection->send(sso, peer.url())->status_code, 401);
    answered = true;
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), kBadCredentials);
    EXPECT_EQ(e.message().rfind("Windows sign-on failed: InitializeSecurityContextW returned 0x", 0), 0u)
        << e.message();
  }
  const std::vector<std::string> seen = peer.requests();
  ASSERT_EQ(seen.size(), answered ? 2u : 1u);
  // "NTLMSSP", zero, message type 1.
  EXPECT_EQ(seen[0].rfind("POST /api/identity/v1/clients HTTP/1.1\r\n", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("\r\nAuthorization: NTLM TlRMTVNTUAABAAAA"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("\r\nContent-Length: 0\r\n"), std::string::npos) << seen[0];
  if (answered) {  // message type 3, the body with it
    EXPECT_NE(seen[1].find("\r\nAuthorization: NTLM TlRMTVNTUAADAAAA"), std::string::npos) << seen[1];
    EXPECT_TRUE(seen[1].ends_with("\r\n\r\n{}")) << seen[1];
  }
  // A peer that sends no challenge refuses the sign-on with its status.
  RawServer plain("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  try {
    connection->send(sso, plain.url());
    ADD_FAILURE() << "signed on without a challenge";
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), kBadCredentials);
    EXPECT_EQ(e.http_status(), 403);
    EXPECT_EQ(e.message(), "Windows sign-on failed: no NTLM challenge in the answer (status 403)");
  }
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(ConnectionTest, TransferOptionsAndFailures) {
  TempHome home(core_location());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 4);
  const auto status = request("GET", "/api/agent/v1/status");
  struct Case {
    const char* verbose;
    const char* http09;
    long verbose_option;
    long http09_option;
  };
  for (const Case& c :
       {Case{nullptr, nullptr, -1, 0}, Case{"1", "2", 1, 1}, Case{"abc", "x1", 0, 0}, Case{"0", "0", 0, 0}}) {
    ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", c.verbose);
    ::SetEnvironmentVariableA("OVMERA_CONNECT_HTTP09", c.http09);
    zarn_set_tls_verify_peer(c.verbose == nullptr);
    const auto options = options_of([&] { connection->send(status, ""); });
    EXPECT_EQ(options.contains(CURLOPT_VERBOSE) ? options.at(CURLOPT_VERBOSE) : -1, c.verbose_option);
    EXPECT_EQ(options.at(CURLOPT_HTTP09_ALLOWED), c.http09_option);
    EXPECT_EQ(options.at(CURLOPT_SSL_VERIFYPEER), c.verbose == nullptr ? 1 : 0);
    EXPECT_EQ(options.at(CURLOPT_CONNECTTIMEOUT), 10);
    EXPECT_EQ(options.at(CURLOPT_LOW_SPEED_LIMIT), 1);
    EXPECT_EQ(options.at(CURLOPT_LOW_SPEED_TIME), 120);
  }
  ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", nullptr);
  ::SetEnvironmentVariableA("OVMERA_CONNECT_HTTP09", nullptr);
  zarn_set_tls_verify_peer(true);
  // libcurl's own authentication stays off: the sign-on makes its handshake itself (below).
  EXPECT_FALSE(options_of([&] { connection->send(status, ""); }).contains(CURLOPT_HTTPAUTH));

  // An answer without a status line only with HTTP/0.9 allowed.
  RawServer old("plain old answer", true);
  LogCapture log(kLogErr);
  try {
    connection->send(status, old.url());
    ADD_FAILURE() << "an HTTP/0.9 answer was taken";
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), 13);  // libcurl reports the refused HTTP/0.9 as an unsupported protocol
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(log.lines().back(), "level=err; message=failed to perform request '" + e.message() + "'");
  }
  ::SetEnvironmentVariableA("OVMERA_CONNECT_HTTP09", "1");
  EXPECT_THAT(connection->send(status, old.url())->body, StartsWith("plain old answer"));
  ::SetEnvironmentVariableA("OVMERA_CONNECT_HTTP09", nullptr);

  auto code_of = [&](const std::string& location) {
    try {
      connection->send(status, location);
      return 0;
    } catch (const ZarnErrorException& e) {
      return e.result_code();
    }
  };
  EXPECT_EQ(code_of("nosuch://127.0.0.1:1"), 13);
  EXPECT_EQ(code_of("http://127.0.0.1:1"), 3);
}

TEST_F(ConnectionTest, SendForBodyClassifiesStatuses) {
  TempHome home(core_location());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 4);
  const std::string stand_in = environment_variable("ZARN_TEST_STANDIN");
  auto at = [&](const std::string& path) {
    auto r = request("GET", path);
    r.header_lines = {environment_variable("ZARN_TEST_STANDIN_AUTH")};
    return r;
  };
  try {
    connection->send_for_body(at("/zarn/status?code=404"), stand_in);
    ADD_FAILURE();
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), 5);
    EXPECT_EQ(e.http_status(), 404);
    EXPECT_EQ(e.message(), R"({"domain":"AGENT_CORE","code":"STATUS_404"})");
    EXPECT_EQ(e.domain(), "AGENT_CORE");
    EXPECT_EQ(e.code(), "STATUS_404");
  }
  try {
    connection->send_for_body(at("/zarn/status?code=503"), stand_in);
    ADD_FAILURE();
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), 15);
    EXPECT_EQ(e.http_status(), 503);
  }
  EXPECT_EQ(connection->send_for_body(at("/zarn/status?code=204"), stand_in), "");
  // The real core's own error reply.
  try {
    connection->send_for_body(request("GET", "/api/agent/v1/registration"), "");
    ADD_FAILURE();
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), 5);
    EXPECT_EQ(e.http_status(), 401);
    EXPECT_EQ(e.domain(), "AGENT_CORE");
  }
}

TEST_F(ConnectionTest, PoolLimitAbortAndTransportFailures) {
  TempHome home(core_location());
  zarn_set_max_concurrent_requests(2);
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", settings().max_concurrent_requests);
  zarn_set_max_concurrent_requests(32);
  EXPECT_EQ(connection->pool_limit(), 2);
  const std::string stand_in = environment_variable("ZARN_TEST_STANDIN");
  auto slow = [&](int ms) {
    auto r = request("GET", "/zarn/slow?ms=" + std::to_string(ms));
    r.header_lines = {environment_variable("ZARN_TEST_STANDIN_AUTH")};
    return r;
  };
  auto timed = [&](zarn_http_request r, std::string location) {
    return std::async(std::launch::async, [=, &connection] {
      const auto started = Clock::now();
      try {
        connection->send(r, location);
      } catch (const ZarnErrorException&) {
      }
      return Clock::now() - started;
    });
  };
  {
    const auto started = Clock::now();
    auto first = timed(slow(1500), stand_in);
    auto second = timed(slow(1500), stand_in);
    std::this_thread::sleep_for(300ms);
    auto third = timed(slow(1500), stand_in);
    EXPECT_LT(first.get(), 2500ms);
    second.get();
    third.get();
    EXPECT_GE(Clock::now() - started, 2900ms);  // the third waited for one of the first two
  }
  {
    const auto started = Clock::now();
    auto first = timed(slow(1500), stand_in);
    std::this_thread::sleep_for(200ms);
    auto failing = timed(request("GET", "/"), "http://127.0.0.1:1");
    failing.get();
    auto third = timed(slow(1500), stand_in);
    first.get();
    third.get();
    EXPECT_LT(Clock::now() - started, 2800ms);  // the failed transfer gave its handle back
  }
  {
    LogCapture log(kLogInf);
    auto run = [&] {
      return std::async(std::launch::async, [&] {
        try {
          connection->send(slow(5000), stand_in);
          return std::string("done");
        } catch (const ZarnErrorException& e) {
          return std::to_string(e.result_code()) + ":" + e.message();
        }
      });
    };
    const auto started = Clock::now();
    auto a = run();
    auto b = run();
    std::this_thread::sleep_for(500ms);
    connection->abort_all();
    EXPECT_EQ(a.get(), "12:request is aborted from client's side");
    EXPECT_EQ(b.get(), "12:request is aborted from client's side");
    EXPECT_LT(Clock::now() - started, 3000ms);
    int aborted = 0;
    for (const auto& line : log.lines()) aborted += line == "level=inf; message=request is aborted";
    EXPECT_EQ(aborted, 2);
    EXPECT_EQ(connection->send(slow(10), stand_in)->body, "slow");
    connection->abort_all();  // nothing in flight
    EXPECT_EQ(connection->send(slow(10), stand_in)->status_code, 200);
  }
}

TEST_F(ConnectionTest, VerboseTraceHidesCredentials) {
  TempHome home(core_location());
  const auto connection = make_connection("\\\\.\\pipe\\nothing-here", 1);
  static std::vector<std::string> lines;
  lines.clear();
  const auto standard_error = detail::g_trace_sink;
  detail::g_trace_sink = [](const std::string& line) { lines.push_back(line); };
  ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", "1");
  auto r = request("POST", "/api/agent/v1/status", "{}");
  r.header_lines = {"Authorization: Bearer secret-bearer-token",
                    "X-Forward-Authorization: Basic c2VjcmV0LWZvcndhcmQ="};
  connection->send(r, "");
  auto basic = request("GET", "/api/agent/v1/status");
  basic.user_name = "admin";
  basic.password = "secret-password";
  connection->send(basic, "");
  ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", nullptr);
  detail::g_trace_sink = standard_error;
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_THAT(all, HasSubstr("> POST /api/agent/v1/status HTTP/1.1\n"));
  EXPECT_THAT(all, HasSubstr("> Authorization: ***\n"));
  EXPECT_THAT(all, HasSubstr("> X-Forward-Authorization: ***\n"));
  EXPECT_THAT(all, HasSubstr("< HTTP/1.1 "));
  for (const char* secret :
       {"secret-bearer-token", "c2VjcmV0LWZvcndhcmQ=", "YWRtaW46c2VjcmV0LXBhc3N3b3Jk", "secret-password"})
    EXPECT_THAT(all, Not(HasSubstr(secret)));

  // A trace line that throws is dropped inside libcurl's callback: the request is answered as without it.
  const int32_t untraced = connection->send(request("GET", "/api/agent/v1/status"), "")->status_code;
  detail::g_trace_sink = [](const std::string&) { throw std::bad_alloc(); };
  ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", "1");
  bool crossed = false;
  int32_t status = 0;
  try {
    status = connection->send(request("GET", "/api/agent/v1/status"), "")->status_code;
  } catch (...) {
    crossed = true;
  }
  ::SetEnvironmentVariableA("OVMERA_CONNECT_VERBOSE", nullptr);
  detail::g_trace_sink = standard_error;
  EXPECT_FALSE(crossed);
  EXPECT_EQ(status, untraced);
}

TEST(DirectConnection, ProxiesInterimRepliesAndHead) {
  RawServer server("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  DirectConnection direct(2, true, true);
  // The environment names a proxy that is not there; an empty proxy text goes direct anyway.
  _putenv_s("http_proxy", "http://127.0.0.1:1");
  ::SetEnvironmentVariableA("http_proxy", "http://127.0.0.1:1");
  auto reply = direct.send_request("POST", server.url() + "/x", {"Expect: 100-continue"}, "abc");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  EXPECT_THAT(reply.header_lines, ::testing::ElementsAre("HTTP/1.1 100 Continue", "", "HTTP/1.1 200 OK",
                                                         "Content-Length: 2", ""));
  EXPECT_THAT(server.requests().back(), Not(HasSubstr("Via:")));
  _putenv_s("http_proxy", "");
  ::SetEnvironmentVariableA("http_proxy", nullptr);

  RawServer plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  direct.set_proxy(environment_variable("ZARN_TEST_PROXY"));
  EXPECT_EQ(direct.send_request("PATCH", plain.url() + "/y", {}, "body").body, "ok");
  const std::string through = plain.requests().back();
  EXPECT_THAT(through, StartsWith("PATCH /y HTTP/1.1\r\n"));
  EXPECT_THAT(through, HasSubstr("tinyproxy"));  // its Via line
  EXPECT_THAT(through, HasSubstr("\r\n\r\nbody"));
  direct.set_proxy("");
  EXPECT_EQ(direct.send_request("GET", plain.url() + "/z", {}, "").body, "ok");
  EXPECT_THAT(plain.requests().back(), Not(HasSubstr("Content-Length")));

  // No connection in 10 s or no byte for 120 s ends a transfer; HEAD has its 5 s instead.
  const auto get = options_of([&] { direct.send_request("GET", plain.url() + "/o", {}, ""); });
  EXPECT_EQ(get.at(CURLOPT_CONNECTTIMEOUT), 10);
  EXPECT_EQ(get.at(CURLOPT_LOW_SPEED_TIME), 120);
  EXPECT_EQ(get.at(CURLOPT_SSL_VERIFYHOST), 2);
  EXPECT_EQ(get.at(CURLOPT_SSL_VERIFYPEER), 1);
  EXPECT_EQ(get.at(CURLOPT_VERBOSE), 0);
  EXPECT_FALSE(get.contains(CURLOPT_TIMEOUT));
  const auto head = options_of([&] { direct.send_request("HEAD", plain.url() + "/o", {}, ""); });
  EXPECT_EQ(head.at(CURLOPT_TIMEOUT), 5);
  EXPECT_EQ(DirectConnection(1, false, false).send_request("GET", plain.url() + "/p", {}, "").status, 200);

  RawServer silent("");
  const auto started = Clock::now();
  try {
    direct.send_request("HEAD", silent.url() + "/", {}, "");
    ADD_FAILURE() << "HEAD got an answer";
  } catch (const DirectConnection::Exception& e) {
    EXPECT_THAT(e.what(), StartsWith("Perform::perform: "));
  }
  EXPECT_GE(Clock::now() - started, 4500ms);
  EXPECT_LT(Clock::now() - started, 20s);
  // The handle of the failed request serves the next one.
  EXPECT_EQ(direct.send_request("GET", plain.url() + "/again", {}, "").status, 200);
}

}  // namespace
}  // namespace zarn
