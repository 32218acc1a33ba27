// The simple database over a Windows Installer database: a package file opened read-only or for direct
// writing, or the active database of a running installation.
//
//   auto factory = std::make_shared<SimpleDB::Msi::QueriesFactory>(L"C:\\copy.msi", false);
//   auto insert = factory->CreateInsertQueryBuilder(L"Property");
//   insert->AddValue(L"Property", L"X");
//   insert->AddValue(L"Value", 12u);
//   insert->GetQuery()->Execute();   // the file is committed when the last user of its gate goes away
//
// A database opened from a file is committed when its gate is destroyed, unless a statement failed on it;
// the database of a running installation is never committed here.
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

namespace SimpleDB::Msi {

// Error codes (Common::Error) of the simple database.
inline constexpr std::uint32_t kInstallerError = 0x022D0000;  // the installer's last error text; always a cause
inline constexpr std::uint32_t kNoInsertValues = 0x022D0004;
inline constexpr std::uint32_t kCannotOpenDatabase = 0x022D0006;
inline constexpr std::uint32_t kCannotOpenView = 0x022D0007;
inline constexpr std::uint32_t kCannotExecute = 0x022D0008;
inline constexpr std::uint32_t kCannotFetch = 0x022D0009;
inline constexpr std::uint32_t kCannotGetText = 0x022D000A;
inline constexpr std::uint32_t kNoUpdateValues = 0x022D000C;
inline constexpr std::uint32_t kEmptyValue = 0x022D000D;
inline constexpr std::uint32_t kQuoteInValue = 0x022D000E;

// The installer's last error record formatted for the install handle; empty without one.
std::wstring GetLastErrorText(MSIHANDLE install);

// Opens a view of the statement and executes it. Failures raise kCannotOpenView or kCannotExecute with a
// kInstallerError cause.
Common::MsiHandle ExecuteQuery(MSIHANDLE database, MSIHANDLE install, const std::wstring& sql);

class DatabaseGate final : public SimpleDB::DatabaseGate {
 public:
  // The package file at path; raises kCannotOpenDatabase.
  DatabaseGate(const std::wstring& path, bool read_only);
  // The active database of the installation (none in a deferred action: then every statement fails).
  explicit DatabaseGate(MSIHANDLE install);
  ~DatabaseGate() override;
  DatabaseGate(const DatabaseGate&) = delete;
  DatabaseGate& operator=(const DatabaseGate&) = delete;

  void Execute(const std::wstring& sql) override;
  std::unique_ptr<SimpleDB::Cursor> Select(const std::wstring& sql) override;

 private:
  Common::MsiHandle database_;
  MSIHANDLE install_ = 0;
  bool commit_on_close_ = true;
};

class QueryCursor final : public SimpleDB::Cursor {
 public:
  // Executes the statement and fetches the first row.
  QueryCursor(MSIHANDLE database, MSIHANDLE install, const std::wstring& sql);
  ~QueryCursor() override;
  QueryCursor(const QueryCursor&) = delete;
  QueryCursor& operator=(const QueryCursor&) = delete;

  void Next() override;
  bool HasRow() const override { return has_row_; }
  std::wstring GetTextValue(unsigned index) const override;
  bool IsNull(unsigned index) const override;
  int GetIntegerValue(unsigned index) const override;

 private:
  Common::MsiHandle view_;
  Common::MsiHandle record_;  // after view_: closed first
  MSIHANDLE install_ = 0;
  std::wstring sql_;
  bool has_row_ = false;
  bool at_end_ = false;
};

class SelectQueryBuilder final : public SimpleDB::SelectQueryBuilder {
 public:
  SelectQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table);
  void AddColumn(const std::wstring& column) override;
  void AddCondition(const std::wstring& column, const std::string& value) override;
  void AddCondition(const std::wstring& column, const std::wstring& value) override;
  void AddOrderColumn(const std::wstring& column) override;
  std::unique_ptr<SimpleDB::Query> GetQuery() const override;
  std::wstring GetSqlQuery() const override;

 private:
  std::shared_ptr<SimpleDB::DatabaseGate> gate_;
  std::wstring table_;
  std::vector<std::wstring> columns_;
  std::vector<std::wstring> order_columns_;
  std::vector<std::wstring> conditions_;
};

class InsertQueryBuilder final : public SimpleDB::InsertQueryBuilder {
 public:
  InsertQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table);
  void AddValue(const std::wstring& column, std::uint64_t value) override;
  void AddValue(const std::wstring& column, const std::string& value) override;
  void AddValue(const std::wstring& column, const std::wstring& value) override;
  std::unique_ptr<SimpleDB::Query> GetQuery() const override;
  std::wstring GetSqlQuery() const override;

 private:
  std::shared_ptr<SimpleDB::DatabaseGate> gate_;
  std::wstring table_;
  std::vector<std::wstring> columns_;
  std::vector<std::wstring> values_;
};

class UpdateQueryBuilder final : public SimpleDB::UpdateQueryBuilder {
 public:
  UpdateQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table);
  void Set(const std::wstring& column, const std::string& value) override;
  void Set(const std::wstring& column, const std::wstring& value) override;
  void AddCondition(const std::wstring& column, const std::string& value) override;
  void AddCondition(const std::wstring& column, const std::wstring& value) override;
  std::unique_ptr<SimpleDB::Query> GetQuery() const override;
  std::wstring GetSqlQuery() const override;

 private:
  std::shared_ptr<SimpleDB::DatabaseGate> gate_;
  std::wstring table_;
  std::vector<std::wstring> assignments_;
  std::vector<std::wstring> conditions_;
};

class DeleteQueryBuilder final : public SimpleDB::DeleteQueryBuilder {
 public:
  DeleteQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table);
  void AddCondition(const std::wstring& column, const std::string& value) override;
  void AddCondition(const std::wstring& column, const std::wstring& value) override;
  std::unique_ptr<SimpleDB::Query> GetQuery() const override;
  std::wstring GetSqlQuery() const override;

 private:
  std::shared_ptr<SimpleDB::DatabaseGate> gate_;
  std::wstring table_;
  std::vector<std::wstring> conditions_;
};

class QueriesFactoryImpl;

class QueriesFactory final : public SimpleDB::QueriesFactory {
 public:
  QueriesFactory(const std::wstring& path, bool read_only);
  explicit QueriesFactory(MSIHANDLE install);
  ~QueriesFactory() override;

  std::unique_ptr<SimpleDB::SelectQueryBuilder> CreateSelectQueryBuilder(const std::wstring& table) override;
  std::unique_ptr<SimpleDB::InsertQueryBuilder> CreateInsertQueryBuilder(const std::wstring& table) override;
  std::unique_ptr<SimpleDB::UpdateQueryBuilder> CreateUpdateQueryBuilder(const std::wstring& table) override;
  std::unique_ptr<SimpleDB::DeleteQueryBuilder> CreateDeleteQueryBuilder(const std::wstring& table) override;
  std::unique_ptr<SimpleDB::Query> CreateQuery(const std::string& sql_utf8) override;
  std::unique_ptr<SimpleDB::Query> CreateQuery(const std::wstring& sql) override;

 private:
  std::unique_ptr<QueriesFactoryImpl> impl_;
};

}  // namespace SimpleDB::Msi
