#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

QueryResult::QueryResult(std::shared_ptr<Observer> observer, std::shared_ptr<DataSources> source)
    : observer_(std::move(observer)), source_(std::move(source)) {
  Require(observer_, MSI_RESTRICTIONS_SITE("query_result", "QueryResult::QueryResult", 22));
  Require(source_, MSI_RESTRICTIONS_SITE("query_result", "QueryResult::QueryResult", 26));
}

void QueryResult::Enumerate(DataSourcesConsumer& consumer) {
  source_->Enumerate(consumer);
  observer_->Notify();
}

std::unique_ptr<DataSources> QueryResultFactory::Create(const Rows& rows) {
  auto row_factory = std::make_shared<RowFactory>();
  auto direct = std::make_shared<NonCachedQueryResult>(rows, row_factory);
  auto cache = std::make_shared<CachedQueryResult>();
  auto tap_factory =
      std::make_shared<DataSourcesProxiedConsumerFactory>(std::static_pointer_cast<DataSourcesConsumer>(cache));
  auto first_pass = std::make_shared<DataSourcesWithProxiedConsumer>(direct, tap_factory);
  auto one_time = std::make_shared<OneTimeDataSourcesSwitch>(first_pass, std::static_pointer_cast<DataSources>(cache));
  return std::make_unique<QueryResult>(std::static_pointer_cast<Observer>(one_time),
                                       std::static_pointer_cast<DataSources>(one_time));
}

}  // namespace MsiRestrictions
