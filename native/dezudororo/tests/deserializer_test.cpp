// XML packets read back: values from the serializer's packets and from hand-written ones, element order,
// versions, number limits and the failures with their codes, sites and assertion texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error_binary.h"
#include "dezudororo/include/serialize/base64_text.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"
#include "testing/override.h"

namespace Serialization {
namespace {

std::vector<unsigned char> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::unique_ptr<XMLPacketDeserializer> Reader(const std::string& packet, std::uint64_t version = 0) {
  return CreateXMLPacketDeserializer(packet.data(), packet.size(), version);
}

std::string Wrap(const std::string& body) {
  return "<XML_SERIALIZER>" + body + "</XML_SERIALIZER>";
}

std::uint32_t CodeOf(const std::function<void()>& action, std::string* function = nullptr) {
  try {
    action();
  } catch (const Common::Error& error) {
    if (function != nullptr) *function = error.Record()->location.function;
    return Common::Error::GetCode(error);
  }
  return 0;
}

// The texts of the assertions reported while it lives.
class AssertTexts {
 public:
  AssertTexts() { texts().clear(); }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> all;
    return all;
  }
  bool Saw(const std::string& expression) const {
    for (const std::string& text : texts())
      if (text.find(expression) != std::string::npos) return true;
    return false;
  }

 private:
  static void Collect(int, std::uint32_t, std::uint32_t, const char* text) { texts().push_back(text); }
  native_testing::SetOverride<Common::AssertEventHandler> collecting_{Common::SetAssertEventHandler,
                                                                      &Collect};
};

TEST(XmlPacketReader, EveryValueTypeRoundTripsFromTheSerializer) {
  const unsigned char raw[] = {0, 1, 0xFE, 0xFF, '<'};
  Common::SharedBuffer shared;
  shared.data.reset(new unsigned char[sizeof raw]);
  std::memcpy(shared.data.get(), raw, sizeof raw);
  shared.count = sizeof raw;
  const Common::Guid guid{0x0123ABCD, 0x45EF, 0x0A1B, {0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39}};
  const Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x123456, "inner text");
  const std::string latin("caf\xE9 & <x>\n  two  ", 17);
  const Common::WideString wide = L"\u00E9\u4E2D \U0001F600 a  b";

  auto writer = CreateXMLPacketSerializer(2, 0);
  {
    ScopedElementWriter record(*writer, {"record"});
    writer->Write({"shared"}, shared);
    writer->Write({"bytes"}, std::vector<unsigned char>(raw, raw + sizeof raw));
    writer->Write({"empty"}, std::vector<unsigned char>());
    writer->Write({"u16"}, std::uint16_t{65535});
    writer->Write({"i16"}, std::int16_t{-32768});
    writer->Write({"narrow"}, latin);
    writer->Write({"i64"}, std::int64_t{INT64_MIN});
    writer->Write({"i32"}, std::int32_t{-7});
    writer->Write({"u64"}, std::uint64_t{UINT64_MAX});
    writer->Write({"double"}, 3.14159265358979);
    writer->Write({"u32"}, std::uint32_t{4000000000u});
    writer->Write({"wide"}, wide);
    writer->Write({"error"}, error);
    writer->Write({"guid"}, guid);
    writer->Write({"u8"}, std::uint8_t{200});
    writer->Write({"flag"}, true);
  }
  std::vector<unsigned char> packet;
  writer->FinishToBytes(packet);

  auto reader = CreateXMLPacketDeserializer(packet.data(), packet.size(), 3);
  ScopedElementReader record(*reader, {"record"});
  Common::SharedBuffer shared_back;
  std::vector<unsigned char> bytes_back{9}, empty_back{9};
  std::uint16_t u16 = 0;
  std::int16_t i16 = 0;
  std::string narrow;
  std::int64_t i64 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  double number = 0;
  std::uint32_t u32 = 0;
  Common::WideString wide_back;
  Common::Error error_back;
  Common::Guid guid_back{};
  std::uint8_t u8 = 0;
  bool flag = false;
  reader->Read({"shared"}, shared_back).Read({"bytes"}, bytes_back).Read({"empty"}, empty_back);
  reader->Read({"u16"}, u16)
      .Read({"i16"}, i16)
      .Read({"narrow"}, narrow)
      .Read({"i64"}, i64)
      .Read({"i32"}, i32);
  reader->Read({"u64"}, u64).Read({"double"}, number).Read({"u32"}, u32).Read({"wide"}, wide_back);
  reader->Read({"error"}, error_back).Read({"guid"}, guid_back).Read({"u8"}, u8).Read({"flag"}, flag);

