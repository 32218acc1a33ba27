/*
 * Builds SQL statements from immutable expression trees and turns them into text with a matching
 * argument list. The free functions make the nodes, the query classes collect expressions, tables
 * and clauses, and their ToSQL methods walk these through one Writer for each statement. The
 * Writer quotes identifiers, adds an argument for each placeholder it writes and remembers the
 * first error, which surfaces only when Done is called. Text must therefore be written in its
 * final order, as that order decides the placeholder numbers. Values reach the text only as
 * placeholders, while Raw text is copied apart from its "?" marks.
 */
#include "platform/sql/query.h"

#include "platform/format.h"

namespace platform::sql::query {

namespace detail {

// PostgreSQL and SQLite have ON CONFLICT and RETURNING; MySQL and SQL Server have neither.
static bool HasUpsert(Dialect d) { return d == Dialect::kPostgres || d == Dialect::kSQLite; }

// Each kind has its case in Writer::Write; a new one needs a case there as well as a function that
// builds it.
enum class Kind { kColumn, kValue, kRaw, kCompare, kIn, kNull, kAnd, kOr, kNot, kAlias, kExcluded };

// Which fields count depends on the kind: a comparison has its operator in text and two children,
// an IN has its column as the only child and its values in args. negate turns kIn and kNull into
// their opposites and is not read for other kinds.
struct Node {
  Kind kind;
  std::string text;  // column, operator, raw text, alias
  std::vector<Arg> args;
  std::vector<Expr> children;
  bool negate = false;
};

// The node becomes const and shared, so copying an expression copies a pointer, and one subtree
// can stand in several queries.
Expr Make(Node node) { return Expr(std::make_shared<const Node>(std::move(node))); }

// Writes one statement: the text and its arguments in placeholder order.
class Writer {
 public:
  explicit Writer(Dialect d) : dialect_(d) {}

  void Text(std::string_view s) { out_.Text += s; }

  // Splits the name at its dots and quotes each part on its own, so for PostgreSQL "u.id" becomes
  // "u"."id" and "u.*" becomes "u".*. A quote character inside a part is doubled, which keeps it
  // from ending the identifier. A dot is always a separator here and cannot be part of a name.
  void Ident(std::string_view name) {
    const char quote = dialect_ == Dialect::kPostgres ? '"' : '`';
    for (bool first = true;; first = false) {
      const std::size_t dot = name.find('.');
      const std::string_view part = name.substr(0, dot);
      if (!first) out_.Text += '.';
      if (part == "*") {
        out_.Text += '*';
      } else {
        out_.Text += quote;
        for (const char c : part) {
          if (c == quote) out_.Text += quote;
          out_.Text += c;
        }
        out_.Text += quote;
      }
      if (dot == std::string_view::npos) break;
      name.remove_prefix(dot + 1);
    }
  }

  // The argument is stored before the placeholder is written, so the list's size is its number for
  // PostgreSQL: the first one bound is $1. An argument that carries an error is still written, and
  // the error comes out in Done.
  void Bind(const Arg& arg) {
    if (arg.error() && !error_) error_ = *arg.error();
    out_.Args.push_back(arg);
    if (dialect_ == Dialect::kPostgres) {
      out_.Text += "$" + std::to_string(out_.Args.size());
    } else {
      out_.Text += '?';
    }
  }

  void Table(const query::Table& t) {
    Ident(t.Name());
    if (!t.Alias().empty()) {
      Text(" AS ");
      Ident(t.Alias());
    }
  }

  void List(const std::vector<Expr>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) Text(", ");
      Write(list[i]);
    }
  }

