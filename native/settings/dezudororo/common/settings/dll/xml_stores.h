// The two XML stores as the initialisations build them: the override file (created when missing) and one
// configuration per folder. Each throws the Common::Error of a file or folder it cannot use.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "dezudororo/common/settings/accessor/accessor.h"

namespace Settings {

std::shared_ptr<Accessor> MakeOverrideStore(const std::wstring& file, const std::string& root_name);
std::shared_ptr<Accessor> MakeMultiFileStore(const std::list<std::wstring>& folders,
                                             const std::pair<std::string, std::string>& filter);

}  // namespace Settings
