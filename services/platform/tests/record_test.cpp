/*
 * Checks that structs which declare their keys in Fields() read from and write to YAML and JSON
 * alike, with errors that name the path of the bad value. Config is the main subject: Read picks
 * the parser, and the result is compared as a whole with an expected Config. Fields(), Full(),
 * kFullYaml and kFullJson describe the same record, so a new member has to be added to them
 * together. Other tests cover nesting limits, document sections, files, key folding, nulls and
 * writing by member name.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/record.h"
#include "platform/yaml.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

enum class Mode { kOff, kFast, kSafe };

struct Files {
  bool Enabled = false;
  std::string Filename;
  int MaxSize = 0;
  bool Compress = false;

  static constexpr auto Fields() {
    return platform::Fields(Field("enabled", &Files::Enabled), Field("filename", &Files::Filename),
                            Field("maxsize", &Files::MaxSize), Field("compress", &Files::Compress));
  }
  // Comparison goes member by member, so a new member takes part in the tests' checks without
  // further change.
  bool operator==(const Files&) const = default;
};

struct Logger {
  std::string Level;
  std::vector<std::string> SourceLevels;
  Files files;

  static constexpr auto Fields() {
    return platform::Fields(Field("level", &Logger::Level), Field("source_levels", &Logger::SourceLevels),
                            Field("files", &Logger::files));
  }
  bool operator==(const Logger&) const = default;
};

// A type that cannot carry its own declaration.
struct Point {
  int X = 0;
  int Y = 0;
  bool operator==(const Point&) const = default;
};

// Read and written as "host:port" by a codec of its own.
struct HostPort {
  std::string host;
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

const Error ErrBadPort = Error::New("bad port");

}  // namespace

// The specialisations stand outside the unnamed namespace because a template can be specialised
// only in a namespace that encloses it. They also have to come before the first use of these types
// as record fields.
template <>
struct EnumNames<Mode> {
  // The order here is the order in which the error message lists the allowed names: "off", "fast",
  // "safe".
  static constexpr EnumName<Mode> kNames[] = {
      {Mode::kOff, "off"}, {Mode::kFast, "fast"}, {Mode::kSafe, "safe"}};
};

template <>
struct RecordFields<Point> {
  static constexpr auto Fields() { return platform::Fields(Field("x", &Point::X), Field("y", &Point::Y)); }
};

template <>
struct record::Codec<HostPort> {
  // Splits at the last colon, so "db:5432" gives "db" and 5432, and a host with colons of its own
  // keeps them. Text without a colon is described by CannotRead, while a bad number gives
  // ErrBadPort, which callers can look for.
  static Result<void> Read(const Node& node, HostPort& out) {
    const auto text = node.Text();
    // A node without text, such as a list, takes the same npos path as text without a colon, so
    // text is dereferenced below only when it is set.
    const auto colon = text ? text->rfind(':') : std::string_view::npos;
    if (colon == std::string_view::npos) return Fail(CannotRead(node, "a host:port"));
    int port = 0;
    const auto [end, ec] = std::from_chars(text->data() + colon + 1, text->data() + text->size(), port);
    // from_chars stops at the first character that is no digit without calling it an error, so the
    // end is checked too: "12x" would otherwise pass as 12. An empty port fails through ec.
    if (ec != std::errc() || end != text->data() + text->size()) return Fail(ErrBadPort);
    // The target is assigned only after both checks, so a failed read leaves it as it was.
    out = HostPort{std::string(text->substr(0, colon)), port};
    return {};
  }
  static Value Write(const HostPort& v, Format) { return v.host + ":" + std::to_string(v.port); }
  // Both parts must be unset: a port without a host still counts as a value.
  static bool IsEmpty(const HostPort& v) { return v.host.empty() && v.port == 0; }
};

namespace {

// Gathers the kinds of value a record can hold in these tests: limited integers, optionals, lists,
// maps, nested records, an enum, a time, free JSON and a type with its own codec. Port alone
// starts with something other than its zero value, which shows whether an absent key leaves a
// field untouched.
struct Config {
  Logger logger;
  std::uint16_t Port = 8080;
  std::string Host;
  Duration ReadTimeout{};
  std::optional<Duration> IdleTimeout;
  std::optional<int> MaxOpen;
  std::map<std::string, int> Weights;
  std::vector<Files> Outputs;
  Mode mode = Mode::kOff;
  Time Started{};
  nlohmann::json Extra;
  double Ratio = 0;
  float Scale = 0;
  std::int8_t Small = 0;
  std::uint64_t Big = 0;
  std::int64_t Neg = 0;
  Point Origin;
  std::vector<HostPort> Peers;
  std::string TLSCertFile;
  Files Backup;

  // Inline puts level, source_levels and files beside port, with no logger key above them. Keys
  // are written in the order given here. The last two are left out when empty, so peers then
  // becomes the last key.
  static constexpr auto Fields() {
    return platform::Fields(
        Inline(&Config::logger), Field("port", &Config::Port), Field("host", &Config::Host),
        Field("read_timeout", &Config::ReadTimeout), Field("idle_timeout", &Config::IdleTimeout),
        Field("max_open", &Config::MaxOpen), Field("weights", &Config::Weights),
        Field("outputs", &Config::Outputs), Field("mode", &Config::mode), Field("started", &Config::Started),
        Field("extra", &Config::Extra), Field("ratio", &Config::Ratio), Field("scale", &Config::Scale),
        Field("small", &Config::Small), Field("big", &Config::Big), Field("neg", &Config::Neg),
        Field("origin", &Config::Origin), Field("peers", &Config::Peers),
        Field("tls_cert_file", &Config::TLSCertFile).OmitEmpty(),
        Field("backup", &Config::Backup).OmitEmpty());
  }
  bool operator==(const Config&) const = default;
};

// The value that both full texts below must produce. Several members sit at the edge of their
// type: Small at -128, Neg at the lowest 64-bit value and Big at the highest unsigned one. Ratio
// and Scale are exact in binary, so plain equality works.
Config Full() {
  Config c;
  c.logger = Logger{"debug", {"warn", "error"}, Files{true, "/var/log/x.log", 10, true}};
  c.Port = 9443;
  c.Host = "1.10";
  c.ReadTimeout = 90s;
  // A set optional holding zero, which is not equal to an unset one.
  c.IdleTimeout = 0s;
  c.MaxOpen = 4;
  c.Weights = {{"a", 1}, {"b", -2}};
  c.Outputs = {Files{true, "one", 1, false}, Files{false, "two", 0, true}};
  c.mode = Mode::kSafe;
  c.Started = *ParseRFC3339("2024-02-03T04:05:06.789Z");
  c.Extra = nlohmann::json{{"k", {1, "two", true, nullptr}}};
  c.Ratio = 0.25;
  c.Scale = -1.5f;
  c.Small = -128;
  c.Big = 18446744073709551615ull;
  c.Neg = std::numeric_limits<std::int64_t>::min();
  c.Origin = Point{3, -4};
  c.Peers = {HostPort{"db", 5432}};
  c.TLSCertFile = "/etc/cert.pem";
  c.Backup = Files{true, "", 0, false};
  return c;
}

// Uses spellings that only YAML has: TRUE and True for booleans, ~ for null, and unquoted text.
// The host 1.10 must stay a text and not become the number 1.1. Keys missing from an output take
// their defaults, and the unknown key at the end is ignored.
constexpr std::string_view kFullYaml = R"(
level: debug
source_levels: [warn, error]
files: {enabled: true, filename: /var/log/x.log, maxsize: 10, compress: TRUE}
port: 9443
host: 1.10
read_timeout: 1m30s
idle_timeout: 0s
max_open: 4
weights: {a: 1, b: -2}
outputs:
  - {enabled: true, filename: one, maxsize: 1}
  - filename: two
    compress: True
mode: safe
started: 2024-02-03T04:05:06.789Z
extra: {k: [1, "two", true, ~]}
ratio: 0.25
scale: -1.5
small: -128
big: 18446744073709551615
neg: -9223372036854775808
origin: {x: 3, y: -4}
peers: ["db:5432"]
tls_cert_file: /etc/cert.pem
backup: {enabled: true}
unknown: {deeply: [nested]}
)";

// The same record in JSON. Here idle_timeout is a plain integer of nanoseconds while read_timeout
// is a text, so both duration forms are read from one document.
constexpr std::string_view kFullJson = R"({
  "level": "debug", "source_levels": ["warn", "error"],
  "files": {"enabled": true, "filename": "/var/log/x.log", "maxsize": 10, "compress": true},
  "port": 9443, "host": "1.10", "read_timeout": "1m30s", "idle_timeout": 0, "max_open": 4,
  "weights": {"a": 1, "b": -2},
  "outputs": [{"enabled": true, "filename": "one", "maxsize": 1}, {"filename": "two", "compress": true}],
  "mode": "safe", "started": "2024-02-03T04:05:06.789Z", "extra": {"k": [1, "two", true, null]},
  "ratio": 0.25, "scale": -1.5, "small": -128, "big": 18446744073709551615, "neg": -9223372036854775808,
  "origin": {"x": 3, "y": -4}, "peers": ["db:5432"], "tls_cert_file": "/etc/cert.pem",
  "backup": {"enabled": true}, "unknown": {"deeply": ["nested"]}
})";

// Lets one table of cases drive both parsers.
Result<Config> Read(record::Format format, std::string_view text) {
  return format == record::Format::kYaml ? FromYaml<Config>(text) : ParseJson<Config>(text);
}

const char* Name(record::Format format) {
  return format == record::Format::kYaml ? "yaml" : "json";
}

TEST(Record, ReadsBothFormats) {
  struct Case {
    record::Format format;
    std::string_view text;
    std::function<void(Config&)> expect;  // applied to a default Config
  };
  using record::Format;
  const Case cases[] = {
      {Format::kYaml, kFullYaml, [](Config& c) { c = Full(); }},
      {Format::kJson, kFullJson, [](Config& c) { c = Full(); }},
      // Absent keys and nulls keep the in-class defaults.
      {Format::kYaml, "", [](Config&) {}},
      {Format::kYaml, "port: ~\nhost:\nmax_open: null\nweights: ~\n", [](Config&) {}},
      {Format::kJson, R"({"port": null, "max_open": null, "extra": null})", [](Config&) {}},
      {Format::kJson, "{}", [](Config&) {}},
      // Durations also as integer nanoseconds; an optional set to its zero value is set.
      {Format::kYaml, "read_timeout: 1500000000\nidle_timeout: 0\nmax_open: 0",
       [](Config& c) {
         c.ReadTimeout = 1500ms;
         c.IdleTimeout = 0s;
         c.MaxOpen = 0;
       }},
      {Format::kJson, R"({"read_timeout": 1500000000, "idle_timeout": "-2m"})",
       [](Config& c) {
         c.ReadTimeout = 1500ms;
         c.IdleTimeout = -2min;
       }},
      // Plain YAML scalars take the field's type.
      {Format::kYaml, "host: true\nlevel: 0x10\nport: 0x1F\nratio: 3\nscale: .inf\nsmall: -0\nneg: 0o17",
       [](Config& c) {
         // The field's type decides what a plain scalar means: true and 0x10 stay texts here,
         // while 0x1F is read as 31 and 0o17 as 8 + 7 = 15. Small is not listed, since -0 equals
         // its default.
         c.Host = "true";
         c.logger.Level = "0x10";
         c.Port = 31;
         c.Ratio = 3;
         c.Scale = std::numeric_limits<float>::infinity();
         c.Neg = 15;
       }},
      {Format::kYaml, "port: \"8081\"\nextra: {a: 1.5, b: \"1.5\", c: yes, d: False, e: -7}",
       [](Config& c) {
         c.Port = 8081;
         // Extra has no declared type, so the spelling decides: the quoted "1.5" and the word yes
         // are texts, False is a boolean.
         c.Extra = nlohmann::json{{"a", 1.5}, {"b", "1.5"}, {"c", "yes"}, {"d", false}, {"e", -7}};
       }},
      // A key given twice: the last one counts, as in JSON.
      {Format::kYaml, "port: 1\nport: 2", [](Config& c) { c.Port = 2; }},
      {Format::kJson, R"({"port": 1, "port": 2})", [](Config& c) { c.Port = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.format)) + ": " + std::string(c.text));
    // Both sides start from the defaults, so a row sets only what its text changes, and the
    // comparison also catches a field that was changed by mistake.
    Config expected;
    c.expect(expected);
    auto got = Read(c.format, c.text);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, expected);
  }
}

TEST(Record, ReadingIntoAValueKeepsWhatIsAbsentAndReplacesLists) {
  Config c = Full();
  ASSERT_TRUE(FromJson(nlohmann::json::parse(R"({"port": 1, "outputs": [{"filename": "new"}],
                                                  "files": {"maxsize": 7}, "weights": {"z": 9}})"),
                       c));
  Config expected = Full();
  expected.Port = 1;
  // A list is replaced and not merged by position: the new entry has the defaults for Enabled and
  // MaxSize, not the values of the old first entry.
  expected.Outputs = {Files{false, "new", 0, false}};
  expected.logger.files.MaxSize = 7;  // the rest of the nested record stays
  // Maps are replaced as well, so the old keys a and b are gone.
  expected.Weights = {{"z", 9}};
  EXPECT_EQ(c, expected);
}

TEST(Record, Errors) {
  struct Case {
    record::Format format;
    std::string_view text;
    std::string_view message;
    std::string_view path;
  };
  using record::Format;
  // YAML scalars appear quoted in the messages, JSON numbers do not. Limits are tried one step
  // outside: 128 for a signed byte, -1 for an unsigned port. The YAML number 18446744073709551616
  // no longer fits 64 bits at all, and its message gives no range. 1e39 fits a double but not a
  // float.
  const Case cases[] = {
      {Format::kYaml, "files: {maxsize: abc}", R"(record: files.maxsize: cannot read "abc" as an integer)",
       "files.maxsize"},
      {Format::kYaml, "port: 70000",
       R"(record: port: cannot read "70000" as an integer: out of range (0 to 65535))", "port"},
      {Format::kJson, R"({"port": -1})",
       "record: port: cannot read -1 as an integer: out of range (0 to 65535)", "port"},
      {Format::kJson, R"({"small": 128})",
       "record: small: cannot read 128 as an integer: out of range (-128 to 127)", "small"},
      {Format::kJson, R"({"neg": 9223372036854775808})",
       "record: neg: cannot read 9223372036854775808 as an integer: out of range "
       "(-9223372036854775808 to 9223372036854775807)",
       "neg"},
      {Format::kJson, R"({"small": 1.5})", "record: small: cannot read 1.5 as an integer", "small"},
      {Format::kYaml, "big: 18446744073709551616",
       R"(record: big: cannot read "18446744073709551616" as an integer)", "big"},
      {Format::kYaml, "outputs: [{}, {enabled: yes}]",
       R"(record: outputs[1].enabled: cannot read "yes" as a boolean)", "outputs[1].enabled"},
      {Format::kYaml, "weights: {a: 1, b: x}", R"(record: weights.b: cannot read "x" as an integer)",
       "weights.b"},
      {Format::kYaml, "mode: slow", R"(record: mode: cannot read "slow" as one of "off", "fast", "safe")",
       "mode"},
      {Format::kYaml, "read_timeout: 5 parsecs",
       R"(record: read_timeout: cannot read "5 parsecs" as a duration)", "read_timeout"},
      {Format::kJson, R"({"idle_timeout": "30"})", R"(record: idle_timeout: cannot read "30" as a duration)",
       "idle_timeout"},
      {Format::kJson, R"({"idle_timeout": 1.5})", "record: idle_timeout: cannot read 1.5 as a duration",
       "idle_timeout"},
      {Format::kYaml, "started: yesterday", R"(record: started: cannot read "yesterday" as an RFC 3339 time)",
       "started"},
      {Format::kJson, R"({"host": 5})", "record: host: cannot read 5 as a string", "host"},
      {Format::kYaml, "host: [a]", "record: host: cannot read a list as a string", "host"},
      {Format::kJson, R"({"ratio": "0.5"})", R"(record: ratio: cannot read "0.5" as a number)", "ratio"},
      {Format::kJson, R"({"scale": 1e39})", "record: scale: cannot read 1e+39 as a number: out of range",
       "scale"},
      {Format::kYaml, "source_levels: debug", R"(record: source_levels: cannot read "debug" as a list)",
       "source_levels"},
      {Format::kJson, R"({"weights": [1]})", "record: weights: cannot read a list as a map", "weights"},
      {Format::kYaml, "weights: {[a]: 1}", "record: weights: cannot read a list as a map key", "weights"},
      {Format::kYaml, "peers: [db]", R"(record: peers[0]: cannot read "db" as a host:port)", "peers[0]"},
      {Format::kYaml, "origin: {y: .5}", R"(record: origin.y: cannot read ".5" as an integer)", "origin.y"},
      {Format::kYaml, "- port", "record: cannot read a list as a map", ""},
      {Format::kJson, "\"text\"", R"(record: cannot read "text" as a map)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.format)) + ": " + std::string(c.text));
    auto got = Read(c.format, c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.message);
    // The path is also available apart from the message, so a caller can point at the field
    // without parsing text. It is empty when the document's top node is the wrong kind.
    const auto* err = As<RecordError>(got.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Path(), c.path);
  }
}

TEST(Record, ACodecsErrorStaysReachable) {
  // The first peer is fine, so the index in the path must be 1. The reader adds the path, while
  // the codec's own error stays in the chain for Is to find.
  auto got = FromYaml<Config>("peers: [\"db:1\", \"db:x\"]");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "record: peers[1]: bad port");
  EXPECT_TRUE(Is(got.error(), ErrBadPort));
}

TEST(Record, SyntaxErrorsCarryTheParsersPosition) {
  auto json = ParseJson<Config>(R"({"port": })");
  ASSERT_FALSE(json);
  // rfind with position 0 matches only at the start, so the parser's wording after the prefix is
  // left open. Column 10 is the closing brace, where a value was expected.
  EXPECT_EQ(json.error().Message().rfind("record: json: parse error at line 1, column 10: ", 0), 0)
      << json.error().Message();
  auto yaml = FromYaml<Config>("port: 1\nhost: [a, b\n");
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().Message().rfind("record: yaml: line ", 0), 0) << yaml.error().Message();
  EXPECT_NE(As<RecordError>(yaml.error()), nullptr);
  // Bytes that are not UTF-8 are no YAML; UTF-8 with a byte order mark and UTF-16 are.
  auto bytes = FromYaml<Config>("host: \"a\xFF\"\n");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().Message(), "record: yaml: invalid UTF-8 text");
  EXPECT_EQ(FromYaml<Config>("\xEF\xBB\xBFhost: \xC3\xBC\n").value().Host, "\xC3\xBC");
  // The length is given because the text holds zero bytes, at which a C string would end: two
  // bytes of byte order mark and seven characters of two bytes each make 16.
  EXPECT_EQ(FromYaml<Config>(std::string("\xFF\xFEh\0o\0s\0t\0:\0 \0x\0", 16)).value().Host, "x");
}

// Nesting is bounded before anything recurses: at the bound a document reads, one level past it (or far
// past it, in one line) it is refused; brackets inside strings are text.
TEST(Record, NestingPastTheBoundIsRefused) {
  // Wraps the value 1 in depth pairs, so a depth of 2 with brackets gives [[1]].
  const auto nested = [](int depth, std::string open, std::string close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The message spells out the number, so this text has to change together with kMaxJsonDepth.
  const std::string refused = "record: json: nesting deeper than 128 levels";
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"arrays at the bound", nested(kMaxJsonDepth, "[", "]"), true},
      {"objects at the bound", nested(kMaxJsonDepth, "{\"a\":", "}"), true},
      {"arrays past the bound", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects past the bound", nested(kMaxJsonDepth + 1, "{\"a\":", "}"), false},
      {"80,000 open arrays", std::string(80000, '['), false},
      {"brackets in strings", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three entry points must draw the line at the same depth. They differ in what they accept
    // and report: ParseFirstJsonValue allows text after the value, and ParseJsonOrDiscarded marks
    // a refusal in the value it returns instead of giving an error.
    auto whole = ParseJsonText(c.text);
    auto first = ParseFirstJsonValue(c.text + " trailing");
    auto loose = ParseJsonOrDiscarded(c.text);
    EXPECT_EQ(whole.has_value(), c.ok);
    EXPECT_EQ(first.has_value(), c.ok);
    EXPECT_EQ(loose.is_discarded(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(whole.error().Message(), refused);
      EXPECT_EQ(first.error().Message(), refused);
      EXPECT_NE(As<RecordError>(whole.error()), nullptr);
    } else {
      EXPECT_EQ(*whole, *first);
    }
  }
  // Only the first value counts for ParseFirstJsonValue: what follows it is never read.
  EXPECT_EQ(ParseFirstJsonValue("[1] " + std::string(200, '[')).value(), nlohmann::json::array({1}));
  // Neither the brackets inside the string nor the 200 after it count towards the depth.
  EXPECT_EQ(ParseFirstJsonValue("\"[[\" " + std::string(200, '[')).value(), "[[");
  // YAML, block and flow alike.
  std::string block;
  // The loop includes the bound itself, so it builds one map more than allowed: 129 for a bound of
  // 128. Its last key is indented by 256 blanks, and the 300 added below put x deeper than that,
  // as its value.
  for (int i = 0; i <= kMaxJsonDepth; ++i) block += std::string(2 * i, ' ') + "k:\n";
  for (const auto& [name, yaml, ok] :
       {std::tuple{"flow at the bound", nested(kMaxJsonDepth, "[", "]"), true},
        std::tuple{"flow past the bound", nested(kMaxJsonDepth + 1, "[", "]"), false},
        std::tuple{"blocks past the bound", block + std::string(300, ' ') + "x", false},
        std::tuple{"100,000 open maps", std::string(100000, '{'), false}}) {
    SCOPED_TRACE(name);
    auto doc = YamlDocument::Parse(yaml);
    EXPECT_EQ(doc.has_value(), ok);
    if (!ok) {
      EXPECT_NE(doc.error().Message().find("nesting deeper than 128 levels"), std::string::npos);
    }
  }
}

// An alias inside the node of its own anchor would make the tree a cycle: refused while parsing.
TEST(Record, AnAliasInsideItsOwnAnchorIsRefused) {
  for (const char* yaml : {"a: &x [1, *x]", "a: &x {b: {c: *x}}",
                           "Yn: &\"\n: \n: *\"\ni n: &\"\n E &\"k: *\"\ni n: &\"\n E\":\":Y\"\""}) {
    SCOPED_TRACE(yaml);
    // The alias may sit directly in the anchored node or several levels down; both must fail in
    // Parse, before anything walks the tree.
    auto doc = YamlDocument::Parse(yaml);
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().Message().find("an alias inside the node of its own anchor"), std::string::npos)
        << doc.error().Message();
  }
  // Once the anchored node has ended it may be referred to repeatedly, since that makes no cycle.
  EXPECT_TRUE(YamlDocument::Parse("a: &x [1]\nb: [*x, *x]").has_value());
}

TEST(Record, RoundTrips) {
  Config c = Full();
  // Strings a careless writer would turn into other types or break the document with.
  c.logger.SourceLevels = {
      "true", "123",  "",        "null", "~",          "a: b", " lead", "trail ", "line\nbreak",       "#x",
      "- x",  "'q'",  "\"dq\"",  "1:30", "2024-01-01", "yes",  "0x1F",  "1e3",    "\xC3\xBCn\xC3\xAF", "[a]",
      "{b}",  "*ref", "&anchor", "!tag", "%p",         "@",    "`"};
  // An empty key and one that looks like a boolean must come back as the same texts, so the
  // quoting rules apply to keys too.
  c.Weights[""] = 3;
  c.Weights["true"] = 4;
  // 0.1 has no exact binary form, so the writer must print enough digits to get the same double
  // back; 1e30f asks the same of a float.
  c.Ratio = 0.1;
  c.Scale = 1e30f;

  auto yaml = FromYaml<Config>(ToYaml(c));
  ASSERT_TRUE(yaml) << yaml.error().Message() << "\n" << ToYaml(c);
  EXPECT_EQ(*yaml, c) << ToYaml(c);

  // The copy into a plain nlohmann::json sorts the keys, so this also shows that reading does not
  // depend on their order.
  auto json = FromJson<Config>(nlohmann::json(ToJson(c)));
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json, c);

  auto text = ParseJson<Config>(ToJsonText(c));
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, c);

  // Empty lists, unset optionals and a null Extra have to survive the round trip as well.
  Config zero;
  EXPECT_EQ(*FromYaml<Config>(ToYaml(zero)), zero);
  EXPECT_EQ(*ParseJson<Config>(ToJsonText(zero)), zero);
}

TEST(Record, WrittenForms) {
  Config c;
  c.ReadTimeout = 90s;
  c.Started = *ParseRFC3339("2024-02-03T04:05:06Z");
  c.logger.Level = "info";
  c.IdleTimeout = 0s;
  c.Host = "10";

  const auto json = ToJson(c);
  EXPECT_EQ(json["read_timeout"], 90'000'000'000);  // JSON peers read integer nanoseconds
  EXPECT_EQ(json["idle_timeout"], 0);               // a set optional is written even when zero
  EXPECT_FALSE(json.contains("max_open"));          // an unset one is not
  EXPECT_FALSE(json.contains("tls_cert_file"));     // omitted when empty
  EXPECT_FALSE(json.contains("backup"));            // a record with only zero fields is empty
  EXPECT_EQ(json["level"], "info");                 // inline keys stand in the parent
  EXPECT_EQ(json["mode"], "off");
  EXPECT_EQ(json["started"], "2024-02-03T04:05:06Z");
  EXPECT_TRUE(json["extra"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "level");  // declaration order
  // The two fields declared after peers are empty here and left out.
  EXPECT_EQ(keys.back(), "peers");

  c.Backup.MaxSize = 1;
  // One set member makes the nested record count as not empty, and then its zero members are
  // written with it.
  EXPECT_EQ(ToJson(c)["backup"],
            record::Value::parse(R"({"enabled":false,"filename":"","maxsize":1,"compress":false})"));

  struct Small {
    std::string Name;
    Duration Every{};
    std::vector<std::string> Tags;
    std::map<std::string, double> Limits;
    std::optional<bool> On;
    static constexpr auto Fields() {
      return platform::Fields(Field("name", &Small::Name), Field("every", &Small::Every),
                              Field("tags", &Small::Tags), Field("limits", &Small::Limits),
                              Field("on", &Small::On));
    }
  };
  // Texts that YAML readers may take for something else are quoted: "10" as a number, "yes" as a
  // boolean, and even the key "on". A whole double keeps its .0, so it still reads as a fraction.
  EXPECT_EQ(ToYaml(Small{"10", 90s, {"yes", "x y", ""}, {{"a", 1.0}, {"b", 0.5}}, true}),
            "name: \"10\"\nevery: 1m30s\ntags:\n  - \"yes\"\n  - x y\n  - \"\"\nlimits:\n  a: 1.0\n  b: "
            "0.5\n\"on\": true\n");
  // The unset optional disappears, while an empty list and an empty map are written out as [] and
  // {}.
  EXPECT_EQ(ToYaml(Small{}), "name: \"\"\nevery: 0s\ntags: []\nlimits: {}\n");
  // A lone \xFF is not UTF-8, so JSON output carries the replacement character U+FFFD in its
  // place. Such a text does not read back as it was.
  EXPECT_EQ(ToJsonText(Small{"\xFF", 1s, {}, {}, std::nullopt}),
            "{\"name\":\"\xEF\xBF\xBD\",\"every\":1000000000,\"tags\":[],\"limits\":{}}");
}

TEST(Record, TextsWithControlCharactersAndEdgeBlanksReadBackAsWritten) {
  struct Texts {
    std::vector<std::string> Items;
    static constexpr auto Fields() { return platform::Fields(Field("items", &Texts::Items)); }
  };
  // One item is split into two literals because a hex escape takes in the hex digits that follow,
  // and b is one of them. The items put carriage returns, tabs and blanks at the edges, where an
  // unquoted YAML scalar would lose them.
  const Texts texts{{"a\r\r", "127.0.0.1:22- a\"b\r", "\tx", "x\t", " x", "x ", "a\nb", "a\x01" "b", "a\x7f"}};
  auto back = FromYaml<Texts>(ToYaml(texts));
  ASSERT_TRUE(back) << back.error().Message() << "\n" << ToYaml(texts);
  EXPECT_EQ(back->Items, texts.Items) << ToYaml(texts);
}

TEST(Record, FieldsAreIterable) {
  std::vector<std::string> keys;
  ForEachField<Config>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    // An inline record shows up as a single field, and its keys are reached by a second walk over
    // its Type. The test has to be if constexpr, because the inner walk would not compile for a
    // field that is no record.
    if constexpr (F::is_inline) {
      ForEachField<typename F::Type>(
          [&](const auto& inner) { keys.push_back("inline " + std::string(inner.key)); });
    } else if (field.omit_empty) {
      keys.push_back("omitempty " + std::string(field.key));
    }
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"inline level", "inline source_levels", "inline files",
                                            "omitempty tls_cert_file", "omitempty backup"}));
  Point p;
  // Of gives access to the member itself, so a walk can also write: x gets 1 and y gets 2.
  ForEachField<Point>([&](const auto& field) { field.Of(p) = field.key == "x" ? 1 : 2; });
  EXPECT_EQ(p, (Point{1, 2}));
}

TEST(YamlDocument, Sections) {
  auto doc = YamlDocument::Parse("tolvik:\n  outer:\n    port: 1\n    host: [x]\nother: 5\nempty:\n");
  ASSERT_TRUE(doc) << doc.error().Message();

  auto outer = doc->Section("tolvik").Section("outer");
  Config c;
  // The port is read before host fails and keeps its new value, so after an error the target may
  // be partly filled. The path in the message starts at the top of the document, not at the
  // section.
  auto r = outer.ReadInto(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "record: tolvik.outer.host: cannot read a list as a string");
  EXPECT_EQ(c.Port, 1);

  // A missing section reads as an empty one, even below another missing one, so the defaults come
  // back without an error. The key with no value behaves the same way.
  auto absent = doc->Section("missing").Section("deeper").Read<Config>();
  ASSERT_TRUE(absent) << absent.error().Message();
  EXPECT_EQ(*absent, Config{});
  EXPECT_TRUE(doc->Section("empty").Section("deeper").Read<Config>());

  // A scalar on the way down is an error, unlike an absent key. It surfaces only in Read, and it
  // names other, where a map was expected, instead of other.x.
  auto scalar = doc->Section("other").Section("x").Read<Config>();
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().Message(), R"(record: other: cannot read "5" as a map)");

  auto whole = doc->Read<std::map<std::string, nlohmann::json>>();
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->at("other"), 5);
}

TEST(YamlDocument, LoadFile) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto dir = std::filesystem::path(testing::TempDir()) / ("record_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "config.yaml";
  std::ofstream(file) << "port: 1\nfiles:\n  enabled: true\n";
  auto c = LoadYamlFile<Config>(file);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Port, 1);
  EXPECT_TRUE(c->logger.files.Enabled);

  auto missing = LoadYamlFile<Config>(dir / "none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "record: read " + (dir / "none.yaml").string() + ": No such file or directory");
  auto folder = LoadYamlFile<Config>(dir);
  EXPECT_FALSE(folder);
  std::filesystem::remove_all(dir);
}

// Matches its keys without regard to case through kFoldKeys. Routes and At are both optional, but
// only Routes has KeepNull, so an unset value of each is written differently.
struct Folded {
  std::string Name;
  std::int64_t Size = 0;
  std::optional<std::vector<std::string>> Routes;
  std::optional<Point> At;
  static constexpr bool kFoldKeys = true;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &Folded::Name), Field("size", &Folded::Size),
                            Field("routes", &Folded::Routes).KeepNull(), Field("at", &Folded::At));
  }
};

TEST(Record, FoldedKeysPreferAnExactMatch) {
  auto folded = ParseJson<Folded>(R"({"NAME": "upper", "Size": 3, "name": "exact", "Routes": []})");
  ASSERT_TRUE(folded) << folded.error().Message();
  // Both "NAME" and "name" fit this field, and the exact spelling wins. "Size" and "Routes" have
  // no exact rival and are accepted as they are.
  EXPECT_EQ(folded->Name, "exact");
  EXPECT_EQ(folded->Size, 3);
  ASSERT_TRUE(folded->Routes);
  EXPECT_TRUE(folded->Routes->empty());
  // Records without the flag match keys exactly.
  auto exact = ParseJson<Files>(R"({"ENABLED": true})");
  ASSERT_TRUE(exact);
  // ENABLED counts as an unknown key here, so the read succeeds and the member keeps its default.
  EXPECT_FALSE(exact->Enabled);
}

TEST(Record, KeepNullWritesAnAbsentValueAsNull) {
  Folded folded;
  // Both optionals are unset: routes appears as null, at is left out.
  EXPECT_EQ(ToJsonText(folded), R"({"name":"","size":0,"routes":null})");
  folded.Routes.emplace();
  // A set but empty list is written as [], which keeps it apart from an unset one.
  EXPECT_EQ(ToJsonText(folded), R"({"name":"","size":0,"routes":[]})");
}

TEST(YamlDocument, LocalTagsAreRefused) {
  // A value such as "!abc" is a tag, not a text: reading it as a text would lose it.
  auto tagged = FromYaml<Files>("enabled: true\nfilename: !abc/d#e\n");
  ASSERT_FALSE(tagged);
  // The position is that of the tag: "filename: " takes ten columns of the second line, so the tag
  // starts at column 11.
  EXPECT_EQ(tagged.error().Message(), "record: yaml: line 2, column 11: unknown tag \"!abc/d#e\"");
  // The standard tags with two exclamation marks are accepted, and a text field gets "5" as a
  // text.
  auto standard = FromYaml<Files>("filename: !!str 5\nmaxsize: !!int 3\n");
  ASSERT_TRUE(standard) << standard.error().Message();
  EXPECT_EQ(standard->Filename, "5");
  EXPECT_TRUE(FromYaml<Files>("filename: \"!abc\"\n"));
}

// PLATFORM_FIELD records the member's own name beside the key, which is what WriteNamed prints:
// Host in place of host.
struct Named {
  std::string Host;
  std::vector<std::string> Args;
  Files Output;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Named, Host, "host"), PLATFORM_FIELD(Named, Args, "args"),
                            PLATFORM_FIELD(Named, Output, "output"));
  }
};

TEST(Record, WriteNamedUsesDeclaredNames) {
  Named named{"h", {}, {true, "f", 1, false}};
  // Files declares its fields without member names, so the keys inside Output stay in lower case.
  // The empty Args member is written as null here, where ToJsonText gives [] for an empty list.
  EXPECT_EQ(
      DumpJson(record::WriteNamed(named, record::Format::kJson)),
      R"({"Host":"h","Args":null,"Output":{"enabled":true,"filename":"f","maxsize":1,"compress":false}})");
  named.Args = {"a"};
  // A bare list can be passed as well as a record.
  EXPECT_EQ(DumpJson(record::WriteNamed(named.Args, record::Format::kJson)), R"(["a"])");
}

}  // namespace
}  // namespace platform
