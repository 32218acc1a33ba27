#include "platform/http/rest/rest.h"

#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/http/recorder.h"
#include "platform/io.h"

namespace platform::http::rest {
namespace {

struct Named {
  std::string name;
  static constexpr auto Fields() { return platform::Fields(platform::Field("name", &Named::name)); }
};

Request WithBody(std::string body, std::int64_t max = -1) {
  Request r;
  r.content_length = static_cast<std::int64_t>(body.size());
  r.body = std::make_unique<io::StringReader>(std::move(body));
  r.max_body_bytes = max;
  return r;
}

TEST(Rest, TheTwoDecodersDifferInWhatFollowsTheValue) {
  auto whole = WithBody(R"({"name":"a"} trailing)");
  EXPECT_FALSE(DecodeWholeBody<Named>(whole));
  auto first = WithBody(R"({"name":"a"} trailing)");
  auto doc = DecodeFirstJSONValue<Named>(first);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "a");
  auto exact = WithBody(R"({"name":"b"})");
  EXPECT_EQ(DecodeWholeBody<Named>(exact)->name, "b");

  // Both keep to the request's bound, which the handler answers with 413.
  for (auto decode : {&DecodeWholeBody<Named>, &DecodeFirstJSONValue<Named>}) {
    auto big = WithBody(R"({"name":"0123456789"})", 8);
    auto r = decode(big);
    ASSERT_FALSE(r);
    ResponseRecorder w;
    EXPECT_TRUE(BodyTooLarge(w, r.error()));
    EXPECT_EQ(w.status(), 413);
  }
  ResponseRecorder w;
  EXPECT_FALSE(BodyTooLarge(w, Error::New("other")));
  EXPECT_EQ(w.status(), 0);
}

TEST(Rest, WritersEscapeForHTMLAndEndJSONWithALineBreak) {
  EXPECT_EQ(EscapeHTML(R"({"a":"<b>&"})"), R"({"a":"\u003cb\u003e\u0026"})");
  ResponseRecorder w;
  ASSERT_TRUE(WriteJSON(w, 201, R"(["<"])"));
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.body(), "[\"\\u003c\"]\n");
  EXPECT_FALSE(w.sent_header().Has("Content-Type"));
  ResponseRecorder text;
  ASSERT_TRUE(WriteText(text, 400, "bad <input>"));
  EXPECT_EQ(text.body(), "bad <input>");
}

TEST(Rest, UUIDsQueriesAndStatuses) {
  EXPECT_TRUE(IsUUID("0123abcd-0000-4000-8000-ABCDEF012345"));
  for (std::string_view bad :
       {"", "0123abcd-0000-4000-8000-ABCDEF01234", "0123abcd+0000-4000-8000-ABCDEF012345",
        "0123abcg-0000-4000-8000-ABCDEF012345"}) {
    EXPECT_FALSE(IsUUID(bad)) << bad;
  }
  Request r;
  r.url = ParseURL("/search?q=a&q=b&empty=").value();
  EXPECT_EQ(FirstQueryValue(r, "q"), "a");
  EXPECT_EQ(FirstQueryValue(r, "empty"), "");
  EXPECT_EQ(FirstQueryValue(r, "none"), "");

  const Error notFound = Error::New("not found");
  const Error busy = Error::New("busy");
  const KindStatus table[] = {{&busy, 503}, {&notFound, 404, true}};
  EXPECT_EQ(StatusOf(Errorf("lookup: %w", notFound), table), &table[1]);
  EXPECT_EQ(StatusOf(WithKind(busy, notFound), table), &table[0]);  // the table's order decides
  EXPECT_EQ(StatusOf(Error::New("other"), table), nullptr);
}

TEST(Rest, JSONOnlyRefusesOtherBodies) {
  const Handler ok = [](ResponseWriter& w, Request&) { w.WriteHeader(204); };
  struct Case {
    std::string type;
    std::int64_t length;
    int status;
  } cases[] = {{"application/json", 2, 204},
               {" Application/JSON ; charset=utf-8", 2, 204},
               {"text/plain", 2, 415},
               {"", -1, 415},
               {"text/plain", 0, 204}};
  for (const auto& c : cases) {
    Request r;
    r.header.Set("Content-Type", c.type);
    r.content_length = c.length;
    ResponseRecorder w;
    JSONOnly(ok)(w, r);
    EXPECT_EQ(w.status(), c.status) << c.type << " " << c.length;
  }
}

}  // namespace
}  // namespace platform::http::rest
