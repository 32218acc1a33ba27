// Test helper: a framework tracer that keeps each line without its time stamp (the scope prefixes stay).
//
//   auto tracer = std::make_shared<inst_supp_test::LinesTracer>();
//   command.Execute();
//   EXPECT_EQ(tracer->Take(), (inst_supp_test::Lines{L"Command::Execute: started.", ...}));
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace inst_supp_test {

using Lines = std::vector<std::wstring>;

class LinesTracer final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override {
    const std::size_t stamp = line.find(L"]: ");
    lines.push_back(stamp == std::wstring::npos ? line : line.substr(stamp + 3));
  }
  Lines Take() { return std::exchange(lines, {}); }
  bool Has(const std::wstring& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  Lines lines;
};

}  // namespace inst_supp_test
