// The inspections against the Wine prefix (its Windows 10, its msi.dll, its stopped "msiserver", its
// administrator token), and through the table of calls for the answers the prefix does not give.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "testing/layer_scope.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using namespace DezudororoInstaller;

const wchar_t kAdmin[] = L"Only administrators can install the product.";
const wchar_t kMsiOld[] =
    L"To install Kelvora Backup Cloud Agent, Microsoft Installer 3.1 should be installed.";
const wchar_t kBusy[] =
    L"Another installation is in progress. Please wait until another product installation has completed and "
    L"restart the setup program.";
const wchar_t kCheckFailed[] =
    L"Failed to check if another installation is in progress. If you continue, the setup program may fail.";

class Collector final : public MessageConsumer {
 public:
  void Consume(const Message& message) override { messages.push_back(message); }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> texts;
    for (const Message& m : messages) texts.push_back(std::to_wstring(m.kind) + L" " + m.text);
    return texts;
  }
  std::vector<Message> messages;
};

std::vector<std::wstring> Examine(Inspector&& inspector) {
  Collector collector;
  inspector.Examine(collector);
  return collector.Texts();
}

TEST(Inspection, ThePrefixPassesEveryInspector) {
  EXPECT_FALSE(IsWindowsVersionLess({5, 1, 3, 0}));
  EXPECT_TRUE(IsWindowsVersionEqual({10, 0, -1, -1}));
  EXPECT_TRUE(IsWindowsVersionLess({11, 0, -1, -1}));
  EXPECT_FALSE(IsWindowsVersionLess({10, 0, -1, -1}));
  EXPECT_TRUE(Examine(SystemVersionInspector()).empty());
  EXPECT_TRUE(Examine(CheckBitnessInspector()).empty());
  EXPECT_TRUE(Examine(AdminPermissionsInspector()).empty());
  EXPECT_TRUE(Examine(MsiVersionInspector()).empty());
  EXPECT_TRUE(Examine(ConcurrentInstallationInspector()).empty());
}

// Journals its name and reports its messages.
class ScriptedInspector final : public Inspector {
 public:
  ScriptedInspector(std::vector<std::wstring>& journal, std::wstring name, std::vector<std::int32_t> kinds)
      : journal_(journal), name_(std::move(name)), kinds_(std::move(kinds)) {}
  void Examine(MessageConsumer& consumer) override {
    journal_.push_back(L"examine " + name_);
    for (const std::int32_t kind : kinds_) consumer.Consume(Message{kind, name_});
  }

 private:
  std::vector<std::wstring>& journal_;
  std::wstring name_;
  std::vector<std::int32_t> kinds_;
};

