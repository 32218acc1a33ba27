#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/serialize/base64.h"
#include "dezudororo/common/ipc/request_script.h"
#include "testing/child_run.h"
#include "testing/linux_run.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum class Kind : std::uint32_t { kThree = 3 };

std::vector<std::string> g_assertions;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_assertions.emplace_back(text); }
bool Reported(const std::string& expression) {
  for (const std::string& text : g_assertions)
    if (text.find(expression) != std::string::npos) return true;
  return false;
}

std::unique_ptr<Binding::Request> MakeRequest() {
  auto request = Binding::CreateRequest<void(Kind)>(Binding::RequestInfo(251, 2, "Control", "SetConfiguration", 2, 1),
                                                    {{{"serverType", 0}}}, Kind::kThree);
  request->SetStartupInfo("user", L"\u00e9");
  return request;
}

Bytes Record(Binding::RequestScript& script) {
  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  {
    Serialization::ScopedElementWriter element(*serializer, {"script"});
    script.Write(*serializer);
  }
  Bytes bytes;
  serializer->FinishToBytes(bytes);
  return bytes;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Text(const Connectivity::Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.Data()), static_cast<std::size_t>(packet.Size()));
}

std::unique_ptr<Binding::RequestScript> ReadRecord(const std::string& text, Binding::RequestScript* into = nullptr) {
  auto script = Binding::CreateRequestScript(nullptr);
  Binding::RequestScript& target = into != nullptr ? *into : *script;
  auto reader = Serialization::CreateXMLPacketDeserializer(text.data(), text.size(), 0);
  Serialization::ScopedElementReader element(*reader, {"script"});
  target.Read(*reader);
  return script;
}

// A request of no known kind: every operation does nothing.
class StubRequest : public Binding::Request {
 public:
  void SetStartupInfo(const std::string&, const Common::WideString&) override {}
  std::uint64_t GetVersion() const override { return 0; }
  std::uint32_t GetComponentId() const override { return 0; }
  std::uint32_t GetMethodId() const override { return 0; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(std::uint32_t) override { return nullptr; }
  Serialization::StringMap GetStartupInfo() const override { return {}; }
  std::uint64_t GetClientVersion() const override { return 0; }
  void WriteRequest(Serialization::Serializer&) override {}
  void ReadReply(Serialization::Deserializer&) override {}
};

const char kRequestElement[] = "<request_Control_SetConfiguration><serverType>3</serverType></request_Control_SetConfiguration>";

// The executor's side, in a second process: the record file named by IPC_SCRIPT_RECORD.
TEST(ScriptChild, ReadsTheRecord) {
  const char* path = std::getenv("IPC_SCRIPT_RECORD");
  if (path == nullptr) GTEST_SKIP();
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto script = ReadRecord(text);
  const Binding::RequestInfo info = script->GetInfo();
  EXPECT_EQ(info.GetComponentId(), 251u);
  EXPECT_EQ(info.GetMethodName(), "SetConfiguration");
  EXPECT_EQ(info.GetVersion(), 1u);
  EXPECT_EQ(info.GetClientVersion(), 1u);
  EXPECT_EQ(script->GetStartupInfo(), (Serialization::StringMap{{"user", L"\u00e9"}}));
  EXPECT_EQ(Text(*script->GetPacket()).find(kRequestElement), 19u);
  Binding::JobRequest& job = script->GetJobRequest();
  EXPECT_EQ(job.GetMessage().GetComponentId(), 251u);
  EXPECT_EQ(job.GetMessage().GetVersion(), 1u);
}

TEST(RequestScript, TravelsToAnotherProcess) {
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  const Bytes record = Record(*script);
  EXPECT_NE(Text(record).find("<interface_version>18446744073709551615</interface_version>"), std::string::npos);
  EXPECT_NE(Text(record).find("<xml_data>1</xml_data>"), std::string::npos);
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "ipc_script_record_" + std::to_string(GetCurrentProcessId()) + ".xml";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record.data()), record.size());
  const auto child = native_testing::RunSelf("ScriptChild.ReadsTheRecord", {"IPC_SCRIPT_RECORD=" + path});
  DeleteFileA(path.c_str());
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(RequestScript, XmllintReadsTheRecord) {
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  const Bytes record = Record(*script);
  const std::string unix_path = "/tmp/ipc_script_record_" + std::to_string(GetCurrentProcessId()) + ".xml";
  std::ofstream("Z:" + unix_path, std::ios::binary).write(reinterpret_cast<const char*>(record.data()), record.size());
  EXPECT_EQ(native_testing::XmllintValues(unix_path, {"string(/XML_SERIALIZER/script/method_name)",
                                                       "string(/XML_SERIALIZER/script/component_id)",
                                                       "string(/XML_SERIALIZER/script/startup_info/map/item/first)",
                                                       "count(/XML_SERIALIZER/script/*)"}),
            (std::vector<std::string>{"SetConfiguration", "251", "user", "11"}));
  DeleteFileA(("Z:" + unix_path).c_str());
}

