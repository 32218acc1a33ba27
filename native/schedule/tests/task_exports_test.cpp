// The task, service and field exports against the test peer: what each one sends (code, length, fields by
// message offset, read back from the peer's journal), what it takes from scripted replies, the outputs it sets
// before a failed argument check, and the older service's answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "schedule/lib/command.h"
#include "schedule/schedule_task_api.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

constexpr std::uint64_t kId = (std::uint64_t{3} << 32) | 7;

class ScheduleExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer().Running());
    ASSERT_EQ(Peer().Control("clear"), "ok");
    ASSERT_EQ(ScheduleConnectLocal(&session_, nullptr, 1), 1);
  }
  void TearDown() override {
    ScheduleDisconnect(&session_, nullptr);
    ScheduleFreeMemory(error_.data);
  }
  // A task in the peer with the given GUID text; its id.
  std::uint64_t MakeTask(const char16_t* guid = u"") {
    ScheduleTaskRecord record{};
    std::memcpy(record.guid, guid, 2 * std::char_traits<char16_t>::length(guid));
    std::uint64_t id = 0;
    EXPECT_EQ(ScheduleCreateTask(&session_, &id, &record, nullptr), 1);
    return id;
  }

  ScheduleSession* session_ = nullptr;
  ScheduleErrorInfo error_{};
};

struct Sent {
  const char* name;
  std::function<int(ScheduleSession**)> call;
  std::uint32_t code;
  std::uint32_t length;
  std::vector<std::pair<std::size_t, std::uint32_t>> words;  // by message offset
};

