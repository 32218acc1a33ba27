// The restriction-query framework of brovin's actions: one query against the installation's active database,
// its rows handed one at a time to a consumer as indexed data sources (the cells as texts). A result is
// fetched once, when the query runs; its first enumeration keeps each data source it passes on, and every later
// one replays those without asking the installer again.
//
//   auto last_error = std::make_shared<MsiRestrictions::LastError>();
//   MsiRestrictions::MsiDataBase database(std::make_shared<MsiRestrictions::MsiDbApi>(),
//                                         std::make_shared<MsiRestrictions::QueryResultFactory>(), last_error,
//                                         install);
//   std::unique_ptr<MsiRestrictions::DataSources> rows = database.Query(L"SELECT `A` FROM `T`");
//   rows->Enumerate(consumer);   // consumer.OnData(data_source) per row; data_source->GetDataAt(0)
//
// Failures are Common::Error (0xDC0017, a failing query 0xDC002E) at fixed sites; what closing the database
// raises goes to the error consumer instead.
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_supp/msi_db.h"

namespace MsiRestrictions {

using Row = std::vector<std::wstring>;
using Rows = std::vector<Row>;
using QueryParameter = ::QueryParameter;

class IndexedDataSource;
using DataSourcePtr = std::shared_ptr<IndexedDataSource>;

// How an element reaches OnData: data sources by value (the receiver's own reference), the rest by reference.
template <typename T>
struct Passed {
  using type = const T&;
};
template <>
struct Passed<DataSourcePtr> {
  using type = DataSourcePtr;
};

template <typename T>
class Consumer : Common::NonCopyable {
 public:
  virtual ~Consumer() = default;
  virtual void OnData(typename Passed<T>::type item) = 0;
};

template <typename T>
class Collection : Common::NonCopyable {
 public:
  virtual ~Collection() = default;
  virtual void Enumerate(Consumer<T>& consumer) = 0;
};

using DataSources = Collection<DataSourcePtr>;
using DataSourcesConsumer = Consumer<DataSourcePtr>;

class IndexedDataSource : Common::NonCopyable {
 public:
  virtual ~IndexedDataSource() = default;
  virtual std::wstring GetDataAt(unsigned index) = 0;
};

class IndexedDataSourceFactory : Common::NonCopyable {
 public:
  virtual ~IndexedDataSourceFactory() = default;
  virtual std::unique_ptr<IndexedDataSource> Create(const Row& row) = 0;
};

class DataSourcesFactory : Common::NonCopyable {
 public:
  virtual ~DataSourcesFactory() = default;
  virtual std::unique_ptr<DataSources> Create(const Rows& rows) = 0;
};

class DataSourcesConsumerFactory : Common::NonCopyable {
 public:
  virtual ~DataSourcesConsumerFactory() = default;
  virtual std::unique_ptr<DataSourcesConsumer> Create(DataSourcesConsumer& consumer) = 0;
};

class Observer : Common::NonCopyable {
 public:
  virtual ~Observer() = default;
  virtual void Notify() = 0;
};

class MsiDbWrap : Common::NonCopyable {
 public:
  virtual ~MsiDbWrap() = default;
  virtual void Open(MSIHANDLE install) = 0;
  virtual void Close() = 0;
  virtual void Execute(const std::wstring& query, const std::vector<QueryParameter>& parameters, Rows& rows) = 0;
};

class DataBase : Common::NonCopyable {
 public:
  virtual ~DataBase() = default;
  virtual std::unique_ptr<DataSources> Query(const std::wstring& query) = 0;
};

}  // namespace MsiRestrictions
