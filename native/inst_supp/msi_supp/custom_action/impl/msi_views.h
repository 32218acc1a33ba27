// Views of the running installation's database: a Database selects the rows of a query (the whole result read
// at once), and its view hands each row to a consumer as a shared Row object whose columns are texts.
//
//   CustomAction::MsiDatabase database(install, std::make_unique<CustomAction::MsiDBWrapper>(),
//                                      std::make_shared<CustomAction::MsiViewFactory>(
//                                          std::make_shared<CustomAction::MsiRowsFactory>()));
//   database.Select(L"SELECT `Key`, `Name` FROM `Registry`")->Enumerate(consumer);   // consumer.Consume(row)
//
// Failures are Common::Error: 0xDC0017 (a missing part), 0xDC002E (a failing query, the installer's result
// attached), 0xDC002F (a column past the row's end).
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/msi_db.h"

namespace CustomAction {

inline constexpr std::uint32_t kQueryErrorCode = 0xDC002E;
inline constexpr std::uint32_t kColumnErrorCode = 0xDC002F;

using TextRow = std::vector<std::wstring>;
using TextRows = std::vector<TextRow>;

class Row : Common::NonCopyable {
 public:
  virtual ~Row() = default;
  virtual std::wstring GetTextValue(unsigned index) const = 0;
};
using RowPtr = std::shared_ptr<Row>;

template <typename T>
class DataConsumer : Common::NonCopyable {
 public:
  virtual ~DataConsumer() = default;
  virtual void Consume(const T& item) = 0;
};

template <typename T>
class DataEnumerator : Common::NonCopyable {
 public:
  virtual ~DataEnumerator() = default;
  virtual void Enumerate(DataConsumer<T>& consumer) = 0;
};

class Database : Common::NonCopyable {
 public:
  virtual ~Database() = default;
  virtual std::unique_ptr<DataEnumerator<RowPtr>> Select(const std::wstring& query) = 0;
};

class RowsFactory : Common::NonCopyable {
 public:
  virtual ~RowsFactory() = default;
  virtual std::unique_ptr<Row> CreateRow(TextRow texts) = 0;
};

class ViewFactory : Common::NonCopyable {
 public:
  virtual ~ViewFactory() = default;
  virtual std::unique_ptr<DataEnumerator<RowPtr>> CreateView(TextRows rows) = 0;
};

class Msidb : Common::NonCopyable {
 public:
  virtual ~Msidb() = default;
  virtual void Open(MSIHANDLE install) = 0;
  virtual TextRows ExecQuery(const std::wstring& query) = 0;
};

class MsiDBWrapper final : public Msidb {
 public:
  void Open(MSIHANDLE install) override { reader_.Open(install); }
  TextRows ExecQuery(const std::wstring& query) override;

 private:
  msidb reader_;
};

class MsiDatabaseRow final : public Row {
 public:
  explicit MsiDatabaseRow(TextRow texts) : texts_(std::move(texts)) {}
  std::wstring GetTextValue(unsigned index) const override;

 private:
  TextRow texts_;
};

class MsiRowsFactory final : public RowsFactory {
 public:
  std::unique_ptr<Row> CreateRow(TextRow texts) override { return std::make_unique<MsiDatabaseRow>(std::move(texts)); }
};

class MsiDatabaseView final : public DataEnumerator<RowPtr> {
 public:
  MsiDatabaseView(TextRows rows, std::shared_ptr<RowsFactory> factory) : rows_(std::move(rows)), factory_(std::move(factory)) {}
  void Enumerate(DataConsumer<RowPtr>& consumer) override;

 private:
  TextRows rows_;
  std::shared_ptr<RowsFactory> factory_;
};

class MsiViewFactory final : public ViewFactory {
 public:
  explicit MsiViewFactory(std::shared_ptr<RowsFactory> factory) : factory_(std::move(factory)) {}
  std::unique_ptr<DataEnumerator<RowPtr>> CreateView(TextRows rows) override {
    return std::make_unique<MsiDatabaseView>(std::move(rows), factory_);
  }

 private:
  std::shared_ptr<RowsFactory> factory_;
};

class MsiDatabase final : public Database {
 public:
  // An empty view factory is 0xDC0017; the wrapper is opened with the handle.
  MsiDatabase(MSIHANDLE install, std::unique_ptr<Msidb> wrapper, std::shared_ptr<ViewFactory> factory);
  std::unique_ptr<DataEnumerator<RowPtr>> Select(const std::wstring& query) override;

 private:
  std::unique_ptr<Msidb> wrapper_;
  std::shared_ptr<ViewFactory> factory_;
};

}  // namespace CustomAction