TEST(Inspection, RunRules) {
  struct Entry {
    const wchar_t* name;
    std::vector<std::int32_t> kinds;
    bool condition;
  };
  struct Case {
    const char* title;
    bool stop;
    std::vector<Entry> entries;
    std::vector<std::wstring> examined;
    std::size_t messages;
  };
  const Case cases[] = {
      {"an error stops the rest", true, {{L"a", {1}, true}, {L"b", {}, true}}, {L"examine a"}, 1},
      {"without stopping all run",
       false,
       {{L"a", {1}, true}, {L"b", {0}, true}},
       {L"examine a", L"examine b"},
       2},
      {"a warning never stops",
       true,
       {{L"a", {0, 0}, true}, {L"b", {}, true}},
       {L"examine a", L"examine b"},
       2},
      {"an inspector is examined whole",
       true,
       {{L"a", {1, 0, 1}, true}, {L"b", {}, true}},
       {L"examine a"},
       3},
      {"a false condition is skipped and does not count",
       true,
       {{L"a", {1}, false}, {L"b", {0}, true}, {L"c", {}, true}},
       {L"examine b", L"examine c"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::wstring> journal;
    InspectionOperation run(c.stop);
    for (const Entry& e : c.entries) {
      auto inspector = std::make_shared<ScriptedInspector>(journal, e.name, e.kinds);
      if (e.condition) {
        run.Add(inspector);  // the always-true condition
      } else {
        run.Add(std::make_shared<StaticCondition>(false), inspector);
      }
    }
    Collector collector;
    run.Run(collector);
    EXPECT_EQ(journal, c.examined);
    EXPECT_EQ(collector.messages.size(), c.messages);
  }
}

// The scripted machine of the table.
struct Machine {
  bool admin = true;
  std::vector<UINT> folder_results;  // one per call: 0 fails, a length above the buffer asks for more
  UINT version_result = 0;
  const wchar_t* version = L"5.0.10011.0";
  int service = 0;  // 0 stopped, 1 running and stoppable, 2 running without stop, 3 failing query
  int version_calls = 0;
  int service_calls = 0;
  std::vector<std::wstring> paths;
  std::vector<UINT> folder_sizes;
};
Machine g_machine;

UINT WINAPI FakeSystemDirectory(LPWSTR buffer, UINT size) {
  g_machine.folder_sizes.push_back(size);
  if (g_machine.folder_results.empty()) return 0;
  const UINT result = g_machine.folder_results.front();
  g_machine.folder_results.erase(g_machine.folder_results.begin());
  if (result == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (result >= size) return result;
  std::wstring folder(result, L'x');
  folder.replace(0, 3, L"C:\\");
  std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
  return result;
}

UINT WINAPI FakeFileVersion(LPCWSTR path, LPWSTR version, DWORD* size, LPWSTR language,
                            DWORD* language_size) {
  ++g_machine.version_calls;
  g_machine.paths.push_back(path);
  EXPECT_EQ(*size, 261u);
  EXPECT_EQ(language, nullptr);
  EXPECT_EQ(language_size, nullptr);
  if (g_machine.version_result != 0) return g_machine.version_result;
  wcscpy(version, g_machine.version);
  return 0;
}

bool FakeStopped(const std::wstring& name) {
  EXPECT_EQ(name, L"msiserver");
  ++g_machine.service_calls;
  if (g_machine.service == 3) throw Common::MakeError(COMMON_ERROR_SITE, 0x2BE0003);
  return g_machine.service == 0;
}

bool FakeAcceptsStop(const std::wstring&) {
  ++g_machine.service_calls;
  return g_machine.service == 1;
}

struct SystemFolderLayer : Windows::LayerNT {
  UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) override { return FakeSystemDirectory(buffer, size); }
};

class ScriptedMachine : public testing::Test {
 protected:
  void SetUp() override { g_machine = Machine{}; }
  native_testing::Override<detail::InspectionCalls> calls_{
      detail::g_inspection_calls, detail::InspectionCalls{[] { return g_machine.admin; }, &FakeFileVersion,
                                                          &FakeStopped, &FakeAcceptsStop}};
  native_testing::LayerScope<SystemFolderLayer> layer_;
};

TEST_F(ScriptedMachine, MsiVersionAgainst31) {
  const struct {
    const wchar_t* version;
    bool old;
  } cases[] = {{L"3.1", false}, {L"3.1.4000.2435", false}, {L"3.0.5", true}, {L"3.0.9999.9999", true},
               {L"2.9", true},  {L"5.0.10011.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.version)));
    g_machine.folder_results = {20};
    g_machine.version = c.version;
    g_machine.paths.clear();
    EXPECT_EQ(Examine(MsiVersionInspector()),
              c.old ? std::vector<std::wstring>{std::wstring(L"1 ") + kMsiOld} : std::vector<std::wstring>{});
    ASSERT_EQ(g_machine.paths.size(), 1u);
    EXPECT_EQ(g_machine.paths[0], L"C:\\xxxxxxxxxxxxxxxxx\\msi.dll");
  }
  // A folder longer than the first buffer is asked for again with a buffer of the length it gave; appending
  // the file name to a path that long then fails.
  g_machine.paths.clear();
  g_machine.folder_sizes.clear();
  g_machine.folder_results = {262, 261};
  const Common::Error error = native_testing::Thrown([] { Examine(MsiVersionInspector()); });
  EXPECT_EQ(Common::Error::GetCode(error), kMsiVersionErrorCode);
  EXPECT_EQ(g_machine.folder_sizes, (std::vector<UINT>{261, 262}));
  EXPECT_TRUE(g_machine.paths.empty());
}

TEST_F(ScriptedMachine, MsiVersionFailuresCarryTheirCause) {
  const struct {
    std::vector<UINT> folder;
    UINT result;
    std::uint32_t cause;
  } cases[] = {{{0}, 0, 0x80070005}, {{300, 0}, 0, 0x80070005}, {{20}, ERROR_FILE_NOT_FOUND, 0x80070002}};
  for (const auto& c : cases) {
    g_machine.folder_results = c.folder;
    g_machine.version_result = c.result;
    const Common::Error error = native_testing::Thrown([] { Examine(MsiVersionInspector()); });
    EXPECT_EQ(Common::Error::GetCode(error), kMsiVersionErrorCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get the Windows Installer version.");
    EXPECT_EQ(native_testing::WindowsErrorOf(error), c.cause);
  }
}

TEST_F(ScriptedMachine, ConcurrentInstallationByServiceState) {
  const struct {
    int service;
    std::vector<std::wstring> messages;
    int calls;
  } cases[] = {
      {0, {}, 1},
      {1, {}, 2},
      {2, {std::wstring(L"1 ") + kBusy}, 2},
      {3, {std::wstring(L"0 ") + kCheckFailed}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    g_machine.service = c.service;
    g_machine.service_calls = 0;
    EXPECT_EQ(Examine(ConcurrentInstallationInspector()), c.messages);
    EXPECT_EQ(g_machine.service_calls, c.calls);
  }
  // The failing query warns and the run goes on.
  g_machine.service = 3;
  g_machine.folder_results = {20};
  InspectionOperation run(true);
  run.Add(std::make_shared<ConcurrentInstallationInspector>());
  run.Add(std::make_shared<MsiVersionInspector>());
  Collector collector;
  run.Run(collector);
  EXPECT_EQ(collector.messages.size(), 1u);
  EXPECT_EQ(g_machine.version_calls, 1);
}

TEST_F(ScriptedMachine, WithoutAdministratorRights) {
  g_machine.admin = false;
  EXPECT_EQ(Examine(AdminPermissionsInspector()), std::vector<std::wstring>{std::wstring(L"1 ") + kAdmin});
  EXPECT_TRUE(Examine(SystemVersionInspector()).empty());
}

}  // namespace
