/*
 * Feeds hand-made records straight to the text and JSON formatters and compares the exact bytes
 * they write into memory. The fixture sets the time zone, and its Format helper builds a fresh
 * pair of formatters, optionally derives new ones from them, and returns both lines without the
 * known time and the newline. The tables hold both expected forms of one record, so a change in
 * quoting, grouping or level names shows up per format. Tests on times, on sharing a writer and on
 * failures drive the formatters directly, because Format uses one fixed time and expects success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "skelmar/formatter.h"
#include "skelmar/tests/test_util.h"

namespace skelmar {
namespace {

using namespace std::chrono_literals;

// 2026-01-02T03:04:05.123456Z, shown in a zone one hour east of UTC.
const platform::Time kTime = platform::Time(std::chrono::seconds(1767323045)) + 123456us;
// Text lines carry milliseconds, so the 123456 microseconds of kTime end as .123 here, while the
// JSON head below keeps .123456.
constexpr const char* kTextTime = "time=2026-01-02T04:04:05.123+01:00 ";
// The head includes the opening brace and the comma after the time, so the rest of a line is valid
// JSON only once this head is put back in front.
constexpr const char* kJSONTime = R"({"time":"2026-01-02T04:04:05.123456+01:00",)";

class FormatterTest : public ::testing::Test {
 protected:
  // POSIX zone strings count hours west of Greenwich as positive, so XXX-1 lies one hour ahead of
  // UTC and 03:04:05Z reads 04:04:05+01:00. This runs once, before the first test of the suite,
  // and tzset makes the C library take up the new value.
  static void SetUpTestSuite() {
    ::setenv("TZ", "XXX-1", 1);
    ::tzset();
  }

  struct Lines {
    std::string text;
    std::string json;
  };

  // The line of each formatter for one record, without the time and the final newline.
  static Lines Format(
      Level level, std::string message, std::vector<Attr> attrs,
      const std::function<std::shared_ptr<RecordHandler>(std::shared_ptr<RecordHandler>)>& derive = nullptr) {
    auto text_out = std::make_shared<testing::MemoryWriter>();
    auto json_out = std::make_shared<testing::MemoryWriter>();
    // The minimum is TRACE (-8), yet the table expects a line for Level(-9) too: Handle writes
    // what it is given, and the level check is left to callers of Enabled.
    std::shared_ptr<RecordHandler> text = NewTextFormatter(text_out, LevelTrace);
    std::shared_ptr<RecordHandler> json = NewJSONFormatter(json_out, LevelTrace);
    // Derivation goes through the base interface, so one function serves both formats.
    if (derive) {
      text = derive(text);
      json = derive(json);
    }
    // Both formatters get the same record, source location included. No expected line shows a
    // source, since the formatters don't print it by themselves.
    const Record record{kTime, level, std::move(message), std::move(attrs), std::source_location::current()};
    EXPECT_TRUE(text->Handle(platform::Context::Background(), record).has_value());
    EXPECT_TRUE(json->Handle(platform::Context::Background(), record).has_value());
    return Lines{Strip(text_out->str(), kTextTime), Strip(json_out->str(), kJSONTime)};
  }

  // Cuts the head and the final newline off a line. With the 35 characters of kTextTime, a line of
  // 56 characters that ends in "level=INFO msg=hello" and a newline gives substr(35, 20), which is
  // just that text.
  static std::string Strip(const std::string& line, std::string_view head) {
    EXPECT_TRUE(line.starts_with(head)) << line;
    EXPECT_TRUE(line.ends_with("\n")) << line;
    // The first newline found must also be the last character: a newline inside a message or value
    // has to come out escaped, or one record would read as two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    // The checks above record a failure and go on, so a line that is too short has to leave here.
    // Otherwise the length below would wrap around and substr could throw.
    if (line.size() < head.size() + 1) return line;
    return line.substr(head.size(), line.size() - head.size() - 1);
  }
};

TEST_F(FormatterTest, Lines) {
  // The space in this text is what makes the text formatter quote it, as in "hello world"; the
  // colon alone would not, as the unquoted time attribute shows.
  platform::Error boom = platform::Error::New("boom: it broke");
  struct Case {
    const char* name;
    Level level;
    std::string message;
    std::vector<Attr> attrs;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"bare message", LevelInfo, "hello", {}, "level=INFO msg=hello", R"("level":"INFO","msg":"hello"})"},
      {"empty message", LevelWarn, "", {}, R"(level=WARN msg="")", R"("level":"WARN","msg":""})"},
      {"level offset shows the band", Level(2), "m", {}, "level=INFO msg=m", R"("level":"INFO","msg":"m"})"},
      {"below trace", Level(-9), "m", {}, "level=TRACE msg=m", R"("level":"TRACE","msg":"m"})"},
      {"above fatal", Level(15), "m", {}, "level=FATAL msg=m", R"("level":"FATAL","msg":"m"})"},
      {"kinds", LevelDebug, "kinds",
       Attrs("i", -42, "u", 7u, "f", 1.5, "b", true, "d", 1500ms, "s", "", "err", boom, "big", 1e21),
       R"(level=DEBUG msg=kinds i=-42 u=7 f=1.5 b=true d=1.5s s="" err="boom: it broke" big=1e+21)",
       R"("level":"DEBUG","msg":"kinds","i":-42,"u":7,"f":1.5,"b":true,"d":"1.5s","s":"","err":"boom: it broke","big":1e+21})"},
      {"integer limits", LevelInfo, "m",
       Attrs("min", std::numeric_limits<std::int64_t>::min(), "max",
             std::numeric_limits<std::uint64_t>::max()),
       "level=INFO msg=m min=-9223372036854775808 max=18446744073709551615",
       R"("level":"INFO","msg":"m","min":-9223372036854775808,"max":18446744073709551615})"},
      {"time attribute", LevelInfo, "t", Attrs("at", kTime),
       "level=INFO msg=t at=2026-01-02T04:04:05.123+01:00",
       R"("level":"INFO","msg":"t","at":"2026-01-02T04:04:05.123456+01:00"})"},
      {"text quoting", LevelInfo, "hello world",
       Attrs("eq", "a=b", "q", "say \"hi\"", "tab", "a\tb", "nl", "a\nb", "del", "a\x7f", "nbsp", "a\u00a0b",
             "shy", "a\u00adb", "utf8", "h\u00e9llo", "bad", "\xff", "my key", 1, "path", "/var/log/x-1.log"),
       R"(level=INFO msg="hello world" eq="a=b" q="say \"hi\"" tab="a\tb" nl="a\nb" del="a\x7f" )"
       "nbsp=\"a\u00a0b\" "
       R"(shy="a\u00adb" utf8=héllo bad="\xff" "my key"=1 path=/var/log/x-1.log)",
       R"("level":"INFO","msg":"hello world","eq":"a=b","q":"say \"hi\"","tab":"a\tb","nl":"a\nb","del":"a)"
       "\x7f\",\"nbsp\":\"a\u00a0b\",\"shy\":\"a\u00adb\","
       R"("utf8":"héllo","bad":"\ufffd","my key":1,"path":"/var/log/x-1.log"})"},
      {"json control characters", LevelInfo, "m", Attrs("c", std::string("\x01\r\\ \u2028", 7)),
       R"(level=INFO msg=m c="\x01\r\\ \u2028")", R"("level":"INFO","msg":"m","c":"\u0001\r\\ \u2028"})"},
      {"arguments without a key", LevelInfo, "m", Attrs(42, "k", "v", "dangling"),
       "level=INFO msg=m !BADKEY=42 k=v !BADKEY=dangling",
       R"("level":"INFO","msg":"m","!BADKEY":42,"k":"v","!BADKEY":"dangling"})"},
      {"key followed by an attribute", LevelInfo, "m", Attrs("k", Attr{"a", 1}),
       "level=INFO msg=m !BADKEY=k a=1", R"("level":"INFO","msg":"m","!BADKEY":"k","a":1})"},
      {"groups", LevelInfo, "m", Attrs(Group("g", "a", 1, Group("h", "b", "two words")), "c", 3),
       R"(level=INFO msg=m g.a=1 g.h.b="two words" c=3)",
       R"("level":"INFO","msg":"m","g":{"a":1,"h":{"b":"two words"}},"c":3})"},
      {"grouped keys quoted whole", LevelInfo, "m", Attrs(Group("my g", "a", 1), Group("g", "b=c", 2, "", 3, "é", 4)),
       R"(level=INFO msg=m "my g.a"=1 "g.b=c"=2 g.=3 g.é=4)",
       R"("level":"INFO","msg":"m","my g":{"a":1},"g":{"b=c":2,"":3,"é":4}})"},
      {"empty groups are left out, groups without a key inlined", LevelInfo, "m",
       Attrs(Group("empty"), Group("nested", Group("inner")), Group("", "x", 1), "y", 2),
       "level=INFO msg=m x=1 y=2", R"("level":"INFO","msg":"m","x":1,"y":2})"},
      {"level attributes", LevelInfo, "m",
       Attrs("level", Level(2), "lv", Level(2), Group("g", "level", Level(9)), "lf", LevelFatal),
       "level=INFO msg=m level=INFO lv=INFO+2 g.level=ERROR lf=FATAL",
       R"("level":"INFO","msg":"m","level":"INFO","lv":"INFO+2","g":{"level":"ERROR"},"lf":"FATAL"})"},
      {"non-finite floats", LevelInfo, "m",
       Attrs("nan", std::nan(""), "inf", std::numeric_limits<double>::infinity()),
       "level=INFO msg=m nan=NaN inf=+Inf", R"("level":"INFO","msg":"m","nan":"NaN","inf":"+Inf"})"},
      {"other types through their text", LevelInfo, "m", Attrs("list", std::vector<int>{1, 2}),
       R"(level=INFO msg=m list="[1 2]")", R"("level":"INFO","msg":"m","list":"[1 2]"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair of formatters per case keeps one case's output out of the next one's
    // comparison.
    const Lines got = Format(c.level, c.message, c.attrs);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, c.json);
    // Every JSON line is one valid object.
    EXPECT_TRUE(nlohmann::json::accept(kJSONTime + got.json)) << got.json;
  }
}

// A time on a whole second has no fraction at all in JSON. The full line is compared because the
// head that Format strips has a fixed fraction.
TEST_F(FormatterTest, JSONTimeDropsTrailingZeros) {
  auto out = std::make_shared<testing::MemoryWriter>();
  auto json = NewJSONFormatter(out, LevelInfo);
  const platform::Time whole = platform::Time(std::chrono::seconds(1767323045));
  ASSERT_TRUE(
      json->Handle(platform::Context::Background(), Record{whole, LevelInfo, "m", {}, {}}).has_value());
  EXPECT_EQ(out->str(), "{\"time\":\"2026-01-02T04:04:05+01:00\",\"level\":\"INFO\",\"msg\":\"m\"}\n");
}

// Checks the time stamps of a series of lines, in both precisions, against literal text and
// against the platform's own formatting functions.
TEST_F(FormatterTest, LineTimes) {
  // In this order, so that lines of one second follow each other and the seconds change.
  const platform::Time second = platform::Time(std::chrono::seconds(1767323045));
  struct Case {
    platform::Time time;
    std::string text;
    std::string json;
  };
  // Text cuts to milliseconds and does not round, so 999999999 ns stays .999 and the second
  // doesn't change. JSON drops trailing zeros but keeps leading ones: 120 ms gives .12 and 2 ms
  // gives .002. One nanosecond before the epoch belongs to the second before it, so it reads
  // 00:59:59.999 in this zone and not 01:00:00.
  const Case cases[] = {
      {second, "2026-01-02T04:04:05.000+01:00", "2026-01-02T04:04:05+01:00"},
      {second + 1ns, "2026-01-02T04:04:05.000+01:00", "2026-01-02T04:04:05.000000001+01:00"},
      {second + 999'999'999ns, "2026-01-02T04:04:05.999+01:00", "2026-01-02T04:04:05.999999999+01:00"},
      {second + 1500ms, "2026-01-02T04:04:06.500+01:00", "2026-01-02T04:04:06.5+01:00"},
      {second + 24h + 120ms, "2026-01-03T04:04:05.120+01:00", "2026-01-03T04:04:05.12+01:00"},
      {platform::Time(-1ns), "1970-01-01T00:59:59.999+01:00", "1970-01-01T00:59:59.999999999+01:00"},
      {second + 2ms, "2026-01-02T04:04:05.002+01:00", "2026-01-02T04:04:05.002+01:00"},
  };
  // One pair of formatters takes the whole series, so whatever a formatter might carry over from
  // one line to the next is exercised. The series changes the second, then the day, jumps back to
  // before 1970 and ends in the second where it began.
  auto text_out = std::make_shared<testing::MemoryWriter>();
  auto json_out = std::make_shared<testing::MemoryWriter>();
  auto text = NewTextFormatter(text_out, LevelInfo);
  auto json = NewJSONFormatter(json_out, LevelInfo);
  std::string want_text, want_json;
  for (const Case& c : cases) {
    const Record record{c.time, LevelInfo, "m", {}, {}};
    ASSERT_TRUE(text->Handle(platform::Context::Background(), record).has_value());
    ASSERT_TRUE(json->Handle(platform::Context::Background(), record).has_value());
    // The expected output grows with the loop and is compared once at the end, which also shows
    // that no line is missing, doubled or out of order.
    want_text += "time=" + c.text + " level=INFO msg=m\n";
    want_json += R"({"time":")" + c.json + R"(","level":"INFO","msg":"m"})" + "\n";
    // As the platform's time stamps read.
    EXPECT_EQ(c.text, platform::FormatRFC3339Millis(c.time, platform::Zone::kLocal));
    EXPECT_EQ(c.json, platform::FormatRFC3339Nano(c.time, platform::Zone::kLocal));
  }
  EXPECT_EQ(text_out->str(), want_text);
  EXPECT_EQ(json_out->str(), want_json);
}

// Covers handlers built with WithAttrs and WithGroup: their attributes come ahead of the record's,
// and an open group takes in what is added after it, the record's own attributes included.
TEST_F(FormatterTest, DerivedAttributesAndGroups) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<RecordHandler>(std::shared_ptr<RecordHandler>)> derive;
    std::vector<Attr> attrs;
    std::string text;
    std::string json;
  };
  // An open group shows up only when something lands in it. With g, b=2 and then h, a record with
  // c=3 gives g.b=2 g.h.c=3, while a record without attributes gives g.b=2 and no trace of h. The
  // JSON form must close as many braces as it really opened.
  const Case cases[] = {
      {"attributes ahead of the record's",
       [](auto h) { return h->WithAttrs(Attrs("a", 1))->WithAttrs(Attrs("b", 2)); }, Attrs("c", 3),
       "level=INFO msg=m a=1 b=2 c=3", R"("level":"INFO","msg":"m","a":1,"b":2,"c":3})"},
      {"group holds later attributes",
       [](auto h) { return h->WithAttrs(Attrs("a", 1))->WithGroup("g")->WithAttrs(Attrs("b", 2)); },
       Attrs("c", 3), "level=INFO msg=m a=1 g.b=2 g.c=3",
       R"("level":"INFO","msg":"m","a":1,"g":{"b":2,"c":3}})"},
      {"nested groups", [](auto h) { return h->WithGroup("g")->WithAttrs(Attrs("b", 2))->WithGroup("h"); },
       Attrs("c", 3), "level=INFO msg=m g.b=2 g.h.c=3",
       R"("level":"INFO","msg":"m","g":{"b":2,"h":{"c":3}}})"},
      {"group without attributes is left out",
       [](auto h) { return h->WithGroup("g")->WithGroup("h"); },
       {},
       "level=INFO msg=m",
       R"("level":"INFO","msg":"m"})"},
      {"group closed after derived attributes only",
       [](auto h) { return h->WithGroup("g")->WithAttrs(Attrs("b", 2))->WithGroup("h"); },
       {},
       "level=INFO msg=m g.b=2",
       R"("level":"INFO","msg":"m","g":{"b":2}})"},
      {"empty group name changes nothing", [](auto h) { return h->WithGroup(""); }, Attrs("c", 3),
       "level=INFO msg=m c=3", R"("level":"INFO","msg":"m","c":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines got = Format(LevelInfo, "m", c.attrs, c.derive);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, c.json);
  }
}

// Both handlers write to the same memory, base first, so the output shows that the group and
// attribute of the derived one did not leak into the one it came from.
TEST_F(FormatterTest, DerivingLeavesTheOriginalAlone) {
  auto out = std::make_shared<testing::MemoryWriter>();
  auto base = NewTextFormatter(out, LevelInfo);
  auto derived = base->WithGroup("g")->WithAttrs(Attrs("a", 1));
  ASSERT_TRUE(
      base->Handle(platform::Context::Background(), Record{kTime, LevelInfo, "base", Attrs("x", 1), {}}));
  ASSERT_TRUE(derived->Handle(platform::Context::Background(), Record{kTime, LevelInfo, "derived", {}, {}}));
  EXPECT_EQ(out->str(), std::string(kTextTime) + "level=INFO msg=base x=1\n" + kTextTime +
                            "level=INFO msg=derived g.a=1\n");
}

// The minimum is inclusive and need not be a named level: with Level(2), 1 is refused and 2
// passes. A failed write comes back from Handle as an error, without the prefix that the handler
// of NewHandler puts in front.
TEST_F(FormatterTest, MinimumLevelAndWriteFailure) {
  auto out = std::make_shared<testing::MemoryWriter>();
  auto text = NewTextFormatter(out, Level(2));
  const platform::Context ctx = platform::Context::Background();
  EXPECT_FALSE(text->Enabled(ctx, Level(1)));
  EXPECT_TRUE(text->Enabled(ctx, Level(2)));
  EXPECT_TRUE(text->WithAttrs(Attrs("a", 1))->Enabled(ctx, LevelError));
  // From here on the writer refuses data, so the Handle call below has an error to report.
  out->fail_writes = true;
  auto r = text->Handle(ctx, Record{kTime, LevelError, "m", {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "disk full");
}

}  // namespace
}  // namespace skelmar
