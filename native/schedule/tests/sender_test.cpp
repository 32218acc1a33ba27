// The command sender: the argument check, the privileges through the token seam, the command area and the
// reply codes, against the test peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "common/error_binary.h"
#include "schedule/lib/command.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

// A process token that keeps which privileges are enabled, and what each adjustment asked for.
struct FakeToken {
  static inline std::set<DWORD> enabled;
  static inline std::vector<std::vector<DWORD>> requests;  // identifiers asked for, per call
  static inline int closed = 0;
  static inline const HANDLE kHandle = reinterpret_cast<HANDLE>(0x5A5A);

  static BOOL WINAPI OpenThread(HANDLE, DWORD, BOOL, HANDLE*) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  static BOOL WINAPI OpenProcess(HANDLE, DWORD, HANDLE* token) {
    *token = kHandle;
    return TRUE;
  }
  static BOOL WINAPI Adjust(HANDLE token, BOOL, TOKEN_PRIVILEGES* state, DWORD length, TOKEN_PRIVILEGES* previous,
                            DWORD* returned) {
    if (token != kHandle) return FALSE;
    std::vector<DWORD> asked;
    DWORD changed = 0;
    for (DWORD i = 0; i < state->PrivilegeCount; ++i) {
      const DWORD id = state->Privileges[i].Luid.LowPart;
      asked.push_back(id);
      const bool enable = (state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
      const bool was = enabled.count(id) != 0;
      if (enable == was) continue;
      if (previous != nullptr && length >= sizeof(DWORD) + (changed + 1) * sizeof(LUID_AND_ATTRIBUTES)) {
        previous->Privileges[changed] = {state->Privileges[i].Luid, was ? SE_PRIVILEGE_ENABLED : 0u};
      }
      ++changed;
      if (enable) enabled.insert(id); else enabled.erase(id);
    }
    if (previous != nullptr) previous->PrivilegeCount = changed;
    if (returned != nullptr) *returned = sizeof(DWORD) + changed * sizeof(LUID_AND_ATTRIBUTES);
    requests.push_back(asked);
    return TRUE;
  }
  static BOOL WINAPI Close(HANDLE) {
    ++closed;
    return TRUE;
  }
};
const TokenApi kFakeTokenApi = {FakeToken::OpenThread, FakeToken::OpenProcess, FakeToken::Adjust, FakeToken::Close};

DWORD PrivilegeId(const wchar_t* name) {
  LUID luid{};
  LookupPrivilegeValueW(nullptr, name, &luid);
  return luid.LowPart;
}

class ScheduleSender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer().Running());
    ASSERT_EQ(ScheduleConnectLocal(&session_, nullptr, 1), 1);
  }
  void TearDown() override {
    ScheduleDisconnect(&session_, nullptr);
    SetTokenApi(nullptr);
  }

  ScheduleSession* session_ = nullptr;
};

TEST_F(ScheduleSender, ArgumentCheckSendsNothing) {
  const std::uint32_t journaled = Peer().Count();
  ScheduleErrorInfo error{};
  ScheduleSession* empty = nullptr;
  struct Case {
    ScheduleSession** slot;
    bool bad;
    std::uint32_t code;
    std::uint32_t line;
  } cases[] = {{nullptr, false, kBadArgumentsErrorCode, 22}, {&session_, true, kBadArgumentsErrorCode, 22},
               {&empty, false, kNotConnectedErrorCode, 28}};
  for (const Case& c : cases) {
    EXPECT_FALSE(ScheduleCheckParams(c.slot, &error, c.bad));
    const Common::Error failure = TakeError(error);
    EXPECT_EQ(Common::Error::GetCode(failure), c.code);
    EXPECT_EQ(failure.Record()->location.line, c.line);
  }
  error.data = static_cast<unsigned char*>(ScheduleAllocMemory(4));
  error.size = 4;
  EXPECT_TRUE(ScheduleCheckParams(&session_, &error, false));
  EXPECT_EQ(error.data, nullptr);
  EXPECT_EQ(error.size, 0u);
  EXPECT_EQ(Peer().Count(), journaled);
}

