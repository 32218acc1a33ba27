#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

void CachedQueryResult::Enumerate(DataSourcesConsumer& consumer) {
  if (&consumer == static_cast<DataSourcesConsumer*>(this)) {
    throw Common::MakeError(MSI_RESTRICTIONS_SITE("cached_query_result", "CachedQueryResult::Enumerate", 21),
                            kInternalError);
  }
  for (const DataSourcePtr& item : kept_) consumer.OnData(item);
}

}  // namespace MsiRestrictions
