/*
 * Turns embedded SQL files into ordered migrations and runs those a database has not recorded yet.
 * Load picks a folder's files, has Parse cut them into statements and sorts the result. Up creates
 * the record table if needed, reads the recorded ids through Applied, chooses a plan and hands it
 * to Apply in the order it was given. The record table ties runs together: its ids are the
 * migrations' file names, which therefore need to stay the same between runs.
 */
#include "platform/sql/migrate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include "platform/format.h"
#include "platform/sql/kind.h"

namespace platform::sql::migrate {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "-- +migrate Up" and its kin: the word after the marker, or empty for any other line.
std::string_view Annotation(std::string_view line) {
  line = Trim(line);
  if (!line.starts_with("--")) return {};
  line = Trim(line.substr(2));
  if (!line.starts_with("+migrate")) return {};
  return Trim(line.substr(8));
}

// Reads the leading digits as a number: "007_users.sql" gives 7. A name without leading digits, or
// with a number too large for 64 bits, has no version.
std::optional<std::int64_t> VersionOf(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  std::int64_t v = 0;
  if (digits == 0 || std::from_chars(name.data(), name.data() + digits, v).ec != std::errc()) return std::nullopt;
  return v;
}

Result<Kind> KindOf(std::string_view driver) {
  if (auto kind = KindNamed(driver)) return *kind;
  return Failf("migrate: unsupported driver %q", driver);
}

std::string Quote(Kind d, std::string_view name) {
  const std::string_view open = d == Kind::kMySQL ? "`" : d == Kind::kMsSQL ? "[" : "\"";
  const char close = d == Kind::kMySQL ? '`' : d == Kind::kMsSQL ? ']' : '"';
  std::string out(open);
  for (const char c : name) {
    // A closing quote inside the name is doubled so that it cannot end the identifier early: a]b
    // becomes [a]]b] on SQL Server.
    if (c == close) out += close;
    out += c;
  }
  return out + close;
}

std::string CreateTable(Kind d, std::string_view table) {
  const std::string t = Quote(d, table);
  switch (d) {
    case Kind::kPostgres:
      return "CREATE TABLE IF NOT EXISTS " + t + " (id text NOT NULL PRIMARY KEY, applied_at timestamp with time zone)";
    case Kind::kMsSQL: {
      std::string literal;
      // The quoted name also stands inside a string literal here, so its single quotes are
      // doubled: [o'x] becomes N'[o''x]'.
      for (const char c : t) {
        if (c == '\'') literal += c;
        literal += c;
      }
      return "IF OBJECT_ID(N'" + literal + "', N'U') IS NULL CREATE TABLE " + t +
             " (id varchar(255) NOT NULL PRIMARY KEY, applied_at datetime)";
    }
    case Kind::kSQLite:
    case Kind::kMySQL:
      break;
  }
  return "CREATE TABLE IF NOT EXISTS " + t + " (id varchar(255) NOT NULL PRIMARY KEY, applied_at datetime)";
}

std::string Insert(Kind d, std::string_view table) {
  return "INSERT INTO " + Quote(d, table) + " (id, applied_at) VALUES " +
         (d == Kind::kPostgres ? "($1, $2)" : d == Kind::kMsSQL ? "(@p1, @p2)" : "(?, ?)");
}

// Runs one migration and records its ID in the same transaction, so a failing statement or insert
// rolls back before the error returns. A migration with an empty Up section runs nothing but is
// still recorded.
Result<void> Apply(const Context& ctx, DB& db, Kind d, const Migration& m, const Options& options) {
  Tx tx = PLATFORM_TRY(db.BeginTx(ctx));
  for (const auto& statement : m.Up) {
    if (auto done = tx.ExecContext(ctx, statement, std::span<const Arg>()); !done) {
      (void)tx.Rollback();
      return Failf("%w handling %s", done.error(), m.ID);
    }
  }
  if (auto recorded = tx.ExecContext(ctx, Insert(d, options.Table), m.ID, std::chrono::system_clock::now()); !recorded) {
    (void)tx.Rollback();
    return Failf("%w handling %s", recorded.error(), m.ID);
  }
  if (auto committed = tx.Commit(); !committed) return Failf("%w handling %s", committed.error(), m.ID);
  return {};
}

}  // namespace

