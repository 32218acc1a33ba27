#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

NonCachedQueryResult::NonCachedQueryResult(Rows rows, std::shared_ptr<IndexedDataSourceFactory> factory)
    : rows_(std::move(rows)), factory_(std::move(factory)) {
  Require(factory_, MSI_RESTRICTIONS_SITE("non_cached_query_result", "NonCachedQueryResult::NonCachedQueryResult", 22));
}

void NonCachedQueryResult::Enumerate(DataSourcesConsumer& consumer) {
  for (const Row& row : rows_) consumer.OnData(DataSourcePtr(factory_->Create(row)));
}

}  // namespace MsiRestrictions
