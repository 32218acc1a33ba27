/*
 * Feeds XML documents to ParseDocument and checks the resulting tree, the reported line and
 * column, and what remains in the tree after a failure. Most inputs arrive through an in-memory
 * file. TrickleFile instead limits the size of each read or fails at a chosen byte, so tests can
 * compare results across different read boundaries. Expected texts rest on one rule of the tree:
 * an element with n children holds n + 1 texts, one before, between and after them. The last tests
 * build a tree by hand and inspect the error object for a parse failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/messages.h"
#include "common/xml_parser.h"
#include "xml_test_support.h"

namespace {

using xml_parser::tag;
using xml_test::Parse;

// Copies the texts into a plain vector so that they compare directly with the expected lists;
// empty texts stay in, since their place shows where the children stand.
std::vector<std::wstring> Texts(const tag& element) { return {element.texts.begin(), element.texts.end()}; }

// Hands out at most chunk bytes per read and can fail after a number of bytes.
class TrickleFile final : public i_file {
 public:
  // With the default fail_at the position can never equal it, so the file just ends after its last
  // byte.
  explicit TrickleFile(std::string bytes, std::size_t chunk = 1, std::size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_at_(fail_at) {}
  using i_file::Read;
  // The end of the bytes is reported as zero bytes read with no error set. Once an error is set,
  // later calls return nothing and leave the position where it was.
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (HasError() || count == 0) return;
    // Compared for equality, so the failure comes only when a read starts exactly at this offset.
    // With a chunk of 1 every offset is reached; a larger chunk has to land on it.
    if (position_ == fail_at_) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
      return;
    }
    // The position never passes the size, so the subtraction cannot wrap, and the result is at
    // most count, so the narrowing loses nothing.
    read = static_cast<std::uint32_t>(std::min({std::size_t{count}, chunk_, bytes_.size() - position_}));
    std::memcpy(buffer, bytes_.data() + position_, read);
    position_ += read;
  }
  std::size_t Position() const { return position_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
};

// The document read one byte per read, so that every token straddles the buffer's reads.
xml_test::Parsed ParseByteByByte(const std::string& bytes) {
  xml_test::Parsed parsed;
  TrickleFile file(bytes);
  parsed.ok = xml_parser::ParseDocument(parsed.root, file, parsed.line, parsed.column);
  return parsed;
}

struct TextCase {
  const char* document;
  std::vector<std::wstring> texts;  // of the root
};

TEST(XmlReader, ContentTexts) {
  // Whitespace runs shrink to one space and vanish at the element's own edges, but a space beside
  // a child stays if there is text: "x <b/> y" gives "x " and " y". Whitespace alone gives an
  // empty text next to the parent's tag and one space between two children. Comments and
  // processing instructions leave no trace, so the text around them joins. CDATA keeps its spaces
  // but turns CR LF into LF, while preserved text keeps both characters. References may name
  // U+0000 or a lone surrogate.
  const TextCase cases[] = {
      {"<a>  x   y  </a>", {L"x y"}},
      {"<a>x <b/> y</a>", {L"x ", L" y"}},
      {"<a> <b/> </a>", {L"", L""}},
      {"<a><b/>\n  <c/></a>", {L"", L" ", L""}},
      {"<a>x\t\r\n<b></b>y</a>", {L"x ", L"y"}},
      {"<a xml:space=\"preserve\">\r\n x </a>", {L"\r\n x "}},
      {"<a><![CDATA[ x\r\ny ]]></a>", {L" x\ny "}},
      {"<a>x <![CDATA[]]]]>y</a>", {L"x ]]y"}},
      {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x6a;&#0;</a>", {std::wstring(L"<>&'\"ABj") + L'\0'}},
      {"<a>&#x10FFFF;&#xD800;</a>", {L"\xDBFF\xDFFF\xD800"}},
      {"<a>x<!-- c -- d -->y <?pi x?> z</a>", {L"xy z"}},
      {"<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F</a>", {L"\u00e9\u20ac\xD83D\xDE00\x7F"}},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>v</a>\n"
       "<!-- end -->\n ",
       {L"v"}},
  };
  for (const TextCase& c : cases) {
    // Bound by reference because Parsed owns its tree through a unique_ptr and cannot be copied
    // out of the initializer list.
    for (const auto& parsed : {Parse(c.document), ParseByteByByte(c.document)}) {
      // Must stop the test here, as the next checks dereference the root.
      ASSERT_TRUE(parsed.ok) << c.document;
      EXPECT_EQ(parsed.root->name, "a");
      EXPECT_EQ(Texts(*parsed.root), c.texts) << c.document;
    }
  }
}

// The flag set on b reaches its child c, whose tab survives, and ends with b: the blank text of
// the later sibling d is dropped again.
TEST(XmlReader, PreserveHoldsForDescendantsOnly) {
  auto parsed = Parse("<a><b xml:space='preserve'> <c>\t</c> </b> x <d> </d></a>");
  ASSERT_TRUE(parsed.ok);
  const tag& b = *parsed.root->children[0];
  EXPECT_EQ(Texts(b), (std::vector<std::wstring>{L" ", L" "}));
  EXPECT_EQ(Texts(*b.children[0]), std::vector<std::wstring>{L"\t"});
  EXPECT_EQ(Texts(*parsed.root), (std::vector<std::wstring>{L"", L" x ", L""}));
  EXPECT_EQ(Texts(*parsed.root->children[1]), std::vector<std::wstring>{L""});

  // Another value does not clear an inherited flag.
  parsed = Parse("<a xml:space=\"preserve\"><b xml:space=\"default\"> </b></a>");
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.root->children[0]->texts[0], L" ");
}

// Literal spaces in a value are trimmed and collapsed, so "  1   2 " becomes "1 2", while a space
// or tab written as a reference is kept even at the edge, as in "&#32;1".
TEST(XmlReader, Attributes) {
  auto parsed = Parse("<a v=\"  1   2 \" s='&#32;1' q='say \"hi\"' e = \"\" t=\"&#9;&lt;\"/>");
  ASSERT_TRUE(parsed.ok);
  const auto& attributes = parsed.root->attributes;
  EXPECT_EQ(attributes.at("v"), L"1 2");
  EXPECT_EQ(attributes.at("s"), L" 1");
  EXPECT_EQ(attributes.at("q"), L"say \"hi\"");
  EXPECT_EQ(attributes.at("e"), L"");
  EXPECT_EQ(attributes.at("t"), L"\t<");

  // Iteration follows the byte order of the names and not the order in the document: the
  // underscore (0x5F) sorts before "a" (0x61), and "a" before "ab".
  parsed = Parse("<a b='2' ab='3' a='1' _:x.-9='4'/>");
  ASSERT_TRUE(parsed.ok);
  std::vector<std::string> names;
  for (const auto& attribute : parsed.root->attributes) names.push_back(attribute.first);
  EXPECT_EQ(names, (std::vector<std::string>{"_:x.-9", "a", "ab", "b"}));
}

struct FailureCase {
  std::string document;
  std::uint32_t line;
  std::uint32_t column;
};

TEST(XmlReader, FailuresWithTheirPositions) {
  // Columns count from 1 and point at the start of the offending item: in <a v="1" v="2"/> the
  // second v is character 10. For a bad reference that is its ampersand, for a wrong end tag its
  // opening bracket. A tab moves on to the next of the columns 9, 17 and so on, so two tabs put
  // the end tag at 17, and a tab at column 3 leads to 9. CR LF counts as one line break. The
  // document with a zero byte needs its length of 10 spelled out, or the string would end there.
  const FailureCase cases[] = {
      {"<a v=\"1\" v=\"2\"/>", 1, 10},
      {"<a x/>", 1, 5},
      {"<a>&#x110000;</a>", 1, 4},
      {"<a>&#X41;</a>", 1, 4},
      {"<a>&#;</a>", 1, 4},
      {"<a>&nbsp;</a>", 1, 4},
      {"<a>&lt</a>", 1, 4},
      {"<a>x\xED\xA0\x80</a>", 1, 5},
      {"<a>xy\xEF\xBF\xBF</a>", 1, 6},
      {"<a v='a\xC3'/>", 1, 8},
      {"<a>x\xF4\x90\x80\x80</a>", 1, 5},
      {std::string("<a>x\0y</a>", 10), 1, 5},
      {"<a></b>", 1, 4},
      {"<a><b></a>", 1, 7},
      {"<a></a x>", 1, 8},
      {"<a/>word", 1, 5},
      {"<a/><b/>", 1, 5},
      {"x<a/>", 1, 1},
      {"</a>", 1, 1},
      {"<a v='1<'/>", 1, 8},
      {"<a v='1\x01'/>", 1, 8},
      {"<a / >", 1, 4},
      {"<a><!x></a>", 1, 4},
      {"<a>< b/></a>", 1, 4},
      {"<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", 1, 13},
      {"<a>\n\t<b>\r\n  </c>", 3, 3},
      {"<a>\n\t\t</c>", 2, 17},
      {"<a>\n x\t</c>", 2, 9},
      {"<a>\n\tx y\xC3</a>", 2, 12},
      {"x y<a/>", 1, 1},
      {"<a/>word more", 1, 5},
  };
  for (const FailureCase& c : cases) {
    for (const auto& parsed : {Parse(c.document), ParseByteByByte(c.document)}) {
      EXPECT_FALSE(parsed.ok) << c.document;
      EXPECT_EQ(parsed.line, c.line) << c.document;
      EXPECT_EQ(parsed.column, c.column) << c.document;
    }
  }
}

// The tree built so far stays with the caller. The space after z is not stored, because no further
// text arrived to make it an inner space; the attribute likewise keeps the part of its value
// before the bad reference.
TEST(XmlReader, AFailureKeepsWhatWasReadBeforeIt) {
  auto parsed = Parse("<a>x &amp; y<b/>z \xFF</a>");
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.column, 19u);
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(Texts(*parsed.root), (std::vector<std::wstring>{L"x & y", L"z"}));

  parsed = Parse("<a v='1 2&bad;'/>");
  EXPECT_FALSE(parsed.ok);
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(parsed.root->attributes.at("v"), L"1 2");
}

TEST(XmlReader, IncompleteDocumentsFail) {
  // After a byte order mark the input is taken as text, so the binary magic is no longer
  // recognised. The literal is split because the B of BXML is a hex digit and would be read as
  // part of the escape before it.
  const std::string bom_then_magic("\xEF\xBB\xBF" "BXML\x01\x01\x00\x01\x61\x00\x01\x00", 15);
  for (const std::string& document : std::vector<std::string>{
           "", " \r\n", "<!-- only --> <!-- comments -->", "<a", "<a>", "<a><!-- open", "<a><![CDATA[x", "<a v='1",
           bom_then_magic, std::string("<a/>\0", 5)}) {
    EXPECT_FALSE(Parse(document).ok) << document;
  }
  // What may follow the root at the end of input.
  for (const char* document : {"<a/><!-- open", "<a/><?pi", "<a/>\n<!-- c -->\n  "}) {
    EXPECT_TRUE(Parse(document).ok) << document;
  }
}

// The limit itself is still accepted and one level more is refused. The far deeper document shows
// that the refusal also holds when the input goes on well past the limit.
TEST(XmlReader, NestingIsBoundedAtTheStartTag) {
  auto nested = [](std::size_t depth) {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<e>";
    for (std::size_t i = 0; i < depth; ++i) document += "</e>";
    return document;
  };
  EXPECT_TRUE(Parse(nested(xml_parser::kMaxDepth)).ok);
  const auto parsed = Parse(nested(xml_parser::kMaxDepth + 1));
  EXPECT_FALSE(parsed.ok);
  // Each start tag takes three characters, so the first tag over the limit begins right after 3 *
  // kMaxDepth of them.
  EXPECT_EQ(parsed.column, 3 * xml_parser::kMaxDepth + 1);
  EXPECT_FALSE(Parse(nested(100000)).ok);
}

TEST(XmlReader, ShortReadsAndLongTokensGiveTheSameTree) {
  const std::string long_text(100000, 'x');
  // The last of the 70000 hyphens together with "->" forms the end of the comment, so the end mark
  // follows a long run of characters that look like its beginning.
  const std::string document = "<a v='" + long_text + "'>\n<!--" + std::string(70000, '-') + "->\n<b>" +
                               long_text + " &amp; " + long_text + "</b>\n\t<c/></a>";
  const auto whole = Parse(document);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.root->attributes.at("v").size(), long_text.size());
  EXPECT_EQ(whole.root->children[0]->texts[0], std::wstring(100000, L'x') + L" & " + std::wstring(100000, L'x'));
  // A successful parse reports a position too, here that of the end: three line feeds lie before
  // the last line.
  EXPECT_EQ(whole.line, 4u);

  TrickleFile trickle(document);
  std::unique_ptr<tag> root;
  std::uint32_t line = 0, column = 0;
  ASSERT_TRUE(xml_parser::ParseDocument(root, trickle, line, column));
  EXPECT_EQ(root->children[0]->texts, whole.root->children[0]->texts);
  EXPECT_EQ(line, whole.line);
  EXPECT_EQ(column, whole.column);
}

TEST(XmlReader, ReadErrorFailsAWholeDocument) {
  const std::string document = "<a>v</a>";
  // All 8 bytes are delivered and the error comes on the read that would otherwise report the end,
  // so a complete root element alone must not count as success.
  TrickleFile failing(document, 1, document.size());
  // The old tree shows that the caller's root is replaced even when the parse fails.
  std::unique_ptr<tag> root = std::make_unique<tag>("old");
  std::uint32_t line = 0, column = 0;
  EXPECT_FALSE(xml_parser::ParseDocument(root, failing, line, column));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "a");
}

TEST(XmlReader, BinaryMagicLeavesTheStreamRightBehindIt) {
  // An empty version 1 root "r"; the binary reader, reading exact counts, takes the stream on from byte 4.
  const std::string document("BXML\x01\x01\x00\x01r\x00\x01\x00", 12);
  // The chunk exceeds the document, so each read gets as much as it asks for. Reading ahead before
  // the magic is recognised would take bytes that the binary reader still needs.
  TrickleFile trickle(document, 1 << 20);
  std::unique_ptr<tag> root;
  std::uint32_t line = 0, column = 0;
  ASSERT_TRUE(xml_parser::ParseDocument(root, trickle, line, column));
  EXPECT_EQ(root->name, "r");
  EXPECT_EQ(trickle.Position(), document.size());
  // A binary document has no lines to count, and the position stays at 1, 1.
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(column, 1u);
  EXPECT_TRUE(Parse(document).ok);
}

// A new element starts with one text and each added child brings another, hence 1, 3 after two
// children and 4 after the third. Lookups return the first child of that name and respect letter
// case. The parent owns its children; the returned pointers only refer to them.
TEST(XmlTree, Operations) {
  tag root("r");
  EXPECT_EQ(root.texts.size(), 1u);
  EXPECT_EQ(root.parent, nullptr);
  tag* first = root.AddChild(std::make_unique<tag>("x"));
  tag* second = root.AddChild(std::make_unique<tag>("x"));
  EXPECT_EQ(first->parent, &root);
  EXPECT_EQ(root.texts.size(), 3u);
  EXPECT_EQ(root.FindChild("x"), first);
  EXPECT_EQ(root.FindChild("X"), nullptr);
  EXPECT_EQ(root.GetOrAddChild("x"), first);
  tag* third = root.GetOrAddChild("y");
  EXPECT_EQ(root.children.back().get(), third);
  EXPECT_EQ(root.texts.size(), 4u);
  EXPECT_NE(second, third);
  third->SetValue(L"v");
  EXPECT_EQ(third->texts, std::vector<std::wstring>{L"v"});
  // SetValue also has to work on an element whose texts were emptied, where there is no first text
  // to overwrite.
  third->texts.clear();
  third->SetValue(L"w");
  EXPECT_EQ(third->texts, std::vector<std::wstring>{L"w"});

  // A tree far deeper than any document goes away without exhausting the stack.
  auto deep = std::make_unique<tag>("d");
  tag* bottom = deep.get();
  for (int i = 0; i < 200000; ++i) bottom = bottom->AddChild(std::make_unique<tag>("d"));
  deep.reset();
}

TEST(XmlParseError, CodeTextAndFields) {
  const Common::Error error = xml_parser::MakeParseError(12, 34);
  // Stops before Record() is used on an empty error.
  ASSERT_TRUE(error);
  EXPECT_EQ(Common::Error::GetCode(error), 0x3B0001u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to parse the XML.");
  const Common::ErrorRecord* record = error.Record();
  EXPECT_STREQ(record->kind->GetFieldNames(record), "line,column,$module");
  EXPECT_EQ(record->kind->GetNumberField(record, "line"), 12u);
  EXPECT_EQ(record->kind->GetNumberField(record, "column"), 34u);
  // A name that is not among the fields reads as 0 and does not fail.
  EXPECT_EQ(record->kind->GetNumberField(record, "path"), 0u);
  EXPECT_STREQ(record->kind->GetTextField(record, "$module"), Common::GetModuleIdentifier());

  // A copy made to take a cause keeps the fields.
  Common::Error shared = error;
  Common::Error::SetCause(shared, Common::MakeError(COMMON_ERROR_SITE, 0x40002));
  EXPECT_EQ(shared.Record()->kind->GetNumberField(shared.Record(), "column"), 34u);
  EXPECT_EQ(Common::Error::ToString(shared), L"Failed to parse the XML.");
}

}  // namespace
