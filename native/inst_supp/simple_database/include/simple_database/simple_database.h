// A small query layer over a table database: callers ask a factory for a builder of one statement kind on one
// table, add columns, values, conditions and sort columns, turn the builder into a query, and run it or read
// its rows through a cursor. Raw statement text can be made into a query too.
//
//   auto select = factory->CreateSelectQueryBuilder(L"Component");
//   select->AddColumn(L"ComponentId");
//   select->AddCondition(L"Component", name);
//   for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) use(cursor->GetTextValue(0));
//
// Failures are Common::Error exceptions. Builders, queries and cursors belong to the caller alone; a factory
// and everything made from it are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace SimpleDB {

// One result row at a time, forward only. Field indexes count from 0.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual void Next() = 0;
  virtual bool HasRow() const = 0;
  virtual std::wstring GetTextValue(unsigned index) const = 0;
  virtual bool IsNull(unsigned index) const = 0;
  // A null field reads as the database's null-integer value.
  virtual int GetIntegerValue(unsigned index) const = 0;
};

// Runs statement texts against one database.
class DatabaseGate {
 public:
  virtual ~DatabaseGate() = default;
  virtual void Execute(const std::wstring& sql) = 0;
  // A cursor standing on the first row, or reporting none.
  virtual std::unique_ptr<Cursor> Select(const std::wstring& sql) = 0;
};

// A finished statement.
class Query {
 public:
  virtual ~Query() = default;
  virtual void Execute() = 0;
  virtual std::unique_ptr<Cursor> Select() = 0;
};

// Values are written between single quotes: a value holding one is refused before it is stored.
class SelectQueryBuilder {
 public:
  virtual ~SelectQueryBuilder() = default;
  virtual void AddColumn(const std::wstring& column) = 0;
  // Each byte of the value becomes the character of the same number.
  virtual void AddCondition(const std::wstring& column, const std::string& value) = 0;
  virtual void AddCondition(const std::wstring& column, const std::wstring& value) = 0;
  virtual void AddOrderColumn(const std::wstring& column) = 0;
  virtual std::unique_ptr<Query> GetQuery() const = 0;
  virtual std::wstring GetSqlQuery() const = 0;
};

// Narrow values are UTF-8. Empty values are refused: a row holds NULL or a value.
class InsertQueryBuilder {
 public:
  virtual ~InsertQueryBuilder() = default;
  virtual void AddValue(const std::wstring& column, std::uint64_t value) = 0;
  virtual void AddValue(const std::wstring& column, const std::string& value) = 0;
  virtual void AddValue(const std::wstring& column, const std::wstring& value) = 0;
  virtual std::unique_ptr<Query> GetQuery() const = 0;
  virtual std::wstring GetSqlQuery() const = 0;
};

// Narrow values are UTF-8. Empty assigned values are refused; empty condition values are not.
class UpdateQueryBuilder {
 public:
  virtual ~UpdateQueryBuilder() = default;
  virtual void Set(const std::wstring& column, const std::string& value) = 0;
  virtual void Set(const std::wstring& column, const std::wstring& value) = 0;
  virtual void AddCondition(const std::wstring& column, const std::string& value) = 0;
  virtual void AddCondition(const std::wstring& column, const std::wstring& value) = 0;
  virtual std::unique_ptr<Query> GetQuery() const = 0;
  virtual std::wstring GetSqlQuery() const = 0;
};

// Without conditions the statement removes every row.
class DeleteQueryBuilder {
 public:
  virtual ~DeleteQueryBuilder() = default;
  virtual void AddCondition(const std::wstring& column, const std::string& value) = 0;
  virtual void AddCondition(const std::wstring& column, const std::wstring& value) = 0;
  virtual std::unique_ptr<Query> GetQuery() const = 0;
  virtual std::wstring GetSqlQuery() const = 0;
};

class QueriesFactory {
 public:
  virtual ~QueriesFactory() = default;
  virtual std::unique_ptr<SelectQueryBuilder> CreateSelectQueryBuilder(const std::wstring& table) = 0;
  virtual std::unique_ptr<InsertQueryBuilder> CreateInsertQueryBuilder(const std::wstring& table) = 0;
  virtual std::unique_ptr<UpdateQueryBuilder> CreateUpdateQueryBuilder(const std::wstring& table) = 0;
  virtual std::unique_ptr<DeleteQueryBuilder> CreateDeleteQueryBuilder(const std::wstring& table) = 0;
  virtual std::unique_ptr<Query> CreateQuery(const std::string& sql_utf8) = 0;
  virtual std::unique_ptr<Query> CreateQuery(const std::wstring& sql) = 0;
};

// The query of a statement text over a shared gate.
class QueryImpl final : public Query {
 public:
  QueryImpl(std::shared_ptr<DatabaseGate> gate, std::wstring sql);
  void Execute() override;
  std::unique_ptr<Cursor> Select() override;
  const std::wstring& GetSql() const { return sql_; }

 private:
  std::shared_ptr<DatabaseGate> gate_;
  std::wstring sql_;
};

}  // namespace SimpleDB
