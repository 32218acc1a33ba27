// Files for the Linux readers of schedule_peers.py, written only when SCHEDULE_PEER_FOLDER names a folder:
// guids.txt (GUID texts, one a line) and logon.xml (the logon document the peer received).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "schedule/lib/guid.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;

TEST(ScheduleLinuxPeers, GuidTextsAndTheLogonDocument) {
  const char* folder = std::getenv("SCHEDULE_PEER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by schedule_peers.py";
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
  ASSERT_EQ(ScheduleLogonUserWithElevation(&session, L"DOM\u00C4IN", L"a\"user'", L"p<&>w]]>", &token, nullptr), 1);
  const std::vector<unsigned char> sent = Peer().LastMessage();
  ScheduleDisconnect(&session, nullptr);
  ASSERT_GT(sent.size(), 20u);
  FILE* logon = std::fopen((std::string(folder) + "\\logon.xml").c_str(), "wb");
  ASSERT_NE(logon, nullptr);
  std::fwrite(sent.data() + 20, 1, sent.size() - 20, logon);
  std::fclose(logon);
  FILE* pid = std::fopen((std::string(folder) + "\\pid.txt").c_str(), "wb");
  std::fprintf(pid, "%lu", GetCurrentProcessId());
  std::fclose(pid);
}

}  // namespace