TEST(RequestScript, ReadFallsBackToVersionOne) {
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  script->GetJobRequest().SetVersion(2);
  const std::string record = Text(Record(*script));
  auto read = ReadRecord(record);
  EXPECT_EQ(read->GetInfo().GetVersion(), 2u);
  EXPECT_EQ(read->GetInfo().GetClientVersion(), 2u);

  const auto cut = [&](const std::string& from, const std::string& to) {
    std::string text = record;
    const std::size_t start = text.find(from);
    text.replace(start, text.find(to, start) + to.size() - start, "");
    return text;
  };
  std::string five = record;
  five.replace(five.find("<interface_version>2<"), 21, "<interface_version>5<");
  for (const std::string& text : {cut("<interface_client_version>", "</interface_version>"), five}) {
    const Binding::RequestInfo info = ReadRecord(text)->GetInfo();
    EXPECT_EQ(info.GetVersion(), 1u);
    EXPECT_EQ(info.GetClientVersion(), 1u);
    EXPECT_EQ(info.GetSinceVersion(), 1u);
  }

  // An empty body keeps the packet; a size past the body is refused and the script keeps what it held.
  std::string empty_body = record;
  const std::size_t body = empty_body.find("<packet_body>") + 13;
  empty_body.erase(body, empty_body.find("</packet_body>") - body);
  auto kept = Binding::CreateRequestScript(nullptr);
  ReadRecord(empty_body, kept.get());
  EXPECT_EQ(kept->GetPacket(), nullptr);
  auto filled = Binding::CreateRequestScript(MakeRequest().get());
  const std::string before = Text(*filled->GetPacket());
  ReadRecord(empty_body, filled.get());
  EXPECT_EQ(Text(*filled->GetPacket()), before);

  std::string oversized = record;
  const std::size_t size = oversized.find("<packet_body_size>") + 18;
  oversized.replace(size, oversized.find('<', size) - size, "100000");
  auto unchanged = Binding::CreateRequestScript(nullptr);
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { ReadRecord(oversized, unchanged.get()); })),
            Serialization::kNoDataCode);
  EXPECT_EQ(unchanged->GetInfo().GetComponentId(), 0u);
}

TEST(RequestScript, WriteRequestAppendsTheRequestElement) {
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  script->WriteRequest(*serializer);
  Bytes bytes;
  serializer->FinishToBytes(bytes);
  EXPECT_EQ(Text(bytes).substr(3), std::string("<XML_SERIALIZER>") + kRequestElement + "</XML_SERIALIZER>");

  // A script whose flag is not set (copied through another script's interface) and a serializer of another kind.
  class Forwarding : public StubRequest {
   public:
    explicit Forwarding(Binding::RequestScript& script) { RegisterMember(typeid(Binding::RequestScript*).name(), &script); }
  };
  Forwarding forwarding(*script);
  auto copy = Binding::CreateRequestScript(&forwarding);
  EXPECT_EQ(copy->GetInfo().GetComponentId(), 251u);
  EXPECT_EQ(Text(*copy->GetPacket()), Text(*script->GetPacket()));
  serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  copy->WriteRequest(*serializer);
  serializer->FinishToBytes(bytes);
  EXPECT_EQ(Text(bytes).substr(3), "<XML_SERIALIZER></XML_SERIALIZER>");

  // Neither a request of CreateRequest nor a script.
  StubRequest bare;
  std::unique_ptr<Binding::RequestScript> empty;
  {
    native_testing::SetOverride recorded(Common::SetAssertEventHandler, &RecordAssertion);
    g_assertions.clear();
    empty = Binding::CreateRequestScript(&bare);
  }
  EXPECT_TRUE(Reported("Request should be made by Binding::CreateRequest!"));
  EXPECT_EQ(empty->GetPacket(), nullptr);
  EXPECT_EQ(empty->GetInfo().GetVersion(), Binding::kNoVersion);

  // A clone of a script is a script of the same content.
  auto clone = Binding::CreateRequestScript(script.get());
  EXPECT_EQ(Text(*clone->GetPacket()), Text(*script->GetPacket()));
  EXPECT_EQ(clone->GetStartupInfo(), script->GetStartupInfo());
}

