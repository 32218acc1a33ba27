#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error_binary.h"
#include "dezudororo/include/serialize/serializer.h"

namespace Serialization {
namespace {

using Writer = std::function<void(XMLPacketSerializer&)>;

std::string Finish(Serializer& serializer) {
  std::vector<unsigned char> bytes;
  serializer.FinishToBytes(bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string Packet(const std::string& body) { return "\xEF\xBB\xBF<XML_SERIALIZER>" + body + "</XML_SERIALIZER>"; }

struct Case {
  const char* title;
  std::int32_t subject_version;
  Writer write;
  std::string body;
};

TEST(XmlPacket, ValuesAndStructuresHaveTheirExactBytes) {
  auto traits = std::make_shared<std::vector<MetaInfoTrait>>(
      std::vector<MetaInfoTrait>{{"n", "t", "v"}});
  Common::Guid guid{0x0123ABCD, 0x45EF, 0x0A1B, {0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39}};
  const Case cases[] = {
      {"empty", 0, [](auto&) {}, ""},
      {"int32", 0, [](auto& s) { s.Write({"a"}, std::int32_t{-5}); }, "<a>-5</a>"},
      {"uint16", 0, [](auto& s) { s.Write({"a"}, std::uint16_t{65535}); }, "<a>65535</a>"},
      {"int16", 0, [](auto& s) { s.Write({"a"}, std::int16_t{-32768}); }, "<a>-32768</a>"},
      {"int64", 0, [](auto& s) { s.Write({"a"}, std::int64_t{-9000000000}); }, "<a>-9000000000</a>"},
      {"uint64", 0, [](auto& s) { s.Write({"a"}, std::uint64_t{18446744073709551615u}); },
       "<a>18446744073709551615</a>"},
      {"uint32 uint8", 0, [](auto& s) { s.Write({"a"}, std::uint32_t{4000000000u}).Write({"b"}, std::uint8_t{255}); },
       "<a>4000000000</a><b>255</b>"},
      {"bool", 0, [](auto& s) { s.Write({"a"}, true).Write({"b"}, false); }, "<a>1</a><b>0</b>"},
      {"double", 0, [](auto& s) { s.Write({"a"}, 3.14159265).Write({"b"}, 0.5); }, "<a>3.14159</a><b>0.5</b>"},
      {"spaces", 0,
       [](auto& s) {
         s.Write({"a"}, std::string("x y")).Write({"b"}, std::string(" x"));
         s.Write({"c"}, std::string("x  y")).Write({"d"}, std::string("x ")).Write({"e"}, std::string("x   y"));
       },
       "<a>x y</a><b>&#32;x</b><c>x &#32;y</c><d>x&#32;</d><e>x &#32; y</e>"},
      {"cdata", 0, [](auto& s) { s.Write({"a"}, std::string("a\nb")); }, "<a><![CDATA[a\r\nb]]></a>"},
      {"cdata runs", 0,
       [](auto& s) {
         s.Write({"a"}, std::string("ab <&\n\xE9]>"));
         s.Write({"b"}, Common::WideString(L"ab <&\n\u00E9\u20AC x"));
       },
       "<a><![CDATA[ab <&\r\n\xC3\xA9]>]]></a><b><![CDATA[ab <&\r\n\xC3\xA9\xE2\x82\xAC x]]></b>"},
      {"cr lf", 0, [](auto& s) { s.Write({"a"}, std::string("a\r\nb")); }, "<a>a&#13;&#10;b</a>"},
      {"cdata end", 0, [](auto& s) { s.Write({"a"}, std::string("x]]>\n<&\">]>")); },
       "<a>x]]&gt;&#10;&lt;&amp;\">]></a>"},
      {"latin-1", 0, [](auto& s) { s.Write({"a"}, std::string("\xE9")); }, "<a>\xC3\xA9</a>"},
      {"wide", 0,
       [](auto& s) {
         s.Write({"a"}, Common::WideString(L"\u00E9\u20AC\xD83D\xDE00"));
         s.Write({"b"}, Common::WideString(L"\xD800x\xDC00\xFFFE\xFFFF"));
         s.Write({"c"}, Common::WideString(L"\xD800\n"));
       },
       "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a><b>&#55296;x&#56320;&#65534;&#65535;</b>"
       "<c>&#55296;&#10;</c>"},
      {"bytes", 0,
       [](auto& s) {
         s.Write({"a"}, std::vector<unsigned char>{}).Write({"b"}, std::vector<unsigned char>{'a', 'b', 'c'});
         s.Write({"c"}, std::vector<unsigned char>{0xFF}).Write({"d"}, std::vector<unsigned char>{0xFB, 0xEF});
       },
       "<a></a><b>YWJj</b><c>/w==</c><d>++8=</d>"},
      {"shared buffer", 0,
       [](auto& s) {
         Common::SharedBuffer buffer{std::shared_ptr<unsigned char[]>(new unsigned char[3]{'a', 'b', 'c'}), 3};
         s.Write({"a"}, buffer).Write({"b"}, Common::SharedBuffer{});
       },
       "<a>YWJj</a><b></b>"},
      {"null error", 0, [](auto& s) { s.Write({"a"}, Common::Error()); }, "<a>AQ==</a>"},
      {"guid", 0, [&](auto& s) { s.Write({"a"}, guid); }, "<a>0123ABCD-45EF-0A1B-C2D3-E4F506172839</a>"},
      {"version", 0, [](auto& s) { s.Write({"a", 7}, true); }, "<a version=\"7\">1</a>"},
      {"subject versions", 2,
       [](auto& s) {
         s.Write({"a", 1, nullptr, nullptr, false, 3, 8}, true);
         s.Write({"b", 1, nullptr, nullptr, false, 2, 9}, true);
         s.Write({"c", 0, nullptr, nullptr, false, 2, 9}, true);
         s.Write({"d", 4, nullptr, nullptr, false, 0, 9}, true);
       },
       "<b version=\"9\">1</b><c>1</c><d version=\"4\">1</d>"},
      {"traits", 0,
       [&](auto& s) {
         ElementContext context{"a"};
         context.traits = traits;
         context.more_traits = std::make_shared<std::vector<MetaInfoTrait>>(
             std::vector<MetaInfoTrait>{{"m", "u", "x<y"}});
         s.Write(context, std::int32_t{1});
       },
       "<a>1<traits><trait  name=\"n\" type=\"t\">v</trait><trait  name=\"m\" type=\"u\">x&lt;y</trait></traits></a>"},
      {"transparent", 0,
       [](auto& s) {
         ScopedElementWriter record(s, {"r"});
         s.Write({""}, std::string("bare")).Write({"v"}, true);
       },
       "<r>bare<v>1</v></r>"},
      {"skipped structure", 2,
       [](auto& s) {
         {
           ElementContext skipped{"old", 0, nullptr, nullptr, false, 3, 0};
           ScopedElementWriter record(s, skipped);
           ScopedElementWriter inner(s, {"inner"});
           s.Write({"v"}, true);
         }
         s.Write({"after"}, true);
       },
       "<after>1</after>"},
      {"raw", 0, [](auto& s) { s.AppendRaw("<x>1</x>", 8); }, "<x>1</x>"},
      // The text grows past its room made ahead, by small values and by one larger than that room.
      {"long", 0,
       [](auto& s) {
         for (std::int32_t i = 0; i < 5000; ++i) s.Write({"n"}, i);
         s.Write({"t"}, std::string(40000, 'x')).Write({"e"}, true);
       },
       [] {
         std::string body;
         for (int i = 0; i < 5000; ++i) body += "<n>" + std::to_string(i) + "</n>";
         return body + "<t>" + std::string(40000, 'x') + "</t><e>1</e>";
       }()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    auto serializer = CreateXMLPacketSerializer(2, test.subject_version);
    test.write(*serializer);
    EXPECT_EQ(Finish(*serializer), Packet(test.body));
  }
  auto empty = CreateXMLPacketSerializer(3, 0);
  EXPECT_EQ(Finish(*empty).size(), 36u);
}

TEST(XmlPacket, DoublesAreWrittenAsPrintfGeneralFormWritesThem) {
  const double values[] = {0.0, -0.0, 1.0, 0.1, 1e-5, 1.5e-7, 123456.0, 1234567.0, 987654321.0 / 7.0,
                           1e+10, -2.5e+300, 4.9e-324, 1.0 / 3.0, 99999.95, 999999.5,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  std::vector<double> all(std::begin(values), std::end(values));
  // Six-digit values, half-way points between them and their neighbours, at each decimal exponent from -7 to
  // 21: the bounds of the form and of the range that skips the exact conversion.
  for (double digits : {1.0, 1.000005, 1.234565, 9.999995, 9.99999, 2.5, 7.0 / 3.0}) {
    for (int exponent = -7; exponent <= 21; ++exponent) {
      const double value = digits * std::pow(10.0, exponent);
      for (double near : {value, std::nextafter(value, 0.0), std::nextafter(value, HUGE_VAL)}) {
        all.push_back(near);
        all.push_back(-near);
      }
    }
  }
  for (double value : all) {
    auto serializer = CreateXMLPacketSerializer(2, 0);
    serializer->Write({"a"}, value);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    EXPECT_EQ(Finish(*serializer), Packet(std::string("<a>") + expected + "</a>")) << expected;
  }
}

TEST(XmlPacket, ErrorIsItsBinaryFormInBase64) {
  Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1234, "broken");
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
  ASSERT_TRUE(block);
  auto serializer = CreateXMLPacketSerializer(2, 0);
  serializer->Write({"e"}, error);
  std::string packet = Finish(*serializer);
  std::string body = packet.substr(22, packet.size() - 22 - 4 - 17);
  EXPECT_EQ(body.size(), (size + 2) / 3 * 4);
  EXPECT_EQ(packet.substr(19, 3), "<e>");
  EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(XmlPacket, SecondFinishGivesOnlyTheClosingTag) {
  auto serializer = CreateXMLPacketSerializer(2, 0);
  serializer->Write({"a"}, true);
  Common::SharedBuffer first = serializer->FinishToBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data.get()), first.count), Packet("<a>1</a>"));
  Common::SharedBuffer second = serializer->FinishToBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second.data.get()), second.count), "</XML_SERIALIZER>");