  void Names(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) Text(", ");
      Ident(names[i]);
    }
  }

  // No conditions write no WHERE at all, so the statement covers every row. Several are joined by
  // And, which puts them in one pair of parentheses.
  void Where(const std::vector<Expr>& conditions) {
    if (conditions.empty()) return;
    Text(" WHERE ");
    if (conditions.size() == 1) {
      Write(conditions.front());
    } else {
      Write(And(conditions));
    }
  }

  void Set(const std::vector<Assignment>& set) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (i > 0) Text(", ");
      Ident(set[i].column);
      Text(" = ");
      Write(set[i].value.expr());
    }
  }

  void Returning(const std::vector<Expr>& columns) {
    if (columns.empty()) return;
    // Fail only records the error and writing goes on; the text produced after it is dropped by
    // Done.
    if (!HasUpsert(dialect_)) Fail("the dialect has no RETURNING");
    Text(" RETURNING ");
    List(columns);
  }

  void Write(const Expr& e) {
    const Node& n = e.node();
    switch (n.kind) {
      case Kind::kColumn:
        Ident(n.text);
        break;
      case Kind::kValue:
        Bind(n.args.front());
        break;
      case Kind::kRaw:
        RawText(n.text, n.args);
        break;
      case Kind::kCompare:
        Text("(");
        Write(n.children[0]);
        Text(" " + n.text + " ");
        Write(n.children[1]);
        Text(")");
        break;
      case Kind::kIn:
        // "IN ()" is not valid in PostgreSQL or MySQL, so an empty list becomes a constant:
        // nothing is in it, giving (1 = 0), and everything is outside it, giving (1 = 1). The
        // column is not written then.
        if (n.args.empty()) {
          Text(n.negate ? "(1 = 1)" : "(1 = 0)");
          break;
        }
        Text("(");
        Write(n.children[0]);
        Text(n.negate ? " NOT IN (" : " IN (");
        for (std::size_t i = 0; i < n.args.size(); ++i) {
          if (i > 0) Text(", ");
          Bind(n.args[i]);
        }
        // Closes both the value list and the outer parenthesis that keeps the test whole inside
        // larger expressions.
        Text("))");
        break;
      case Kind::kNull:
        Text("(");
        Write(n.children[0]);
        Text(n.negate ? " IS NOT NULL)" : " IS NULL)");
        break;
      case Kind::kAnd:
      case Kind::kOr:
        // An empty AND holds for every row and an empty OR for none, so a condition list built in
        // a loop may end up empty and still give valid SQL.
        if (n.children.empty()) {
          Text(n.kind == Kind::kAnd ? "(1 = 1)" : "(1 = 0)");
          break;
        }
        Text("(");
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          if (i > 0) Text(n.kind == Kind::kAnd ? " AND " : " OR ");
          Write(n.children[i]);
        }
        Text(")");
        break;
      case Kind::kNot:
        Text("NOT ");
        Write(n.children[0]);
        break;
      case Kind::kAlias:
        Write(n.children[0]);
        Text(" AS ");
        Ident(n.text);
        break;
      case Kind::kExcluded:
        if (!HasUpsert(dialect_)) Fail("the dialect has no ON CONFLICT");
        Text("EXCLUDED.");
        Ident(n.text);
        break;
    }
  }

  // Keeps the first error only, since later ones may just follow from it.
  void Fail(std::string_view why) {
    if (!error_) error_ = Errorf("query: %s", why);
  }

  // Moves the statement out, so the writer is spent afterwards; hence the call on an rvalue. Fail
  // is qualified because the member of the same name hides the one that makes a Result.
  Result<Statement> Done() && {
    if (error_) return platform::Fail(*error_);
    return std::move(out_);
  }

 private:
  // "?" outside quoted text and identifiers becomes the dialect's placeholder.
  void RawText(std::string_view text, const std::vector<Arg>& args) {
    std::size_t next = 0;
    char quote = 0;
    for (const char c : text) {
      // Inside quotes only the same quote character ends the run, so a "?" there is copied as it
      // is. A doubled quote, as in 'it''s', closes the run and opens it again at once, which
      // leaves the state right.
      if (quote != 0) {
        if (c == quote) quote = 0;
        out_.Text += c;
      } else if (c == '\'' || c == '"' || c == '`') {
        quote = c;
        out_.Text += c;
      } else if (c == '?') {
        if (next == args.size()) {
          Fail("more placeholders than arguments in raw SQL");
          return;
        }
        Bind(args[next++]);
      } else {
        out_.Text += c;
      }
    }
    if (next != args.size()) Fail("more arguments than placeholders in raw SQL");
  }

  Dialect dialect_;
  Statement out_;
  std::optional<Error> error_;
};

}  // namespace detail

