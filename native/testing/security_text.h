// Test helper: the access list of a security descriptor as SDDL text, where Wine keeps none on the object
// itself and a test checks the record handed to its creation.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>

namespace native_testing {

// "D:..." of the descriptor; empty when it does not convert.
inline std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  const std::wstring result = text;
  LocalFree(text);
  return result;
}

}  // namespace native_testing
