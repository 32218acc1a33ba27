/*
 * Runs the Hyper-V and Windows edition checks against a scripted machine. The MachineChecks
 * fixture replaces the function table g_machine_calls with fakes that take their answers from a
 * Script and record queries, pauses and traced errors in it. The fakes are free functions, so they
 * reach the current test's script through the global g_script, which is valid only between SetUp
 * and TearDown. A test fills the script, calls a check, then compares both the result and the
 * recording. The RetryDelay and RealMachine tests use no fixture and call the real functions.
 */
#include "fennik/machine_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/assert.h"
#include "winex/wmi.h"
#include "testing/override.h"

namespace {

using ZentrovaRaw::detail::g_machine_calls;

// A scripted WMI: each query takes the next outcome (an error code to raise, or a found value, or nothing).
struct Outcome {
  // A nonzero error wins: FakeQuery throws before it looks at found or value.
  std::uint32_t error = 0;
  bool found = false;
  std::wstring value;
};

// Outcomes are used up in order, one for each query, with next as the position. A query beyond the
// last one makes at() throw std::out_of_range, so a test must script as many outcomes as it
// expects attempts.
struct Script {
  std::vector<Outcome> outcomes;
  std::size_t next = 0;
  std::vector<std::wstring> queries;
  std::vector<std::wstring> properties;
  std::vector<std::uint32_t> pauses;
  // Trace level first, then the error code.
  std::vector<std::pair<int, std::uint32_t>> traces;
  // The machine: its version and whether it is a server; verify_failure fails the edition check.
  WORD major = 10, minor = 0;
  bool server = false;
  DWORD verify_failure = 0;
};
Script* g_script = nullptr;

bool FakeQuery(const std::wstring& class_name, const std::wstring& condition, const std::wstring& property,
               std::wstring& value) {
  // The real WMIClass builds the text, so the tests compare the complete SELECT statement and not
  // just the class and condition passed in.
  g_script->queries.push_back(Windows::WMIClass(nullptr, class_name).QueryText(condition));
  g_script->properties.push_back(property);
  // The position moves on before a scripted error is thrown, so a failed attempt also uses up its
  // outcome and the retry gets the next one.
  const Outcome outcome = g_script->outcomes.at(g_script->next++);
  if (outcome.error != 0) throw Common::MakeErrorWithText(COMMON_ERROR_SITE, outcome.error, "scripted");
  // Without a match value stays as the caller left it; the tests that expect "before" rely on
  // this.
  if (outcome.found) value = outcome.value;
  return outcome.found;
}

// The minor version counts only when the major ones are equal: 10.0 satisfies 6.1 because 10 > 6,
// while 6.0 does not because 0 < 1.
bool FakeVersion(WORD major, WORD minor, WORD service_pack) {
  EXPECT_EQ(service_pack, 0);
  return g_script->major > major || (g_script->major == major && g_script->minor >= minor);
}

BOOL WINAPI FakeVerify(LPOSVERSIONINFOEXW version, DWORD type_mask, DWORDLONG condition_mask) {
  // The size of OSVERSIONINFOEXW: 20 bytes of DWORDs, 256 of service pack text and 8 of trailing
  // fields.
  EXPECT_EQ(version->dwOSVersionInfoSize, 284u);
  EXPECT_EQ(version->wProductType, VER_NT_WORKSTATION);
  // A zero version together with the mask below shows that the check asks for the product type
  // alone.
  EXPECT_EQ(version->dwMajorVersion, 0u);
  EXPECT_EQ(type_mask, static_cast<DWORD>(VER_PRODUCT_TYPE));
  EXPECT_EQ(condition_mask, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL));
  if (g_script->verify_failure != 0) {
    SetLastError(g_script->verify_failure);
    return FALSE;
  }
  // An unmet condition is reported as VerifyVersionInfoW does it, with FALSE and
  // ERROR_OLD_WIN_VERSION. That code is what separates a server from a call that failed for
  // another reason.
  SetLastError(g_script->server ? ERROR_OLD_WIN_VERSION : ERROR_SUCCESS);
  return g_script->server ? FALSE : TRUE;
}

