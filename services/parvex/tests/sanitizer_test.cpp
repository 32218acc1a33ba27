/*
 * The tests pin down how the sanitizers rewrite statement text and arguments. Text cases compare a
 * whole input with its expected output. The blacklist path numbers the placeholders, pairs each
 * number with the column before it, and replaces the values of listed or unpaired columns with the
 * mask, while the returned statement keeps its plain placeholders.
 */
#include <gtest/gtest.h>

#include "parvex/detail/sanitizer.h"

namespace parvex {
namespace {

using Q = driverPlaceholder;

TEST(Sanitizers, PlaceholderAndSimpleTexts) {
  // Literals become the placeholder sign and a list of signs shrinks to one, so (?, ?, ?) ends as
  // (?). A minus sign stays, giving -?, and digits inside names such as col1 stay too. With the
  // dollar style the digit of $1 is itself replaced, giving $$, and the list ($$, $$) keeps its
  // length.
  const std::tuple<Q, std::string, std::string> placeholder[] = {
      {Q::placeholderQuestion,
       "select * from users where id in (?, ?, ?) and name = 'o\\'brien' and age > 42 and deleted is null and ok = true",
       "select * from users where id in (?) and name = ? and age > ? and deleted is ? and ok = ?"},
      {Q::placeholderQuestion, "update t set is_nullable = false, v = -7 where k = 'a''b'",
       "update t set is_?able = ?, v = -? where k = ??"},
      {Q::placeholderQuestion, "select col1, t2.c from t2 where a in (?,?) limit 10",
       "select col1, t2.c from t2 where a in (?) limit ?"},
      {Q::placeholderDollar, "select * from t where id = $1 and x in ($2, $3) and y = 3.5e10",
       "select * from t where id = $$ and x in ($$, $$) and y = $"},
  };
  for (const auto& [style, in, out] : placeholder) {
    EXPECT_EQ(placeholderSanitizer(style).sanitize(in, {}).query, out) << in;
  }
  // The simple sanitizer shortens the list but leaves literals such as 42 readable.
  EXPECT_EQ(simpleSanitizer(Q::placeholderQuestion).sanitize(std::get<1>(placeholder[0]), {}).query,
            "select * from users where id in (?) and name = 'o\\'brien' and age > 42 and deleted is null and ok = true");
  EXPECT_EQ(simpleSanitizer(Q::placeholderDollar).sanitize("a in ($2, $3)", {}).query, "a in ($)");
  EXPECT_EQ(String(PlaceholderOf(3)), "$");
  EXPECT_EQ(String(PlaceholderOf(0)), "?");
}

TEST(Sanitizers, NumberingAndUsages) {
  // The quoted '?' takes no number, so the list after it starts at 2.
  EXPECT_EQ(blacklistSanitizer::enumeratePlaceholders("a = ? and b = '?' and c in (?, ?)"),
            "a = ?1 and b = '?' and c in (?2, ?3)");
  using Usages = std::vector<std::pair<std::string, std::string>>;
  // A list is reported from its opening bracket without the closing one, as in "(?2, ?3". The
  // insert yields no pairs.
  const std::tuple<Q, std::string, Usages> cases[] = {
      {Q::placeholderQuestion, "update users set password = ?1 where id = ?2", {{"password", "?1"}, {"id", "?2"}}},
      {Q::placeholderQuestion, "select * from u where login = ?1 and secret in (?2, ?3",
       {{"login", "?1"}, {"secret", "(?2, ?3"}}},
      {Q::placeholderQuestion, "select * from u where token like ?1 or not token = ?2",
       {{"token", "?1"}, {"token", "?2"}}},
      {Q::placeholderQuestion, "insert into u (name, password) values (?1, ?2)", {}},
      {Q::placeholderDollar, "select * from u where secret in ($1, $2) and x<>$3", {{"secret", "($1, $2"}, {"x", "$3"}}},
  };
  for (const auto& [style, text, want] : cases) {
    // Usages come from the text and the style; the blacklist can be empty.
    EXPECT_EQ(blacklistSanitizer({}, style, "*").usages(text), want) << text;
  }
}

Argument Positional(platform::sql::Value v) { return {false, {"", 0, std::move(v)}}; }
// The first field marks an argument as named; Positional leaves name and ordinal empty.
Argument NamedArg(std::string name, int ordinal, platform::sql::Value v) {
  return {true, {std::move(name), ordinal, std::move(v)}};
}

TEST(Sanitizers, BlacklistMasksBlacklistedAndUndeterminedArguments) {
  blacklistSanitizer s({"Password"}, Q::placeholderQuestion, "*");
  const std::string text = "update users set password = ? where name = ?";
  // Password matches the column password despite its case, so ?1 is masked and ?2, paired with
  // name, is kept.
  auto r = s.sanitize(text, {Positional("secret"), Positional("bob")});
  EXPECT_EQ(r.query, text);  // never the numbered one
  EXPECT_EQ(std::get<std::string>(r.args[0].value.Value), "*");
  EXPECT_EQ(std::get<std::string>(r.args[1].value.Value), "bob");

  // Named arguments by their own names; the text is not needed for them.
  auto named = s.sanitize("select 1", {NamedArg("PASSWORD", 1, "x"), NamedArg("login", 2, "bob")});
  EXPECT_EQ(std::get<std::string>(named.args[0].value.Value), "*");
  // Masking replaces the value and keeps the name's own spelling and the ordinal.
  EXPECT_EQ(named.args[0].value.Name, "PASSWORD");
  EXPECT_EQ(named.args[0].value.Ordinal, 1);
  EXPECT_EQ(std::get<std::string>(named.args[1].value.Value), "bob");

  // An insert tells no column of its placeholders: every positional argument is masked.
  auto insert = s.sanitize("insert into u (name, password) values (?, ?)", {Positional("bob"), Positional("x")});
  EXPECT_EQ(std::get<std::string>(insert.args[0].value.Value), "*");
  EXPECT_EQ(std::get<std::string>(insert.args[1].value.Value), "*");

  // A number that names no argument is ignored; the caller's list is untouched.
  const std::vector<Argument> args{Positional(std::int64_t{1})};
  auto odd = blacklistSanitizer({"id"}, Q::placeholderDollar, "*").sanitize("select * from t where id = $9", args);
  EXPECT_EQ(std::get<std::string>(odd.args[0].value.Value), "*");  // undetermined
  // The sanitizer masks its own result, so the original integer is still 1 here.
  EXPECT_EQ(std::get<std::int64_t>(args[0].value.Value), 1);
  EXPECT_TRUE(s.sanitize("select 1", {}).args.empty());
}

}  // namespace
}  // namespace parvex
