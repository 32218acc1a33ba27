#include "keshlin/internal/dto/query.h"

#include <gtest/gtest.h>

#include "sevrane/cryptox/base64.h"

namespace keshlin::dto {
namespace {

std::string Token(const std::string& json) {
  return sevrane::cryptox::Base64Encode(json);
}

std::string Error(const QueryValues& q) {
  auto spec = ParseCredentialsQuerySpec(q);
  return spec ? "" : spec.error().Message();
}

CredentialsMetadata Item(const std::string& id, std::int64_t created) {
  CredentialsMetadata m;
  m.Calculated = std::make_shared<CredentialsCalculatedMetadata>();
  m.Calculated->ID = id;
  m.Calculated->CreatedAt = ToTime(created);
  return m;
}

TEST(CredentialsQuery, LimitsOrdersAndFilters) {
  const auto none = ParseCredentialsQuerySpec({}).value();
  EXPECT_EQ(none.Scope.Orderable, "");
  EXPECT_FALSE(none.Scope.OrderMode);
  EXPECT_TRUE(none.Pattern.Conditions.empty());
  EXPECT_FALSE(none.Scope.OffsetCondition);
  EXPECT_EQ(none.Scope.Limit, 100);

  const struct {
    std::string limit;
    int want;
  } limits[] = {{"50", 50}, {"0", 100}, {"-3", 100}, {"500", 100}};
  for (const auto& c : limits)
    EXPECT_EQ(ParseCredentialsQuerySpec({{"limit", {c.limit}}})->Scope.Limit, c.want);
  EXPECT_EQ(ParseCredentialsQuerySpec({{"limit", {"10", "20"}}})->Scope.Limit, 20);
  EXPECT_EQ(Error({{"limit", {"abc"}}}), "invalid limit \"abc\": not a decimal integer");

  const struct {
    std::string arg;
    bool desc;
    std::string orderable;
  } orders[] = {{"desc(created_at)", true, "created_at"},
                {"DESC(ID)", true, "id"},
                {"created_at", false, "created_at"},
                {"(id)", false, "id"},
                {"desc()", true, ""},
                {"desc(id)more", true, "id"},
                {"asc(updated_at)", false, "updated_at"}};
  for (const auto& c : orders) {
    const auto spec = ParseCredentialsQuerySpec({{"order", {c.arg}}}).value();
    EXPECT_EQ(spec.Scope.OrderMode, c.desc) << c.arg;
    EXPECT_EQ(spec.Scope.Orderable, c.orderable) << c.arg;
  }
  const struct {
    std::string arg, error;
  } bad_orders[] = {{"up(id)", "invalid order mode: up"},
                    {"desc(Name)", "invalid orderable: Name"},
                    {"desc(id", "no closing bracket in 'desc(id'"},
                    {"id)", "no opening bracket in 'id)'"},
                    {")id(", "closing bracket before the opening one in ')id('"}};
  for (const auto& c : bad_orders) EXPECT_EQ(Error({{"order", {c.arg}}}), c.error);

  const auto filtered =
      ParseCredentialsQuerySpec({{"Scope_Type", {"alpha"}}, {"owner", {"x"}}, {"LIMIT", {"5"}}}).value();
  EXPECT_EQ(
      filtered.Pattern.Conditions,
      (std::map<std::string, Condition>{{"scope_type", {ConditionOperation::kEqual, std::string("alpha")}}}));
  EXPECT_EQ(filtered.Scope.Limit, 100);
}

TEST(CredentialsQuery, CursorsRoundTrip) {
  auto spec = ParseCredentialsQuerySpec({{"order", {"created_at"}}, {"scope_value", {"v"}}, {"limit", {"2"}}})
                  .value();
  const auto cursors = FormatCredentialsPageTokens(spec, {Item("a", 1000), Item("b", 2000)}).value();
  ASSERT_FALSE(cursors.After.empty());
  EXPECT_EQ(
      sevrane::cryptox::Base64Decode(cursors.After).value(),
      R"({"cnd":{"scope_value":{"op":1,"rv":"v"}},"ord":"created_at","mod":false,"off":"2000","lim":2})");
  EXPECT_EQ(
      sevrane::cryptox::Base64Decode(cursors.Before).value().find(R"("off":"1000")") != std::string::npos,
      true);

  // The cursor holds over the request's order, filters and limit.
  const auto next =
      ParseCredentialsQuerySpec(
          {{"after", {cursors.After}}, {"order", {"desc(id)"}}, {"scope_type", {"x"}}, {"limit", {"7"}}})
          .value();
  EXPECT_EQ(next.Scope.Orderable, "created_at");
  EXPECT_FALSE(next.Scope.OrderMode);
  EXPECT_EQ(next.Scope.Limit, 2);
  EXPECT_TRUE(next.Scope.OffsetAfter);
  EXPECT_FALSE(next.Scope.OffsetBefore);
  EXPECT_EQ(next.Scope.OffsetCondition, (Condition{ConditionOperation::kGreater, std::int64_t{2000}}));
  EXPECT_EQ(
      next.Pattern.Conditions,
      (std::map<std::string, Condition>{{"scope_value", {ConditionOperation::kEqual, std::string("v")}}}));
  // A page reached through a cursor always has both cursors, even a short one.
  EXPECT_FALSE(FormatCredentialsPageTokens(next, {Item("c", 3000)})->After.empty());

  const struct {
    std::string key;
    bool desc;
    ConditionOperation op;
  } directions[] = {{"before", false, ConditionOperation::kLess},
                    {"before", true, ConditionOperation::kGreater},
                    {"after", false, ConditionOperation::kGreater},
                    {"after", true, ConditionOperation::kLess}};
  for (const auto& d : directions) {
    const std::string token = FormatPageToken(OrderConditions{}, "id", d.desc, "k", 10).value();
    const auto s = ParseCredentialsQuerySpec({{d.key, {token}}}).value();
    EXPECT_EQ(s.Scope.OffsetCondition, (Condition{d.op, std::string("k")})) << d.key << d.desc;
    EXPECT_EQ(s.Scope.OffsetBefore, d.key == "before");
  }
  // "after" wins over "before".
  const auto both =
      ParseCredentialsQuerySpec({{"before", {FormatPageToken(OrderConditions{}, "", false, "b", 5).value()}},
                                 {"after", {FormatPageToken(OrderConditions{}, "", false, "a", 5).value()}}})
          .value();
  EXPECT_TRUE(both.Scope.OffsetAfter);
  EXPECT_EQ(both.Scope.OffsetCondition->RValue, ConditionValue(std::string("a")));
}

TEST(CredentialsQuery, PagesWithoutCursors) {
  const auto first = ParseCredentialsQuerySpec({}).value();
  EXPECT_EQ(FormatCredentialsPageTokens(first, {}).value(), Cursors{});
  EXPECT_EQ(FormatCredentialsPageTokens(first, {Item("a", 1), Item("b", 2), Item("c", 3)}).value(),
            Cursors{});
  std::vector<CredentialsMetadata> full;
  for (int i = 0; i < 100; ++i) full.push_back(Item("i" + std::to_string(i), i + 1));
  const auto cursors = FormatCredentialsPageTokens(first, full).value();
  EXPECT_EQ(sevrane::cryptox::Base64Decode(cursors.Before).value(),
            R"({"cnd":{},"ord":"","mod":false,"off":"i0","lim":100})");
  EXPECT_EQ(platform::ToJsonText(Cursors{"", "x"}), R"({"after":"x"})");
}

TEST(CredentialsQuery, BadTokens) {
  const struct {
    std::string token, error;
  } cases[] = {
      {Token(R"({"cnd":{},"ord":"","mod":false,"off":"a","lim":0})"), "invalid page token limit: 0"},
      {Token(R"({"cnd":{},"ord":"","mod":false,"off":"a","lim":101})"), "invalid page token limit: 101"},
      {Token(R"({"cnd":{},"ord":"name","mod":false,"off":"a","lim":5})"), "invalid page token order: name"},
      {Token(R"({"cnd":{"identity":{"op":1,"rv":"x"}},"ord":"","mod":false,"off":"a","lim":5})"),
       "invalid order condition filterable: identity"},
      {Token(R"({"cnd":{"scope_type":{"op":4,"rv":"x"}},"ord":"","mod":false,"off":"a","lim":5})"),
       "invalid order condition operation: 4"},
      {Token(R"({"cnd":{},"ord":"created_at","mod":false,"off":"soon","lim":5})"),
       "invalid page offset \"soon\": not a decimal integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error({{"after", {c.token}}}), c.error) << c.token;
  const std::string not_base64 = Error({{"before", {"%%%"}}});
  EXPECT_TRUE(not_base64.starts_with("failed to parse page token string: illegal base64 data")) << not_base64;
  const std::string not_json = Error({{"before", {Token("[1")}}});
  EXPECT_TRUE(not_json.starts_with("failed to parse page token string: record: json:")) << not_json;
}

TEST(ExternalIDsQuery, CursorsAndErrors) {
  auto spec =
      ParseExternalIDsQuerySpec({{"limit", {"2"}}, {"order", {"desc(id)"}}, {"scope_type", {"ignored"}}})
          .value();
  EXPECT_TRUE(spec.Scope.OrderMode);
  EXPECT_EQ(spec.Scope.Limit, 2);
  const auto cursors = FormatExternalIDsPageTokens(spec, {"b@s2", "a@s1"}).value();
  EXPECT_EQ(sevrane::cryptox::Base64Decode(cursors.After).value(),
            R"({"cnd":null,"ord":"id","mod":true,"off":"a@s1","lim":2})");
  const auto next = ParseExternalIDsQuerySpec({{"after", {cursors.After}}}).value();
  EXPECT_EQ(next.Scope.OffsetCondition, (Condition{ConditionOperation::kLess, ExternalID{"a", "s1"}}));
  EXPECT_EQ(ParseExternalIDsQuerySpec({{"order", {"description"}}}).error().Message(),
            "invalid orderable: description");
  EXPECT_EQ(
      ParseExternalIDsQuerySpec({{"after", {FormatPageToken(std::nullopt, "", false, "plain", 5).value()}}})
          .error()
          .Message(),
      "invalid external ID format");
  EXPECT_EQ(ParseExternalIDsPageOffset("created_at", "a@b").error().Message(),
            "invalid page offset orderable: created_at");
  EXPECT_EQ(FormatCredentialsPageOffset("tag", {}).error().Message(), "invalid page offset orderable: tag");
}

}  // namespace
}  // namespace keshlin::dto
