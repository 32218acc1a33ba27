#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/binary_xml.h"
#include "common/xml_parser.h"
#include "xml_test_support.h"

namespace {

using xml_parser::tag;
using xml_test::Parse;

struct BinaryDocument {
  const char* name;
  std::vector<unsigned char> bytes;
};

const BinaryDocument kVersion2Documents[] = {
#include "xml_binary_cases.inc"
};

std::string Version2(const std::string& name) {
  for (const BinaryDocument& document : kVersion2Documents) {
    if (name == document.name) return {document.bytes.begin(), document.bytes.end()};
  }
  ADD_FAILURE() << "no document " << name;
  return {};
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned byte : bytes) out.push_back(static_cast<char>(byte));
  return out;
}

const std::string kHeader = "BXML\x01\x01";

// <a x="1">t<b/>u</a>
std::unique_ptr<tag> Sample() {
  auto root = std::make_unique<tag>("a");
  root->attributes["x"] = L"1";
  root->texts[0] = L"t";
  root->AddChild(std::make_unique<tag>("b"));
  root->texts[1] = L"u";
  return root;
}

std::string Binary(const tag& root) {
  auto file = Common::CreateMemoryFile();
  EXPECT_TRUE(xml_parser::WriteBinaryDocument(root, *file));
  return xml_test::ContentsOf(*file);
}

TEST(BinaryXml, WriterBytesAndNameIds) {
  EXPECT_EQ(Binary(*Sample()), kHeader + Bytes({0x00, 0x01, 0x61, 0x01, 0x01, 0x01, 0x78, 0x01, 0x31, 0x02, 0x01,
                                                0x74, 0x02, 0x01, 0x62, 0x00, 0x01, 0x00, 0x01, 0x75}));
  // A name met again is its id alone, element and attribute names sharing the table.
  auto root = std::make_unique<tag>("n");
  root->AddChild(std::make_unique<tag>("n"))->attributes["n"] = L"";
  root->AddChild(std::make_unique<tag>("m"));
  EXPECT_EQ(Binary(*root), kHeader + Bytes({0x00, 0x01, 0x6E, 0x00, 0x03, 0x00,  // root n, three texts
                                            0x00, 0x01, 0x00, 0x00, 0x01, 0x00,  // child n with n=""
                                            0x00,                                // text
                                            0x01, 0x01, 0x6D, 0x00, 0x01, 0x00,  // child m
                                            0x00}));
  // Texts end at their first U+0000, as the UTF-8 encoder writes them.
  root = std::make_unique<tag>("z");
  root->texts[0] = std::wstring(L"a\0b", 3);
  EXPECT_EQ(Binary(*root), kHeader + Bytes({0x00, 0x01, 0x7A, 0x00, 0x01, 0x01, 0x61}));
}

TEST(BinaryXml, WriterRefusesWhatItCannotWriteFaithfully) {
  auto root = std::make_unique<tag>("r");
  tag* wide = root->AddChild(std::make_unique<tag>("w"));
  for (int i = 0; i < 256; ++i) wide->attributes["a" + std::to_string(i)] = L"v";
  auto file = Common::CreateMemoryFile();
  EXPECT_FALSE(xml_parser::WriteBinaryDocument(*root, *file));
  // Nothing of the element with too many attributes was written.
  EXPECT_EQ(xml_test::ContentsOf(*file), kHeader + Bytes({0x00, 0x01, 0x72, 0x00, 0x02, 0x00}));

  wide->attributes.erase("a0");
  EXPECT_TRUE(xml_parser::WriteBinaryDocument(*root, *Common::CreateMemoryFile()));

  root->texts.pop_back();
  EXPECT_FALSE(xml_parser::WriteBinaryDocument(*root, *Common::CreateMemoryFile()));
}

TEST(BinaryXml, ReadsBackWhatItWrites) {
  auto root = Sample();
  tag* b = root->children[0].get();
  b->attributes["w"] = L"\xD83D\xDE00 \xD800";
  b->texts[0] = L"\u00e9\n";
  const auto parsed = Parse(Binary(*root));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.root->name, "a");
  EXPECT_EQ(parsed.root->attributes, root->attributes);
  EXPECT_EQ(parsed.root->texts, root->texts);
  ASSERT_EQ(parsed.root->children.size(), 1u);
  EXPECT_EQ(parsed.root->children[0]->attributes, b->attributes);
  EXPECT_EQ(parsed.root->children[0]->texts, b->texts);
  EXPECT_EQ(parsed.root->children[0]->parent, parsed.root.get());
}