namespace {

using detail::Kind;
using detail::Make;
using detail::Node;
using detail::Writer;

// The left side is always a column, while the right side is whatever expression the operand holds:
// a value gives a placeholder, a column or raw text is written in place.
Expr Compare(std::string_view column, std::string_view op, Operand value) {
  return Make({.kind = Kind::kCompare, .text = std::string(op), .children = {C(column), value.expr()}});
}

}  // namespace

Expr::Expr(const char* column) : Expr(std::string_view(column)) {}
// A plain string used as an expression is a column name, not a value. C builds its node through
// the pointer constructor, not this one, so the two do not call each other forever.
Expr::Expr(std::string_view column) : node_(C(column).node_) {}
Expr Expr::As(std::string_view alias) const {
  return Make({.kind = Kind::kAlias, .text = std::string(alias), .children = {*this}});
}

Expr Operand::Value(Arg arg) { return V(std::move(arg)); }

Expr C(std::string_view column) {
  return Expr(std::make_shared<const Node>(Node{.kind = Kind::kColumn, .text = std::string(column)}));
}
Expr V(Arg value) { return Make({.kind = Kind::kValue, .args = {std::move(value)}}); }
Expr Raw(std::string_view text, std::vector<Arg> args) {
  return Make({.kind = Kind::kRaw, .text = std::string(text), .args = std::move(args)});
}
Expr Excluded(std::string_view column) { return Make({.kind = Kind::kExcluded, .text = std::string(column)}); }

Expr Eq(std::string_view column, Operand value) { return Compare(column, "=", std::move(value)); }
Expr Neq(std::string_view column, Operand value) { return Compare(column, "!=", std::move(value)); }
Expr Lt(std::string_view column, Operand value) { return Compare(column, "<", std::move(value)); }
Expr Lte(std::string_view column, Operand value) { return Compare(column, "<=", std::move(value)); }
Expr Gt(std::string_view column, Operand value) { return Compare(column, ">", std::move(value)); }
Expr Gte(std::string_view column, Operand value) { return Compare(column, ">=", std::move(value)); }
Expr Like(std::string_view column, Operand pattern) { return Compare(column, "LIKE", std::move(pattern)); }
// The right side is wrapped in C so that it is written as a quoted identifier; as a value it would
// be bound and compared as text.
Expr ColEq(std::string_view left, std::string_view right) { return Compare(left, "=", C(right)); }
// The values are kept as arguments, not as child expressions, so each gets a placeholder of its
// own: three values for PostgreSQL give ("id" IN ($1, $2, $3)).
Expr In(std::string_view column, std::vector<Arg> values) {
  return Make({.kind = Kind::kIn, .args = std::move(values), .children = {C(column)}});
}
Expr NotIn(std::string_view column, std::vector<Arg> values) {
  return Make({.kind = Kind::kIn, .args = std::move(values), .children = {C(column)}, .negate = true});
}
Expr IsNull(std::string_view column) { return Make({.kind = Kind::kNull, .children = {C(column)}}); }
Expr IsNotNull(std::string_view column) {
  return Make({.kind = Kind::kNull, .children = {C(column)}, .negate = true});
}
Expr And(std::vector<Expr> conditions) { return Make({.kind = Kind::kAnd, .children = std::move(conditions)}); }
Expr Or(std::vector<Expr> conditions) { return Make({.kind = Kind::kOr, .children = std::move(conditions)}); }
Expr Not(Expr condition) { return Make({.kind = Kind::kNot, .children = {std::move(condition)}}); }

// Returns a changed copy, so one table can be joined to itself under two aliases.
Table Table::As(std::string_view alias) const {
  Table t = *this;
  t.alias_ = std::string(alias);
  return t;
}

Order Asc(Expr e) { return {std::move(e), false}; }
Order Desc(Expr e) { return {std::move(e), true}; }