// Hands every call to an XML packet serializer, as a serializer of another kind would write.
class ForwardingSerializer final : public Serialization::Serializer {
 public:
  using Context = Serialization::ElementContext;
  Serializer& Write(const Context& c, const Common::SharedBuffer& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::vector<unsigned char>& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::uint16_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::int16_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::string& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::int64_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::int32_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::uint64_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const double& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const std::uint32_t& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const Common::WideString& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const Common::Error& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, const Common::Guid& v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, std::uint8_t v) override { return inner_->Write(c, v); }
  Serializer& Write(const Context& c, bool v) override { return inner_->Write(c, v); }
  void FinishToBytes(std::vector<unsigned char>& out) override { inner_->FinishToBytes(out); }
  Common::SharedBuffer FinishToBuffer() override { return inner_->FinishToBuffer(); }
  Context GetCurrentElement() override { return inner_->GetCurrentElement(); }
  void BeginElement(const Context& c) override { inner_->BeginElement(c); }
  void EndElement(const Context& c) override { inner_->EndElement(c); }
  void SetNode(void* node) override { inner_->SetNode(node); }
  void* GetNode() override { return inner_->GetNode(); }

 private:
  std::unique_ptr<Serialization::XMLPacketSerializer> inner_ = Serialization::CreateXMLPacketSerializer(2, 0);
};

// What WriteRequest appends for a script read from a record whose parameters packet is the text.
std::string AppendedFor(const std::string& parameters) {
  auto message = Binding::Detail::MakeRequestMessage(
      Binding::RequestInfo(251, 2, "Control", "SetConfiguration", 1, 1), {},
      Binding::Server::StubPacket(reinterpret_cast<const unsigned char*>(parameters.data()), parameters.size()));
  const Connectivity::Packet& wire = message->GetPacket(1);
  std::string body;
  Serialization::detail::AppendBase64(body, wire.Data(), static_cast<std::size_t>(wire.Size()));
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  std::string record = Text(Record(*script));
  const auto replace = [&](const std::string& name, const std::string& value) {
    const std::size_t start = record.find("<" + name + ">") + name.size() + 2;
    record.replace(start, record.find("</" + name + ">") - start, value);
  };
  replace("packet_body", body);
  replace("packet_body_size", std::to_string(wire.Size()));
  auto read = ReadRecord(record);
  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  read->WriteRequest(*serializer);
  Bytes bytes;
  serializer->FinishToBytes(bytes);
  const std::string text = Text(bytes).substr(3);
  return text.substr(16, text.size() - 16 - 17);  // inside the root tags
}

TEST(RequestScript, WriteRequestAppendsOnlyFromInsideThePacket) {
  ForwardingSerializer other;
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  script->WriteRequest(other);
  Bytes bytes;
  other.FinishToBytes(bytes);
  EXPECT_EQ(Text(bytes).substr(3), "<XML_SERIALIZER></XML_SERIALIZER>");

  const struct {
    std::string packet;
    std::string appended;
  } cases[] = {
      {"\xEF\xBB\xBF<XML_SERIALIZER><r>1</r></XML_SERIALIZER>", "<r>1</r>"},
      {"abc>tail", "tail"},      // no "<": to the end
      {"plain", "plain"},        // neither: all of it
      {"<ab>", ""},              // the last "<" stands before the end of the first tag
      {"x<y>z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendedFor(c.packet), c.appended) << c.packet;
}

TEST(RequestScript, GetCallResultPrefersTheReplysError) {
  auto script = Binding::CreateRequestScript(MakeRequest().get());
  auto factory = Communication::CreateMessageFactory();
  const Common::Error failure = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1C90004, "failed");
  const std::string junk = "not a packet";
  auto failed = factory->CreateReplyMessage(failure, junk.data(), junk.size());
  EXPECT_EQ(Common::Error::GetCode(script->GetJobRequest().GetCallResult(*failed)), 0x1C90004u);

  auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
  {
    Serialization::ScopedElementWriter element(*serializer, {"reply_Control_SetConfiguration"});
    serializer->Write(Serialization::ElementContext{"result", 1},
                      Common::MakeErrorWithText(COMMON_ERROR_SITE, 0xAD0005, "inner"));
  }
  Bytes result;
  serializer->FinishToBytes(result);
  auto answered = factory->CreateReplyMessage(Common::Error(), result.data(), result.size());
  EXPECT_EQ(Common::Error::GetCode(script->GetJobRequest().GetCallResult(*answered)), 0xAD0005u);
  // Unreadable result bytes: the reader's error is the result.
  auto unreadable = factory->CreateReplyMessage(Common::Error(), junk.data(), junk.size());
  EXPECT_NE(Common::Error::GetCode(script->GetJobRequest().GetCallResult(*unreadable)), 0u);
}

}  // namespace
