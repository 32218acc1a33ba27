// The concrete classes of the restriction-query framework, one source unit each (the proxied consumer and its
// factory beside the multiplexor, the row factory beside the row, the result factory beside the result, the
// last error beside the database).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/Tavrix/source/customactions/msi_restrictions/msi_restrictions.h"

namespace MsiRestrictions {

inline constexpr std::uint32_t kInternalError = 0xDC0017;
inline constexpr std::uint32_t kQueryError = 0xDC002E;

// The fixed site of an error: the unit of this folder, the function text and its line.
#define MSI_RESTRICTIONS_SITE(unit, function, line)                                                          \
  COMMON_ERROR_SITE_AT("inst_supp/Tavrix/source/customactions/msi_restrictions/impl/" unit,                 \
                       "MsiRestrictions::" function, line)

// 0xDC0017 at the site when the collaborator is empty.
template <typename Pointer>
void Require(const Pointer& pointer, const Common::ErrorLocation& location) {
  if (pointer == nullptr) throw Common::MakeError(location, kInternalError);
}

// The installation's active database through the query reader.
class MsiDbApi final : public MsiDbWrap {
 public:
  void Open(MSIHANDLE install) override;
  void Close() override;
  // A failure of the reader is 0xDC002E with the reader's text ("ExecQuery: ...").
  void Execute(const std::wstring& query, const std::vector<QueryParameter>& parameters, Rows& rows) override;

 private:
  msidb reader_;
};

// The held error, handed out once per enumeration (an empty one when nothing was reported).
class LastError final : public Collection<Common::Error>, public Consumer<Common::Error> {
 public:
  void OnData(const Common::Error& error) override { error_ = error; }
  void Enumerate(Consumer<Common::Error>& consumer) override { consumer.OnData(error_); }

 private:
  Common::Error error_;
};

class MsiDataBase final : public DataBase {
 public:
  // Opens the database access with the handle; an empty collaborator is 0xDC0017.
  MsiDataBase(std::shared_ptr<MsiDbWrap> access, std::shared_ptr<DataSourcesFactory> factory,
              std::shared_ptr<Consumer<Common::Error>> errors, MSIHANDLE install);
  // Closes the access; what that raises goes to the error consumer.
  ~MsiDataBase() override;
  std::unique_ptr<DataSources> Query(const std::wstring& query) override;

 private:
  std::shared_ptr<MsiDbWrap> access_;
  std::shared_ptr<DataSourcesFactory> factory_;
  std::shared_ptr<Consumer<Common::Error>> errors_;
};

// The graph of one result: the rows' first pass through a tap into the cache, then the cache.
class QueryResultFactory final : public DataSourcesFactory {
 public:
  std::unique_ptr<DataSources> Create(const Rows& rows) override;
};

class RowFactory final : public IndexedDataSourceFactory {
 public:
  std::unique_ptr<IndexedDataSource> Create(const Row& row) override;
};

class RowData final : public IndexedDataSource {
 public:
  explicit RowData(Row row) : row_(std::move(row)) {}
  std::wstring GetDataAt(unsigned index) override;

 private:
  Row row_;
};

class NonCachedQueryResult final : public DataSources {
 public:
  NonCachedQueryResult(Rows rows, std::shared_ptr<IndexedDataSourceFactory> factory);
  void Enumerate(DataSourcesConsumer& consumer) override;

 private:
  Rows rows_;
  std::shared_ptr<IndexedDataSourceFactory> factory_;
};

class CachedQueryResult final : public DataSources, public DataSourcesConsumer {
 public:
  void OnData(DataSourcePtr item) override { kept_.push_back(std::move(item)); }
  // Into its own consumer side: 0xDC0017.
  void Enumerate(DataSourcesConsumer& consumer) override;

 private:
  std::list<DataSourcePtr> kept_;
};

class DataSourcesProxiedConsumer final : public DataSourcesConsumer {
 public:
  explicit DataSourcesProxiedConsumer(DataSourcesConsumer& target) : target_(target) {}
  void OnData(DataSourcePtr item) override { target_.OnData(std::move(item)); }

 private:
  DataSourcesConsumer& target_;
};

class DataSourcesConsumerMultiplexor final : public DataSourcesConsumer {
 public:
  // An empty consumer is 0xDC0017.
  void AddConsumer(std::shared_ptr<DataSourcesConsumer> consumer);
  void OnData(DataSourcePtr item) override;

 private:
  std::list<std::shared_ptr<DataSourcesConsumer>> consumers_;
};

// A multiplexor of the given consumer, then the tap.
class DataSourcesProxiedConsumerFactory final : public DataSourcesConsumerFactory {
 public:
  explicit DataSourcesProxiedConsumerFactory(std::shared_ptr<DataSourcesConsumer> tap) : tap_(std::move(tap)) {}
  std::unique_ptr<DataSourcesConsumer> Create(DataSourcesConsumer& consumer) override;

 private:
  std::shared_ptr<DataSourcesConsumer> tap_;
};

class DataSourcesWithProxiedConsumer final : public DataSources {
 public:
  DataSourcesWithProxiedConsumer(std::shared_ptr<DataSources> source,
                                 std::shared_ptr<DataSourcesConsumerFactory> factory);
  void Enumerate(DataSourcesConsumer& consumer) override;

 private:
  std::shared_ptr<DataSources> source_;
  std::shared_ptr<DataSourcesConsumerFactory> factory_;
};

// Enumerates current until notified, then the replacement.
class OneTimeDataSourcesSwitch final : public DataSources, public Observer {
 public:
  OneTimeDataSourcesSwitch(std::shared_ptr<DataSources> current, std::shared_ptr<DataSources> replacement);
  void Enumerate(DataSourcesConsumer& consumer) override { current_->Enumerate(consumer); }
  void Notify() override { current_ = replacement_; }

 private:
  std::shared_ptr<DataSources> current_;
  std::shared_ptr<DataSources> replacement_;
};

// Enumerates the source, then notifies the observer (not after a failure).
class QueryResult final : public DataSources {
 public:
  QueryResult(std::shared_ptr<Observer> observer, std::shared_ptr<DataSources> source);
  void Enumerate(DataSourcesConsumer& consumer) override;

 private:
  std::shared_ptr<Observer> observer_;
  std::shared_ptr<DataSources> source_;
};

}  // namespace MsiRestrictions