// Replaces the columns of an earlier call, as GroupBy does, whereas Join, LeftJoin and OrderBy add
// to what is there.
SelectQuery& SelectQuery::Select(std::vector<Expr> columns) {
  columns_ = std::move(columns);
  return *this;
}
SelectQuery& SelectQuery::Distinct() {
  distinct_ = true;
  return *this;
}
SelectQuery& SelectQuery::Join(Table table, Expr on) {
  joins_.push_back({"INNER JOIN", std::move(table), std::move(on)});
  return *this;
}
SelectQuery& SelectQuery::LeftJoin(Table table, Expr on) {
  joins_.push_back({"LEFT JOIN", std::move(table), std::move(on)});
  return *this;
}
SelectQuery& SelectQuery::GroupBy(std::vector<Expr> columns) {
  group_ = std::move(columns);
  return *this;
}
SelectQuery& SelectQuery::OrderBy(Order order) {
  order_.push_back(std::move(order));
  return *this;
}
SelectQuery& SelectQuery::Limit(std::uint64_t n) {
  limit_ = n;
  return *this;
}
SelectQuery& SelectQuery::Offset(std::uint64_t n) {
  offset_ = n;
  return *this;
}

Result<Statement> SelectQuery::ToSQL() const {
  Writer w(dialect_);
  WriteTo(w);
  return std::move(w).Done();
}

// Writes into the caller's writer, so a select inside an insert shares its argument list and
// placeholder numbers. The clauses follow the order SQL demands, which is also the order their
// arguments are bound in.
void SelectQuery::WriteTo(Writer& w) const {
  w.Text(distinct_ ? "SELECT DISTINCT " : "SELECT ");
  if (columns_.empty()) {
    w.Text("*");
  } else {
    w.List(columns_);
  }
  w.Text(" FROM ");
  w.Table(from_);
  for (const auto& join : joins_) {
    w.Text(" " + join.kind + " ");
    w.Table(join.table);
    w.Text(" ON ");
    w.Write(join.on);
  }
  w.Where(where_);
  if (!group_.empty()) {
    w.Text(" GROUP BY ");
    w.List(group_);
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    w.Text(i == 0 ? " ORDER BY " : ", ");
    w.Write(order_[i].expr);
    w.Text(order_[i].descending ? " DESC" : " ASC");
  }
  // Tests whether a limit was set, not its value, so Limit(0) is written and returns no rows.
  if (limit_) {
    w.Text(" LIMIT ");
    w.Bind(Arg(*limit_));
  }
  if (offset_) {
    // SQLite and MySQL know OFFSET only after a LIMIT; -1 and the largest count mean none.
    if (!limit_ && dialect_ != Dialect::kPostgres) {
      w.Text(" LIMIT ");
      // Written as text, not bound, so the only argument added here is the offset: on SQLite,
      // Offset(20) alone gives "LIMIT -1 OFFSET ?".
      w.Text(dialect_ == Dialect::kSQLite ? "-1" : "18446744073709551615");
    }
    w.Text(" OFFSET ");
    w.Bind(Arg(*offset_));
  }
}

InsertQuery& InsertQuery::Columns(std::vector<std::string> columns) {
  columns_ = std::move(columns);
  return *this;
}
InsertQuery& InsertQuery::Values(std::vector<Operand> row) {
  rows_.push_back(std::move(row));
  return *this;
}
InsertQuery& InsertQuery::FromSelect(SelectQuery select) {
  select_ = std::move(select);
  return *this;
}
InsertQuery& InsertQuery::OnConflictDoNothing(std::vector<std::string> target) {
  conflict_ = true;
  conflict_target_ = std::move(target);
  conflict_set_.clear();
  return *this;
}
// An empty set is written as DO NOTHING, because ToSQL tells the two forms apart by whether there
// are assignments.
InsertQuery& InsertQuery::OnConflictDoUpdate(std::vector<std::string> target, std::vector<Assignment> set) {
  conflict_ = true;
  conflict_target_ = std::move(target);
  conflict_set_ = std::move(set);
  return *this;
}
InsertQuery& InsertQuery::Returning(std::vector<Expr> columns) {
  returning_ = std::move(columns);
  return *this;
}

