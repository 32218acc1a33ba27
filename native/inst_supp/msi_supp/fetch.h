// Fetch classes: all rows of one package table (optionally under a condition) read as texts through a
// database object, changed in place and written back by their keys. Each row holds the class's fetch columns
// in order, then the table's key columns, so a row is always found again by its keys.
//
//   msiread reader(install);
//   FeaturesFetch features;                // `Level`<>0
//   features.Select(reader);
//   for (std::size_t i = 0; i < features.Count(); ++i) use(features.Row(i)[2]);   // Title
//
// Select lets the database object's errors pass (msier::query kinds, msier::system); Update answers a
// msier::system error with false.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/msi_db.h"
#include "inst_supp/msi_supp/table.h"

class Fetch {
 public:
  explicit Fetch(const Table& table) : table_(table) {}
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;
  virtual ~Fetch() = default;

  // Replaces the rows with every row of the table (under the class's condition).
  virtual bool Select(msidb& database);
  // Writes every row back, row after row; false after a msier::system error (the rows before it stay written).
  virtual bool Update(msidb& database);
  virtual std::size_t Count() const { return rows_.size(); }
  // The fetch-column values of the row, to read or change; an index past the rows is a safe assertion (and
  // an empty row).
  virtual std::span<std::wstring> Row(std::size_t index);
  // The class's fetch columns and condition; none here.
  virtual std::vector<std::wstring> Columns() const { return {}; }
  virtual std::wstring Condition() const { return {}; }

  // The statements, as Select and Update run them.
  std::wstring SelectText();
  std::wstring UpdateText();

 private:
  const Table& table_;
  std::vector<std::wstring> fetch_columns_;
  TQueryVec rows_;
};

// Features whose `Level` is not 0.
class FeaturesFetch : public Fetch {
 public:
  FeaturesFetch() : Fetch(FeatureTable()) {}
  std::vector<std::wstring> Columns() const override;
  std::wstring Condition() const override { return L"`Level`<>0"; }
};

class Features final : public FeaturesFetch {};

class RestrictionsFetch final : public Fetch {
 public:
  RestrictionsFetch() : Fetch(FeatureRestrictionTable()) {}
  std::vector<std::wstring> Columns() const override;
};

class ShortcutsFetch final : public Fetch {
 public:
  ShortcutsFetch() : Fetch(ShortcutTable()) {}
  std::vector<std::wstring> Columns() const override;
};

// The columns given at construction; a subclass may add a condition.
class ColumnFetch : public Fetch {
 public:
  ColumnFetch(const Table& table, std::vector<std::wstring> columns) : Fetch(table), columns_(std::move(columns)) {}
  std::vector<std::wstring> Columns() const override { return columns_; }

 private:
  std::vector<std::wstring> columns_;
};

// `FileName` of every file.
class FileFetch final : public ColumnFetch {
 public:
  FileFetch() : ColumnFetch(FileTable(), {L"FileName"}) {}
};
