// Files for the Linux readers of schedule_peers.py, written only when SCHEDULE_PEER_FOLDER names a folder:
// guids.txt (GUID texts, one a line), logon.xml (the logon document the peer received) and record.msg (a
// create message with a filled record, as the peer received it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "schedule/lib/guid.h"
#include "schedule/schedule_task_api.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;

TEST(ScheduleLinuxPeers, GuidTextsAndTheLogonDocument) {
  const char* folder = std::getenv("SCHEDULE_PEER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by schedule_peers.py";
  // Opened in binary mode, as text mode on Windows would write a carriage return before each line
  // feed.
  FILE* guids = std::fopen((std::string(folder) + "\\guids.txt").c_str(), "wb");
  ASSERT_NE(guids, nullptr);
  for (int i = 0; i < 200; ++i) {
    GUID guid{};
    ScheduleCreateGuid(&guid);
    char text[37];
    SchedulerVer3::FormatGuid(guid, text);
    std::fprintf(guids, "%s\n", text);
  }
  std::fclose(guids);

  ASSERT_TRUE(Peer().Running());
  ScheduleSession* session = nullptr;
  ASSERT_EQ(ScheduleConnectLocal(&session, nullptr, 1), 1);
  std::uint32_t token = 0;
  // The names and the password contain quotes, markup characters, a CDATA end mark and a non-ASCII
  // letter, so the document is only readable if each of them is escaped or encoded properly.
  ASSERT_EQ(ScheduleLogonUserWithElevation(&session, L"DOM\u00C4IN", L"a\"user'", L"p<&>w]]>", &token, nullptr), 1);
  // Copied before the disconnect, so that no later message can take its place.
  const std::vector<unsigned char> sent = Peer().LastMessage();
  ScheduleDisconnect(&session, nullptr);
  // Also protects the subtraction below: the size is unsigned, and a message under 20 bytes would
  // wrap to a huge length.
  ASSERT_GT(sent.size(), 20u);
  FILE* logon = std::fopen((std::string(folder) + "\\logon.xml").c_str(), "wb");
  ASSERT_NE(logon, nullptr);
  // The document starts after the first 20 bytes of the message, which are left out of the file.
  std::fwrite(sent.data() + 20, 1, sent.size() - 20, logon);
  std::fclose(logon);
  FILE* pid = std::fopen((std::string(folder) + "\\pid.txt").c_str(), "wb");
  std::fprintf(pid, "%lu", GetCurrentProcessId());
  std::fclose(pid);

  // Each field its own value, the unaligned ones included.
  ScheduleTaskRecord task{};
  task.flags = 0x01000005;
  task.schedule_type = 1;
  task.start_time = {30, 15, 8};
  task.begin_date = {2, 3, 2024};
  task.params.weekly.week_interval = 2;
  task.params.weekly.day_of_week_mask = 0x41;
  // 14 bytes are the seven UTF-16 characters without a terminator; the zeroed record supplies it.
  std::memcpy(task.exec_cmd, u"run.exe", 14);
  task.product = 4;
  task.last_result.exit_code = 0x1234;
  task.last_error = 0x4321;
  task.state = 2;
  task.run_counter = 77;
  std::memcpy(task.guid, u"{G}", 6);
  task.show_window = 7;
  task.flags_ex = 0x40;
  task.end_time = {0, 0, 23};
  // Four different bytes in each of these numbers make a wrong byte order or offset visible to the
  // reader.
  task.recurring_interval_duration = 0x11223344;
  task.skip_count = 0x55667788;
  task.flags_ex2 = 0x99AABBCC;
  task.battery_level = 40;
  task.exec_delay = 600;
  ASSERT_EQ(ScheduleConnectLocal(&session, nullptr, 1), 1);
  std::uint64_t id = 0;
  ASSERT_EQ(ScheduleCreateTask(&session, &id, &task, nullptr), 1);
  const std::vector<unsigned char> created = Peer().LastMessage();
  ScheduleDisconnect(&session, nullptr);
  FILE* record = std::fopen((std::string(folder) + "\\record.msg").c_str(), "wb");
  ASSERT_NE(record, nullptr);
  // Unlike the logon document, this message is written whole, with its leading bytes.
  std::fwrite(created.data(), 1, created.size(), record);
  std::fclose(record);
}

}  // namespace
