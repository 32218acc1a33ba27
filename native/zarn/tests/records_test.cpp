#include <windows.h>

#include <cstring>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "zarn/records.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::take;

zarn_http_request* alloc(const char* method, const char* path, const void* body, uint64_t length) {
  zarn_http_request* request = nullptr;
  EXPECT_EQ(zarn_http_request_alloc(method, path, body, length, &request), nullptr);
  return request;
}

TEST(Requests, BodiesAndHeaderLines) {
  zarn_http_request* empty = alloc("GET", "/api/agent/v1/status", nullptr, 0);
  EXPECT_EQ(empty->method, "GET");
  EXPECT_EQ(empty->path, "/api/agent/v1/status");
  EXPECT_TRUE(empty->body.empty());
  EXPECT_TRUE(empty->header_lines.empty() && empty->user_name.empty() && !empty->single_sign_on);
  EXPECT_EQ(zarn_http_request_free(empty), nullptr);

  const char bytes[] = {'a', '\0', 'b', 'c'};
  zarn_http_request* request = alloc("PATCH", "/x?y=1", bytes, 3);
  EXPECT_EQ(request->body, std::string("a\0b", 3));
  EXPECT_EQ(zarn_http_request_set_header(request, "X-A", "1"), nullptr);
  EXPECT_EQ(zarn_http_request_set_header(request, "X-A", "2"), nullptr);
  EXPECT_THAT(request->header_lines, ElementsAre("X-A: 1", "X-A: 2"));
  EXPECT_EQ(zarn_http_request_set_reconnection_policy(request, 250, nullptr, nullptr), nullptr);
  EXPECT_EQ(request->policy.time_limit_ms, 250u);
  EXPECT_TRUE(lacks_authorization_header(*request));
  zarn_http_request_set_header(request, "authorization", "Bearer x");  // another letter case
  zarn_http_request_set_header(request, "Expect", "100-continue");
  EXPECT_TRUE(lacks_authorization_header(*request));
  EXPECT_FALSE(lacks_expect_header(*request));
  zarn_http_request_set_header(request, "Authorization", "Bearer x");
  EXPECT_FALSE(lacks_authorization_header(*request));
  zarn_http_request_free(request);

  zarn_http_request* out = nullptr;
  EXPECT_EQ(take(zarn_http_request_alloc(nullptr, "/", nullptr, 0, &out)).result_code, 1);
  EXPECT_EQ(take(zarn_http_request_alloc("GET", "/", nullptr, 2, &out)).result_code, 1);
  EXPECT_EQ(take(zarn_http_request_alloc("GET", "/", nullptr, 0, nullptr)).result_code, 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(zarn_http_request_set_header(nullptr, "a", "b")).result_code, 1);
}

zarn_http_response response_with(std::vector<std::string> lines, std::string body = {}) {
  zarn_http_response r;
  r.status_code = 404;
  r.header_lines = std::move(lines);
  r.body = std::move(body);
  return r;
}

TEST(Responses, StatusLineFromTheFirstHeaderLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"HTTP/1.1 404 Not Found", "A: b"}, "Not Found"},
      {{"HTTP/1.0 200 "}, ""},
      {{"HTTP/2 200"}, "HTTP/2 200"},
      {{"garbage"}, "garbage"},
      {{}, ""},
  };
  for (const auto& [lines, expected] : cases) EXPECT_EQ(response_with(lines).status_line(), expected);

  auto response = response_with({"HTTP/1.1 404 Not Found"});
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  uint64_t length = 0;
  auto small = take(zarn_http_response_get_status_line(&response, buffer, 9, &length));
  EXPECT_EQ(small.result_code, 11);
  EXPECT_EQ(small.text, "Passed buffer is too small");
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(zarn_http_response_get_status_line(&response, buffer, sizeof buffer, &length), nullptr);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("Not Found\0\0\0\0\0\0\0", 16));

  auto none = response_with({});
  length = 77;
  auto empty = take(zarn_http_response_get_status_line(&none, buffer, sizeof buffer, &length));
  EXPECT_EQ(empty.result_code, 6);
  EXPECT_EQ(empty.text, "status line is empty");
  EXPECT_EQ(length, 77u);

  int32_t status = 0;
  EXPECT_EQ(zarn_http_response_get_status_code(&response, &status), nullptr);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(take(zarn_http_response_get_status_code(&response, nullptr)).result_code, 1);
}

