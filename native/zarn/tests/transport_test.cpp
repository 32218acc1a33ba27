#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarn/connection.h"
#include "zarn/curl_pool.h"
#include "zarn/response_parser.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

struct Parsed {
  ResponseParser::Result result;
  PipeResponse response;
};

// The reply fed whole, or in pieces of `piece` bytes.
Parsed parse(const std::string& reply, size_t piece = 0) {
  Parsed out{ResponseParser::Result::incomplete, {}};
  ResponseParser parser;
  if (piece == 0) piece = reply.size() + 1;
  for (size_t at = 0; at < reply.size(); at += piece) {
    out.result = parser.feed(std::string_view(reply).substr(at, piece), out.response);
    if (out.result != ResponseParser::Result::incomplete) break;
  }
  return out;
}

TEST(ResponseParser, CompleteRepliesInOneReadAndSplit) {
  struct Case {
    const char* what;
    std::string reply;
    std::string content;
    uint32_t status;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX: y\r\n\r\nbodyTRAILING", "body", 200},
      {"no length", "HTTP/1.1 204 No Content\r\nServer: s\r\n\r\nignored", "", 204},
      {"length 0", "HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\nignored", "", 200},
      {"later length wins", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nabc", "ab",
       200},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1 a\r\nabc\r\n2\r\nde\r\n0\r\n\r\nX",
       "abcde", 200},
      {"chunked any case",
       "HTTP/1.1 200 OK\r\ntransfer-ENCODING: CHUNKED\r\nContent-Length: 99\r\n\r\n"
       "a\r\n0123456789\r\n0\r\nTrailer1: v 2\r\nTwo: x\r\n\r\n",
       "0123456789", 200},
      {"continuation", "HTTP/1.1 999 Odd\r\nA: b\r\n  more\r\n\r\n", "", 999},
      {"reason with blanks", "HTTP/1.1 404 Not Found Here\r\n\r\n", "", 404},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
      const Parsed p = parse(c.reply, piece);
      EXPECT_EQ(p.result, ResponseParser::Result::complete) << c.what << " / " << piece;
      EXPECT_EQ(p.response.content, c.content) << c.what << " / " << piece;
      EXPECT_EQ(p.response.status_code, c.status) << c.what;
    }
  }
  EXPECT_THAT(parse(cases[0].reply, 3).response.headers,
              ElementsAre(Pair("Content-Length", "4"), Pair("X", "y")));
  EXPECT_THAT(parse(cases[6].reply).response.headers, ElementsAre(Pair("A", "bmore")));
}

TEST(ResponseParser, ErrorsAndIncompleteReplies) {
  const std::pair<const char*, std::string> errors[] = {
      {"no blank after a colon", "HTTP/1.1 200 OK\r\nA:b\r\n\r\n"},
      {"no blank after the code", "HTTP/1.1 200\r\n\r\n"},
      {"code 99", "HTTP/1.1 99 Low\r\n\r\n"},
      {"code 1000", "HTTP/1.1 1000 High\r\n\r\n"},
      {"slash in a name", "HTTP/1.1 200 OK\r\nA/B: c\r\n\r\n"},
      {"bad trailer value", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: a-b\r\n\r\n"},
      {"not HTTP", "HTTX/1.1 200 OK\r\n\r\n"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"},
      {"length past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n"},
      {"chunk past the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n"},
      {"70,000 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"},
  };
  for (const auto& [what, reply] : errors)
    EXPECT_EQ(parse(reply).result, ResponseParser::Result::error) << what;
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc").result,
            ResponseParser::Result::incomplete);
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n").result, ResponseParser::Result::incomplete);
}

TEST(Urls, JoinEscapeAndLocalHosts) {
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"http://h:1/", "/api", "http://h:1/api"},
      {"http://h:1", "api", "http://h:1/api"},
      {"http://h:1", "/api", "http://h:1/api"},
      {"http://h:1/", "api", "http://h:1/api"},
      {"", "/api", "/api"},
      {"http://h:1", "", "http://h:1"},
  };
  for (const auto& [base, path, url] : joins) EXPECT_EQ(join_url(base, path), url) << base << " + " << path;

  const std::pair<std::string, std::string> escapes[] = {{"aZ09-._~", "aZ09-._~"},
                                                         {"a b&c=d/e", "a%20b%26c%3Dd%2Fe"},
                                                         {"\xC3\xA9", "%C3%A9"},
                                                         {std::string("ab\0cd", 5), "ab"},
                                                         {"", ""}};
  for (const auto& [text, escaped] : escapes) EXPECT_EQ(escape_url_text(text), escaped);

  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(::GetComputerNameExA(ComputerNameDnsHostname, name, &size));
  const std::pair<std::string, bool> hosts[] = {{"http://127.0.0.1:9877", true},
                                                {"http://localhost:1/x", true},
                                                {"http://LOCALHOST", true},
                                                {"http://[::1]:9877/", true},
                                                {"http://u:p@127.0.0.1:5", true},
                                                {"http://" + std::string(name) + ":9", true},
                                                {"http://10.0.0.1:9877", false},
                                                {"http://127.0.0.1.evil:1", false},
                                                {"http://evil/127.0.0.1:1", false},
                                                {"127.0.0.1:9877", false},
                                                {"", false}};
  for (const auto& [url, local] : hosts) EXPECT_EQ(is_local_location(url), local) << url;
}

TEST(CurlHandlePool, LimitAndReuse) {
  CurlHandlePool pool(2);
  auto a = pool.acquire();
  auto b = pool.acquire();
  auto third = std::async(std::launch::async, [&] { return pool.acquire(); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  pool.release(a);
  ASSERT_EQ(third.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(third.get(), a);  // the handle that came back serves again
  EXPECT_EQ(CurlHandlePool(0).limit(), 1);
}

TEST(CurlHandlePool, AbortLetsBusyHandlesGoAndWaitsForTheirEnd) {
  CurlHandlePool pool(2);
  pool.abort_all();  // nothing in flight: the next request starts at once
  EXPECT_FALSE(pool.is_aborting());
  auto a = pool.acquire();
  auto b = pool.acquire();
  pool.abort_all();
  EXPECT_TRUE(pool.is_aborting());
  EXPECT_TRUE(a->aborted && b->aborted);
  EXPECT_EQ(abort_progress_callback(a.get(), 0, 0, 0, 0), 1);
  auto next = std::async(std::launch::async, [&] { return pool.acquire(); });
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
  pool.abort_done(a);
  pool.abort_done(a);  // counted once
  EXPECT_TRUE(pool.is_aborting());
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  pool.release(b);  // a request that finished as the abort came counts down on release
  ASSERT_EQ(next.wait_for(2s), std::future_status::ready);
  const auto fresh = next.get();
  EXPECT_NE(fresh, a);
  EXPECT_NE(fresh, b);
  EXPECT_FALSE(fresh->aborted);
  EXPECT_EQ(abort_progress_callback(fresh.get(), 0, 0, 0, 0), 0);
  EXPECT_EQ(method_option("GET"), CURLOPT_HTTPGET);
  EXPECT_EQ(method_option("get"), CURLOPT_CUSTOMREQUEST);
  EXPECT_EQ(method_option("HEAD"), CURLOPT_NOBODY);
}

}  // namespace
}  // namespace zarn