TEST_F(ScheduleSender, CommandPrivilegesAreEnabledForTheExchangeOnly) {
  SetTokenApi(&kFakeTokenApi);
  const std::vector<DWORD> three = {PrivilegeId(L"SeTakeOwnershipPrivilege"), PrivilegeId(L"SeBackupPrivilege"),
                                    PrivilegeId(L"SeRestorePrivilege")};
  std::vector<DWORD> five = three;
  five.push_back(PrivilegeId(L"SeShutdownPrivilege"));
  five.push_back(PrivilegeId(L"SeRemoteShutdownPrivilege"));
  // The backup privilege is already on: it stays on, the others go off again.
  FakeToken::enabled = {three[1]};
  const struct {
    std::uint32_t command;
    const std::vector<DWORD>& privileges;
  } cases[] = {{4, five}, {17, five}, {70, five}, {3, three}, {0, three}, {79, three}};
  for (const auto& c : cases) {
    FakeToken::requests.clear();
    FakeToken::closed = 0;
    send_command(session_, c.command, nullptr, nullptr, kHeaderSize);
    ASSERT_EQ(FakeToken::requests.size(), 2u) << c.command;
    EXPECT_EQ(FakeToken::requests[0], c.privileges) << c.command;
    EXPECT_EQ(FakeToken::enabled, std::set<DWORD>{three[1]}) << c.command;
    EXPECT_EQ(FakeToken::closed, 1) << c.command;
  }
}

TEST_F(ScheduleSender, RecordsAndTheClearedCommandArea) {
  PeerProcess& peer = Peer();
  std::lock_guard<std::mutex> hold(session_->lock);
  ClearCommandArea(session_);
  const char16_t guid[] = u"5C2E1A4B-0D3F-4A6E-9B8C-7D1E2F3A4B5C";
  std::memcpy(session_->message + 2280, guid, sizeof guid);
  WriteWord(session_->message, kUserIndexOffset, 3);
  ASSERT_TRUE(send_command(session_, 0, nullptr, nullptr, 0));
  const std::uint32_t id = ReadWord(session_->message, kWordOffset);
  EXPECT_NE(id, 0u);

  ClearCommandArea(session_);
  WriteWord(session_->message, kWordOffset, id);
  WriteWord(session_->message, kUserIndexOffset, 3);
  ASSERT_TRUE(send_command(session_, 3, nullptr, nullptr, 0));
  EXPECT_EQ(std::memcmp(session_->message + 2280, guid, sizeof guid), 0) << "the record came back";

  // The next command sends none of the record the read left in the buffer.
  ClearCommandArea(session_);
  ASSERT_TRUE(send_command(session_, 7, nullptr, nullptr, 0));
  const std::vector<unsigned char> sent = peer.LastMessage();
  ASSERT_EQ(sent.size(), kMessageSize);
  EXPECT_EQ(WordAt(sent, 0), 4u);
  EXPECT_EQ(WordAt(sent, 4), 7u);
  EXPECT_EQ(std::count(sent.begin() + 8, sent.end(), 0), static_cast<std::ptrdiff_t>(kMessageSize - 8));
  EXPECT_NE(ReadWord(session_->message, kWordOffset), 0u) << "the wait id";
}

TEST_F(ScheduleSender, ReplyCodesAndTheServiceErrorBlock) {
  PeerProcess& peer = Peer();
  std::lock_guard<std::mutex> hold(session_->lock);
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(Common::MakeError(COMMON_ERROR_SITE, 0x9ABCD), size));
  ASSERT_EQ(peer.Control("reply 1 15000 " + Hex(std::vector<unsigned char>(block.get(), block.get() + size))), "ok");
  ScheduleErrorInfo error{};
  ClearCommandArea(session_);
  EXPECT_FALSE(send_command(session_, 1, &error, nullptr, 0));
  EXPECT_EQ(ReadWord(session_->message, kCodeOffset), kReplyNoMoreItems);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error)), 0x9ABCDu);

  // A task read with losses: the sender reports the code, the record is there for the reader.
  ClearCommandArea(session_);
  ASSERT_TRUE(send_command(session_, 0, nullptr, nullptr, 0));
  const std::uint32_t id = ReadWord(session_->message, kWordOffset);
  ASSERT_EQ(peer.Control("reply 3 24 -"), "ok");
  ClearCommandArea(session_);
  WriteWord(session_->message, kWordOffset, id);
  EXPECT_FALSE(send_command(session_, 3, &error, nullptr, 0));
  EXPECT_EQ(ReadWord(session_->message, kCodeOffset), kReplyLosses);
  EXPECT_EQ(ReadWord(session_->message, kWordOffset), id);
  EXPECT_EQ(error.data, nullptr);
}

