#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

MsiDataBase::MsiDataBase(std::shared_ptr<MsiDbWrap> access, std::shared_ptr<DataSourcesFactory> factory,
                         std::shared_ptr<Consumer<Common::Error>> errors, MSIHANDLE install)
    : access_(std::move(access)), factory_(std::move(factory)), errors_(std::move(errors)) {
  Require(access_, MSI_RESTRICTIONS_SITE("msi_data_base", "MsiDataBase::MsiDataBase", 23));
  Require(factory_, MSI_RESTRICTIONS_SITE("msi_data_base", "MsiDataBase::MsiDataBase", 27));
  Require(errors_, MSI_RESTRICTIONS_SITE("msi_data_base", "MsiDataBase::MsiDataBase", 31));
  access_->Open(install);
}

MsiDataBase::~MsiDataBase() {
  try {
    access_->Close();
  } catch (const Common::Error& cause) {
    Common::Error error =
        Common::MakeError(MSI_RESTRICTIONS_SITE("msi_data_base", "MsiDataBase::~MsiDataBase", 44), kInternalError);
    Common::Error::SetCause(error, cause);
    try {
      errors_->OnData(error);
    } catch (...) {
    }
  } catch (...) {
    try {
      errors_->OnData(
          Common::MakeError(MSI_RESTRICTIONS_SITE("msi_data_base", "MsiDataBase::~MsiDataBase", 48), kInternalError));
    } catch (...) {
    }
  }
}

std::unique_ptr<DataSources> MsiDataBase::Query(const std::wstring& query) {
  const std::vector<QueryParameter> parameters;
  Rows rows;
  access_->Execute(query, parameters, rows);
  return factory_->Create(rows);
}

}  // namespace MsiRestrictions
