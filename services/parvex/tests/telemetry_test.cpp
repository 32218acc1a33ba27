/*
 * The tests fix how a statement turns into an operation name, a span name and the attribute lists
 * for metrics, spans and logs. A shared fixture holds an attribute manager with a known database
 * and dollar placeholders; each generate call yields one attribute set, from which the lists are
 * read. Metrics and spans get the sanitized text, while the log list keeps literals under the
 * fixture's settings.
 */
#include <gtest/gtest.h>

#include "parvex/detail/telemetry.h"

namespace parvex {
namespace {

namespace tel = platform::telemetry;

TEST(Telemetry, OperationNames) {
  // The name is the first word found, in lower case. Leading blanks and brackets are passed over,
  // but a comment is not, so "-- c" gives c. Dots may continue a word: "_abc.def+1" stops at the
  // plus sign. Without a word the result is unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM t", "select"},
      {"  (select 1)", "select"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "with"},
      {"\n-- c\nINSERT INTO t", "c"},
      {"1", "unknown"},
      {"", "unknown"},
      {"conn.ping", "conn.ping"},
      {"_abc.def+1", "_abc.def"},
  };
  for (const auto& [text, op] : cases) EXPECT_EQ(extractOperationName(text), op) << text;
}

TEST(Telemetry, SpanNames) {
  // The fields are the raw string, system, host, port and database name, in that order.
  const dsnInfo app{"", "postgresql", "", "", "app"};
  const dsnInfo hostPort{"", "postgresql", "h", "5432", ""};
  const dsnInfo hostOnly{"", "postgresql", "h", "", ""};
  const dsnInfo nothing{"", "sqlite", "", "", ""};
  // A database name wins over host and port, and a host without a port is not used. When the
  // operation is unknown the target stands alone, falling back to the system name.
  const std::tuple<const dsnInfo*, std::string, std::string> cases[] = {
      {&app, "select app", "app"},    {&hostPort, "select h:5432", "h:5432"},
      {&hostOnly, "select", "postgresql"}, {&nothing, "select", "sqlite"},
  };
  for (const auto& [dsn, withSelect, withUnknown] : cases) {
    EXPECT_EQ(newSpanName(dsn, "SELECT 1"), withSelect);
    EXPECT_EQ(newSpanName(dsn, "1"), withUnknown);
  }
  // Without connection details the operation stands alone, and an unknown one leaves an empty
  // name.
  EXPECT_EQ(newSpanName(nullptr, "SELECT 1"), "select");
  EXPECT_EQ(newSpanName(nullptr, ""), "");
}

TEST(Telemetry, RemoveEmptyAttributes) {
  // Numeric zeros, blank strings, empty lists and unset values are dropped. A false flag and NaN
  // carry information and stay, in their original order.
  auto kept = removeEmptyAttributes({tel::Bool("b", false), tel::Int64("zero", 0), tel::Int64("one", 1),
                                     tel::Float64("nan", std::nan("")), tel::Float64("f0", 0), tel::String("blank", " \t"),
                                     tel::String("s", "x"), tel::StringSlice("none", {}), tel::KeyValue{"invalid", {}}});
  std::vector<std::string> keys;
  for (const auto& kv : kept) keys.push_back(kv.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "one", "nan", "s"}));
}

struct Attrs : ::testing::Test {
  attributeManager manager;
  // The port is left empty on purpose of the checks below, which expect no server.port attribute.
  Attrs() {
    manager.dsn = std::make_shared<dsnInfo>(dsnInfo{"raw", "postgresql", "h", "", "app"});
    manager.blacklistSanitizer = std::make_shared<noopSanitizer>();
    manager.placeholderSanitizer = newPlaceholderSanitizer(driverPlaceholder::placeholderDollar);
  }
  // The map makes comparison independent of order; a repeated key would keep its last value.
  static std::map<std::string, std::string> Map(const std::vector<tel::KeyValue>& l) {
    std::map<std::string, std::string> m;
    for (const auto& kv : l) m[kv.key] = tel::ValueString(kv.value);
    return m;
  }
};

TEST_F(Attrs, ListsForMetricsSpansAndLogs) {
  auto ctx = WithStoredProcedure(platform::Context::Background(), {"proc1"});
  auto a = manager.generate(ctx, "conn.exec", "SELECT *\n  FROM  Users WHERE id = 42", {});
  EXPECT_EQ(a.prepareQuery(), "select * from users where id = 42");
  // A second read must give the same text as the first.
  EXPECT_EQ(a.prepareQuery(), "select * from users where id = 42");
  auto unicode = manager.generate(ctx, "conn.exec", "\tSELECT 'ÉTÉ Жук'\r\n\xff ", {});
  // Lower-casing covers accented and Cyrillic letters, runs of white space become one blank, and
  // the invalid byte 0xff passes through unchanged.
  EXPECT_EQ(unicode.prepareQuery(), "select 'été жук' \xff");
  const auto m = Map(a.metricAttributes());
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"parvex.method", "conn.exec"},
                                                   {"db.query.text", "select * from users where id = $"},
                                                   {"server.address", "h"},
                                                   {"db.system.name", "postgresql"},
                                                   {"db.namespace", "app"},
                                                   {"db.operation.name", "select"},
                                                   {"db.stored_procedure.name", "proc1"}}));
  EXPECT_EQ(Map(a.traceAttributes()), m);
  const auto& log = a.logAttributes();
  // The size is asserted first because the next checks index the second entry.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1].key, "db.query.text");
  EXPECT_EQ(log[1].value.AsString(), "select * from users where id = 42");

  // An empty statement adds neither text nor operation name.
  auto ping = manager.generate(platform::Context::Background(), "conn.ping", "", {});
  const auto pm = Map(ping.metricAttributes());
  EXPECT_FALSE(pm.contains("db.query.text") || pm.contains("db.operation.name") || pm.contains("server.port"));
}

TEST_F(Attrs, ParametersShowTypesUnlessValuesAreAsked) {
  // The first argument has ordinal 0 and no name, yet its key is 1, its place in the list. The
  // named one uses id, and the one flagged as named but without a name is keyed 3.
  const std::vector<Argument> args{{false, {"", 0, std::int64_t{7}}},
                                   {true, {"id", 2, std::string("x")}},
                                   {true, {"", 3, platform::sql::Bytes{1, 2}}}};
  auto keys = [](const skelmar::Value& group) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : group.AsGroup()) out.emplace_back(a.key, a.value.AsString());
    return out;
  };
  auto typed = manager.generate(platform::Context::Background(), "stmt.exec", "q", {{}, {}, args});
  EXPECT_EQ(keys(typed.logAttributes().back().value),
            (std::vector<std::pair<std::string, std::string>>{{"1", "int64"}, {"id", "text"}, {"3", "bytes"}}));
  // The flag affects sets generated from now on. Values then keep their own types, so 7 is read as
  // an integer, while bytes appear as a fixed marker.
  manager.logArgumentValues = true;
  auto valued = manager.generate(platform::Context::Background(), "stmt.exec", "q", {{}, {}, args});
  const auto& group = valued.logAttributes().back();
  EXPECT_EQ(group.key, "db.query.parameters");
  EXPECT_EQ(group.value.AsGroup()[0].value.AsInt64(), 7);
  EXPECT_EQ(group.value.AsGroup()[1].value.AsString(), "x");
  EXPECT_EQ(group.value.AsGroup()[2].value.AsString(), "{{binary}}");
}

}  // namespace
}  // namespace parvex
