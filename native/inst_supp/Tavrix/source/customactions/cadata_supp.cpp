#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"

#include <msiquery.h>

#include <memory>
#include <string>

#include "common/assert.h"
#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace Tavrix {
namespace {

constexpr char kUnit[] = "cadata_supp";
constexpr UINT kFailure = ERROR_INSTALL_FAILURE;

// The store deleted after a failed set-up: the object released first, so that nothing is written after.
UINT Fail(MSIHANDLE install, std::unique_ptr<CustomActionData>& store) {
  store.reset();
  CustomActionData::Close(install);
  return kFailure;
}

}  // namespace

UINT CADataInit(MSIHANDLE install) {
  // Checked, not enforced: the action goes on whatever the mode.
  if (MsiGetMode(install, MSIRUNMODE_SCHEDULED))
    Common::AssertionFailed("MsiGetMode(Install, MSIRUNMODE_SCHEDULED)==0", kUnit, __LINE__);
  if (MsiGetMode(install, MSIRUNMODE_COMMIT))
    Common::AssertionFailed("MsiGetMode(Install, MSIRUNMODE_COMMIT)==0", kUnit, __LINE__);
  if (MsiGetMode(install, MSIRUNMODE_ROLLBACK))
    Common::AssertionFailed("MsiGetMode(Install, MSIRUNMODE_ROLLBACK)==0", kUnit, __LINE__);
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, kCommonBranch));
  if (!store) return kFailure;
  for (const wchar_t* name : kCADataProperties) {
    std::wstring value;
    if (!msi_api::getprop(install, name, value) || !store->SetProperty(name, value)) return Fail(install, store);
  }
  // Written now, so that the value handed on carries the branch as set here.
  store->Flush();
  const std::wstring storage = msi_api::getprop(install, ca_data::kAnnouncedProperty);
  if (storage.empty()) Common::AssertionFailed("!ca_data_storage.empty()", kUnit, __LINE__);
  if (!msi_api::setprop(install, kCommitProperty, storage.c_str()) ||
      !msi_api::setprop(install, kRollbackProperty, storage.c_str()))
    return Fail(install, store);
  return ERROR_SUCCESS;
}

UINT CADataDone(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, kCommonBranch));
  // A store whose branch was refused is deleted too: through the handle it was checked by, nothing read.
  if (store || ca_data::Refused()) {
    store.reset();
    CustomActionData::Close(install);
  }
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
