#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "dezudororo/applications/include/common/utils.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::ChainCodes;
using native_testing::Thrown;

TEST(MachineNames, WineAnswers) {
  const std::wstring netbios = GetCurrentComputerName(ComputerNameFormat::NetBios);
  const std::wstring dns = GetCurrentComputerName(ComputerNameFormat::FullyQualifiedDns);
  wchar_t plain[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(plain, &length));
  EXPECT_EQ(netbios, plain);
  std::wstring host;
  std::wstring domain;
  SplitAtFirstDot(dns, host, domain);
  EXPECT_TRUE(EqualsIgnoreCase(host.substr(0, MAX_COMPUTERNAME_LENGTH), netbios));
  // The domain is what the fully qualified name has after the host; empty outside a domain.
  EXPECT_EQ(GetCurrentDomainName(), domain);

  const Common::Error unknown = Thrown([] { GetCurrentComputerName(static_cast<ComputerNameFormat>(2)); });
  EXPECT_EQ(Common::Error::GetCode(unknown), kUnknownNameFormatCode);
  EXPECT_EQ(Common::Error::ToString(unknown), L"The specified machine name format is unknown: '2'.");
}

TEST(MachineNames, LongNamesAndFailuresOnAFakeMachine) {
  winex_test::FakeMachine machine(winex_test::FakeMachine::Kind::kDomainController);
  machine.computer = std::wstring(300, L'N');
  machine.dns_domain = L"corp.example";
  EXPECT_EQ(GetCurrentComputerName(ComputerNameFormat::NetBios), machine.computer);
  EXPECT_EQ(GetCurrentComputerName(ComputerNameFormat::FullyQualifiedDns),
            std::wstring(300, L'n') + L".corp.example");
  EXPECT_EQ(GetCurrentDomainName(), L"corp.example");

  machine.Fail("GetComputerNameExW", ERROR_ACCESS_DENIED);
  const Common::Error name = Thrown([] { GetCurrentComputerName(ComputerNameFormat::NetBios); });
  EXPECT_EQ(ChainCodes(name), (std::vector<std::uint32_t>{kMachineNameFailedCode, kSystemCallFailedCode,
                                                          Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(name), L"Failed to retrieve the machine name.");
  EXPECT_EQ(native_testing::WindowsErrorOf(name), 0x80070005u);
  const Common::Error domain = Thrown([] { GetCurrentDomainName(); });
  EXPECT_EQ(Common::Error::GetCode(domain), kDomainNameFailedCode);
  EXPECT_EQ(Common::Error::ToString(domain), L"Failed to retrieve the domain name.");
}

}  // namespace
}  // namespace AppBackup
