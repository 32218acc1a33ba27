#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dezudororo/core/communication/message.h"
#include "dezudororo/core/workers/common.h"
#include "dezudororo/core/workers/operational_context.h"
#include "testing/thrown.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Communication::PacketImpl;

Bytes Of(const Connectivity::Packet& packet) { return Bytes(packet.Data(), packet.Data() + packet.Size()); }

template <typename Call>
std::uint32_t ThrownCode(Call call) {
  return Common::Error::GetCode(native_testing::Thrown(call));
}

const Bytes kBody{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kHeader2{0xFB, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RequestMessage, ConvertsBetweenLayoutsInPlace) {
  auto factory = Communication::CreateMessageFactory();
  auto request = factory->CreateRequestMessage({251, 2, 1}, kBody.data(), kBody.size());
  const unsigned char* body = request->GetParameters().Data();
  EXPECT_EQ(Of(request->GetPacket(2)), Concat(kHeader2, kBody));
  EXPECT_EQ(Of(request->GetPacket(1)), Concat(Bytes(kHeader2.begin(), kHeader2.begin() + 8), kBody));
  EXPECT_EQ(Of(request->GetPacket(2)), Concat(kHeader2, kBody));
  EXPECT_EQ(request->GetParameters().Data(), body);
  EXPECT_EQ(Of(request->GetParameters()), kBody);

  auto empty = factory->CreateRequestMessage({251, 2, 1}, nullptr, 0);
  EXPECT_EQ(empty->GetParameters().Size(), 0u);
  EXPECT_EQ(Of(empty->GetPacket(2)), kHeader2);
}

TEST(RequestMessage, RestoresVersionOneAndConvertsToTwo) {
  const Bytes wire = Concat(Bytes(kHeader2.begin(), kHeader2.begin() + 8), kBody);
  auto request = Communication::CreateMessageFactory()->CreateRequestMessage();
  ASSERT_FALSE(request->RestoreMessage(PacketImpl(wire.data(), wire.size()), 1));
  EXPECT_EQ(request->GetComponentId(), 251u);
  EXPECT_EQ(request->GetMethodId(), 2u);
  EXPECT_EQ(request->GetVersion(), 1u);
  EXPECT_EQ(Of(request->GetParameters()), kBody);
  EXPECT_EQ(Of(request->GetPacket(1)), wire);
  EXPECT_EQ(Of(request->GetPacket(2)), Concat(kHeader2, kBody));

  // Restored from its own bytes in version 2, with another version in the header.
  Bytes v2 = Concat(kHeader2, kBody);
  v2[8] = 7;
  ASSERT_FALSE(request->RestoreMessage(PacketImpl(v2.data(), v2.size()), 2));
  EXPECT_EQ(request->GetVersion(), 7u);
  ASSERT_FALSE(request->RestoreMessage(request->GetPacket(1), 1));
  EXPECT_EQ(request->GetVersion(), 1u);
  EXPECT_EQ(Of(request->GetParameters()), kBody);
}

TEST(RequestMessage, RefusesUnknownVersionsAndShortPackets) {
  const Bytes wire = Concat(kHeader2, kBody);
  auto made = Communication::CreateMessageFactory()->CreateRequestMessage({251, 2, 1}, kBody.data(), kBody.size());
  EXPECT_EQ(ThrownCode([&] { made->GetPacket(3); }), Communication::kUnsupportedConnectivityVersionCode);
  EXPECT_EQ(Of(made->GetPacket(2)), wire);

  struct Case {
    std::size_t size;
    Communication::ConnectivityVersion version;
    std::uint32_t code;
  } cases[] = {
      {wire.size(), 3, Communication::kUnsupportedConnectivityVersionCode},
      {wire.size(), 0, Communication::kUnsupportedConnectivityVersionCode},
      {7, 1, Communication::kTruncatedMessageCode},
      {15, 2, Communication::kTruncatedMessageCode},
      {0, 2, Communication::kTruncatedMessageCode},
  };
  for (const Case& c : cases) {
    auto request = Communication::CreateMessageFactory()->CreateRequestMessage();
    const Common::Error error = request->RestoreMessage(PacketImpl(wire.data(), c.size), c.version);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.size << " " << int{c.version};
    EXPECT_EQ(request->GetComponentId(), 0u);
    EXPECT_EQ(request->GetVersion(), 1u);
    EXPECT_EQ(request->GetParameters().Size(), 0u);
    EXPECT_EQ(request->GetPacket(2).Size(), 0u);
  }
  // Exactly a header: an empty body.
  auto request = Communication::CreateMessageFactory()->CreateRequestMessage();
  ASSERT_FALSE(request->RestoreMessage(PacketImpl(wire.data(), 8), 1));
  EXPECT_EQ(request->GetParameters().Size(), 0u);
}

TEST(ReplyMessage, RoundTripsResultAndError) {
  auto factory = Communication::CreateMessageFactory();
  auto success = factory->CreateReplyMessage(Common::Error(), nullptr, 0);
  auto restored = factory->CreateReplyMessage();
  ASSERT_FALSE(restored->RestoreMessage(success->GetPacket()));
  EXPECT_EQ(restored->GetResult().Size(), 0u);
  EXPECT_FALSE(restored->GetError());
  EXPECT_EQ(Of(restored->GetPacket()), Of(success->GetPacket()));

  const Common::Error failure = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1C90004, "refused");
  auto reply = factory->CreateReplyMessage(failure, kBody.data(), kBody.size());
  ASSERT_FALSE(restored->RestoreMessage(reply->GetPacket()));
  EXPECT_EQ(Of(restored->GetResult()), kBody);
  EXPECT_EQ(Common::Error::GetCode(restored->GetError()), 0x1C90004u);
  EXPECT_EQ(Common::Error::ToString(restored->GetError()), Common::Error::ToString(failure));
}

