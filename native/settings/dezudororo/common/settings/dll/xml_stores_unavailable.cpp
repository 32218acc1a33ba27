// Until the XML file stores are part of the library, the initialisations that need them fail with
// "The operation is not supported.".
#include "dezudororo/common/settings/dll/xml_stores.h"
#include "file/dir.h"

namespace Settings {

std::shared_ptr<Accessor> MakeOverrideStore(const std::wstring&, const std::string&) {
  throw Common::MakeNotSupportedError(COMMON_ERROR_SITE);
}

std::shared_ptr<Accessor> MakeMultiFileStore(const std::list<std::wstring>&,
                                             const std::pair<std::string, std::string>&) {
  throw Common::MakeNotSupportedError(COMMON_ERROR_SITE);
}

}  // namespace Settings
