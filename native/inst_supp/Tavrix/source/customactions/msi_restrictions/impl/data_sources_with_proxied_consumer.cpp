#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

DataSourcesWithProxiedConsumer::DataSourcesWithProxiedConsumer(std::shared_ptr<DataSources> source,
                                                               std::shared_ptr<DataSourcesConsumerFactory> factory)
    : source_(std::move(source)), factory_(std::move(factory)) {
  Require(source_, MSI_RESTRICTIONS_SITE("data_sources_with_proxied_consumer",
                                         "DataSourcesWithProxiedConsumer::DataSourcesWithProxiedConsumer", 22));
  Require(factory_, MSI_RESTRICTIONS_SITE("data_sources_with_proxied_consumer",
                                          "DataSourcesWithProxiedConsumer::DataSourcesWithProxiedConsumer", 27));
}

void DataSourcesWithProxiedConsumer::Enumerate(DataSourcesConsumer& consumer) {
  const std::unique_ptr<DataSourcesConsumer> proxied = factory_->Create(consumer);
  Require(proxied,
          MSI_RESTRICTIONS_SITE("data_sources_with_proxied_consumer", "DataSourcesWithProxiedConsumer::Enumerate", 36));
  source_->Enumerate(*proxied);
}

}  // namespace MsiRestrictions
