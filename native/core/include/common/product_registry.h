// Registry names that the product's programs and its installer actions share.
#pragma once

namespace Common {

// The subkey of the product's settings key that holds the machine and instance identifiers; the installer
// writes them back there after an uninstall, so a changed identifier survives a reinstall.
inline constexpr wchar_t kIdentifiersSubkey[] = L"Velmarch";

}  // namespace Common
