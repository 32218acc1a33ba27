/*
 * Checks the API's value types from both sides: tables of texts must give an exact value or an
 * exact error message, and formatted values are read back to show what survives the trip. Zone
 * offsets keep whole minutes; RFC 1123 times keep whole seconds and their offset. The JSON tests
 * go through the platform's functions, so they also cover the field lists and codecs declared
 * beside the types. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ovmera/pkg/api/api.h"

namespace ovmera::api {
namespace {

using namespace std::chrono;

TEST(TimeZone, Offset) {
  struct Case {
    std::string zone;
    std::optional<int> seconds;
    std::string error;
  };
  // Apart from "UTC" a zone has five characters, and the first may be a digit: "01234" is read as
  // 12 hours and 34 minutes, 12 * 3600 + 34 * 60 = 45240. "+-300" shows that a second sign is
  // refused.
  const Case cases[] = {
      {"UTC", 0, ""},
      {"+0300", 10800, ""},
      {"-0530", -19800, ""},
      {"01234", 45240, ""},
      {"+2359", 86340, ""},
      {"+2400", {}, "parsing time zone '+2400': +2400: hours are out of [0,23] range"},
      {"+0060", {}, "parsing time zone '+0060': +0060: minutes are out of [0,59] range"},
      {"+03:00", {}, "parsing time zone '+03:00': +03:00: invalid format: unexpected length 6"},
      {"", {}, "parsing time zone '': : invalid format: unexpected length 0"},
      {"abcde", {}, "parsing time zone 'abcde': abcde: invalid syntax"},
      {"+-300", {}, "parsing time zone '+-300': +-300: invalid syntax"},
      {"utc00", {}, "parsing time zone 'utc00': utc00: invalid syntax"},
  };
  for (const auto& c : cases) {
    const TimeZone zone{c.zone};
    auto offset = zone.Offset();
    if (c.seconds) {
      // The streamed text is evaluated on failure alone, so error() is not called on a good
      // result.
      ASSERT_TRUE(offset) << c.zone << ": " << offset.error().Message();
      EXPECT_EQ(*offset, *c.seconds) << c.zone;
      EXPECT_TRUE(zone.Validate()) << c.zone;
    } else {
      ASSERT_FALSE(offset) << c.zone;
      EXPECT_EQ(offset.error().Message(), c.error);
      EXPECT_EQ(zone.Validate().error().Message(), c.error);
    }
  }
}

TEST(TimeZone, FormatReadsBack) {
  struct Case {
    int seconds;
    std::string text;
  };
  // An exact 0 gives "UTC", while 30 and -59 hold no whole minute and give "+0000".
  const Case cases[] = {{0, "UTC"},       {10800, "+0300"},  {-19800, "-0530"}, {30, "+0000"},
                        {86399, "+2359"}, {-86399, "-2359"}, {-59, "+0000"},    {3599, "+0059"}};
  for (const auto& c : cases) {
    auto text = FormatTimezone(c.seconds);
    ASSERT_TRUE(text) << c.seconds;
    EXPECT_EQ(*text, c.text) << c.seconds;
    auto back = TimeZone{*text}.Offset();
    ASSERT_TRUE(back) << *text;
    // Integer division drops the seconds towards zero on both sides: 86399 / 60 * 60 = 86340, and
    // -86399 gives -86340.
    EXPECT_EQ(*back, c.seconds / 60 * 60) << *text;
  }
  for (int out : {86400, -86400}) {
    auto text = FormatTimezone(out);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), "offset out of (-86400, 86400) range");
  }
}

TEST(TimeWindow, Validate) {
  struct Case {
    std::string from, to;
    std::vector<DayOfWeek> days;
    std::string error;  // empty: valid
  };
  // Day names are case-sensitive, so "monday" is an unknown day and not a second "MONDAY". A
  // window may run past midnight, as 18:00:00 to 06:00:00 does.
  const Case cases[] = {
      {"9:00:00", "17:30:00", {"MONDAY", "SUNDAY"}, ""},
      {"23:59:59.5", "00:00:00,25", {"FRIDAY"}, ""},
      {"18:00:00", "06:00:00", {"SATURDAY"}, ""},  // ends before it starts
      {"24:00:00",
       "10:00:00",
       {"MONDAY"},
       "time window: invalid start time: parsing time \"24:00:00\": hour out of range"},
      {"9:00",
       "10:00:00",
       {"MONDAY"},
       "time window: invalid start time: parsing time \"9:00\": not a time of day of the form 15:04:05"},
      {"9:00:00",
       "10:60:00",
       {"MONDAY"},
       "time window: invalid end time: parsing time \"10:60:00\": minute out of range"},
      {"9:00:00",
       "10:00:00x",
       {"MONDAY"},
       "time window: invalid end time: parsing time \"10:00:00x\": extra text \"x\""},
      {"9:00:00", "10:00:00", {}, "time window: days of week collection is empty"},
      {"9:00:00", "10:00:00", {"MONDAY", "monday"}, "time window: invalid day of week: monday"},
      {"9:00:00", "10:00:00", {"MONDAY", "MONDAY"}, "time window: day of week MONDAY is duplicated"},
  };
  for (const auto& c : cases) {
    const TimeWindow window{c.from, c.to, c.days};
    auto r = window.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.from << "-" << c.to << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.from << "-" << c.to;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(TimeWindow, JSON) {
  auto window = platform::ParseJson<TimeWindow>(
      R"({"Time_From":"9:00:00","time_to":"10:00:00","days_of_week":["TUESDAY"]})");
  ASSERT_TRUE(window) << window.error().Message();
  EXPECT_EQ(window->TimeFrom.Value, "9:00:00");
  EXPECT_EQ(platform::ToJsonText(*window),
            R"({"time_from":"9:00:00","time_to":"10:00:00","days_of_week":["TUESDAY"]})");
}

TEST(RFC1123ZTime, RoundTripsAtItsOffset) {
  const auto instant = sys_days(2024y / March / 5) + 11h + 7min + 9s + 250ms;
  // 11:07:09.25 UTC plus three hours is 14:07:09.25; the RFC 1123 text drops the quarter second
  // and String keeps it.
  const auto t = RFC1123ZTime::At(instant, 3 * 3600);
  EXPECT_EQ(t.RFC1123Z(), "Tue, 05 Mar 2024 14:07:09 +0300");
  EXPECT_EQ(t.String(), "2024-03-05T14:07:09.25+03:00");
  const auto json = platform::ToJsonText(t);
  EXPECT_EQ(json, R"("Tue, 05 Mar 2024 14:07:09 +0300")");
  auto back = platform::ParseJson<RFC1123ZTime>(json);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Offset, 10800);
  // The quarter second was lost in the JSON text, so the instant is floored before comparing;
  // Equal ignores the offsets, here 10800 and 0.
  EXPECT_TRUE(back->Equal(RFC1123ZTime::At(floor<seconds>(instant), 0)));
  EXPECT_EQ(back->Time(), floor<seconds>(instant));

  auto west = ParseRFC1123Z("Tue, 05 Mar 2024 05:37:09 -0530");
  ASSERT_TRUE(west);
  // 05:37:09 plus 5:30 is 11:07:09 UTC, the instant of 14:07:09 at +0300.
  EXPECT_TRUE(west->Equal(*back));
  EXPECT_EQ(west->String(), "2024-03-05T05:37:09-05:30");
}

TEST(RFC1123ZTime, ZeroAndBadTexts) {
  const RFC1123ZTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC1123Z(), "Mon, 01 Jan 0001 00:00:00 +0000");
  EXPECT_EQ(zero.String(), "0001-01-01T00:00:00Z");
  auto back = ParseRFC1123Z(zero.RFC1123Z());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsZero());

  // In turn: another format, a one-digit day, a date not in the calendar, a colon in the zone, a
  // trailing space and an empty text.
  for (const char* bad :
       {"2024-03-05T14:07:09Z", "Tue, 5 Mar 2024 14:07:09 +0300", "Tue, 30 Feb 2024 14:07:09 +0300",
        "Tue, 05 Mar 2024 14:07:09 +03:00", "Tue, 05 Mar 2024 14:07:09 +0300 ", ""}) {
    // dump() quotes the text into valid JSON, so a failure comes from the time and not from the
    // JSON syntax.
    auto parsed = platform::ParseJson<RFC1123ZTime>(nlohmann::json(bad).dump());
    EXPECT_FALSE(parsed) << bad;
  }
  // A text that does not parse leaves the zero time.
  RFC1123ZTime kept = RFC1123ZTime::At(system_clock::now(), 0);
  EXPECT_FALSE(platform::FromJson(nlohmann::json("yesterday"), kept));
  EXPECT_TRUE(kept.IsZero());
}

TEST(Records, JSONKeys) {
  // An empty name and locator are left out of the JSON, keys included.
  EXPECT_EQ(platform::ToJsonText(Tenant{"t1", "", ""}), R"({"id":"t1"})");
  EXPECT_EQ(platform::ToJsonText(Tenant{"t1", "n", "l"}), R"({"id":"t1","name":"n","locator":"l"})");
  EXPECT_EQ(platform::ToJsonText(Idp{"https://idp", "cloud"}), R"({"address":"https://idp","name":"cloud"})");
  EXPECT_EQ(platform::ToJsonText(Service{"s", {"a", "b"}}), R"({"name":"s","api":["a","b"]})");
  EXPECT_EQ(platform::ToJsonText(AgentGateway{"gw:443", true, {"ws"}}),
            R"({"address":"gw:443","secure":true,"transports":["ws"]})");
  // Keys match in any case, the unknown key is passed over, and the missing transports do not make
  // the read fail.
  auto gateway = platform::ParseJson<AgentGateway>(R"({"Address":"gw","SECURE":true,"other":1})");
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->Address, "gw");
  EXPECT_TRUE(gateway->Secure);
}

}  // namespace
}  // namespace ovmera::api