  ASSERT_EQ(shared_back.count, sizeof raw);
  EXPECT_EQ(std::memcmp(shared_back.data.get(), raw, sizeof raw), 0);
  EXPECT_EQ(bytes_back, std::vector<unsigned char>(raw, raw + sizeof raw));
  EXPECT_TRUE(empty_back.empty());
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(i16, -32768);
  EXPECT_EQ(narrow, latin);
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(i32, -7);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(number, 3.14159);  // six significant digits
  EXPECT_EQ(u32, 4000000000u);
  EXPECT_EQ(wide_back, wide);
  EXPECT_EQ(Common::Error::GetCode(error_back), 0x123456u);
  EXPECT_EQ(Common::Guid::ToString(guid_back), Common::Guid::ToString(guid));
  EXPECT_EQ(u8, 200);
  EXPECT_TRUE(flag);
  EXPECT_EQ(reader->GetSubjectVersion(), 3u);
  EXPECT_EQ(reader->PeekNextElement().name, "");  // all read
}

TEST(XmlPacketReader, OrderSequentialFlagAndMissingNames) {
  const std::string packet = Wrap("<r><a>1</a><b>2</b><c>3</c></r>");
  auto reader = Reader(packet);
  ScopedElementReader record(*reader, {"r"});
  EXPECT_EQ(reader->PeekNextElement().name, "a");
  std::int32_t a = 0, b = 0, c = 0;
  reader->Read({"c"}, c).Read({"a"}, a);  // found by name; the cursor moved on by one each time
  EXPECT_EQ(reader->PeekNextElement().name, "c");
  reader->Read({"b"}, b);
  EXPECT_EQ(a * 100 + b * 10 + c, 123);
  EXPECT_EQ(reader->PeekNextElement().name, "");

  std::string function;
  EXPECT_EQ(CodeOf([&] { reader->Read({"a"}, a); }, &function), kInconsistentMetaCode);  // cursor at the end
  EXPECT_EQ(function, "Serialization::XMLPacketDeserializer::Child");

  auto fresh = Reader(packet);
  ScopedElementReader again(*fresh, {"r"});
  EXPECT_EQ(CodeOf([&] { fresh->Read({"missing"}, a); }), kInconsistentMetaCode);
  ElementContext sequential{"c"};
  sequential.sequential = true;
  EXPECT_EQ(CodeOf([&] { fresh->Read(sequential, c); }), kInconsistentMetaCode);  // next is b, c further on
  sequential.name = "c";
  EXPECT_NO_THROW(fresh->Read(sequential, c));

  // Out of order, a name finds its first element; the cursor's own element when it carries the name.
  const std::string twice = Wrap("<r><a>1</a><b>2</b><a>3</a></r>");
  auto repeated = Reader(twice);
  ScopedElementReader scope(*repeated, {"r"});
  repeated->Read({"b"}, b).Read({"a"}, a);
  EXPECT_EQ(b * 10 + a, 21);
  repeated->Read({"a"}, a);
  EXPECT_EQ(a, 3);

  // Many names read backwards, each name twice: every first element is found, among slots that collide.
  std::string many;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string name = "v" + std::to_string(i);
      many += "<" + name + ">" + std::to_string(i + round) + "</" + name + ">";
    }
  }
  auto backwards = Reader(Wrap("<r>" + many + "</r>"));
  ScopedElementReader all(*backwards, {"r"});
  for (int i = 299; i >= 0; --i) {
    backwards->Read({"v" + std::to_string(i)}, a);
    EXPECT_EQ(a, i);
  }
  EXPECT_EQ(CodeOf([&] { backwards->Read({"v300"}, a); }), kInconsistentMetaCode);
}

TEST(XmlPacketReader, MismatchedLeavesAndNothingEntered) {
  AssertTexts asserts;
  auto reader = Reader(Wrap("<r><a>1</a></r>"));
  reader->EnterElement({"r"});
  std::string function;
  EXPECT_EQ(CodeOf([&] { reader->FinishReadMetaInfo({"other"}); }, &function), kInconsistentMetaCode);
  EXPECT_EQ(function, "Serialization::XMLPacketDeserializer::FinishReadMetaInfo");
  EXPECT_TRUE(asserts.Saw("!\"XMLPacketDeserializer: Inconsistent meta.\""));
  ElementContext with_traits{"r"};
  with_traits.traits = std::make_shared<std::vector<MetaInfoTrait>>();
  EXPECT_EQ(CodeOf([&] { reader->FinishReadMetaInfo(with_traits); }), kInconsistentMetaCode);
  reader->FinishReadMetaInfo({"r"});
  // Leaving the root itself.
  EXPECT_EQ(CodeOf([&] { reader->FinishReadMetaInfo({"XML_SERIALIZER"}); }), kInconsistentMetaCode);
  EXPECT_TRUE(asserts.Saw("CurrentTag"));
}