TEST_F(ScheduleExports, EachExportSendsItsCodeFormAndFields) {
  const auto low = static_cast<std::uint32_t>(kId), high = std::uint32_t{3};
  const ScheduleDateTime when{{1, 2, 3}, {4, 5, 2024}, 2};
  std::uint32_t value = 0;
  std::uint64_t wide = 0;
  std::uint8_t byte = 0;
  int flag = 0;
  wchar_t text[256] = L"C:\\";
  ScheduleBuffer buffer{};
  ScheduleTaskRecord record{};
  const std::wstring longer(300, L'x');  // cut to 255 units and a zero
  const std::vector<Sent> table = {
      {"delete", [&](auto s) { return ScheduleDeleteTask(s, kId, nullptr); }, 1, 3388, {{12, low}, {3312, high}}},
      {"terminate", [&](auto s) { return ScheduleTerminateTask(s, kId, nullptr); }, 5, 3388, {{3312, high}}},
      {"check account", [&](auto s) { return ScheduleCheckAccountByTaskID(s, kId, nullptr); }, 10, 3388, {{12, low}}},
      {"confirm", [&](auto s) { return ScheduleConfirmOrderedRun(s, kId, nullptr); }, 84, 20, {{12, low}, {16, high}}},
      {"run", [&](auto s) { return ScheduleRunTask(s, kId, nullptr, 40000, &byte, &value); }, 4, 3388,
       {{1072, 40000}, {3312, high}}},
      {"postpone task", [&](auto s) { return SchedulePostponeRunTask(s, kId, nullptr, 9); }, 88, 3388, {{1072, 9}}},
      {"cancel", [&](auto s) { return ScheduleCancelWaitingTask(s, kId, nullptr, &flag); }, 6, 3388, {{12, low}}},
      {"copy", [&](auto s) { wide = 0x55; return ScheduleCopyTask(s, kId, &wide, nullptr); }, 73, 28,
       {{12, 0x55}, {20, low}, {24, high}}},
      {"read", [&](auto s) { return ScheduleReadTask(s, kId, &record, nullptr, nullptr, nullptr, 1); }, 28, 3388,
       {{12, low}, {3312, high}}},
      {"read plain", [&](auto s) { return ScheduleReadTask(s, kId, &record, nullptr, nullptr, nullptr, 0); }, 3, 3388, {}},
      {"read indirect", [&](auto s) { return ScheduleReadTaskIndirect(s, kId, &record, nullptr, nullptr, nullptr); }, 21,
       3388, {}},
      {"long credentials", [&](auto s) { return ScheduleCheckAccountByCredentials(s, longer.c_str(), L"pw", nullptr); },
       11, 3388, {{1240, 0x00780078}, {1748, 0x78}, {1752, 0x00770070}}},
      {"task credentials", [&](auto s) {
         ScheduleTaskRecord account{};
         account.user[0] = u'u';
         account.password[0] = u'p';
         return ScheduleCheckAccountByTaskParams(s, &account, nullptr);
       }, 11, 3388, {{1240, 'u'}, {1752, 'p'}}},
      {"guid flagged", [&](auto s) {
         return ScheduleReadTaskByGuid(s, &wide, &record, L"{Z}", nullptr, nullptr, nullptr, 1);
       }, 20, 3388, {{2280, 0x005A007B}}},
      {"user name", [&](auto s) { return ScheduleGetUserName(s, text, nullptr, 4); }, 12, 3388, {{3312, 4}}},
      {"user sid", [&](auto s) { return ScheduleGetUserSid(s, text, nullptr, 4); }, 13, 3388, {{3312, 4}}},
      {"get log flags", [&](auto s) { return ScheduleGetLogFlags(s, &value, nullptr); }, 15, 3388,
       {{3312, 0xFFFFFFFF}}},
      {"set log flags", [&](auto s) { return ScheduleSetLogFlags(s, 0x33, nullptr); }, 16, 3388,
       {{16, 0x33}, {3312, 0xFFFFFFFF}}},
      {"wake", [&](auto s) { return ScheduleGetNextWakeTime(s, &wide, nullptr); }, 69, 28, {{12, 0}, {16, 0}}},
      {"get postpone", [&](auto s) { return ScheduleGetPostponeRun(s, 2, &value, nullptr); }, 87, 20,
       {{12, 2}, {8, 0}}},
      {"set postpone", [&](auto s) { return ScheduleSetPostponeRun(s, 2, 77, nullptr); }, 86, 20, {{12, 2}, {8, 77}}},
      {"get shutdown", [&](auto s) { return ScheduleGetShutdownTimeout(s, 3, &value, nullptr); }, 90, 20, {{12, 3}}},
      {"set shutdown", [&](auto s) { return ScheduleSetShutdownTimeout(s, 3, 60, nullptr); }, 91, 20,
       {{12, 3}, {8, 60}}},
      {"time testing", [&](auto s) { return ScheduleSetTimeTestingFlag(s, 1, nullptr); }, 89, 20, {{8, 1}, {12, 0}}},
      {"shutdown text", [&](auto s) { return ScheduleSetShutdownText(s, 5, L"ab", nullptr, 0); }, 92, 24,
       {{12, 5}, {20, 0x00620061}}},
      {"empty shutdown text", [&](auto s) { return ScheduleSetShutdownText(s, 5, nullptr, nullptr, 0); }, 92, 20, {}},
      {"simulate", [&](auto s) { return ScheduleSimulateTaskRunning(s, kId, &when, 6, nullptr); }, 113, 28,
       {{8, 6}, {12, low}, {16, high}, {20, 0x04030201}, {24, 0x0207E805}}},
      {"finished run", [&](auto s) { return ScheduleAddTaskFinishedRunNextTime(s, kId, &when, nullptr); }, 121, 28,
       {{20, 0x04030201}}},
      {"wait id", [&](auto s) { return ScheduleGetWaitID(s, &value, nullptr); }, 7, 3388, {}},
      {"stop wait", [&](auto s) { return ScheduleStopWaitChanges(s, 12, nullptr); }, 9, 3388, {{12, 12}}},
      {"add volume", [&](auto s) { return ScheduleDrvSpaceAddVolume(s, kId, L"D:", 0x100000002, nullptr); }, 22,
       3388, {{560, 0x003A0044}, {16, 2}, {20, 1}, {3312, high}}},
      {"del volume", [&](auto s) { return ScheduleDrvSpaceDelVolume(s, kId, L"D:", nullptr); }, 23, 3388,
       {{560, 0x003A0044}}},
      {"clear volumes", [&](auto s) { return ScheduleDrvSpaceClearVolumes(s, kId, nullptr); }, 24, 3388, {{12, low}}},
      {"read volume", [&](auto s) { return ScheduleDrvSpaceReadVolume(s, kId, L"D:", &wide, &wide, &wide, nullptr); },
       26, 3388, {{560, 0x003A0044}}},
      {"criteria", [&](auto s) { return ScheduleGetTaskFinishedCriteria(s, kId, &value, nullptr); }, 34, 24,
       {{12, low}, {16, high}}},
      {"set criteria", [&](auto s) { return ScheduleSetTaskFinishedCriteria(s, kId, 2, nullptr); }, 33, 24,
       {{20, 2}}},
      {"set event type", [&](auto s) { return ScheduleSetEventLogMessageEventType(s, kId, 4, nullptr); }, 61, 24,
       {{20, 4}}},
      {"auto enable", [&](auto s) { return ScheduleSetAutoEnableDelay(s, kId, 30, nullptr); }, 112, 20,
       {{8, 30}, {16, high}}},
      {"set guid", [&](auto s) { return ScheduleSetPolicyGuid(s, kId, "abc", nullptr, 0); }, 41, 24,
       {{20, 0x00636261}}},
      {"set host", [&](auto s) { return ScheduleSetHostToBeAvailable(s, kId, "h", 443, nullptr, 0); }, 47, 22,
       {{8, 443}}},
      {"get guid", [&](auto s) { return ScheduleGetPolicyGuid(s, kId, &buffer, nullptr); }, 98, 20, {{8, 0}}},
      {"get ip ranges", [&](auto s) { return ScheduleGetIPRanges(s, kId, &buffer, nullptr); }, 111, 20, {}},
      {"get blob", [&](auto s) { return ScheduleGetBinaryData(s, kId, 9, &buffer, nullptr, &flag); }, 103, 20,
       {{8, 9}}},
      {"set blob", [&](auto s) { return ScheduleSetBinaryData(s, kId, 9, "xyz", 3, nullptr); }, 71, 23,
       {{8, 9}, {12, low}, {16, high}}},
      {"remove blob", [&](auto s) { return ScheduleSetBinaryData(s, kId, 9, nullptr, 0, nullptr); }, 78, 24,
       {{20, 9}}},
      {"exit error", [&](auto s) { return ScheduleSetExitError(s, "e", 1, nullptr, kId, 5); }, 95, 21,
       {{8, 5}, {12, low}, {16, high}}},
      {"own exit error", [&](auto s) { return ScheduleSetExitError(s, "e", 1, nullptr, 0, 5); }, 85, 21,
       {{12, GetCurrentProcessId()}, {16, 0}}},
      {"last run error", [&](auto s) { return ScheduleGetLastRunError(s, kId, &error_, nullptr); }, 83, 20,
       {{8, 0}}},
  };
  PeerProcess& peer = Peer();
  for (const Sent& row : table) {
    const std::uint32_t before = peer.Count();
    row.call(&session_);
    ASSERT_EQ(peer.Count(), before + 1) << row.name;
    const std::vector<unsigned char> sent = peer.LastMessage();
    ASSERT_EQ(sent.size(), row.length) << row.name;
    EXPECT_EQ(WordAt(sent, 0), 4u) << row.name;
    EXPECT_EQ(WordAt(sent, 4), row.code) << row.name;
    for (const auto& [offset, word] : row.words) EXPECT_EQ(WordAt(sent, offset), word) << row.name << " @" << offset;
  }
  ScheduleFreeMemory(buffer.data);
}