// Every traced failure, whatever the threshold.
class RecordingSink final : public Common::TraceSink {
 public:
  void Message(void*, int, std::uint32_t, std::uint32_t, const Common::WideChar*) override {}
  void Failure(void*, int level, const Common::Error& error) override {
    g_script->traces.emplace_back(level, Common::Error::GetCode(error));
  }
};

class MachineChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    // Pauses are recorded instead of slept, so ten attempts take no real time.
    g_machine_calls = {&FakeVersion, &FakeVerify, &FakeQuery, [](std::uint32_t ms) { g_script->pauses.push_back(ms); }};
    Common::SetTraceSink(&sink_);
  }
  // The sink is detached before g_script is cleared, because its Failure writes through that
  // pointer.
  void TearDown() override {
    Common::SetTraceSink(nullptr);
    g_script = nullptr;
  }

  Script script_;
  RecordingSink sink_;
  // As a member it is constructed before SetUp runs, so it is given the table while the previous
  // calls are still in it. TearDown does not put them back itself.
  native_testing::Override<ZentrovaRaw::detail::MachineCalls> saved_{g_machine_calls};
};

const wchar_t kHyperVQuery[] = L"SELECT * FROM Win32_OptionalFeature WHERE InstallState=1 and Name='Microsoft-Hyper-V'";

TEST_F(MachineChecks, TenFailuresGiveTheTenthErrorAfterNinePauses) {
  // The codes run from 0x7001 to 0x700A, all different, so the returned one tells which attempt it
  // came from.
  for (std::uint32_t i = 1; i <= 10; ++i) script_.outcomes.push_back({0x7000 + i});
  bool enabled = true;
  std::wstring name = L"before";
  const Common::Error error = ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name);
  EXPECT_EQ(Common::Error::GetCode(error), 0x700Au);
  // After a final failure both output arguments keep their earlier values.
  EXPECT_TRUE(enabled);
  EXPECT_EQ(name, L"before");
  EXPECT_EQ(script_.queries, std::vector<std::wstring>(10, kHyperVQuery));
  EXPECT_EQ(script_.properties, std::vector<std::wstring>(10, L"Caption"));
  ASSERT_EQ(script_.pauses.size(), 9u);
  for (const auto pause : script_.pauses) {
    // The bounds lie 1250 ms either side of 5000 ms; the delay is random, so only the range can be
    // checked.
    EXPECT_GE(pause, 3750u);
    EXPECT_LE(pause, 6250u);
  }
  ASSERT_EQ(script_.traces.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // Every attempt is traced once at level 1, including the tenth, whose error is also returned.
    EXPECT_EQ(script_.traces[i], std::make_pair(1, 0x7001u + static_cast<std::uint32_t>(i)));
  }
}