TEST(BinaryXml, Version2Documents) {
  auto parsed = Parse(Version2("tree"));
  ASSERT_TRUE(parsed.ok);
  const tag& root = *parsed.root;
  EXPECT_EQ(root.name, "r");
  EXPECT_EQ(root.attributes, (std::map<std::string, std::wstring>{{"x", L"1"}, {"y", L"\u00e9"}}));
  EXPECT_EQ(root.texts, (std::vector<std::wstring>{L"t", L"u", L"w"}));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->name, "b");
  EXPECT_EQ(root.children[0]->attributes.at("z"), L"2");
  EXPECT_EQ(root.children[0]->texts, std::vector<std::wstring>{L""});  // raw content leaves the text empty
  EXPECT_EQ(root.children[1]->name, "b");

  parsed = Parse(Version2("duplicate"));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.root->attributes.at("x"), L"1");
  EXPECT_EQ(parsed.root->texts[0], L"v");

  parsed = Parse(Version2("lenient"));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.root->texts[0], L"a\xFFFD" L"b\xD800" L"c");

  EXPECT_FALSE(Parse(Version2("odd_value")).ok);
  EXPECT_FALSE(Parse(Version2("no_root")).ok);
}

// Keeps every callback as a line.
class Recorder final : public xml_reader_interface {
 public:
  void StartElement(const std::string& name) override { lines.push_back("start " + name); }
  void EndElement() override { lines.push_back("end"); }
  void Attribute(const std::string& name, const Common::WideString& value) override {
    lines.push_back("attribute " + name + "=" + std::to_string(value.size()));
  }
  void Text(const Common::WideString& value) override { lines.push_back("text " + std::to_string(value.size())); }
  void RawData(const std::string& bytes) override { lines.push_back("raw " + std::to_string(bytes.size())); }
  std::vector<std::string> lines;
};

TEST(BinaryXml, Version2ReaderCallbacks) {
  auto file = xml_test::FileOf(Version2("tree"));
  file->Seek(6);
  Recorder recorder;
  xml_reader_binary_new reader(*file, recorder);
  EXPECT_EQ(reader.ReadElement(), xml_reader_core::Outcome::kElement);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"start r", "attribute x=1", "attribute y=1", "text 1", "start b",
                                      "attribute z=1", "raw 2", "end", "text 1", "start b", "text 0", "end",
                                      "text 1", "end"}));
}

TEST(BinaryXml, EveryTruncationFails) {
  for (const std::string& document : {Binary(*Sample()), Version2("tree")}) {
    ASSERT_TRUE(Parse(document).ok);
    for (std::size_t size = 0; size < document.size(); ++size) {
      EXPECT_FALSE(Parse(document.substr(0, size)).ok) << size;
    }
  }
}

TEST(BinaryXml, MalformedNumbersAndCounts) {
  const std::string cases[] = {
      // A name, then a text, announced as 0xFFFFFFFF bytes in a 20-byte file.
      kHeader + Bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
      kHeader + Bytes({0x00, 0x01, 0x61, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61, 0x61, 0x61, 0x61}),
      // Varints of six bytes and above 32 bits.
      kHeader + Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x61, 0x00, 0x01, 0x00}),
      kHeader + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x01, 0x61, 0x00, 0x01, 0x00}),
      // No texts; an unknown version.
      kHeader + Bytes({0x00, 0x01, 0x61, 0x00, 0x00}),
      "BXML" + Bytes({0x03, 0x01, 0x00, 0x01, 0x61, 0x00, 0x01, 0x00}),
  };
  for (const std::string& document : cases) EXPECT_FALSE(Parse(document).ok);
  // The largest id that five bytes hold is an ordinary id.
  EXPECT_TRUE(Parse(kHeader + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x61, 0x00, 0x01, 0x00})).ok);
}

TEST(BinaryXml, NestingIsBounded) {
  // Each level: the name (defined at the top), no attributes, two texts, the first empty; the innermost
  // element one text; then the empty texts after each child.
  auto nested = [](std::size_t depth) {
    std::string document = kHeader + Bytes({0x00, 0x01, 0x65});
    for (std::size_t i = 1; i < depth; ++i) document += Bytes({0x00, 0x02, 0x00, 0x00});
    document += Bytes({0x00, 0x01, 0x00});
    document.append(depth - 1, '\0');
    return document;
  };
  const auto parsed = Parse(nested(xml_parser::kMaxDepth));
  ASSERT_TRUE(parsed.ok);
  EXPECT_FALSE(Parse(nested(xml_parser::kMaxDepth + 1)).ok);
  EXPECT_FALSE(Parse(nested(100000)).ok);
}

}  // namespace
