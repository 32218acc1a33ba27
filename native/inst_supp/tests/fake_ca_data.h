// Test helper: one family's CustomActionData as a map, written by one command and read by the next; a read
// of a name not stored throws 0x450005 as the traced reader does, and writes fail with 0x450006 while
// fail_writes is set.
//
//   auto data = std::make_shared<inst_supp_test::FakeCAData>();
//   DeferredCommand(data, tracer).Execute();
//   EXPECT_EQ(data->values[L"key"], L"1");
#pragma once

#include <map>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace inst_supp_test {

class FakeCAData final : public CustomActionFramework::CADataInput, public CustomActionFramework::CADataOutput {
 public:
  void RememberInputProperty(const std::wstring&) override {}
  void SetProperty(const std::wstring& name, const std::wstring& value) override {
    if (fail_writes) throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450006, "Failed to set property.");
    values[name] = value;
  }
  std::wstring GetProperty(const std::wstring& name) override {
    const auto found = values.find(name);
    if (found == values.end()) throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450005, "Failed to get property.");
    return found->second;
  }

  std::map<std::wstring, std::wstring> values;
  bool fail_writes = false;
};

}  // namespace inst_supp_test