  auto bytes = CreateXMLPacketSerializer(2, 0);
  bytes->Write({"a"}, true);
  EXPECT_EQ(Finish(*bytes), Packet("<a>1</a>"));
  EXPECT_EQ(Finish(*bytes), "</XML_SERIALIZER>");
}

TEST(XmlPacket, CurrentElementAndNodes) {
  auto serializer = CreateXMLPacketSerializer(2, 0);
  EXPECT_EQ(serializer->GetCurrentElement().name, "");
  {
    ScopedElementWriter outer(*serializer, {"outer", 5});
    ScopedElementWriter inner(*serializer, {"inner"});
    ElementContext current = serializer->GetCurrentElement();
    EXPECT_EQ(current.name, "inner");
    EXPECT_EQ(current.version, 0u);
  }
  EXPECT_EQ(serializer->GetCurrentElement().name, "");
  EXPECT_EQ(serializer->FindMember("anything"), nullptr);

  int first = 0, second = 0;
  serializer->SetNode(&first);
  {
    NodeSwitch node(*serializer, &second);
    EXPECT_EQ(serializer->GetNode(), &second);
  }
  EXPECT_EQ(serializer->GetNode(), &first);
}

// A serializer whose EndElement fails: the scope hands the error to the trace hook and goes on.
struct FailingEnd : XMLPacketSerializer {
  FailingEnd() : XMLPacketSerializer(2, 0) {}
  void EndElement(const ElementContext&) override { throw Common::MakeError(COMMON_ERROR_SITE, 0x4321); }
};

std::vector<std::pair<int, std::uint32_t>> traced;
void RecordTrace(void*, int level, const Common::Error& error) {
  traced.emplace_back(level, Common::Error::GetCode(error));
}

TEST(XmlPacket, ScopedEndErrorGoesToTheTraceHook) {
  traced.clear();
  Common::SetTraceErrorHandler(RecordTrace);
  {
    FailingEnd serializer;
    ScopedElementWriter scope(serializer, {"a"});
  }
  Common::SetTraceErrorHandler(nullptr);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].first, 4);
  EXPECT_EQ(traced[0].second, 0x4321u);
}

}  // namespace
}  // namespace Serialization
