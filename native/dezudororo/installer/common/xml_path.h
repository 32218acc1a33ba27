// Steps down an element tree by element names.
//
//   const xml_parser::tag* db = DezudororoInstaller::GetXpath(root.get(), "installer/db");  // null when
//   absent
#pragma once

#include <string>

#include "common/xml_parser.h"

namespace DezudororoInstaller {

// The element reached from start along path, element names separated by "/": each step takes the first child
// of exactly that name (an empty step names the empty name). Null when a step finds none; a null start raises
// 0x00624E20.
xml_parser::tag* GetXpath(const xml_parser::tag* start, const std::string& path);

}  // namespace DezudororoInstaller
