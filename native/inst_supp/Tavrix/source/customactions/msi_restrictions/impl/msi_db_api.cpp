#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"

namespace MsiRestrictions {

void MsiDbApi::Open(MSIHANDLE install) { reader_.Open(install); }

void MsiDbApi::Close() { reader_.Close(); }

void MsiDbApi::Execute(const std::wstring& query, const std::vector<QueryParameter>& parameters, Rows& rows) {
  try {
    reader_.Query(query, parameters, rows);
  } catch (const msier::query& failure) {
    throw Common::MakeErrorWithMessage(MSI_RESTRICTIONS_SITE("msi_db_api", "MsiDbApi::Execute", 35), kQueryError,
                                       failure.what());
  }
}

}  // namespace MsiRestrictions