Result<Statement> InsertQuery::ToSQL() const {
  if (columns_.empty()) return Failf("query: an insert names no columns");
  // Both sides are equal exactly in the two wrong cases: with neither rows nor select both are
  // true, with both given both are false.
  if (rows_.empty() == !select_.has_value()) return Failf("query: an insert takes either rows or one select");
  if (conflict_ && !conflict_set_.empty() && conflict_target_.empty()) {
    return Failf("query: an ON CONFLICT update needs a conflict target");
  }
  Writer w(dialect_);
  w.Text("INSERT INTO ");
  w.Table(into_);
  w.Text(" (");
  w.Names(columns_);
  w.Text(")");
  if (select_) {
    // Works on a copy because ToSQL is const and the select may need another dialect and an added
    // condition. The dialect must match the writer's, as WriteTo consults its own for the OFFSET
    // rule while the writer picks quotes and placeholders.
    SelectQuery select = *select_;
    select.dialect_ = dialect_;
    // Without a WHERE of its own, SQLite would read ON CONFLICT as the select's join constraint.
    if (conflict_ && dialect_ == Dialect::kSQLite && select.where_.empty()) select.where_.push_back(Raw("true"));
    w.Text(" ");
    select.WriteTo(w);
  } else {
    w.Text(" VALUES ");
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      // Checked row by row while writing; a mismatch returns at once and the half-written text is
      // discarded. Rows are counted from 1 in the message.
      if (rows_[r].size() != columns_.size()) {
        return Failf("query: row %d has %d values for %d columns", r + 1, rows_[r].size(), columns_.size());
      }
      w.Text(r == 0 ? "(" : ", (");
      for (std::size_t i = 0; i < rows_[r].size(); ++i) {
        if (i > 0) w.Text(", ");
        w.Write(rows_[r][i].expr());
      }
      w.Text(")");
    }
  }
  if (conflict_) {
    if (!detail::HasUpsert(dialect_)) return Failf("query: the dialect has no ON CONFLICT");
    w.Text(" ON CONFLICT");
    // DO NOTHING may go without a target and then covers any conflict; the update form was checked
    // for one above.
    if (!conflict_target_.empty()) {
      w.Text(" (");
      w.Names(conflict_target_);
      w.Text(")");
    }
    if (conflict_set_.empty()) {
      w.Text(" DO NOTHING");
    } else {
      w.Text(" DO UPDATE SET ");
      w.Set(conflict_set_);
    }
  }
  w.Returning(returning_);
  return std::move(w).Done();
}

UpdateQuery& UpdateQuery::Set(std::string_view column, Operand value) {
  set_.push_back({std::string(column), std::move(value)});
  return *this;
}
UpdateQuery& UpdateQuery::Returning(std::vector<Expr> columns) {
  returning_ = std::move(columns);
  return *this;
}

// The SET values are bound before those of the WHERE, so for PostgreSQL one assignment and one
// condition use $1 and $2 in that order. Without conditions every row is updated.
Result<Statement> UpdateQuery::ToSQL() const {
  if (set_.empty()) return Failf("query: an update sets no columns");
  Writer w(dialect_);
  w.Text("UPDATE ");
  w.Table(table_);
  w.Text(" SET ");
  w.Set(set_);
  w.Where(where_);
  w.Returning(returning_);
  return std::move(w).Done();
}

DeleteQuery& DeleteQuery::Returning(std::vector<Expr> columns) {
  returning_ = std::move(columns);
  return *this;
}

// Nothing is required beyond the table: without conditions the statement deletes every row, and no
// error is raised for it.
Result<Statement> DeleteQuery::ToSQL() const {
  Writer w(dialect_);
  w.Text("DELETE FROM ");
  w.Table(table_);
  w.Where(where_);
  w.Returning(returning_);
  return std::move(w).Done();
}

}  // namespace platform::sql::query