TEST_F(ScheduleExports, OutputsComeFromTheirReplyFields) {
  PeerProcess& peer = Peer();
  std::uint32_t value = 0;
  std::uint64_t wide = 0;
  std::uint8_t byte = 0;
  wchar_t text[256] = L"";
  struct Output {
    const char* name;
    std::vector<std::string> fields;  // "command offset word"
    std::function<int()> call;
    std::function<std::uint64_t()> got;
    std::uint64_t expected;
  };
  const std::vector<Output> table = {
      {"run byte", {"4 20 171"}, [&] { return ScheduleRunTask(&session_, kId, nullptr, 0, &byte, &value); },
       [&] { return byte; }, 171},
      {"run second", {"4 2276 5"}, [&] { return ScheduleRunTask(&session_, kId, nullptr, 0, &byte, &value); },
       [&] { return value; }, 5},
      {"copy", {"73 12 153", "73 16 1"}, [&] { return ScheduleCopyTask(&session_, kId, &wide, nullptr); },
       [&] { return wide; }, 0x100000099},
      {"wake", {"69 20 5", "69 24 6"}, [&] { return ScheduleGetNextWakeTime(&session_, &wide, nullptr); },
       [&] { return wide; }, 0x600000005},
      {"postpone", {"87 8 44"}, [&] { return ScheduleGetPostponeRun(&session_, 1, &value, nullptr); },
       [&] { return value; }, 44},
      {"shutdown", {"90 8 45"}, [&] { return ScheduleGetShutdownTimeout(&session_, 1, &value, nullptr); },
       [&] { return value; }, 45},
      {"log flags", {"15 16 46"}, [&] { return ScheduleGetLogFlags(&session_, &value, nullptr); },
       [&] { return value; }, 46},
      {"wait id", {"7 12 47"}, [&] { return ScheduleGetWaitID(&session_, &value, nullptr); }, [&] { return value; },
       47},
      {"user name", {"12 1240 6422625"}, [&] { return ScheduleGetUserName(&session_, text, nullptr, 0); },
       [&] { return std::wstring(text) == L"ab" ? 1 : 0; }, 1},
      {"capabilities", {"108 16 17", "108 1072 9000"},
       [&] { return ScheduleGetCapabilities(&session_, &value, nullptr); }, [&] { return value; }, 17},
  };
  for (const Output& row : table) {
    for (const std::string& field : row.fields) ASSERT_EQ(peer.Control("field " + field), "ok");
    EXPECT_EQ(row.call(), 1) << row.name;
    EXPECT_EQ(row.got(), row.expected) << row.name;
  }
  // The run outputs are set whatever the result.
  peer.Control("field 4 20 9");
  peer.Control("reply 4 87 -");
  EXPECT_EQ(ScheduleRunTask(&session_, kId, nullptr, 0, &byte, &value), 0);
  EXPECT_EQ(byte, 9);
}

