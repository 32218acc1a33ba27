#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

std::wstring RowData::GetDataAt(unsigned index) {
  if (index >= row_.size()) {
    throw Common::MakeError(MSI_RESTRICTIONS_SITE("row_data", "RowData::GetDataAt", 25), kInternalError);
  }
  return row_[index];
}

std::unique_ptr<IndexedDataSource> RowFactory::Create(const Row& row) { return std::make_unique<RowData>(row); }

}  // namespace MsiRestrictions
