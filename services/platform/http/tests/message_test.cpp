/*
 * Pins down the values that HTTP messages are made of: header fields, URLs with their queries, and
 * requests. No test needs a connection; literal text goes in and the parsed parts are compared.
 * Much of it is about keeping two readings apart, such as a decoded path beside its escaped form,
 * or a header name that is folded beside one that is kept as given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

TEST(HeaderTest, CanonicalNamesAndTokens) {
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"content-type", "Content-Type"},
           {"X-FORWARD-AUTHORIZATION", "X-Forward-Authorization"},
           {"sec-websocket-key", "Sec-Websocket-Key"},
           {"bad name", "bad name"},
           {"x_y", "X_y"}}) {
    // A space is not allowed in a token, so "bad name" comes back untouched; an underscore is
    // allowed but starts no new word, so only the first letter of x_y is raised.
    EXPECT_EQ(CanonicalHeaderKey(in), want);
  }
  Header h;
  h.Add("connection", "keep-alive, Upgrade");
  h.Add("Connection", "x");
  EXPECT_EQ(h.Values("CONNECTION").size(), 2u);
  // The token is looked for inside the comma-separated value and without regard to case: "upgrade"
  // is the second item of "keep-alive, Upgrade".
  EXPECT_TRUE(h.HasToken("Connection", "upgrade"));
  EXPECT_FALSE(h.HasToken("Connection", "close"));
  h.Set("connection", "close");
  EXPECT_EQ(h.Get("Connection"), "close");
  h.Del("CONNECTION");
  EXPECT_TRUE(h.empty());
  // A name that is not a token is kept, and found, as it stands.
  h.Add("bad Name", "v");
  EXPECT_EQ(h.Get("bad Name"), "v");
  EXPECT_FALSE(h.Has("Bad Name"));
  EXPECT_TRUE(EqualFold("Keep-Alive", "keep-ALIVE"));
  // Only case is folded; the trailing space still makes the texts differ.
  EXPECT_FALSE(EqualFold("keep-alive", "keep-alivE "));
}

TEST(HeaderTest, FieldsInNameOrderWithTheirValuesInOrder) {
  Header h;
  // Seventeen different names, out of order and in mixed case. The later X-A values join the field
  // begun as x-a, so the size stays 17 while that field holds three values.
  for (const char* name : {"X-C", "x-a", "X-B", "Via", "Accept", "Date", "Etag", "Server", "Content-Type",
                           "Content-Length", "Connection", "Last-Modified", "Accept-Ranges", "X-D", "X-E",
                           "X-F", "X-G"}) {
    h.Add(name, std::string(name) + " value long enough to be a text of its own");
  }
  h.Add("X-A", "second");
  h.Add("X-A", "third");
  std::vector<std::string> names;
  for (const auto& [name, values] : h) names.push_back(name);
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_EQ(h.size(), 17u);
  EXPECT_EQ(h.Values("X-A"),
            (std::vector<std::string>{"x-a value long enough to be a text of its own", "second", "third"}));
  EXPECT_EQ(h.Values("x-b").size(), 1u);
  EXPECT_TRUE(h.Values("X-None").empty());
  // Set leaves one value, also where there were several; a copy is equal and apart.
  h.Set("X-A", "one");
  EXPECT_EQ(h.Values("X-A"), std::vector<std::string>{"one"});
  Header copy = h;
  EXPECT_EQ(copy, h);
  copy.Add("X-A", "two");
  copy.Del("Via");
  EXPECT_EQ(h.Values("X-A"), std::vector<std::string>{"one"});
  EXPECT_TRUE(h.Has("Via"));
  EXPECT_FALSE(copy.Has("Via"));
  EXPECT_EQ(copy.Values("X-A"), (std::vector<std::string>{"one", "two"}));
  // Moved from: empty, and usable again.
  Header moved = std::move(copy);
  // The 17 fields less the deleted Via; the second X-A value made no new field.
  EXPECT_EQ(moved.size(), 16u);
  copy = Header();
  copy.Add("A", "b");
  EXPECT_EQ(copy.Get("a"), "b");
}

TEST(URLTest, ParseAndResolve) {
  // One URL with a trap in each part. The scheme is lowered, the host loses its brackets and
  // Host() puts them back, and %2F is decoded in path but kept by EscapedPath(), so that /a%2Fb/c
  // can still be told from /a/b/c.
  auto u = ParseURL("HTTPS://user:p%40ss@[::1]:8443/a%2Fb/c?x=1+2&y=%2B&x=3#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->Host(), "[::1]:8443");
  EXPECT_EQ(u->path, "/a/b/c");
  EXPECT_EQ(u->EscapedPath(), "/a%2Fb/c");
  EXPECT_EQ(u->RequestURI(), "/a%2Fb/c?x=1+2&y=%2B&x=3");
  const auto q = u->Query();
  // In a query "+" means a space and %2B a plus, so 1+2 reads as "1 2". A repeated name collects
  // its values in the order they stand.
  EXPECT_EQ(q.at("x"), (std::vector<std::string>{"1 2", "3"}));
  EXPECT_EQ(q.at("y"), std::vector<std::string>{"+"});
  // The strict reading gives the same parameters, and refuses what the lenient one passes over.
  EXPECT_EQ(ParseQuery("x=1+2&y=%2B&x=3&&z"), (std::map<std::string, std::vector<std::string>>{
                                                  {"x", {"1 2", "3"}}, {"y", {"+"}}, {"z", {""}}}));
  // A broken escape in a value, a broken escape in a name, and a semicolon used as separator.
  for (const std::string bad : {"x=%zz", "%g1=2", "a=1;b=2"}) EXPECT_FALSE(ParseQuery(bad)) << bad;
  EXPECT_EQ(ParseURL("http://h/")->PortOrDefault(), "80");
  EXPECT_EQ(ParseURL("wss://h/")->PortOrDefault(), "443");
  EXPECT_FALSE(ParseURL("http://[::1/").has_value());
  EXPECT_FALSE(ParseURL("http://h:x/a").has_value());  // a port that is not a number
  // There is no "@" here, and %40 does not count as one, so "user" is read as the host and
  // "p%40s%2Fb" as a port, which is not a number.
  EXPECT_FALSE(ParseURL("HTTPS://user:p%40s%2Fb/c").has_value());

  // With the base path /a/b, "c" replaces the last segment and gives /a/c, while "../d" climbs out
  // of /a/ and gives /d. The query q of the base appears in none of the results, and "//o2/p"
  // takes over the scheme alone.
  const URL base = ParseURL("http://h:1/a/b?q").value();
  for (const auto& [ref, want] :
       std::vector<std::pair<std::string, std::string>>{{"/x", "http://h:1/x"},
                                                        {"c", "http://h:1/a/c"},
                                                        {"../d?e=f", "http://h:1/d?e=f"},
                                                        {"https://o/p", "https://o/p"},
                                                        {"//o2/p", "http://o2/p"}}) {
    auto r = ResolveReference(base, ref);
    ASSERT_TRUE(r.has_value()) << ref;
    EXPECT_EQ(r->String(), want) << ref;
  }
  // The slash is escaped as well, so the result stays a single path segment.
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(PathUnescape("a%20b").value(), "a b");
  EXPECT_FALSE(PathUnescape("%zz").has_value());
}

// Request targets read the same whether or not an authority comes before them (plain ones take a short way).
TEST(URLTest, OriginFormTargetsReadAsAfterAnAuthority) {
  for (const std::string target : {"/", "/hello", "/a/b?x=1&y=2", "/a?", "/a?b?c/d", "/:@!$&'()*+,;=-._~",
                                   "/a%20b?x=%2F", "/a b", "/a?x y", "/a#f", "/a?b#f", "/%zz", "/a/../b"}) {
    SCOPED_TRACE(target);
    auto origin = ParseURL(target);
    auto full = ParseURL("http://h" + target);
    // Both forms must also agree on failure; a target that both refuse has no parts to compare.
    ASSERT_EQ(origin.has_value(), full.has_value());
    if (!origin) continue;
    EXPECT_EQ(origin->path, full->path);
    EXPECT_EQ(origin->raw_path, full->raw_path);
    EXPECT_EQ(origin->raw_query, full->raw_query);
    EXPECT_EQ(origin->fragment, full->fragment);
    EXPECT_EQ(origin->EscapedPath(), full->EscapedPath());
    EXPECT_TRUE(origin->scheme.empty() && origin->host.empty());
  }
}

TEST(MessageTest, RequestsAndStatusTexts) {
  auto r = NewRequest(Context::Background(), "PUT", "http://h/x", "body");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->content_length, 4);
  ASSERT_TRUE(r->get_body);
  // Asks for a fresh reader over the same text, which is what lets a body be sent a second time.
  auto again = r->get_body();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(io::ReadAll(**again).value(), "body");
  EXPECT_FALSE(NewRequest(Context::Background(), "GET", "/relative").has_value());
  EXPECT_EQ(StatusText(404), "Not Found");
  // A code without a known text gives an empty string, not an error.
  EXPECT_EQ(StatusText(799), "");
}

}  // namespace
}  // namespace platform::http
