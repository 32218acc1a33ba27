// Test helper: the Common::Error that a call throws, or the empty error when it throws none.
//
//   EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { FileUtils::LoadXmlFile(path); })),
//   0x25E0007u);
#pragma once

#include <cstdint>

#include "common/error.h"

namespace native_testing {

template <typename Call>
Common::Error Thrown(Call call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error;
  }
  return {};
}

// The value of the first system-error record of the chain, in its HRESULT form (0x80070005 for
// ERROR_ACCESS_DENIED); 0 when the chain has none.
inline std::uint32_t WindowsErrorOf(const Common::Error& error) {
  const Common::Error system = Common::Error::Find(error, Common::kSystemErrorCode);
  if (!system) return 0;
  return static_cast<std::uint32_t>(system.Record()->kind->GetNumberField(system.Record(), "code"));
}

}  // namespace native_testing