TEST(ReplyMessage, RefusesSizesBeyondThePacket) {
  auto factory = Communication::CreateMessageFactory();
  auto reply = factory->CreateReplyMessage(Common::Error(), kBody.data(), kBody.size());
  const Bytes wire = Of(reply->GetPacket());
  Bytes oversized = wire;
  oversized[4] = 2;  // the error claims one byte more than there is
  Bytes huge = wire;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  for (const Bytes& bytes : {Bytes(wire.begin(), wire.begin() + 7), oversized, huge}) {
    auto restored = factory->CreateReplyMessage(Common::Error(), kBody.data(), 3);
    const Common::Error error = restored->RestoreMessage(PacketImpl(bytes.data(), bytes.size()));
    EXPECT_EQ(Common::Error::GetCode(error), Communication::kTruncatedMessageCode);
    EXPECT_EQ(Of(restored->GetResult()), Bytes(kBody.begin(), kBody.begin() + 3));
  }
}

TEST(ParametersMap, RoundTripsAndRefusesBadBlocks) {
  const Serialization::StringMap map{{"b", L"two"}, {"a", L"\u00e9t\u00e9"}, {"", L""}};
  Bytes block;
  Core::SerializeParametersMap(map, block);
  ASSERT_GT(block.size(), 4u);
  const std::uint32_t n = block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24;
  EXPECT_EQ(n, block.size() - 4);
  const std::string text(block.begin() + 4, block.end());
  EXPECT_NE(text.find("<ParametersMap><map><item><first></first><second></second></item><item><first>a</first>"),
            std::string::npos)
      << text;

  Bytes body = Concat(block, {0xAA, 0xBB});
  const unsigned char* cursor = body.data();
  std::size_t remaining = body.size();
  Serialization::StringMap read{{"stale", L"x"}};
  ASSERT_TRUE(Core::DeserializeParametersMap(cursor, remaining, read));
  EXPECT_EQ(read, map);
  EXPECT_EQ(remaining, 2u);
  EXPECT_EQ(cursor, body.data() + block.size());

  // A length beyond the rest, and fewer than four bytes: nothing moves.
  Bytes longer = block;
  longer[0] = static_cast<unsigned char>(longer[0] + 1);
  for (std::size_t size : {longer.size(), std::size_t{3}, std::size_t{0}}) {
    cursor = longer.data();
    remaining = size;
    read = {{"kept", L"y"}};
    EXPECT_FALSE(Core::DeserializeParametersMap(cursor, remaining, read));
    EXPECT_EQ(cursor, longer.data());
    EXPECT_EQ(remaining, size);
    EXPECT_EQ(read.size(), 1u);
  }
  // A block that holds no packet: the cursor has moved past it.
  const Bytes junk{3, 0, 0, 0, 'a', 'b', 'c'};
  cursor = junk.data();
  remaining = junk.size();
  EXPECT_FALSE(Core::DeserializeParametersMap(cursor, remaining, read));
  EXPECT_EQ(remaining, 0u);
}

TEST(OperationalContext, IsTheCallingThreadsOwn) {
  auto& accessor = Core::GetOperationalContextAccessor();
  int marker = 0;
  auto* context = reinterpret_cast<Core::OperationalContext*>(&marker);
  EXPECT_EQ(accessor.GetContext(), nullptr);
  Core::SetOperationalContext(context);
  Core::OperationalContext* other = context;
  std::thread([&] { other = accessor.GetContext(); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(accessor.GetContext(), context);
  Core::SetOperationalContext(nullptr);
}

}  // namespace