TEST_F(ScheduleExports, BadArgumentsSetTheirOutputsAndSendNothing) {
  std::uint32_t value = 9;
  std::uint64_t wide = 9;
  std::uint8_t byte = 9;
  int end = 9, flag = 9;
  wchar_t text[256] = L"x";
  ScheduleTaskRecord record{};
  ScheduleBuffer buffer{nullptr, 0, 5};
  ScheduleServiceStatus status{1, 1, 1, 1, 1, 1};
  ScheduleSession* none = nullptr;
  const std::uint32_t before = Peer().Count();
  struct Bad {
    const char* name;
    std::function<int(ScheduleErrorInfo*)> call;
    std::function<bool()> outputs_set;
    std::uint32_t code = kBadArgumentsErrorCode;
  };
  const std::vector<Bad> table = {
      {"run", [&](auto e) { return ScheduleRunTask(&session_, 0, e, 1, &byte, &value); },
       [&] { return byte == 0 && value == 0; }},
      {"copy", [&](auto e) { return ScheduleCopyTask(&none, kId, &wide, e); }, [&] { return wide == 0; },
       kNotConnectedErrorCode},
      {"cancel", [&](auto e) { return ScheduleCancelWaitingTask(&session_, 0, e, &flag); }, [&] { return flag == 0; }},
      {"read", [&](auto e) { return ScheduleReadTask(&session_, kId, nullptr, e, &end, nullptr, 0); },
       [&] { return end == 0; }},
      {"by guid", [&](auto e) { return ScheduleReadTaskByGuid(&session_, &wide, &record, nullptr, e, &end, 0, 0); },
       [&] { return wide == 0 && end == 0; }},
      {"next", [&](auto e) { return ScheduleReadNextTask(&session_, nullptr, &record, e, &end, nullptr); },
       [&] { return end == 0; }},
      {"credentials", [&](auto e) { return ScheduleCheckAccountByCredentials(&session_, L"a", nullptr, e); },
       [] { return true; }},
      {"user", [&](auto e) { return ScheduleGetUserName(&none, text, e, 0); }, [&] { return text[0] == 0; },
       kNotConnectedErrorCode},
      {"log flags", [&](auto e) { value = 9; return ScheduleGetLogFlags(&none, &value, e); },
       [&] { return value == 0; }, kNotConnectedErrorCode},
      {"status", [&](auto e) { return ScheduleGetServiceStatus(&none, &status, e); },
       [&] { return status.capabilities == 0 && status.service_build == 0; }, kNotConnectedErrorCode},
      {"wake", [&](auto e) { wide = 9; return ScheduleGetNextWakeTime(&session_, nullptr, e); }, [] { return true; }},
      {"postpone", [&](auto e) { value = 9; return ScheduleGetPostponeRun(&none, 1, &value, e); },
       [&] { return value == 0; }, kNotConnectedErrorCode},
      {"simulate", [&](auto e) { return ScheduleSimulateTaskRunning(&session_, 0, nullptr, 0, e); },
       [] { return true; }},
      {"finished run", [&](auto e) { return ScheduleAddTaskFinishedRunNextTime(&session_, kId, nullptr, e); },
       [] { return true; }},
      {"wait id", [&](auto e) { value = 9; return ScheduleGetWaitID(&none, &value, e); }, [&] { return value == 0; },
       kNotConnectedErrorCode},
      {"wait", [&](auto e) {
         value = 9;
         std::uint32_t second = 9;
         const int done = ScheduleWaitChanges(&session_, 0, &wide, &value, &second, e, 0, 0);
         return done + (second != 0 ? 2 : 0);
       }, [&] { return value == 0; }},
      {"next volume", [&](auto e) {
         wide = 9;
         return ScheduleDrvSpaceReadNextVolume(&session_, kId, &end, nullptr, &wide, nullptr, nullptr, e);
       }, [&] { return wide == 0 && end == 0; }},
      {"value getter", [&](auto e) { value = 9; return ScheduleGetMaxDelayForTrigger(&session_, 0, &value, e); },
       [&] { return value == 0; }},
      {"value setter", [&](auto e) { return ScheduleSetMaxDelayForTrigger(&session_, 0, 1, e); }, [] { return true; }},
      {"text getter", [&](auto e) { return ScheduleGetBannedWiFis(&session_, 0, &buffer, e); },
       [&] { return buffer.length == 0; }},
      {"text setter", [&](auto e) { return ScheduleSetBannedWiFis(&session_, kId, nullptr, e, 0); }, [] { return true; }},
      {"host", [&](auto e) { buffer.length = 5; return ScheduleGetHostToBeAvailable(&session_, kId, &buffer, nullptr, e); },
       [&] { return buffer.length == 0; }},
      {"blob", [&](auto e) { return ScheduleSetBinaryData(&session_, kId, 1, "a", 0, e); }, [] { return true; }},
      {"exit error", [&](auto e) {
         end = 9;
         return ScheduleGetExitError(&session_, 0, &error_, e, &end);
       }, [&] { return end == 0 && error_.data == nullptr; }},
  };
  for (const Bad& row : table) {
    ScheduleErrorInfo error{};
    EXPECT_EQ(row.call(&error), 0) << row.name;
    EXPECT_TRUE(row.outputs_set()) << row.name;
    EXPECT_EQ(Common::Error::GetCode(TakeError(error)), row.code) << row.name;
  }
  EXPECT_EQ(Peer().Count(), before) << "nothing was sent";
}

