#include "fennik/feature_states.h"

#include <msiquery.h>

#include "inst_supp/msi_supp/msi_db.h"

bool AreAllFeaturesAbsent(MSIHANDLE install) {
  msiread reader(install);
  TQueryVec rows;
  reader.Query(L"SELECT `Feature` FROM `Feature`", {}, rows);
  for (const TRecVec& row : rows) {
    if (row.empty()) continue;
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    if (MsiGetFeatureStateW(install, row[0].c_str(), &installed, &action) != ERROR_SUCCESS) continue;
    const bool passes = installed == INSTALLSTATE_ABSENT
                            ? action == INSTALLSTATE_ABSENT || action == INSTALLSTATE_UNKNOWN
                            : action == INSTALLSTATE_ABSENT;
    if (!passes) return false;
  }
  return true;
}
