// Binding a function of a library loaded at run time.
#pragma once

#include <windows.h>

namespace Common::detail {

// The named export as a pointer of the given type; null when the module or the export is missing.
template <typename Function>
Function BindFunction(HMODULE module, const char* name) {
  return module != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                           : nullptr;
}

}  // namespace Common::detail
