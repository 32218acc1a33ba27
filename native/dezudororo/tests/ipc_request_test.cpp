#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/common/ipc/request.h"
#include "testing/override.h"

namespace {

enum class ServerType : std::uint32_t { kEsx = 3 };

struct Settings {
  std::string host;
};

}  // namespace

// The stand-in record's writer, found beside its type.
namespace {
void Write(Serialization::Serializer& serializer, const Serialization::ElementContext& context, const Settings& value) {
  Serialization::ScopedElementWriter element(serializer, context);
  serializer.Write({"host"}, value.host);
}
}  // namespace

namespace {

std::vector<std::string> g_assertions;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_assertions.emplace_back(text); }

Binding::RequestInfo ControlInfo() { return Binding::RequestInfo(251, 2, "Control", "SetConfiguration", 2, 1); }

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Request, WritesItsArgumentsUnderTheRequestElement) {
  auto request = Binding::CreateRequest<void(ServerType, const Settings&)>(
      ControlInfo(), {{{"serverType", 0}, {"config", 0}}}, ServerType::kEsx, Settings{"esx.example"});
  auto* base = Binding::FindRequestBase(*request);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(Text(base->GetParametersPacket()).substr(3),
            "<XML_SERIALIZER><request_Control_SetConfiguration><serverType>3</serverType><config><host>esx.example"
            "</host></config></request_Control_SetConfiguration></XML_SERIALIZER>");
  auto reader = request->CreateParametersReader(0);
  Serialization::ScopedElementReader element(*reader, {"request_Control_SetConfiguration"});
  std::uint32_t type = 0;
  reader->Read({"serverType"}, type);
  EXPECT_EQ(type, 3u);

  request->SetStartupInfo("user", L"a");
  request->SetStartupInfo("user", L"b");
  EXPECT_EQ(request->GetStartupInfo(), (Serialization::StringMap{{"user", L"b"}}));
  EXPECT_EQ(request->GetComponentId(), 251u);
  EXPECT_EQ(request->GetMethodId(), 2u);
  EXPECT_EQ(request->GetClientVersion(), 2u);
  EXPECT_EQ(request->GetVersion(), Binding::kNoVersion);
}

TEST(Request, FlagsLeaveArgumentsOut) {
  std::vector<unsigned char> bytes;
  {
    native_testing::SetOverride recorded(Common::SetAssertEventHandler, &RecordAssertion);
    g_assertions.clear();
    auto request =
        Binding::CreateRequest<void(ServerType, ServerType, ServerType, ServerType, ServerType, ServerType)>(
            ControlInfo(),
            {{{"sent", 1}, {"below", -1}, {"two", 2}, {"encrypted", 4}, {"six", 6}, {"nine", 9}}},
            ServerType::kEsx, ServerType::kEsx, ServerType::kEsx, ServerType::kEsx, ServerType::kEsx,
            ServerType::kEsx);
    auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
    request->WriteRequest(*serializer);
    serializer->FinishToBytes(bytes);
  }
  EXPECT_NE(Text(bytes).find("<request_Control_SetConfiguration><sent>3</sent></request_Control_SetConfiguration>"),
            std::string::npos)
      << Text(bytes);
  std::string reported;
  for (const std::string& text : g_assertions) reported += text;
  EXPECT_NE(reported.find("Value is not encryptable but encyption was requested"), std::string::npos) << reported;
}

// Counts the results it is asked to read.
class CountingRequest : public Binding::Detail::RequestBase {
 public:
  using RequestBase::RequestBase;
  void WriteParameters(Serialization::Serializer&) override {}
  void ReadResults(Serialization::Deserializer& deserializer) override {
    std::uint32_t value = 0;
    deserializer.Read({"value"}, value);
    ++reads;
  }
  int reads = 0;
};

std::vector<unsigned char> Reply(const Common::Error& result) {
  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  {
    Serialization::ScopedElementWriter element(*serializer, {"reply_Control_SetConfiguration"});
    serializer->Write(Serialization::ElementContext{"result", 1}, result);
    serializer->Write({"value"}, std::uint32_t{5});
  }
  std::vector<unsigned char> bytes;
  serializer->FinishToBytes(bytes);
  return bytes;
}

TEST(Request, ReadReplyReadsResultsOnlyAfterSuccess) {
  CountingRequest request(ControlInfo());
  const std::vector<unsigned char> success = Reply(Common::Error());
  auto reader = Serialization::CreateXMLPacketDeserializer(success.data(), success.size(), 0);
  request.ReadReply(*reader);
  EXPECT_EQ(request.reads, 1);

  const std::vector<unsigned char> failure = Reply(Common::MakeErrorWithText(COMMON_ERROR_SITE, 0xAD0002, "busy"));
  reader = Serialization::CreateXMLPacketDeserializer(failure.data(), failure.size(), 0);
  request.ReadReply(*reader);
  EXPECT_EQ(request.reads, 1);
}

// Registers two pointers under one name.
class Registering : public virtual Common::DynamicCasterImpl {
 public:
  Registering(void* first, void* second) {
    RegisterMember("member", first);
    RegisterMember("member", second);
    RegisterMember("", first);
    RegisterMember("none", nullptr);
  }
};

TEST(DynamicCaster, FindsByExactNameTheLastPointer) {
  int first = 0;
  int second = 0;
  Registering object(&first, &second);
  EXPECT_EQ(object.FindMember("member"), &second);
  EXPECT_EQ(object.FindMember("Member"), nullptr);
  EXPECT_EQ(object.FindMember(""), nullptr);
  EXPECT_EQ(object.FindMember("none"), nullptr);
  EXPECT_EQ(Binding::FindRequestBase(object), nullptr);
  EXPECT_FALSE(Binding::NullStatusHandler::Instance().ShouldCancel());
  EXPECT_FALSE(Binding::NullStatusHandler::Instance().ShouldRetry());
}

}  // namespace
