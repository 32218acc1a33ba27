// Test helper: the Common::Error that a call throws, or the empty error when it throws none.
//
//   EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { FileUtils::LoadXmlFile(path); })),
//   0x25E0007u);
#pragma once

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

}  // namespace native_testing
