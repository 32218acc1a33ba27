#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/common/ipc/request_body.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string g_assertion;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_assertion += text; }

template <typename Call>
std::uint32_t ThrownCode(Call call) {
  return Common::Error::GetCode(native_testing::Thrown(call));
}

TEST(RequestInfo, SetVersionKeepsToTheMethodsRange) {
  native_testing::SetOverride recorded(Common::SetAssertEventHandler, &RecordAssertion);
  Binding::RequestInfo info(251, 2, "Control", "SetConfiguration", 2, 1);
  EXPECT_EQ(info.GetVersion(), Binding::kNoVersion);
  g_assertion.clear();
  EXPECT_EQ(ThrownCode([&] { info.SetVersion(3); }), Binding::kInvalidVersionCode);
  EXPECT_NE(g_assertion.find("Invalid version requested."), std::string::npos) << g_assertion;
  EXPECT_EQ(info.GetVersion(), Binding::kNoVersion);
  EXPECT_EQ(ThrownCode([&] { info.SetVersion(0); }), Binding::kInvalidVersionCode);
  info.SetVersion(2);
  EXPECT_EQ(info.GetVersion(), 2u);
  g_assertion.clear();
  info.SetVersion(2);
  EXPECT_TRUE(g_assertion.empty());
  const Binding::RequestInfo copy = info;
  EXPECT_EQ(copy.GetVersion(), 2u);
  EXPECT_EQ(copy.GetMethodName(), "SetConfiguration");

  Binding::RequestInfo empty;
  empty.SetVersion(Binding::kNoVersion);
  EXPECT_EQ(ThrownCode([&] { empty.SetVersion(1); }), Binding::kInvalidVersionCode);
  EXPECT_EQ(empty.GetComponentId(), 0u);
  EXPECT_TRUE(empty.GetComponentName().empty());
}

Binding::RequestInfo Info() {
  Binding::RequestInfo info(251, 2, "Control", "SetConfiguration", 2, 1);
  info.SetVersion(1);
  return info;
}

TEST(RequestBody, RoundTripsThroughBothConnectivityVersions) {
  const std::string xml = "<XML_SERIALIZER><x>1</x></XML_SERIALIZER>";
  const Binding::Server::StubPacket parameters(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
  const Serialization::StringMap startup{{"user", L"\u0436"}, {"id", L"7"}};
  auto message = Binding::Detail::MakeRequestMessage(Info(), startup, parameters);
  EXPECT_EQ(message->GetComponentId(), 251u);
  EXPECT_EQ(message->GetVersion(), 1u);
  const Connectivity::Packet& body = message->GetParameters();
  ASSERT_GE(body.Size(), 10u);
  EXPECT_EQ(Bytes(body.Data(), body.Data() + 6), (Bytes{0x6C, 0x4B, 1, 0, 1, 0}));

  for (Communication::ConnectivityVersion version : {1, 2}) {
    Serialization::StringMap read;
    std::unique_ptr<Connectivity::Packet> packet;
    Binding::Detail::RestoreRequest(message->GetPacket(version), version, read, packet);
    EXPECT_EQ(read, startup);
    ASSERT_TRUE(packet);
    EXPECT_EQ(std::string(packet->Data(), packet->Data() + packet->Size()), xml);
  }
  // An unsupported connectivity version leaves an empty body, which is refused.
  Serialization::StringMap read;
  std::unique_ptr<Connectivity::Packet> packet;
  EXPECT_EQ(ThrownCode([&] { Binding::Detail::RestoreRequest(message->GetPacket(2), 3, read, packet); }),
            Binding::kWrongFormatterVersionCode);
}

TEST(RequestBody, ExtractDataReadsSignatureMapAndRest) {
  auto made = Binding::Detail::MakeRequestMessage(Info(), {}, Binding::Server::StubPacket());
  const Connectivity::Packet& made_body = made->GetParameters();
  const Bytes good(made_body.Data(), made_body.Data() + made_body.Size());
  auto extract = [](const Bytes& body, Serialization::StringMap& map, std::unique_ptr<Connectivity::Packet>& packet) {
    auto message = Communication::CreateMessageFactory()->CreateRequestMessage({1, 1, 1}, body.data(), body.size());
    Binding::Server::RequestImpl::ExtractData(*message, map, packet);
  };

  // An empty parameters packet: no data pointer.
  Serialization::StringMap map{{"stale", L"x"}};
  auto packet = std::make_unique<Binding::Server::ParametersPacket>("abc", 3);
  std::unique_ptr<Connectivity::Packet> holder = std::move(packet);
  extract(good, map, holder);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(holder->Size(), 0u);
  EXPECT_EQ(holder->Data(), nullptr);

  Bytes other_words = good;
  other_words[2] = 7;
  other_words[4] = 9;
  map = {{"stale", L"x"}};
  extract(other_words, map, holder);
  EXPECT_TRUE(map.empty());

  for (const Bytes& bad : {Bytes(good.begin(), good.begin() + 5), Bytes{0x6D, 0x4B, 1, 0, 1, 0, 0, 0, 0, 0}}) {
    holder.reset();
    EXPECT_EQ(ThrownCode([&] { extract(bad, map, holder); }), Binding::kWrongFormatterVersionCode);
    EXPECT_FALSE(holder);
  }

  // A startup-info length beyond the body: the map stays, the parameters are all after the signature.
  const Bytes longer{0x6C, 0x4B, 1, 0, 1, 0, 0xFF, 0, 0, 0, 'p'};
  map = {{"kept", L"y"}};
  extract(longer, map, holder);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(Bytes(holder->Data(), holder->Data() + holder->Size()), Bytes(longer.begin() + 6, longer.end()));
}

TEST(StringMap, EmptyMapAndRepeatedNames) {
  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  Serialization::WriteStringMap(*serializer, "holder", {});
  Bytes bytes;
  serializer->FinishToBytes(bytes);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("<holder><map></map></holder>"), std::string::npos) << text;

  const std::string repeated =
      "<XML_SERIALIZER><holder><map><item><first>a</first><second>one</second></item>"
      "<item><first>a</first><second>two</second></item><item><first>b</first><second>three</second></item>"
      "</map></holder></XML_SERIALIZER>";
  auto reader = Serialization::CreateXMLPacketDeserializer(repeated.data(), repeated.size(), 0);
  Serialization::StringMap map{{"stale", L"x"}};
  {
    Serialization::ScopedElementReader holder(*reader, {"holder"});
    Serialization::ReadStringMap(*reader, map);
  }
  EXPECT_EQ(map, (Serialization::StringMap{{"a", L"one"}, {"b", L"three"}}));

  // No "map": the map is left as it was.
  const std::string missing = "<XML_SERIALIZER><holder></holder></XML_SERIALIZER>";
  auto empty_reader = Serialization::CreateXMLPacketDeserializer(missing.data(), missing.size(), 0);
  Serialization::ScopedElementReader holder(*empty_reader, {"holder"});
  EXPECT_NE(ThrownCode([&] { Serialization::ReadStringMap(*empty_reader, map); }), 0u);
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