TEST_F(ScheduleExports, TasksAreCreatedReadEnumeratedAndFoundByGuid) {
  const std::uint64_t first = MakeTask(u"{G}"), second = MakeTask(u"{H}"), third = MakeTask(u"{G}");
  ASSERT_NE(first, 0u);
  ScheduleTaskRecord record{};
  int end = 9, losses = 9;
  ASSERT_EQ(ScheduleReadTask(&session_, second, &record, &error_, &end, &losses, 0), 1);
  EXPECT_EQ(std::u16string(record.guid), u"{H}");
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(end, 0);

  ASSERT_EQ(Peer().Control("reply 3 24 0102"), "ok");
  EXPECT_EQ(ScheduleReadTask(&session_, second, &record, &error_, &end, &losses, 0), 1);
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(error_.data, nullptr) << "losses empty the error information";

  std::uint64_t id = 0;
  ASSERT_EQ(ScheduleReadTaskByGuid(&session_, &id, &record, L"{G}", &error_, &end, &losses, 0), 1);
  EXPECT_EQ(id, first);
  EXPECT_EQ(WordAt(Peer().LastMessage(), 4), 19u);
  ASSERT_EQ(ScheduleReadNextTaskByGuid(&session_, &id, &record, L"{G}", &error_, &end, &losses), 1);
  EXPECT_EQ(id, third);
  EXPECT_EQ(ScheduleReadNextTaskByGuid(&session_, &id, &record, L"{G}", &error_, &end, &losses), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(end, 1);

  EXPECT_EQ(ScheduleDeleteTask(&session_, second, &error_), 1);
  EXPECT_EQ(ScheduleReadTask(&session_, second, &record, &error_, &end, &losses, 0), 0);
  EXPECT_EQ(end, 1);

  ASSERT_EQ(Peer().Control("reply 6 15001 -"), "ok");
  int running = 0;
  EXPECT_EQ(ScheduleCancelWaitingTask(&session_, first, &error_, &running), 0);
  EXPECT_EQ(running, 1);
}

TEST_F(ScheduleExports, EnumerationOfAThousandTasksEndsWithTheEndFlag) {
  ASSERT_EQ(Peer().Control("tasks 1000"), "ok");
  std::uint64_t id = 0, previous = 0;
  ScheduleTaskRecord record{};
  int end = 0, read = 0;
  while (ScheduleReadNextTask(&session_, &id, &record, &error_, &end, nullptr)) {
    ASSERT_GT(id, previous);
    previous = id;
    ++read;
  }
  EXPECT_EQ(read, 1000);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(ScheduleReadNextTask(&session_, &id, &record, &error_, &end, nullptr), 1) << "starts again from 0";
}

TEST_F(ScheduleExports, ServiceStatusFallsBackToOlderCommands) {
  PeerProcess& peer = Peer();
  struct {
    std::vector<std::uint32_t> unknown;  // commands answered 50
    std::uint32_t build;
    ScheduleServiceStatus expected;
  } const cases[] = {
      {{}, 9000, {0x11, 0x22, 0x33, 9000, 3, 0x44}},
      {{108}, 9000, {0x11, 0, 0x33, 9000, 3, 0}},
      {{108, 106}, 9000, {0xFFFFFFFF & 0xC6B8FF1A, 0, 0x38000005, 9000, 3, 0}},
      {{108}, 8380, {0x11 | 0x40000000, 0, 0x33, 8380, 3, 0}},
      {{108}, 8381, {0x11, 0, 0x33, 8381, 3, 0}},
  };
  for (const auto& row : cases) {
    for (const std::uint32_t command : row.unknown) ASSERT_EQ(peer.Control("reply " + std::to_string(command) + " 50 -"), "ok");
    const std::uint32_t answering = row.unknown.size() == 0 ? 108 : row.unknown.size() == 1 ? 106 : 14;
    const std::string prefix = "field " + std::to_string(answering) + " ";
    peer.Control(prefix + "16 " + std::to_string(answering == 14 ? 0xFFFFFFFFu : 0x11u));
    peer.Control(prefix + "556 51");
    peer.Control(prefix + "1072 " + std::to_string(row.build));
    peer.Control(prefix + "3312 3");
    peer.Control(prefix + "2264 34");
    peer.Control(prefix + "20 68");
    ScheduleServiceStatus status{};
    ASSERT_EQ(ScheduleGetServiceStatus(&session_, &status, &error_), 1) << answering;
    EXPECT_EQ(status.capabilities, row.expected.capabilities) << answering << " " << row.build;
    EXPECT_EQ(status.capabilities2, row.expected.capabilities2) << answering;
    EXPECT_EQ(status.flags, row.expected.flags) << answering;
    EXPECT_EQ(status.service_build, row.expected.service_build);
    EXPECT_EQ(status.current_user_index, 3u);
    EXPECT_EQ(status.battery_level, row.expected.battery_level) << answering;
    EXPECT_EQ(error_.data, nullptr);
  }
  for (const char* command : {"108", "106", "14"}) peer.Control(std::string("reply ") + command + " 87 -");
  ScheduleServiceStatus status{};
  EXPECT_EQ(ScheduleGetServiceStatus(&session_, &status, &error_), 0);
  EXPECT_EQ(WordAt(peer.LastMessage(), 4), 14u);

  std::uint32_t build = 0;
  EXPECT_EQ(ScheduleGetLibBuild(nullptr, &build, &error_), 1);
  EXPECT_EQ(build, 11482u);
  ScheduleDateTime now{};
  EXPECT_EQ(ScheduleGetCurTime(nullptr, &now, &error_), 1);
  EXPECT_TRUE(IsDateSet(now.date));
  EXPECT_NE(now.daylight, 0);
}

TEST_F(ScheduleExports, WaitsReportChangesTimeOutsAndFallBack) {
  PeerProcess& peer = Peer();
  std::uint64_t id = 0;
  std::uint32_t kind = 99, second = 99;
  ASSERT_EQ(peer.Control("event 5 " + std::to_string(kId)), "ok");
  ASSERT_EQ(ScheduleWaitChanges(&session_, 4, &id, &kind, &second, &error_, 2, 1), 1);
  EXPECT_EQ(kind, 5u);
  EXPECT_EQ(id, kId);
  std::vector<unsigned char> sent = peer.LastMessage();
  EXPECT_EQ(WordAt(sent, 4), 93u);
  EXPECT_EQ(WordAt(sent, 16), 4u);
  EXPECT_EQ(WordAt(sent, 1072), 2u);
  EXPECT_EQ(WordAt(sent, 3312), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(sent, 8), 1u);

  // A time-out counts as kind 219 only with a kind pointer.
  EXPECT_EQ(ScheduleWaitChanges(&session_, 4, &id, &kind, nullptr, &error_, 2, 0), 1);
  EXPECT_EQ(kind, 219u);
  EXPECT_EQ(WordAt(peer.LastMessage(), 4), 18u);
  EXPECT_EQ(ScheduleWaitChanges(&session_, 4, &id, nullptr, nullptr, &error_, 2, 0), 0);

  // Kinds of 18 and above are not stored.
  ASSERT_EQ(peer.Control("event 18 1"), "ok");
  kind = 99;
  EXPECT_EQ(ScheduleWaitChanges(&session_, 4, &id, &kind, nullptr, &error_, 2, 0), 1);
  EXPECT_EQ(kind, 0u);

  // With a result buffer: 117, and 50 repeats the wait with 93 and empties the buffer.
  ScheduleBuffer result{static_cast<unsigned char*>(ScheduleAllocMemory(4)), 4, 3};
  ASSERT_EQ(peer.Control("reply 117 50 -"), "ok");
  ASSERT_EQ(peer.Control("event 3 1"), "ok");
  const std::uint32_t before = peer.Count();
  EXPECT_EQ(ScheduleWaitChangesEx(&session_, 4, &id, &kind, nullptr, &result, &error_, 2, 1), 1);
  EXPECT_EQ(peer.Count(), before + 2);
  EXPECT_EQ(WordAt(peer.Message(before), 4), 117u);
  EXPECT_EQ(WordAt(peer.LastMessage(), 4), 93u);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.length, 0u);
  ASSERT_EQ(peer.Control("reply 117 0 0a0b0c"), "ok");
  EXPECT_EQ(ScheduleWaitChangesEx(&session_, 4, &id, &kind, nullptr, &result, &error_, 2, 1), 1);
  ASSERT_EQ(result.length, 3u);
  EXPECT_EQ(result.data[2], 0x0C);
  EXPECT_EQ(error_.data, nullptr);
  ScheduleFreeMemory(result.data);
}

