// A SQL statement builder that writes prepared statements in the dialect of a database: every value, limits
// included, is a bound argument and never part of the text.
//
//   const query::Builder b(sql::Kind::kPostgres);
//   auto stmt = PLATFORM_TRY(b.From(query::Table("replication_rules").As("rr"))
//                                .Select({"rr.external_id", "rr.policies"})
//                                .Join(query::Table("ds_registrations").As("ds"), query::ColEq("rr.ds_registration_id", "ds.id"))
//                                .Where(query::Eq("ds.external_id", id), query::IsNull("rr.deleted_at"))
//                                .OrderBy(query::Desc("rr.id"))
//                                .Limit(10)
//                                .ToSQL());
//   // SELECT "rr"."external_id", "rr"."policies" FROM "replication_rules" AS "rr" INNER JOIN ... LIMIT $2
//   auto rows = PLATFORM_TRY(db.QueryContext(ctx, stmt.Text, stmt.Args));
//
// Identifiers are quoted part by part ("a.b" is table a, column b; "*" stays bare): in double quotes with "$1"
// placeholders for PostgreSQL, in back quotes with "?" for SQLite, MySQL (and MariaDB) and SQL Server; the
// last two have no ON CONFLICT and no RETURNING.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/sql/convert.h"
#include "platform/sql/kind.h"

namespace platform::sql::query {

// A statement's dialect is the kind of its database.
using Dialect = Kind;

struct Statement {
  std::string Text;
  std::vector<Arg> Args;
};

namespace detail {
struct Node;
class Writer;
}  // namespace detail

// An expression: a column, a bound value, a condition, or raw SQL.
class Expr {
 public:
  // A column (or "*"), as in select lists.
  Expr(const char* column);
  Expr(std::string_view column);
  Expr(const std::string& column) : Expr(std::string_view(column)) {}
  explicit Expr(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

  // The expression under another name in a select list.
  Expr As(std::string_view alias) const;
  const detail::Node& node() const { return *node_; }

 private:
  std::shared_ptr<const detail::Node> node_;
};

// A value or an expression where both may stand (the right side of a comparison, a SET, a VALUES entry):
// plain values are bound arguments, Expr values are written as expressions.
class Operand {
 public:
  template <class T>
    requires std::constructible_from<Arg, const T&>
  Operand(const T& value) : expr_(Value(Arg(value))) {}
  Operand(Expr e) : expr_(std::move(e)) {}
  const Expr& expr() const { return expr_; }

 private:
  static Expr Value(Arg arg);
  Expr expr_;
};

Expr C(std::string_view column);
// A bound value as an expression.
Expr V(Arg value);
// SQL text written as it stands; each "?" outside quotes is a placeholder for the next of args.
Expr Raw(std::string_view text, std::vector<Arg> args = {});
// The value an ON CONFLICT update proposed for column ("EXCLUDED"."column").
Expr Excluded(std::string_view column);

Expr Eq(std::string_view column, Operand value);
Expr Neq(std::string_view column, Operand value);
Expr Lt(std::string_view column, Operand value);
Expr Lte(std::string_view column, Operand value);
Expr Gt(std::string_view column, Operand value);
Expr Gte(std::string_view column, Operand value);
Expr Like(std::string_view column, Operand pattern);
// Column against column, as join conditions need.
Expr ColEq(std::string_view left, std::string_view right);
// An empty list is false for In and true for NotIn.
Expr In(std::string_view column, std::vector<Arg> values);
Expr NotIn(std::string_view column, std::vector<Arg> values);
Expr IsNull(std::string_view column);
Expr IsNotNull(std::string_view column);
Expr And(std::vector<Expr> conditions);
Expr Or(std::vector<Expr> conditions);
Expr Not(Expr condition);

class Table {
 public:
  Table(const char* name) : name_(name) {}
  Table(std::string_view name) : name_(name) {}
  Table(const std::string& name) : name_(name) {}
  Table As(std::string_view alias) const;
  const std::string& Name() const { return name_; }
  const std::string& Alias() const { return alias_; }

