// Test helper of the account library: the scripted machine PC01 (a workstation unless asked otherwise) and
// an installer session whose external UI handler collects the "TAVRIX:" lines the library logs.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "frame/tests/support.h"
#include "testing/msi/session.h"
#include "testing/thrown.h"

namespace user_test {

using winex_test::FakeMachine;

inline std::uint32_t Code(const Common::Error& error) {
  return error ? Common::Error::GetCode(error) : 0;
}
// The codes of the chain, head first, down to the Windows error's HRESULT form.
inline std::vector<std::uint32_t> Chain(Common::Error error) {
  std::vector<std::uint32_t> codes;
  for (; error; error = Common::Error::GetInner(error)) {
    codes.push_back(Common::Error::GetCode(error) == Common::kSystemErrorCode
                        ? native_testing::WindowsErrorOf(error)
                        : Common::Error::GetCode(error));
  }
  return codes;
}
// The first n codes of the chain.
inline std::vector<std::uint32_t> Head(const Common::Error& error, std::size_t n) {
  std::vector<std::uint32_t> codes = Chain(error);
  codes.resize(std::min(codes.size(), n));
  return codes;
}
inline std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}
inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class AccountTest : public testing::Test {
 protected:
  explicit AccountTest(FakeMachine::Kind kind = FakeMachine::Kind::kWorkstation) : machine_(kind) {
    machine_.computer = L"PC01";
  }
  MSIHANDLE install() const { return session_->handle(); }
  std::vector<std::string> Lines() { return session_->TakeLines(); }
  // Starts the session after the machine: opening a package looks at the machine itself.
  void SetUp() override {
    session_ = std::make_unique<inst_supp_test::Session>(
        frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
        std::vector<std::pair<std::wstring, std::wstring>>{}, false);
  }

  FakeMachine machine_;
  std::unique_ptr<inst_supp_test::Session> session_;
};

}  // namespace user_test
