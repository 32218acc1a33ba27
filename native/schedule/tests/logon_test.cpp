// The elevated logon against the test peer, and the removable-drive library loader with a test lumbrest.dll.
#include <gtest/gtest.h>

#include <string>

#include "schedule/lib/command.h"
#include "schedule/lib/lumbrest.h"
#include "schedule/lib/shared_library.h"
#include "schedule_test_support.h"
#include "testing/folders.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

// The document starts after 20 bytes of header words. A message of 20 bytes or fewer gives an
// empty text instead of an iterator past the end.
std::string Payload(const std::vector<unsigned char>& message) {
  return message.size() > 20 ? std::string(message.begin() + 20, message.end()) : std::string();
}

class ScheduleLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer().Running());
    ASSERT_EQ(ScheduleConnectLocal(&session_, nullptr, 1), 1);
  }
  // Puts the usual logon answer back, since a test may have changed it and this fixture does not
  // clear the peer.
  void TearDown() override {
    Peer().Control("logon 1 1234");
    ScheduleDisconnect(&session_, nullptr);
  }
  ScheduleSession* session_ = nullptr;
};

TEST_F(ScheduleLogon, SendsTheEscapedDocumentAndTakesTheToken) {
  ASSERT_EQ(Peer().Control("logon 1 1234"), "ok");
  // Starts at a value the peer does not send, so 1234 proves that the call wrote it.
  std::uint32_t token = 7;
  ScheduleErrorInfo error{};
  ASSERT_EQ(ScheduleLogonUserWithElevation(&session_, L"DOM", L"user\u00E9", L"p<&w", &token, &error), 1);
  EXPECT_EQ(token, 1234u);
  const std::vector<unsigned char> sent = Peer().LastMessage();
  // The word at 4 is the command code and the three after it stay 0; the document follows directly
  // at 20.
  EXPECT_EQ(WordAt(sent, 4), 79u);
  EXPECT_EQ(WordAt(sent, 8), 0u);
  EXPECT_EQ(WordAt(sent, 12), 0u);
  EXPECT_EQ(WordAt(sent, 16), 0u);
  const std::string document = Payload(sent);
  EXPECT_EQ(document.rfind("\xEF\xBB\xBF<?xml", 0), 0u) << document;
  // The password p<&w must arrive with its markup characters escaped, or the document would not be
  // valid XML. The é of the name below goes out as the two UTF-8 bytes C3 A9.
  EXPECT_NE(document.find("<UserPassword>p&lt;&amp;w</UserPassword>"), std::string::npos) << document;
  EXPECT_NE(document.find("<UserName>user\xC3\xA9</UserName>"), std::string::npos) << document;
  EXPECT_NE(document.find("<command action=\"80\""), std::string::npos) << document;
  EXPECT_NE(document.find("pid=\"" + std::to_string(GetCurrentProcessId()) + "\""), std::string::npos);
  EXPECT_EQ(document.substr(document.size() - 2), "\r\n");
}

TEST_F(ScheduleLogon, TokenOnlyFromASuccessfulAnswer) {
  std::uint32_t token = 7;
  // The call itself succeeds here, yet the logon answer is 0, so the 99 must not reach the caller.
  // The token goes from 7 to 0.
  ASSERT_EQ(Peer().Control("logon 0 99"), "ok");
  EXPECT_EQ(ScheduleLogonUserWithElevation(&session_, nullptr, L"u", nullptr, &token, nullptr), 1);
  EXPECT_EQ(token, 0u);
  ASSERT_EQ(Peer().Control("reply 79 1326 -"), "ok");
  // Set to 7 again, because the 0 left by the call above would hide a failure path that does not
  // clear the token.
  token = 7;
  EXPECT_EQ(ScheduleLogonUserWithElevation(&session_, L"d", L"u", L"p", &token, nullptr), 0);
  EXPECT_EQ(token, 0u);
  // A null token pointer is refused with the bad-arguments code before anything is sent, so the
  // journal count stays the same.
  const std::uint32_t journaled = Peer().Count();
  ScheduleErrorInfo error{};
  EXPECT_EQ(ScheduleLogonUserWithElevation(&session_, L"d", L"u", L"p", nullptr, &error), 0);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error)), kBadArgumentsErrorCode);
  EXPECT_EQ(Peer().Count(), journaled);
}

TEST(ScheduleRemovableDriveLibrary, MissingIsRetriedFoundIsKept) {
  const std::wstring missing = native_testing::ProgramFolder() + L"\\no_such_folder\\lumbrest.dll";
  const std::wstring present = native_testing::ProgramFolder() + L"\\lumbrest.dll";
  EXPECT_FALSE(RemovableDriveLibrary::Load(missing.c_str()));
  // With no library loaded the call answers 0 without touching its null arguments.
  EXPECT_EQ(RemovableDriveLibrary::Call(nullptr, nullptr), 0);
  EXPECT_TRUE(RemovableDriveLibrary::Load(present.c_str()));
  int drive = 3, device = 0;
  // The test library copies the drive number 3 into device and returns it plus 1, so 4 and 3
  // together show that both pointers went through unchanged.
  EXPECT_EQ(RemovableDriveLibrary::Call(&drive, &device), 4);
  EXPECT_EQ(device, 3);
  EXPECT_TRUE(RemovableDriveLibrary::Load(missing.c_str())) << "the loaded library is kept";
  EXPECT_EQ(RemovableDriveLibraryPath(), present) << "beside the module that holds the loader";
}

}  // namespace