TEST_F(MachineChecks, SuccessAtTheThirdAttempt) {
  script_.outcomes = {{0x7001}, {0x7002}, {0, true, L"Hyper-V"}};
  bool enabled = false;
  std::wstring name = L"before";
  // A returned error that tests false means success, even though two attempts failed before it.
  EXPECT_FALSE(ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(name, L"Hyper-V");
  EXPECT_EQ(script_.pauses.size(), 2u);
  EXPECT_EQ(script_.traces.size(), 2u);
}

TEST_F(MachineChecks, FeatureNotEnabledKeepsTheName) {
  script_.outcomes = {{0, false}};
  // Starts as true so that the check has to write false itself.
  bool enabled = true;
  std::wstring name = L"before";
  EXPECT_FALSE(ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(name, L"before");
  // A feature that is not found is an answer and not a failure, so nothing is retried.
  EXPECT_TRUE(script_.pauses.empty());
}

TEST_F(MachineChecks, BeforeSixOneTheServerRoleIsAskedOnceWithoutRetry) {
  script_.major = 6;
  script_.minor = 0;
  // One outcome for each of the two calls below. The second call returns its 0x7005 at once; a
  // retry would ask for a third outcome.
  script_.outcomes = {{0, true, L"Hyper-V role"}, {0x7005}};
  bool enabled = false;
  std::wstring name;
  EXPECT_FALSE(ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(name, L"Hyper-V role");
  EXPECT_EQ(Common::Error::GetCode(ZentrovaRaw::IsHyperVFeatureEnabled(enabled, name)), 0x7005u);
  EXPECT_EQ(script_.queries, std::vector<std::wstring>(2, L"SELECT * FROM Win32_ServerFeature WHERE ID=20"));
  EXPECT_EQ(script_.properties[0], L"Name");
  EXPECT_TRUE(script_.pauses.empty());
}

TEST_F(MachineChecks, VersionAndEditionTable) {
  // The rows fix the limits: a workstation can host from 6.2 but not at 6.1, a server at 6.0 but
  // not at 5.2.
  const struct {
    WORD major, minor;
    bool server;
    DWORD verify_failure;
    bool is_server, can_host;
  } cases[] = {
      {6, 1, false, 0, false, false}, {6, 0, true, 0, true, true},   {6, 2, false, 0, false, true},
      {6, 0, false, 0, false, false}, {5, 2, true, 0, true, false},  {10, 0, true, 0, true, true},
      // Only an unmet condition means a server edition; any other failure counts as a workstation.
      {6, 1, true, ERROR_INVALID_PARAMETER, false, false},
  };
  for (const auto& c : cases) {
    // All four settings are written for each row, since script_ lives through the whole loop and
    // would carry over the previous row's values.
    script_.major = c.major;
    script_.minor = c.minor;
    script_.server = c.server;
    script_.verify_failure = c.verify_failure;
    EXPECT_EQ(ZentrovaRaw::IsWindowsServer(), c.is_server) << c.major << "." << c.minor;
    EXPECT_EQ(ZentrovaRaw::CheckHyperVOperatingSystem(), c.can_host) << c.major << "." << c.minor;
  }
}

TEST(RetryDelay, ClosedRangeAroundTheBase) {
  for (int i = 0; i < 20; ++i) {
    // Multipliers of 1 and 0 leave no spread, so the delay is exact: 1 * 1000 and 0 * 2.
    EXPECT_EQ(ZentrovaRaw::GetRandomRetryDelay(1, 1000), 1000u);
    EXPECT_EQ(ZentrovaRaw::GetRandomRetryDelay(0, 2), 0u);
  }
  // (2, 1000): spread 2, half 1, so 1999, 2000 and 2001 all come up in a few hundred draws.
  bool seen[3] = {};
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t delay = ZentrovaRaw::GetRandomRetryDelay(2, 1000);
    // These bounds have to be ASSERTs: a delay outside them would index past the end of seen
    // below.
    ASSERT_GE(delay, 1999u);
    ASSERT_LE(delay, 2001u);
    seen[delay - 1999] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(RealMachine, VersionAndEditionOfTheTestMachine) {
  // The test machine is a Windows 10 client.
  EXPECT_TRUE(Windows::IsWindowsVersionOrGreater(6, 2, 0));
  // An impossibly high version guards against a check that always answers true.
  EXPECT_FALSE(Windows::IsWindowsVersionOrGreater(99, 0, 0));
  EXPECT_FALSE(ZentrovaRaw::IsWindowsServer());
  EXPECT_TRUE(ZentrovaRaw::CheckHyperVOperatingSystem());
}

TEST(RealMachine, SingleValueFromTheServiceClass) {
  std::wstring value = L"before";
  EXPECT_TRUE(ZentrovaRaw::QueryWmiSingleValue(L"Win32_Service", L"Name='winmgmt'", L"Name", value));
  // The capital W shows that the value was read from the service itself and not copied from the
  // condition, which WMI compares without regard to case.
  EXPECT_EQ(value, L"Winmgmt");
  std::wstring missing = L"before";
  EXPECT_FALSE(ZentrovaRaw::QueryWmiSingleValue(L"Win32_Service", L"Name='no-such-service'", L"Name", missing));
  EXPECT_EQ(missing, L"before");
  // A query WMI refuses gives no enumeration: not found.
  EXPECT_FALSE(ZentrovaRaw::QueryWmiSingleValue(L"Win32_NoSuchClass", L"Name='x'", L"Name", missing));
  EXPECT_EQ(missing, L"before");
}

}  // namespace
