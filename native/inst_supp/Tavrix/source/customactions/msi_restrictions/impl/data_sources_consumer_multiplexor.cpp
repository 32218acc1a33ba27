#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

void DataSourcesConsumerMultiplexor::AddConsumer(std::shared_ptr<DataSourcesConsumer> consumer) {
  Require(consumer,
          MSI_RESTRICTIONS_SITE("data_sources_consumer_multiplexor", "DataSourcesConsumerMultiplexor::AddConsumer", 20));
  consumers_.push_back(std::move(consumer));
}

void DataSourcesConsumerMultiplexor::OnData(DataSourcePtr item) {
  if (item == nullptr) return;
  for (const std::shared_ptr<DataSourcesConsumer>& consumer : consumers_) consumer->OnData(item);
}

std::unique_ptr<DataSourcesConsumer> DataSourcesProxiedConsumerFactory::Create(DataSourcesConsumer& consumer) {
  auto multiplexor = std::make_unique<DataSourcesConsumerMultiplexor>();
  multiplexor->AddConsumer(std::make_shared<DataSourcesProxiedConsumer>(consumer));
  multiplexor->AddConsumer(tap_);
  return multiplexor;
}

}  // namespace MsiRestrictions