TEST_F(ScheduleExports, VolumesAreReadUntilTheEndFlag) {
  PeerProcess& peer = Peer();
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(&session_, kId, L"X:", 1, nullptr), 1);  // the reply's fields replaced below
  peer.Control("field 25 560 " + std::to_string(0x003A0045));  // "E:"
  peer.Control("field 25 16 7");
  peer.Control("field 25 32 9");
  wchar_t volume[256] = L"";
  std::uint64_t delta = 0, current = 5, last = 0;
  int end = 9;
  ASSERT_EQ(ScheduleDrvSpaceReadNextVolume(&session_, kId, &end, volume, &delta, &current, &last, &error_), 1);
  EXPECT_EQ(std::wstring(volume), L"E:");
  EXPECT_EQ(delta, 7u);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(last, 9u);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(peer.Control("reply 25 15000 -"), "ok");
  EXPECT_EQ(ScheduleDrvSpaceReadNextVolume(&session_, kId, &end, volume, &delta, &current, &last, &error_), 0);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(WordAt(peer.LastMessage(), 560), 0x003A0045u) << "the previous volume is sent";
}

TEST_F(ScheduleExports, FieldValuesTextsAndBlobsRoundTrip) {
  PeerProcess& peer = Peer();
  const std::uint64_t id = MakeTask();
  std::uint32_t value = 0;
  ASSERT_EQ(ScheduleSetTaskFailedRetriesMax(&session_, id, 6, &error_), 1);
  ASSERT_EQ(ScheduleGetTaskFailedRetriesMax(&session_, id, &value, &error_), 1);
  EXPECT_EQ(value, 6u);

  ScheduleBuffer buffer{};
  ASSERT_EQ(ScheduleSetIPRanges(&session_, id, "10.0.0.0-10.0.0.9", &error_, 0), 1);
  std::uint32_t number = 0;
  ASSERT_EQ(ScheduleSetHostToBeAvailable(&session_, id, "hostname", 443, &error_, 4), 1);
  const std::vector<unsigned char> blob = {0, 1, 2, 0, 3};
  ASSERT_EQ(ScheduleSetBinaryData(&session_, id, 9, blob.data(), 5, &error_), 1);
  for (const bool older : {false, true}) {
    ASSERT_EQ(peer.Control(older ? "older 1" : "older 0"), "ok");
    const std::uint32_t before = peer.Count();
    ASSERT_EQ(ScheduleGetIPRanges(&session_, id, &buffer, &error_), 1) << older;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "10.0.0.0-10.0.0.9") << older;
    EXPECT_EQ(buffer.data[buffer.length], 0);
    EXPECT_EQ(peer.Count(), before + (older ? 3 : 1)) << "newer, then both steps of the older code";
    if (older) EXPECT_EQ(WordAt(peer.LastMessage(), 4), 110u);
    ASSERT_EQ(ScheduleGetHostToBeAvailable(&session_, id, &buffer, &number, &error_), 1) << older;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "host");
    EXPECT_EQ(number, 443u) << older;
    int end = 9;
    ASSERT_EQ(ScheduleGetBinaryData(&session_, id, 9, &buffer, &error_, &end), 1) << older;
    EXPECT_EQ(std::vector<unsigned char>(buffer.data, buffer.data + buffer.length), blob) << older;
    EXPECT_EQ(end, 0);
    if (older) EXPECT_EQ(WordAt(peer.LastMessage(), 4), 72u);
  }
  // A second 50 ends the getter with the second exchange's error.
  ASSERT_EQ(peer.Control("reply 42 50 -"), "ok");
  EXPECT_EQ(ScheduleGetPolicyGuid(&session_, id, &buffer, &error_), 0);
  EXPECT_EQ(buffer.length, 0u);
  ASSERT_EQ(peer.Control("older 0"), "ok");
  ScheduleFreeMemory(buffer.data);

  // The largest text fills the message; one byte more is refused.
  const std::string largest(3367, 'w');
  ASSERT_EQ(ScheduleSetAllowedWiFis(&session_, id, largest.c_str(), &error_, 0), 1);
  EXPECT_EQ(peer.LastMessage().size(), 3388u);
  const std::string longer(3368, 'w');
  const std::uint32_t before = peer.Count();
  EXPECT_EQ(ScheduleSetAllowedWiFis(&session_, id, longer.c_str(), &error_, 0), 0);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error_)), kBadArgumentsErrorCode);
  EXPECT_EQ(peer.Count(), before);
}