TEST(XmlPacketReader, BytesThatAreNotXmlLeaveNoDocument) {
  for (const std::string& bytes : {std::string("not xml"), std::string(), std::string("<a><b></a>")}) {
    AssertTexts asserts;
    auto reader = Reader(bytes);
    EXPECT_TRUE(asserts.Saw("result && \"Cannot read xml document from string.\"")) << bytes;
    std::int32_t value = 5;
    std::string function;
    EXPECT_EQ(CodeOf([&] { reader->Read({"a"}, value); }, &function), kNoDataCode);
    EXPECT_EQ(function, "Serialization::XMLPacketDeserializer::Read");
    EXPECT_EQ(value, 5);
    EXPECT_EQ(CodeOf([&] { reader->GetSubjectVersion(); }, &function), kInconsistentMetaCode);
    EXPECT_EQ(function, "Serialization::XMLPacketDeserializer::GetSubjectVersion");
    EXPECT_EQ(CodeOf([&] { reader->EnterElement({"a"}); }), kNoMetaInfoCode);
    EXPECT_EQ(reader->PeekNextElement().name, "");
  }
  auto null_reader = CreateXMLPacketDeserializer(nullptr, 0, 0);
  EXPECT_EQ(CodeOf([&] { null_reader->GetSubjectVersion(); }), kInconsistentMetaCode);
}

TEST(XmlPacketReader, VersionsNestAndZeroInherits) {
  auto reader = Reader(Wrap("<outer><inner version=\"5\"><zero version=\"0\"><v>1</v></zero></inner>"
                            "<plain/></outer>"),
                       2);
  ScopedElementReader outer(*reader, {"outer"});
  EXPECT_EQ(reader->GetSubjectVersion(), 2u);
  {
    ScopedElementReader inner(*reader, {"inner"});
    EXPECT_EQ(reader->GetSubjectVersion(), 5u);
    ScopedElementReader zero(*reader, {"zero"});
    EXPECT_EQ(reader->GetSubjectVersion(), 5u);
  }
  EXPECT_EQ(reader->GetSubjectVersion(), 2u);
  EXPECT_EQ(reader->PeekNextElement().name, "plain");
}

struct NumberCase {
  const char* text;
  int kind;  // 0 u16, 1 i16, 2 u32, 3 i32, 4 u64, 5 i64, 6 u8
  bool fails;
  long long expected;  // the value's bits as a signed number
};

