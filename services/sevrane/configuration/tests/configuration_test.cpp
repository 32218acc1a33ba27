#include "sevrane/configuration/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sevrane::configuration {
namespace {

using namespace std::chrono_literals;

TEST(DurationGrammar, ValuesAndMessages) {
  struct Case {
    const char* text;
    std::int64_t ns;
    const char* error;  // empty: valid
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"1d12h", 36 * 3600'000'000'000LL, ""},
      {"1.5h", 90 * 60'000'000'000LL, ""},
      {"-30s", -30'000'000'000LL, ""},
      {"500ms", 500'000'000, ""},
      {".5h", 30 * 60'000'000'000LL, ""},
      {"1h30m15.5s", 5415'500'000'000LL, ""},
      {"1us2\u00b5s3\u03bcs4ns", 6004, ""},
      {"5.s", 5'000'000'000, ""},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min(), ""},
      {"", 0, "configuration: invalid duration "},
      {"-", 0, "configuration: invalid duration -"},
      {"10", 0, "configuration: missing unit in duration 10"},
      {"5y", 0, "configuration: unknown unit y in duration 5y"},
      {".s", 0, "configuration: invalid duration .s"},
      {"1h-2m", 0, "configuration: unknown unit h- in duration 1h-2m"},
      {"1..5s", 0, "configuration: missing unit in duration 1..5s"},
      {"9223372036854775808ns", 0, "configuration: invalid duration 9223372036854775808ns"},
      {"106752d", 0, "configuration: invalid duration 106752d"},
  };
  for (const auto& c : cases) {
    auto r = parseDurationWithDays(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      EXPECT_EQ(*r, c.ns) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

struct Log {
  int MaxSizeMB = 10;
  std::string Level = "info";
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Log, MaxSizeMB, "max-size-mb").Info("rotate at this size"),
                            PLATFORM_FIELD(Log, Level, "level"));
  }
};
struct Untagged {
  int MaxSizeMB = 0;
  static constexpr auto Fields() { return platform::Fields(PLATFORM_FIELD(Untagged, MaxSizeMB, "")); }
};
struct Common {
  bool Debug = false;
  static constexpr auto Fields() { return platform::Fields(PLATFORM_FIELD(Common, Debug, "debug")); }
};
struct Settings {
  Common Base;
  Log Log_;
  Untagged Plain;
  Duration Timeout{30s};
  platform::Duration Plain_{1s};
  Hoursminutes At;
  std::int64_t Big = 0;
  std::uint64_t Count = 0;
  std::string Name;
  std::vector<std::string> List;
  std::map<std::string, int> Map;
  double Ratio = 0;
  short Small = 0;
  int Renamed = 0;
  int Skipped = 0;
  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        platform::Inline(&Settings::Base), Field("log", &Settings::Log_).Named("Log"),
        Field("", &Settings::Plain).Named("Plain"), PLATFORM_FIELD(Settings, Timeout, "timeout"),
        PLATFORM_FIELD(Settings, Plain_, "plain-timeout"), PLATFORM_FIELD(Settings, At, "at"),
        PLATFORM_FIELD(Settings, Big, "big"), PLATFORM_FIELD(Settings, Count, "count"),
        PLATFORM_FIELD(Settings, Name, "name"), PLATFORM_FIELD(Settings, List, "list"),
        PLATFORM_FIELD(Settings, Map, "map"), PLATFORM_FIELD(Settings, Ratio, "ratio"),
        PLATFORM_FIELD(Settings, Small, "small"),
        PLATFORM_FIELD(Settings, Renamed, "renamed").Cmd("Other-Name").Info("renamed flag"),
        PLATFORM_FIELD(Settings, Skipped, "-"));
  }
};

TEST(Settings, KeysAndKinds) {
  Settings s;
  using K = configItem::Kind;
  std::vector<std::tuple<std::string, K, std::string>> got;
  for (const auto& item : getEnvironmentKeys(s, "", "-", "yaml"))
    got.emplace_back(item.Key, item.kind, item.Tag);
  const std::vector<std::tuple<std::string, K, std::string>> want = {
      {"debug", K::kBool, ""},          {"log-max-size-mb", K::kInt, ""}, {"log-level", K::kString, ""},
      {"Plain-MaxSizeMB", K::kInt, ""}, {"timeout", K::kDuration, ""},    {"plain-timeout", K::kDuration, ""},
      {"at", K::kHoursminutes, ""},     {"big", K::kInt64, ""},           {"count", K::kUint64, ""},
      {"name", K::kString, ""},         {"list", K::kUnsupported, ""},    {"map", K::kUnsupported, ""},
      {"ratio", K::kUnsupported, ""},   {"small", K::kUnsupported, ""},   {"renamed", K::kInt, "Other-Name"},
  };
  EXPECT_EQ(got, want);
  const auto items = getEnvironmentKeys(s, "", "-", "yaml");
  EXPECT_EQ(items[1].Description, "rotate at this size");
  EXPECT_EQ(items[2].Description, kNoInfo);
}

TEST(Settings, FileThenFlagsAndTheOptionSyntax) {
  const auto dir = std::filesystem::temp_directory_path() / ("configuration-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "settings.yaml";
  std::ofstream(file) << "log:\n  max-size-mb: 30\n  unknown: x\ntimeout: 1d\nat: '7:05'\nname: from-file\n";
  Settings s;
  ASSERT_TRUE(LoadConfigByPath(s, file));
  EXPECT_EQ(s.Log_.MaxSizeMB, 30);
  EXPECT_EQ(s.Log_.Level, "info");
  EXPECT_EQ(s.Timeout.value, 24h);
  EXPECT_EQ(s.At, (Hoursminutes{7, 5, true}));
  std::ofstream(file) << "log: [1]\n";
  EXPECT_FALSE(LoadConfigByPath(s, file));
  EXPECT_FALSE(LoadConfigByPath(s, dir / "missing.yaml"));
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(BuildFlags(s));
  FlagSet& flags = CommandLine();
  ASSERT_NE(flags.Lookup("log-max-size-mb"), nullptr);
  EXPECT_EQ(flags.Lookup("log-max-size-mb")->default_value, "30");
  EXPECT_EQ(flags.Lookup("timeout")->default_value, "24h0m0s");
  EXPECT_NE(flags.Lookup("plain-maxsizemb"), nullptr);
  EXPECT_NE(flags.Lookup("other-name"), nullptr);
  EXPECT_EQ(flags.Lookup("renamed"), nullptr);
  EXPECT_EQ(flags.Lookup("list"), nullptr);
  EXPECT_EQ(flags.Lookup("small"), nullptr);

  auto rest = flags.Parse({"--log-max-size-mb", "45", "-debug", "-timeout=1h30m", "--at=23:59", "-big=-0x10",
                           "-count", "0b101", "-other-name=017", "-name=", "tail", "-debug=false"});
  ASSERT_TRUE(rest) << rest.error().Message();
  EXPECT_EQ(*rest, (std::vector<std::string>{"tail", "-debug=false"}));
  EXPECT_EQ(s.Log_.MaxSizeMB, 45);
  EXPECT_TRUE(s.Base.Debug);
  EXPECT_EQ(s.Timeout.value, 90min);
  EXPECT_EQ(s.At, (Hoursminutes{23, 59, true}));
  EXPECT_EQ(s.Big, -16);
  EXPECT_EQ(s.Count, 5u);
  EXPECT_EQ(s.Renamed, 15);
  EXPECT_EQ(s.Name, "");

  EXPECT_EQ(*flags.Parse({"-debug=false", "--", "-log-level", "x"}),
            (std::vector<std::string>{"-log-level", "x"}));
  EXPECT_FALSE(s.Base.Debug);
  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  const Bad bad[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-log-level"}, "flag needs an argument: -log-level"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-timeout", "10"},
       "invalid value \"10\" for flag -timeout: configuration: missing unit in duration 10"},
      {{"-log-max-size-mb=1.5"}, "invalid value \"1.5\" for flag -log-max-size-mb: parse error"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-at=24:00"}, "invalid value \"24:00\" for flag -at: parsing time \"24:00\": hour out of range"},
      {{"-at=7:5"},
       "invalid value \"7:5\" for flag -at: parsing time \"7:5\": cannot parse as hours and minutes"},
      {{"-count=-1"}, "invalid value \"-1\" for flag -count: parse error"},
      {{"-debug", "-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
  };
  for (const auto& b : bad) {
    auto r = flags.Parse(b.args);
    ASSERT_FALSE(r) << b.args[0];
    EXPECT_EQ(r.error().Message(), b.error);
    EXPECT_EQ(platform::Is(r.error(), ErrHelp), std::string_view(b.error) == "flag: help requested");
  }
}

// Help shows a setting's value from the file, but never a secret's, nor the password in a URL.
TEST(Settings, UsageHidesSecrets) {
  struct Shown {
    std::string Token;
    std::string Proxy;
    std::string Plain;
    std::string Empty;
    static constexpr auto Fields() {
      using platform::Field;
      return platform::Fields(Field("token", &Shown::Token).Info("a token").Secret(),
                              Field("proxy", &Shown::Proxy), Field("plain", &Shown::Plain),
                              Field("empty", &Shown::Empty).Secret());
    }
  };
  const struct {
    std::string proxy;
    std::string shown;
  } proxies[] = {
      {"http://bob:s3cr:et@proxy:3128", "http://bob:xxxxx@proxy:3128"},
      {"http://bob@proxy:3128", "http://bob@proxy:3128"},
      {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},
      {"proxy:3128", "proxy:3128"},
  };
  for (const auto& p : proxies) {
    Shown s{"tok-123", p.proxy, "visible", ""};
    FlagSet flags("test");
    ASSERT_TRUE(BuildFlags(s, flags));
    const std::string usage = flags.Usage();
    EXPECT_NE(usage.find("a token (default hidden)"), std::string::npos) << usage;
    EXPECT_EQ(usage.find("tok-123"), std::string::npos) << usage;
    EXPECT_NE(usage.find("(default \"" + p.shown + "\")"), std::string::npos) << usage;
    EXPECT_NE(usage.find("(default \"visible\")"), std::string::npos) << usage;
    EXPECT_EQ(flags.Lookup("token")->default_value, "tok-123");  // the value itself stays
  }
}

TEST(Settings, DuplicateFlagStopsTheProcess) {
  const auto twice = [] {
    FlagSet flags("test");
    int a = 0;
    int b = 0;
    flags.Var(std::make_unique<IntegerValue<int>>(&a), "x", "");
    flags.Var(std::make_unique<IntegerValue<int>>(&b), "x", "");
  };
  EXPECT_DEATH(twice(), "flag redefined: x");
}

TEST(SettingTypes, TextForms) {
  struct Holder {
    Duration D;
    Hoursminutes At;
    static constexpr auto Fields() {
      return platform::Fields(PLATFORM_FIELD(Holder, D, "d"), PLATFORM_FIELD(Holder, At, "at"));
    }
  };
  Holder h{.D = {36h}, .At = {7, 5, true}};
  EXPECT_EQ(platform::ToYaml(h), "d: 36h0m0s\nat: \"07:05\"\n");
  EXPECT_EQ(platform::ToJsonText(h), R"({"d":"36h0m0s","at":"07:05"})");
  EXPECT_EQ(platform::ToJsonText(Holder{}), R"({"d":"","at":""})");
  EXPECT_EQ(platform::FromYaml<Holder>("d: 1d12h\n").value().D.value, 36h);
  EXPECT_EQ(platform::FromYaml<Holder>("at: '07:05'\n").value().At, (Hoursminutes{7, 5, true}));
  EXPECT_FALSE(platform::FromYaml<Holder>("at: '24:00'\n"));

  Holder kept{.D = {5s}};
  ASSERT_TRUE(platform::FromJson(nlohmann::json::parse(R"({"d":""})"), kept));
  EXPECT_EQ(kept.D.value, 5s);
  ASSERT_TRUE(platform::FromJson(nlohmann::json::parse(R"({"d":"2m30s"})"), kept));
  EXPECT_EQ(kept.D.value, 150s);
  EXPECT_FALSE(platform::FromJson(nlohmann::json::parse(R"({"d":5})"), kept));
  EXPECT_FALSE(platform::FromJson(nlohmann::json::parse(R"({"d":"1d"})"), kept));
  EXPECT_EQ(kept.D.value, 150s);
  EXPECT_EQ(Hoursminutes{}.String(), "00:00");

  platform::Duration field = 0s;
  timeDurationAdapter adapter(&field);
  EXPECT_EQ(adapter.String(), "0s");
  ASSERT_TRUE(adapter.Set("1d"));
  EXPECT_EQ(adapter.Get().value, 24h);
  EXPECT_FALSE(adapter.Set("x"));
  EXPECT_EQ(field, 24h);
}

}  // namespace
}  // namespace sevrane::configuration