TEST(Responses, HeaderEnumerationTakesLinesWithAValue) {
  auto response = response_with({"HTTP/1.1 200 OK", "Content-Type: text/plain", "Empty:", "Blank: ", "a:b",
                                 "Tabbed:\t\tv", "", "X-Dup: 1", "X-Dup: 2", "Url: http://h:1/p"});
  std::vector<std::pair<std::string, std::string>> seen;
  auto collect = [](const char* name, const char* value, void* context) {
    static_cast<decltype(seen)*>(context)->emplace_back(name, value);
  };
  EXPECT_EQ(zarn_http_response_enum_headers(&response, collect, &seen), nullptr);
  EXPECT_THAT(seen, ElementsAre(Pair("Content-Type", "text/plain"), Pair("a", "b"), Pair("Tabbed", "v"),
                                Pair("X-Dup", "1"), Pair("X-Dup", "2"), Pair("Url", "http://h:1/p")));
}

TEST(Responses, BodyCallbackRunsOnceAlsoForAnEmptyBody) {
  struct Seen {
    int calls = 0;
    std::string bytes;
    void* second = nullptr;
  };
  auto collect = [](const void* bytes, uint64_t count, void* first, void* second) {
    auto* seen = static_cast<Seen*>(first);
    ++seen->calls;
    seen->bytes.assign(static_cast<const char*>(bytes), count);
    seen->second = second;
  };
  int marker = 0;
  for (const std::string& body : {std::string(), std::string("x\0y", 3)}) {
    auto response = response_with({}, body);
    Seen seen;
    EXPECT_EQ(zarn_http_response_get_body(&response, collect, &seen, &marker), nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.bytes, body);
    EXPECT_EQ(seen.second, &marker);
  }
}

// The host's callbacks as zarn.dll calls them: whatever one throws, of a standard kind or not, comes back as
// the export's record and never unwinds into the host.
TEST(Responses, CallbacksThatThrowComeBackAsRecordsThroughTheDll) {
  HMODULE dll = ::LoadLibraryW(L"zarn.dll");
  ASSERT_NE(dll, nullptr);
  auto bind = [dll]<typename F>(F*, const char* name) {
    return reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  };
  auto headers = bind(&zarn_http_response_enum_headers, "zarn_http_response_enum_headers");
  auto body = bind(&zarn_http_response_get_body, "zarn_http_response_get_body");
  auto release = bind(&zarn_error_free, "zarn_error_free");
  ASSERT_TRUE(headers && body && release);
  auto response = response_with({"HTTP/1.1 200 OK", "A: 1", "B: 2"}, "x");
  struct Seen {
    int calls = 0;
    bool standard = true;
  };
  auto header_thrower = [](const char*, const char*, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    if (seen->standard) throw std::runtime_error("header refused");
    throw 42;
  };
  auto body_thrower = [](const void*, uint64_t, void* context, void*) {
    if (static_cast<Seen*>(context)->standard) throw std::runtime_error("body refused");
    throw 42;
  };
  for (const bool standard : {true, false}) {
    for (const bool of_headers : {true, false}) {
      Seen seen{0, standard};
      zarn_error* record = nullptr;
      bool crossed = false;
      try {
        record = of_headers ? headers(&response, header_thrower, &seen)
                            : body(&response, body_thrower, &seen, nullptr);
      } catch (...) {
        crossed = true;
      }
      EXPECT_FALSE(crossed) << standard << of_headers;
      ASSERT_NE(record, nullptr) << standard << of_headers;
      EXPECT_EQ(record->result_code, 7);
      if (standard) {
        EXPECT_STREQ(record->message, of_headers ? "header refused" : "body refused");
      }
      if (of_headers) {
        EXPECT_EQ(seen.calls, 1);  // the walk ends at the first throw
      }
      release(record);
    }
  }
  ::FreeLibrary(dll);
}

TEST(Records, EnvironmentAndProxyReleaseAcceptsNull) {
  zarn_env_free(nullptr);
  zarn_proxy_free(nullptr);
  auto* proxy = static_cast<zarn_proxy*>(std::calloc(1, sizeof(zarn_proxy)));
  proxy->http_proxy = strdup("http://p:3128");
  proxy->https_proxy = strdup("");
  proxy->no_proxy = strdup("localhost");
  zarn_proxy_free(proxy);
  EXPECT_EQ(take(zarn_http_response_free(nullptr)).result_code, 1);
  EXPECT_EQ(take(zarn_http_request_free(nullptr)).result_code, 1);
}

}  // namespace
}  // namespace zarn
