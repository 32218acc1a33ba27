// Sessions, the shared binding and the transport against the test peer, and without any service.
#include <gtest/gtest.h>

#include "common/error_binary.h"
#include "schedule/lib/command.h"
#include "schedule/lib/session.h"
#include "schedule/lib/transport.h"
#include "schedule/lib/win_version.h"
#include "schedule_test_support.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;

constexpr std::uint32_t kServiceErrorCode = 0x12345;

std::vector<unsigned char> ServiceError() {
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(
      Common::SerializeError(Common::MakeError(COMMON_ERROR_SITE, kServiceErrorCode), size));
  return std::vector<unsigned char>(block.get(), block.get() + size);
}

TEST(ScheduleSessions, HoldersShareOneBindingThatTheLastDisconnectFrees) {
  PeerProcess& peer = Peer();
  ASSERT_TRUE(peer.Running());
  const std::uint32_t journaled = peer.Count();
  ScheduleSession* first = nullptr;
  ScheduleSession* second = nullptr;
  ScheduleErrorInfo error{};
  ASSERT_EQ(ScheduleConnectLocal(&first, &error, 1), 1);
  ASSERT_EQ(ScheduleConnectLocal(&second, &error, 1), 1);
  EXPECT_EQ(SessionCount(), 2u);
  EXPECT_EQ(peer.Count(), journaled) << "no handshake was asked for";
  ScheduleSession* kept = first;
  EXPECT_EQ(ScheduleConnectLocal(&first, &error, 0), 1);
  EXPECT_EQ(first, kept) << "a connected holder keeps its session";
  EXPECT_EQ(peer.Count(), journaled);

  EXPECT_EQ(ScheduleDisconnect(&first, &error), 1);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ScheduleIsConnected(&first), 0);
  EXPECT_EQ(ScheduleIsConnected(&second), 1);
  EXPECT_EQ(SessionCount(), 1u);
  EXPECT_EQ(ScheduleDisconnect(&second, &error), 1);
  EXPECT_EQ(SessionCount(), 0u);

  // A new binding, and the handshake: the header alone with the caller's session and process ids.
  ScheduleSession* third = nullptr;
  ASSERT_EQ(ScheduleConnectLocal(&third, &error, 0), 1);
  const std::vector<unsigned char> handshake = peer.LastMessage();
  ASSERT_EQ(handshake.size(), 16u);
  EXPECT_EQ(WordAt(handshake, 0), 4u);
  EXPECT_EQ(WordAt(handshake, 4), 70u);
  DWORD session_id = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session_id));
  EXPECT_EQ(WordAt(handshake, 8), session_id);
  EXPECT_EQ(WordAt(handshake, 12), GetCurrentProcessId());
  EXPECT_EQ(error.data, nullptr);
  EXPECT_EQ(ScheduleDisconnect(&third, &error), 1);
}

TEST(ScheduleSessions, RefusedHandshakeLeavesTheHolderConnectedWithTheServiceError) {
  PeerProcess& peer = Peer();
  ASSERT_EQ(peer.Control("reply 70 5 " + Hex(ServiceError())), "ok");
  ScheduleSession* session = nullptr;
  ScheduleErrorInfo error{};
  EXPECT_EQ(ScheduleConnectLocal(&session, &error, 0), 0);
  EXPECT_EQ(ScheduleIsConnected(&session), 1);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error)), kServiceErrorCode);
  EXPECT_EQ(ScheduleDisconnect(&session, &error), 1);
  EXPECT_EQ(SessionCount(), 0u);
}

TEST(ScheduleSessions, NullSlotsAndOutPointersSendNothing) {
  PeerProcess& peer = Peer();
  const std::uint32_t journaled = peer.Count();
  ScheduleErrorInfo error{};
  EXPECT_EQ(ScheduleConnectLocal(nullptr, &error, 0), 0);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error)), kBadArgumentsErrorCode);
  EXPECT_EQ(ScheduleDisconnect(nullptr, &error), 0);
  EXPECT_EQ(Common::Error::GetCode(TakeError(error)), kBadArgumentsErrorCode);
  ScheduleSession* empty = nullptr;
  EXPECT_EQ(ScheduleDisconnect(&empty, nullptr), 1);
  EXPECT_EQ(ScheduleIsConnected(nullptr), 0);

  ScheduleSession* session = nullptr;
  ASSERT_EQ(ScheduleConnectLocal(&session, nullptr, 1), 1);
  unsigned char message[16] = {4, 0, 0, 0, 70};
  unsigned char* bytes = nullptr;
  std::uint32_t size = 0;
  EXPECT_EQ(RemoteExchange(16, message, nullptr, &bytes), RPC_X_NULL_REF_POINTER);
  EXPECT_EQ(RemoteExchange(16, message, &size, nullptr), RPC_X_NULL_REF_POINTER);
  EXPECT_EQ(peer.Count(), journaled);
  // The binding still serves after the raised exceptions.
  EXPECT_EQ(RemoteExchange(16, message, &size, &bytes), 0);
  EXPECT_EQ(peer.Count(), journaled + 1);
  EXPECT_EQ(ScheduleDisconnect(&session, nullptr), 1);
}

TEST(ScheduleSessionsWithoutService, FailedCallGivesTheRpcClientErrorWithItsStatus) {
  StopPeer();
  ScheduleSession* session = nullptr;
  ScheduleErrorInfo error{};
  EXPECT_EQ(ScheduleConnectLocal(&session, &error, 0), 0);
  const Common::Error failure = TakeError(error);
  EXPECT_EQ(Common::Error::GetCode(failure), kRpcClientErrorCode);
  EXPECT_EQ(Common::Error::ToString(failure), L"RPC client error.");
  EXPECT_EQ(WindowsErrorOf(failure), 0x80070000u | RPC_S_SERVER_UNAVAILABLE);
  EXPECT_STREQ(failure.Record()->location.function, "SchedulerVer3::Schedule::Api::Impl::Transport");
  EXPECT_EQ(failure.Record()->location.line, 40u);
  // The session stays made and counted; a null error record is accepted.
  EXPECT_EQ(ScheduleIsConnected(&session), 1);
  EXPECT_EQ(ScheduleDisconnect(&session, nullptr), 1);
}

TEST(ScheduleSessionsWithoutService, VersionAndSystemKindNeedNoService) {
  std::uint32_t version = 0xDEAD, kind = 0;
  ScheduleErrorInfo error{};
  error.data = static_cast<unsigned char*>(ScheduleAllocMemory(8));
  error.size = 8;
  EXPECT_EQ(ScheduleGetWinVer(nullptr, &version, &error), 1);
  EXPECT_EQ(error.data, nullptr) << "an old block is freed";
  const FARPROC rtl = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  EXPECT_EQ(version, ComputeWindowsVersion(rtl));
  EXPECT_NE(version & 0xFF, 0u);
  EXPECT_EQ(ComputeWindowsVersion(nullptr), 0u);
  EXPECT_EQ(ScheduleGetWinVer(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(ScheduleGetComputerOS(nullptr, &kind, nullptr), 1);
  EXPECT_EQ(kind, 2u);
}

}  // namespace
