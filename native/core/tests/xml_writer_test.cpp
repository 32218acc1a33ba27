/*
 * Checks the writer by exact bytes and by reading its output back. The first tests fix layout,
 * escaping and comments; CountingFile then shows how output reaches a stream. RoundTrips supplies
 * hand-built trees with awkward spaces, line ends and surrogates, which are written as plain text,
 * indented text and binary, parsed again and compared node by node. The last test writes the same
 * trees to a folder for an external check and is skipped unless an environment variable names that
 * folder.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/xml_parser.h"
#include "xml_test_support.h"

namespace {

using xml_parser::tag;
using xml_test::Element;
using xml_test::Write;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
// Leaves out the declaration so that the expected strings hold only the elements.
constexpr std::uint32_t kBare = xml_parser::kWriteNoDeclaration;

// The "=" stands for output already in the buffer: WriteEscaped has to append to it, and the mark
// is cut off afterwards. If the text were replaced, its first character would be missing from the
// result.
std::string Escaped(const std::wstring& text, bool attribute) {
  std::string out = "=";
  xml_parser::WriteEscaped(out, text, attribute);
  return out.substr(1);
}

// Without indentation a space beside a child is written as a line break, which reads back as one
// space, while texts with no space there stay attached to the tag. With indentation the root is
// spread over lines even when it holds just one text or nothing, but a nested element with text
// alone stays on one line. An element with both text and a child, like b, is spread out one tab
// deeper.
TEST(XmlWriter, LayoutExamples) {
  auto mixed = Element("a", {L"x ", L" y"});
  mixed->children[0]->name = "b";
  EXPECT_EQ(Write(mixed.get(), kBare), "<a>x\r\n<b/>\r\ny</a>\r\n");
  EXPECT_EQ(Write(mixed.get(), kBare | xml_parser::kWriteIndent), "<a>\r\n\tx\r\n\t<b />\r\n\ty\r\n</a>\r\n");

  auto single = Element("a", {L"v"});
  EXPECT_EQ(Write(single.get(), kBare | xml_parser::kWriteIndent), "<a>\r\n\tv\r\n</a>\r\n");
  EXPECT_EQ(Write(single.get(), kBare), "<a>v</a>\r\n");

  auto empty = Element("r", {L""});
  EXPECT_EQ(Write(empty.get(), kBare | xml_parser::kWriteIndent), "<r>\r\n</r>\r\n");
  EXPECT_EQ(Write(empty.get(), kBare), "<r/>\r\n");

  auto nested = std::make_unique<tag>("r");
  nested->AddChild(std::make_unique<tag>("a"))->SetValue(L"1");
  tag* b = nested->AddChild(std::make_unique<tag>("b"));
  b->SetValue(L"2");
  b->AddChild(std::make_unique<tag>("c"))->attributes["k"] = L"v";
  EXPECT_EQ(Write(nested.get(), xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark),
            std::string("\xEF\xBB\xBF") + kDeclaration +
                "<r>\r\n\t<a>1</a>\r\n\t<b>\r\n\t\t2\r\n\t\t<c k=\"v\" />\r\n\t</b>\r\n</r>\r\n");
  EXPECT_EQ(Write(nested.get(), 0), std::string(kDeclaration) + "<r><a>1</a><b>2<c k=\"v\"/></b></r>\r\n");
}

// Spaces that the reader would trim or collapse become references. In a run every second one is
// enough: three spaces in content are written as space, &#32;, space. In an attribute the edge
// spaces are references too.
TEST(XmlWriter, Escaping) {
  EXPECT_EQ(Escaped(L" a  b ", true), "&#32;a &#32;b&#32;");
  EXPECT_EQ(Escaped(L"a   b", false), "a &#32; b");
  EXPECT_EQ(Escaped(L"say \"hi\"", true), "say &quot;hi&quot;");
  EXPECT_EQ(Escaped(L"say \"hi\"", false), "say \"hi\"");
  EXPECT_EQ(Escaped(L"<&>' x", false), "&lt;&amp;>' x");
  // The length of 4 keeps the zero character in the string.
  EXPECT_EQ(Escaped(std::wstring(L"\t\r\x1F\0", 4), true), "&#9;&#13;&#31;&#0;");
  // A surrogate pair becomes one UTF-8 sequence of four bytes, while the lone half 0xDC00 has no
  // UTF-8 form and is written as the reference 56320.
  EXPECT_EQ(Escaped(L"\u00e9\xD83D\xDE00\xDC00\xFFFE", false), "\xC3\xA9\xF0\x9F\x98\x80&#56320;&#65534;");
  // "]]>" cannot stand in content; a value may hold it.
  EXPECT_EQ(Escaped(L"a]]>b]>", false), "a]]&gt;b]>");
  EXPECT_EQ(Escaped(L"a]]>", true), "a]]>");
  // A line feed in content: a CDATA section where it can hold the text, references where not.
  EXPECT_EQ(Escaped(L" a\n <b>\t", false), "<![CDATA[ a\r\n <b>\t]]>");
  EXPECT_EQ(Escaped(L"a\nb", true), "a&#10;b");
  // A carriage return rules out CDATA, because the reader turns CR LF there into a single LF and
  // the return would be lost.
  EXPECT_EQ(Escaped(L"a\r\nb", false), "a&#13;&#10;b");
  EXPECT_EQ(Escaped(L"a\n]]>", false), "a&#10;]]&gt;");
  // References are not recognised inside CDATA, so a character that needs one forces the whole
  // text out of it.
  EXPECT_EQ(Escaped(L"a\n\xD800", false), "a&#10;&#55296;");
}

// An element named "!--" is written as a comment, without its attributes. A zero width space goes
// between adjacent hyphens, since two in a row could end the comment.
TEST(XmlWriter, Comments) {
  auto root = std::make_unique<tag>("r");
  tag* comment = root->AddChild(std::make_unique<tag>("!--"));
  comment->SetValue(L"a--b");
  comment->attributes["ignored"] = L"x";
  EXPECT_EQ(Write(root.get(), kBare), "<r><!-- a-\xE2\x80\x8B-b --></r>\r\n");
  // References do not work in a comment, so the lone surrogate and U+0001 each become U+FFFD. The
  // valid pair is encoded, and the line feed is written as CR LF.
  comment->SetValue(std::wstring(L"---\n\xD800\x01\t\r\xDBFF\xDFFF", 10));
  EXPECT_EQ(
      Write(root.get(), kBare),
      "<r><!-- -\xE2\x80\x8B-\xE2\x80\x8B-\r\n\xEF\xBF\xBD\xEF\xBF\xBD\t\r\xF4\x8F\xBF\xBF --></r>\r\n");
  // What the writer makes of a comment reads back: the comment is dropped.
  const auto parsed = xml_test::Parse(Write(root.get(), xml_parser::kWriteIndent));
  ASSERT_TRUE(parsed.ok);
  EXPECT_TRUE(parsed.root->children.empty());
}

// Counts what reaches the stream.
class CountingFile final : public o_file {
 public:
  using o_file::Write;
  // Takes every byte at once and reports the full count, so the number of writes reflects only how
  // the writer groups its output.
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
    bytes.append(static_cast<const char*>(buffer), count);
    written = count;
    ++writes;
  }
  void Flush() override { ++flushes; }
  std::string bytes;
  int writes = 0;
  int flushes = 0;
};

TEST(XmlWriter, EmptySlotAndBinaryFlag) {
  CountingFile nothing;
  xml_parser::WriteDocument(nullptr, nothing, xml_parser::kWriteByteOrderMark | xml_parser::kWriteIndent);
  // With no root not even the byte order mark is written, and the stream is not flushed.
  EXPECT_EQ(nothing.writes + nothing.flushes, 0);

  auto root = Element("a", {L"x ", L" y"});
  CountingFile binary;
  // The extra bits must not change the binary form: the bytes are compared below with those
  // written under the binary flag alone.
  xml_parser::WriteDocument(root.get(), binary, xml_parser::kWriteBinary | 7);
  EXPECT_EQ(binary.bytes.substr(0, 6), "BXML\x01\x01");
  EXPECT_EQ(binary.bytes, Write(root.get(), xml_parser::kWriteBinary));
  EXPECT_EQ(binary.flushes, 1);

  // One buffer per element: written before each child and at the element's end.
  CountingFile text;
  xml_parser::WriteDocument(root.get(), text, kBare);
  // Depends on the grouping and not on the bytes, so a change in buffering shows here even when
  // the document stays the same.
  EXPECT_EQ(text.writes, 4);
  EXPECT_EQ(text.flushes, 1);
}

struct RoundTrip {
  const char* name;
  std::unique_ptr<tag> root;
  bool indented_same;  // indentation adds a SPACE to a text between two children
  bool xml_1_0;        // holds nothing that XML 1.0 refuses (U+0000, lone surrogates)
};

// Builds fresh trees on each call, since a RoundTrip owns its tree and cannot be copied.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> trips;
  auto add = [&](const char* name, std::unique_ptr<tag> root, bool indented_same, bool xml_1_0) {
    trips.push_back({name, std::move(root), indented_same, xml_1_0});
  };
  add("edge_spaces", Element("r", {L"  lead and trail  "}), true, true);
  add("around_child", Element("r", {L" x  ", L"  y "}), true, true);
  add("line_feeds", Element("r", {L"one\ntwo\n"}), true, true);
  auto child_line_feeds = Element("r", {L"", L""});
  child_line_feeds->children[0]->SetValue(L"\n three ");
  add("child_line_feeds", std::move(child_line_feeds), true, true);
  // A text that meets a child without a space there gains one from the indentation.
  add("text_at_child", Element("r", {L"one\n", L"\ntwo"}), false, true);
  add("returns", Element("r", {L"a\r\nb\r"}), true, true);
  add("surrogate_pairs", Element("r", {L"\xD83D\xDE00 \U0001F600\u00e9"}), true, true);
  // The literal is split because b is a hex digit and would otherwise extend the escape for
  // 0xDC00.
  add("lone_surrogate",
      Element("r", {L"a\xDC00"
                    L"b\xD800"}),
      true, false);
  add("between_children", Element("r", {L"", L"", L"mid", L""}), false, true);
  auto attributes = Element("r", {L"", L""});
  // Mixes edge spaces, a tab, a line feed and markup characters, all of which need escaping to
  // survive. An xml:space of "default" is kept as an ordinary attribute and does not preserve
  // whitespace.
  attributes->attributes = {{"b", L" 2 "}, {"a", L"x\ty\nz"}, {"ab", L"<\"&'>"}, {"xml:space", L"default"}};
  attributes->children[0]->attributes = {{"k", L"\xD83D\xDE00  "}};
  add("attributes", std::move(attributes), true, true);
  auto deep = std::make_unique<tag>("r");
  tag* level = deep.get();
  // Each text ends in a space, which the line break before the next child can replace, so
  // indentation leaves these texts the same. The innermost one has no child after it and needs its
  // space escaped.
  for (int i = 0; i < 20; ++i) {
    level = level->AddChild(std::make_unique<tag>("d" + std::to_string(i)));
    level->SetValue(L"v ");
  }
  add("deep", std::move(deep), true, true);
  return trips;
}

// Compares every element's name, attributes and texts.
void ExpectSameTree(const tag& expected, const tag& actual, const std::string& where) {
  EXPECT_EQ(actual.name, expected.name) << where;
  EXPECT_EQ(actual.attributes, expected.attributes) << where;
  EXPECT_EQ(actual.texts, expected.texts) << where;
  // Has to stop this call, because the loop indexes both child lists by the expected size.
  ASSERT_EQ(actual.children.size(), expected.children.size()) << where;
  for (std::size_t i = 0; i < expected.children.size(); ++i) {
    EXPECT_EQ(actual.children[i]->parent, &actual) << where;
    ExpectSameTree(*expected.children[i], *actual.children[i], where + "/" + expected.children[i]->name);
  }
}

TEST(XmlWriter, RoundTrips) {
  for (const RoundTrip& trip : RoundTrips()) {
    for (const std::uint32_t flags :
         {0u, xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark, xml_parser::kWriteBinary}) {
      // Trees whose texts gain a space from indentation cannot compare equal in this form; they
      // still run in the plain and binary ones.
      if (flags == xml_parser::kWriteIndent + xml_parser::kWriteByteOrderMark && !trip.indented_same)
        continue;
      const std::string document = Write(trip.root.get(), flags);
      const auto parsed = xml_test::Parse(document);
      ASSERT_TRUE(parsed.ok) << trip.name << " " << flags << "\n" << document;
      ExpectSameTree(*trip.root, *parsed.root, std::string(trip.name) + " " + std::to_string(flags));
    }
  }
  // With indentation, the line break between two children reads as the SPACE of the whitespace model.
  auto siblings = Element("r", {L"", L"", L""});
  const auto parsed = xml_test::Parse(Write(siblings.get(), xml_parser::kWriteIndent));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.root->texts, (std::vector<std::wstring>{L"", L" ", L""}));
}

// Lists the elements in document order with their attributes, values in UTF-8 hex, for the peers' check.
void List(const tag& element, int depth, std::string& out) {
  out += std::to_string(depth) + " " + element.name + "\n";
  for (const auto& [name, value] : element.attributes) {
    std::string utf8;
    Common::EncodeUtf8(utf8, value.c_str(), value.size());
    out += "  " + name + " ";
    // Unsigned, as a negative char would be widened with its sign and print more than the two
    // digits that the buffer has room for.
    for (unsigned char byte : utf8) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      out += hex;
    }
    out += "\n";
  }
  for (const auto& child : element.children) List(*child, depth + 1, out);
}

// Leaves the text documents, each with its element listing, in the folder that xml_peers.py names.
TEST(XmlWriterPeers, LeavesDocuments) {
  const char* peer_folder = std::getenv("XML_PEER_FOLDER");
  // Has to come before the folder string is built, which needs a non-null pointer.
  if (peer_folder == nullptr) GTEST_SKIP() << "run by xml_peers.py";
  const std::string folder = std::string(peer_folder) + "\\";
  // A folder left from an earlier run is accepted. The call creates just the last part of the
  // path, so its parent must exist.
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  int left = 0;
  for (const RoundTrip& trip : RoundTrips()) {
    // Passes over the binary file of such a tree as well.
    if (!trip.xml_1_0) continue;
    // Both layouts are written even for trees whose texts change under indentation, since the
    // listing holds only elements and attributes.
    for (const std::uint32_t flags : {0u, xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark}) {
      const std::string base = folder + trip.name + "_" + std::to_string(flags);
      // Binary mode keeps the writer's CR LF as written; text mode would add another CR before
      // each LF.
      std::ofstream(base + ".xml", std::ios::binary) << Write(trip.root.get(), flags);
      std::string listing;
      List(*trip.root, 0, listing);
      std::ofstream(base + ".expect", std::ios::binary) << listing;
      ++left;
    }
    // The binary form, whose layout the peer decodes on its own.
    std::ofstream(folder + trip.name + ".bxml", std::ios::binary)
        << Write(trip.root.get(), xml_parser::kWriteBinary);
  }
  // Fails a run in which every tree was passed over, which would otherwise look like a success.
  EXPECT_GT(left, 0);
}

}  // namespace