TEST_F(ScheduleSender, OlderServiceAnswersFiftyAndTheSizeProtocol) {
  PeerProcess& peer = Peer();
  std::lock_guard<std::mutex> hold(session_->lock);
  ClearCommandArea(session_);
  ASSERT_TRUE(send_command(session_, 0, nullptr, nullptr, 0));
  const std::uint32_t id = ReadWord(session_->message, kWordOffset);
  // A prefixed setter: task id low at 12, high at 16, the text from 20.
  std::vector<unsigned char> set(20 + 5, 0);
  WriteWord(set.data(), kWordOffset, id);
  std::memcpy(set.data() + 20, "host1", 5);
  ASSERT_TRUE(send_command(session_, 47, nullptr, set.data(), static_cast<std::uint32_t>(set.size())));

  ASSERT_EQ(peer.Control("older 1"), "ok");
  unsigned char newer[20] = {};
  WriteWord(newer, kWordOffset, id);
  EXPECT_FALSE(send_command(session_, 100, nullptr, newer, sizeof newer));
  EXPECT_EQ(ReadWord(newer, kCodeOffset), kReplyUnknown);

  std::vector<unsigned char> payload;
  bool end = true;
  ASSERT_TRUE(RunSizeProtocol(session_, 48, id, 0, true, payload, end, nullptr));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "host1");
  EXPECT_FALSE(end);
  EXPECT_EQ(peer.LastMessage().size(), 20u + 5 + 1) << "room for the text's zero";
  ASSERT_FALSE(RunSizeProtocol(session_, 64, id, 0, true, payload, end, nullptr)) << "no value was set";
  EXPECT_TRUE(end);
  EXPECT_TRUE(payload.empty());
  ASSERT_EQ(peer.Control("older 0"), "ok");
  // The newer getter hands the value over in the out-block.
  ScheduleErrorInfo out{};
  ASSERT_TRUE(send_command(session_, 100, &out, newer, sizeof newer));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), "host1");
  ScheduleFreeMemory(out.data);
}

TEST_F(ScheduleSender, ChangeWaitsTakeQueuedEventsOrTimeOut) {
  PeerProcess& peer = Peer();
  ASSERT_EQ(peer.Control("event 5 " + std::to_string((std::uint64_t{2} << 32) | 7)), "ok");
  std::vector<unsigned char> wait(kMessageSize, 0);
  ASSERT_TRUE(send_command(session_, 18, nullptr, wait.data(), kMessageSize));
  EXPECT_EQ(ReadWord(wait.data(), 16), 5u);
  EXPECT_EQ(ReadWord(wait.data(), kWordOffset), 7u);
  EXPECT_EQ(ReadWord(wait.data(), kUserIndexOffset), 2u);

  std::fill(wait.begin(), wait.end(), 0);
  EXPECT_FALSE(send_command(session_, 93, nullptr, wait.data(), kMessageSize));
  EXPECT_EQ(ReadWord(wait.data(), kCodeOffset), kReplyTimedOut);

}

TEST_F(ScheduleSender, ExportFrameSendsFromAClearedMessageAndWipesCredentials) {
  PeerProcess& peer = Peer();
  const char16_t account[] = u"admin", password[] = u"secret";
  std::uint32_t id = 0;
  bool read_called = false;
  EXPECT_EQ(RunSessionCommand(
                &session_, nullptr, false, 0, 0,
                [&](unsigned char* message) {
                  std::memcpy(message + kAccountOffset, account, sizeof account);
                  std::memcpy(message + kPasswordOffset, password, sizeof password);
                },
                [&](const unsigned char* message, bool succeeded) {
                  read_called = succeeded;
                  id = ReadWord(message, kWordOffset);
                }),
            1);
  EXPECT_TRUE(read_called);
  EXPECT_NE(id, 0u);
  const std::vector<unsigned char> sent = peer.LastMessage();
  ASSERT_EQ(sent.size(), kMessageSize);
  EXPECT_EQ(std::memcmp(sent.data() + kPasswordOffset, password, sizeof password), 0);
  EXPECT_EQ(std::count(session_->message + kAccountOffset, session_->message + kAccountOffset + kCredentialTextBytes, 0),
            static_cast<std::ptrdiff_t>(kCredentialTextBytes));
  EXPECT_EQ(std::count(session_->message + kPasswordOffset, session_->message + kPasswordOffset + kCredentialTextBytes, 0),
            static_cast<std::ptrdiff_t>(kCredentialTextBytes));

  const std::uint32_t journaled = peer.Count();
  ScheduleSession* empty = nullptr;
  read_called = false;
  EXPECT_EQ(RunSessionCommand(&empty, nullptr, false, 3, 0, [](unsigned char*) {},
                              [&](const unsigned char*, bool) { read_called = true; }),
            0);
  EXPECT_FALSE(read_called);
  EXPECT_EQ(peer.Count(), journaled);
}

}  // namespace
