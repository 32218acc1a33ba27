/*
 * Walks down an element tree one name at a time, stopping at the first name that is not found.
 */
#include "dezudororo/installer/common/xml_path.h"

#include <string_view>

#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {

xml_parser::tag* GetXpath(const xml_parser::tag* start, const std::string& path) {
  if (start == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
  const std::string_view steps(path);
  const xml_parser::tag* parent = start;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = steps.find('/', from);
    // For "installer/db" the first step is characters 0 to 8; the second starts at 10 and, with no
    // slash left, takes the rest.
    xml_parser::tag* found =
        parent->FindChild(steps.substr(from, end == std::string_view::npos ? end : end - from));
    if (found == nullptr || end == std::string_view::npos) return found;
    parent = found;
    from = end + 1;
  }
}

}  // namespace DezudororoInstaller