long long ReadAs(XMLPacketDeserializer& reader, int kind) {
  switch (kind) {
    case 0: {
      std::uint16_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
    case 1: {
      std::int16_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
    case 2: {
      std::uint32_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
    case 3: {
      std::int32_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
    case 4: {
      std::uint64_t v = 0;
      reader.Read({"n"}, v);
      return static_cast<long long>(v);
    }
    case 5: {
      std::int64_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
    default: {
      std::uint8_t v = 0;
      reader.Read({"n"}, v);
      return v;
    }
  }
}

TEST(XmlPacketReader, NumberTexts) {
  const NumberCase cases[] = {
      {"70000", 0, true, 0},
      {"65535", 1, false, -1},
      {"-32768", 1, false, -32768},
      {"-32769", 1, true, 0},
      {"-1", 2, false, 4294967295LL},
      {"4294967296", 2, true, 0},
      {"4294967295", 3, false, -1},
      {"12abc", 3, false, 12},
      {"  +42", 3, false, 42},
      {"abc", 3, false, 0},
      {"", 3, false, 0},
      {"18446744073709551615", 4, false, -1},
      {"18446744073709551616", 4, true, 0},
      {"-9223372036854775808", 5, false, INT64_MIN},
      {"-9223372036854775809", 5, true, 0},
      {"256", 6, true, 0},
      {"-1", 6, false, 255},
  };
  for (const NumberCase& item : cases) {
    auto reader = Reader(Wrap(std::string("<n>") + item.text + "</n>"));
    if (item.fails) {
      EXPECT_EQ(CodeOf([&] { ReadAs(*reader, item.kind); }), kInconsistentMetaCode) << item.text;
    } else {
      EXPECT_EQ(ReadAs(*reader, item.kind), item.expected) << item.text << " as " << item.kind;
    }
  }
  bool flag = false;
  Reader(Wrap("<b>2</b>"))->Read({"b"}, flag);
  EXPECT_TRUE(flag);
}

TEST(XmlPacketReader, MalformedValuesKeepOrFail) {
  auto reader =
      Reader(Wrap("<d>x1</d><g>0123ABCD-45EF</g><b>QUJD</b><u>QUI</u><p>QUI= x</p><s>QU\xC3\xA9I=</s>"
                  "<after>1</after>"));
  double number = 1.5;
  reader->Read({"d"}, number);
  EXPECT_EQ(number, 1.5);
  Common::Guid guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  reader->Read({"g"}, guid);
  EXPECT_EQ(guid.data1, 1u);
  std::vector<unsigned char> bytes;
  reader->Read({"b"}, bytes);
  EXPECT_EQ(bytes, Bytes("ABC"));
  for (const char* name : {"u", "p", "s"}) {
    std::string function;
    EXPECT_EQ(CodeOf([&] { reader->Read({name}, bytes); }, &function), kNoDataCode) << name;
    EXPECT_EQ(function, "Serialization::XMLPacketDeserializer::Read");
  }
  // A failed read left its element: the next is read under the root as before.
  std::int32_t after = 0;
  reader->Read({"after"}, after);
  EXPECT_EQ(after, 1);
}

TEST(XmlPacketReader, HandWrittenPacketsWithCdataReferencesAndByteOrderMark) {
  const std::string body = "<r><t><![CDATA[a <b>\r\nc]]></t><n>&#65;&#x4E2D;&amp;</n><bare>7</bare></r>";
  for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF"),
                                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")}) {
    auto reader = Reader(prefix + Wrap(body));
    ScopedElementReader record(*reader, {"r"});
    Common::WideString text, references;
    reader->Read({"t"}, text).Read({"n"}, references);
    EXPECT_EQ(text.substr(0, 4), L"a <b");
    EXPECT_EQ(references, L"A\u4E2D&");
    ScopedElementReader bare(*reader, {"bare"});
    std::int32_t value = 0;
    reader->Read({""}, value);  // the value is the element's own text
    EXPECT_EQ(value, 7);
  }
}

TEST(XmlPacketReader, AnErrorLeavingTheScopeGoesToTheTraceHook) {
  static std::vector<std::uint32_t> traced;
  traced.clear();
  Common::SetTraceErrorHandler([](void*, int level, const Common::Error& error) {
    if (level == 4) traced.push_back(Common::Error::GetCode(error));
  });
  {
    auto reader = Reader(Wrap("<r><a>1</a></r>"));
    ScopedElementReader record(*reader, {"r"});
    reader->EnterElement({"a"});  // left open: the scope's leave names r while a is current
  }
  Common::SetTraceErrorHandler(nullptr);
  EXPECT_EQ(traced, std::vector<std::uint32_t>{kInconsistentMetaCode});
}

#include "reader_packets.inc"

TEST(XmlPacketReader, PacketsWrittenByPython) {
  for (const PythonPacket& packet : kPythonPackets) {
    auto reader = Reader(packet.bytes, 1);
    ScopedElementReader record(*reader, {"record"});
    EXPECT_EQ(reader->GetSubjectVersion(), 4u) << packet.label;
    std::int64_t number = 0;
    Common::WideString wide;
    std::string narrow;
    std::vector<unsigned char> block;
    reader->Read({"block"}, block).Read({"narrow"}, narrow).Read({"wide"}, wide).Read({"number"}, number);
    EXPECT_EQ(number, kPythonNumber) << packet.label;
    EXPECT_EQ(wide, kPythonWide) << packet.label;
    EXPECT_EQ(narrow, kPythonNarrow) << packet.label;
    EXPECT_EQ(block, kPythonBlock) << packet.label;
  }
}

TEST(Base64Text, AnElementsTextAsAFile) {
  xml_parser::tag element("data");
  element.SetValue(L" QUJD\r\nREU= ");
  auto file = OpenBase64Text(element);
  ASSERT_NE(file, nullptr);
  char bytes[8] = {};
  std::uint32_t read = 0;
  file->Read(bytes, sizeof bytes, read);
  EXPECT_EQ(std::string(bytes, read), "ABCDE");
  for (const wchar_t* text : {L"QUJ", L"QU\u00e9=", L"QUI= x"}) {
    element.SetValue(text);
    EXPECT_EQ(OpenBase64Text(element), nullptr);
  }
  element.SetValue(L"");
  file = OpenBase64Text(element);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0u);
}

}  // namespace
}  // namespace Serialization
