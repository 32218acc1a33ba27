#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

OneTimeDataSourcesSwitch::OneTimeDataSourcesSwitch(std::shared_ptr<DataSources> current,
                                                   std::shared_ptr<DataSources> replacement)
    : current_(std::move(current)), replacement_(std::move(replacement)) {
  Require(current_, MSI_RESTRICTIONS_SITE("one_time_data_sources_switch",
                                          "OneTimeDataSourcesSwitch::OneTimeDataSourcesSwitch", 22));
  Require(replacement_, MSI_RESTRICTIONS_SITE("one_time_data_sources_switch",
                                              "OneTimeDataSourcesSwitch::OneTimeDataSourcesSwitch", 26));
}

}  // namespace MsiRestrictions