TEST_F(ScheduleExports, ErrorBlobsOfATask) {
  PeerProcess& peer = Peer();
  const std::uint64_t id = MakeTask();
  ScheduleErrorInfo stored{};
  ASSERT_EQ(peer.Control("reply 83 15000 -"), "ok");
  EXPECT_EQ(ScheduleGetLastRunError(&session_, id, &stored, &error_), 1);
  EXPECT_EQ(stored.data, nullptr);
  EXPECT_EQ(stored.size, 0u);

  const unsigned char blob[] = {1, 2, 3, 4};
  ASSERT_EQ(ScheduleSetExitError(&session_, blob, 4, &error_, id, 7), 1);
  int end = 9;
  // The newer getter answers with the block and a nonzero aux: the block stays in the result.
  ASSERT_EQ(peer.Control("field 94 8 1"), "ok");
  ASSERT_EQ(ScheduleGetExitError(&session_, id, &stored, &error_, &end), 1);
  ASSERT_EQ(stored.size, 4u);
  EXPECT_EQ(stored.data[3], 4);
  EXPECT_EQ(end, 0);
  ScheduleFreeMemory(stored.data);
  stored = {};
  // An older service: 50, then code 30 through the size protocol.
  ASSERT_EQ(peer.Control("older 1"), "ok");
  ASSERT_EQ(ScheduleGetExitError(&session_, id, &stored, &error_, &end), 1);
  ASSERT_EQ(stored.size, 4u);
  EXPECT_EQ(stored.data[0], 1);
  EXPECT_EQ(WordAt(peer.LastMessage(), 4), 30u);
  ASSERT_EQ(peer.Control("older 0"), "ok");
  ScheduleFreeMemory(stored.data);
}

}  // namespace