 private:
  std::string name_, alias_;
};

struct Order {
  Expr expr;
  bool descending = false;
};
Order Asc(Expr e);
Order Desc(Expr e);

class SelectQuery {
 public:
  SelectQuery(Dialect d, Table from) : dialect_(d), from_(std::move(from)) {}
  SelectQuery& Select(std::vector<Expr> columns);
  SelectQuery& Distinct();
  SelectQuery& Join(Table table, Expr on);
  SelectQuery& LeftJoin(Table table, Expr on);
  // Several conditions, and several calls, are joined with AND.
  template <class... E>
  SelectQuery& Where(E... conditions) {
    (where_.push_back(Expr(std::move(conditions))), ...);
    return *this;
  }
  SelectQuery& GroupBy(std::vector<Expr> columns);
  SelectQuery& OrderBy(Order order);
  SelectQuery& Limit(std::uint64_t n);
  SelectQuery& Offset(std::uint64_t n);
  Result<Statement> ToSQL() const;

 private:
  friend class InsertQuery;
  void WriteTo(detail::Writer& w) const;
  struct JoinClause {
    std::string kind;
    Table table;
    Expr on;
  };
  Dialect dialect_;
  Table from_;
  bool distinct_ = false;
  std::vector<Expr> columns_;
  std::vector<JoinClause> joins_;
  std::vector<Expr> where_;
  std::vector<Expr> group_;
  std::vector<Order> order_;
  std::optional<std::uint64_t> limit_, offset_;
};

struct Assignment {
  std::string column;
  Operand value;
};

class InsertQuery {
 public:
  InsertQuery(Dialect d, Table into) : dialect_(d), into_(std::move(into)) {}
  InsertQuery& Columns(std::vector<std::string> columns);
  // One row; call again for more.
  InsertQuery& Values(std::vector<Operand> row);
  // The rows of a query, in the order of Columns.
  InsertQuery& FromSelect(SelectQuery select);
  // ON CONFLICT (target) DO NOTHING; an empty target matches any conflict.
  InsertQuery& OnConflictDoNothing(std::vector<std::string> target = {});
  // ON CONFLICT (target) DO UPDATE SET ...
  InsertQuery& OnConflictDoUpdate(std::vector<std::string> target, std::vector<Assignment> set);
  InsertQuery& Returning(std::vector<Expr> columns);
  Result<Statement> ToSQL() const;

 private:
  Dialect dialect_;
  Table into_;
  std::vector<std::string> columns_;
  std::vector<std::vector<Operand>> rows_;
  std::optional<SelectQuery> select_;
  bool conflict_ = false;
  std::vector<std::string> conflict_target_;
  std::vector<Assignment> conflict_set_;
  std::vector<Expr> returning_;
};

class UpdateQuery {
 public:
  UpdateQuery(Dialect d, Table table) : dialect_(d), table_(std::move(table)) {}
  // Columns are set in the order of the calls.
  UpdateQuery& Set(std::string_view column, Operand value);
  template <class... E>
  UpdateQuery& Where(E... conditions) {
    (where_.push_back(Expr(std::move(conditions))), ...);
    return *this;
  }
  UpdateQuery& Returning(std::vector<Expr> columns);
  Result<Statement> ToSQL() const;

 private:
  Dialect dialect_;
  Table table_;
  std::vector<Assignment> set_;
  std::vector<Expr> where_;
  std::vector<Expr> returning_;
};

class DeleteQuery {
 public:
  DeleteQuery(Dialect d, Table table) : dialect_(d), table_(std::move(table)) {}
  template <class... E>
  DeleteQuery& Where(E... conditions) {
    (where_.push_back(Expr(std::move(conditions))), ...);
    return *this;
  }
  DeleteQuery& Returning(std::vector<Expr> columns);
  Result<Statement> ToSQL() const;

 private:
  Dialect dialect_;
  Table table_;
  std::vector<Expr> where_;
  std::vector<Expr> returning_;
};

// The builder of one dialect; it holds nothing else and may be shared by all tasks.
class Builder {
 public:
  explicit Builder(Dialect d = Dialect::kMySQL) : dialect_(d) {}
  Dialect dialect() const { return dialect_; }
  SelectQuery From(Table table) const { return SelectQuery(dialect_, std::move(table)); }
  InsertQuery Insert(Table table) const { return InsertQuery(dialect_, std::move(table)); }
  UpdateQuery Update(Table table) const { return UpdateQuery(dialect_, std::move(table)); }
  DeleteQuery Delete(Table table) const { return DeleteQuery(dialect_, std::move(table)); }

 private:
  Dialect dialect_;
};

}  // namespace platform::sql::query