Result<Migration> Parse(std::string_view id, std::string_view text) {
  Migration m{.ID = std::string(id), .Version = VersionOf(id)};
  enum class Section { kNone, kUp, kDown } section = Section::kNone;
  bool seen_up = false, in_block = false;
  std::string current;
  const auto flush = [&] {
    // Drops pieces made up of blanks and semicolons, and text from a Down section, which is
    // checked for annotations but not kept.
    if (!Trim(current).empty() && Trim(current).find_first_not_of("\n; \t") != std::string_view::npos) {
      if (section == Section::kUp) m.Up.push_back(current);
    }
    current.clear();
  };
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    const std::string_view word = Annotation(line);
    if (word == "Up" || word == "Down") {
      if (in_block) return Failf("migrate: %s:%d: %s inside a statement block", id, line_no, word);
      flush();
      section = word == "Up" ? Section::kUp : Section::kDown;
      seen_up = seen_up || word == "Up";
      continue;
    }
    if (word == "StatementBegin") {
      if (in_block) return Failf("migrate: %s:%d: nested StatementBegin", id, line_no);
      flush();
      in_block = true;
      continue;
    }
    if (word == "StatementEnd") {
      if (!in_block) return Failf("migrate: %s:%d: StatementEnd without StatementBegin", id, line_no);
      flush();
      in_block = false;
      continue;
    }
    if (!word.empty()) return Failf("migrate: %s:%d: unknown annotation %q", id, line_no, word);
    // Comment lines outside a block are skipped, so a semicolon ending one cannot cut a statement
    // in two; inside a block they stay part of the text.
    if (!in_block && Trim(line).starts_with("--")) continue;
    if (section == Section::kNone) {
      if (!Trim(line).empty()) return Failf("migrate: %s:%d: statement before the Up annotation", id, line_no);
      continue;
    }
    current.append(line);
    current += '\n';
    // Outside a block a statement ends at a line whose last non-blank character is a semicolon, so
    // "a; b;" on one line stays one piece. Inside a block semicolons do not split, which lets a
    // trigger or procedure body through whole.
    if (!in_block && Trim(line).ends_with(';')) flush();
  }
  if (in_block) return Failf("migrate: %s: StatementBegin without StatementEnd", id);
  // Keeps a last statement that has no closing semicolon.
  flush();
  if (!seen_up) return Failf("migrate: %s: no \"-- +migrate Up\" section", id);
  return m;
}

Result<std::vector<Migration>> Load(std::span<const EmbeddedFile> files, std::string_view folder) {
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The slash keeps folder "db" from matching "db2/1.sql"; an empty folder means files at the top
  // level.
  if (!prefix.empty()) prefix += '/';
  std::vector<Migration> out;
  for (const auto& f : files) {
    if (!f.Path.starts_with(prefix)) continue;
    const std::string_view name = f.Path.substr(prefix.size());
    if (name.find('/') != std::string_view::npos || !name.ends_with(".sql")) continue;
    out.push_back(PLATFORM_TRY(Parse(name, f.Content)));
  }
  if (out.empty()) return Failf("migrate: no migrations in %s", folder);
  std::ranges::sort(out, [](const Migration& a, const Migration& b) {
    // Numbered migrations come before unnumbered ones and compare as numbers, so "2_b.sql"
    // precedes "10_a.sql". Equal versions, or none on both sides, fall back to the ID, so the
    // dereference below happens with both values present.
    if (a.Version.has_value() != b.Version.has_value()) return a.Version.has_value();
    if (a.Version != b.Version) return *a.Version < *b.Version;
    return a.ID < b.ID;
  });
  return out;
}

Result<std::vector<std::string>> Applied(const Context& ctx, DB& db, const Options& options) {
  const Kind d = PLATFORM_TRY(KindOf(options.Driver));
  Rows rows = PLATFORM_TRY(db.QueryContext(ctx, "SELECT id FROM " + Quote(d, options.Table) + " ORDER BY id"));
  std::vector<std::string> ids;
  while (rows.Next()) {
    std::string id;
    PLATFORM_TRY(rows.Scan(id));
    ids.push_back(std::move(id));
  }
  // An error reported here must not pass for a short list, or Up could plan migrations that are
  // already applied.
  PLATFORM_TRY(rows.Err());
  return ids;
}

Result<int> Up(const Context& ctx, DB& db, std::span<const Migration> migrations, const Options& options) {
  const Kind d = PLATFORM_TRY(KindOf(options.Driver));
  // Has to come before Applied, which selects from this table.
  PLATFORM_TRY(db.ExecContext(ctx, CreateTable(d, options.Table)));
  const auto applied_list = PLATFORM_TRY(Applied(ctx, db, options));
  const std::set<std::string, std::less<>> applied(applied_list.begin(), applied_list.end());

  std::vector<const Migration*> plan;
  if (options.Plan == Plan::kAboveHighest) {
    std::optional<std::int64_t> highest;
    // Recorded ids without a number do not count towards the highest.
    for (const auto& id : applied) {
      if (const auto v = VersionOf(id); v && (!highest || *v > *highest)) highest = v;
    }
    for (const auto& m : migrations) {
      if (!m.Version) return Failf("migrate: %s has no version number", m.ID);
      // With 1 and 3 recorded, 4 runs but a late 2 is skipped; with no numbered record everything
      // runs.
      if (!highest || *m.Version > *highest) plan.push_back(&m);
    }
  } else {
    std::set<std::string_view> known;
    for (const auto& m : migrations) known.insert(m.ID);
    // A recorded id with no matching migration stops the run before anything is applied.
    for (const auto& id : applied) {
      if (!known.contains(id)) {
        return Failf("Unable to create migration plan because of %s: %s", id, "unknown migration in database");
      }
    }
    for (const auto& m : migrations) {
      // Gaps are filled here: with 1 and 3 recorded, 2 still runs.
      if (!applied.contains(m.ID)) plan.push_back(&m);
    }
  }
  int count = 0;
  for (const Migration* m : plan) {
    // The first failure ends the run without a count; migrations committed before it stay
    // recorded, so the next call leaves them out.
    PLATFORM_TRY(Apply(ctx, db, d, *m, options));
    ++count;
  }
  return count;
}

}  // namespace platform::sql::migrate
