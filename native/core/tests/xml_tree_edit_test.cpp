// Children found by attribute, inserted at a text position and removed with their texts joined; the writer's
// layout and binary bytes for small trees, a document carried text to binary to text, and attributes read as
// narrow text and numbers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_attributes.h"
#include "common/xml_parser.h"
#include "xml_test_support.h"

namespace {

using xml_parser::tag;
using xml_test::Element;
using xml_test::Write;

// Reduces the children to their names in order, so one comparison checks both their number and
// their sequence.
std::vector<std::string> Names(const tag& element) {
  std::vector<std::string> names;
  for (const auto& child : element.children) names.push_back(child->name);
  return names;
}

// All three children share a name, so only the attribute can tell them apart. Both name and value
// must match, while the lookup by name alone returns the first child, which has no attribute at
// all.
TEST(XmlTreeEdit, FindChildByAttribute) {
  auto root = std::make_unique<tag>("r");
  tag* bare = root->AddChild(std::make_unique<tag>("p"));
  tag* other = root->AddChild(std::make_unique<tag>("p"));
  other->attributes["id"] = L"Two";
  tag* wanted = root->AddChild(std::make_unique<tag>("p"));
  wanted->attributes["id"] = L"two";
  EXPECT_EQ(root->FindChild("p", "id", L"two"), wanted);  // skips the child without it, case-sensitive
  EXPECT_EQ(root->FindChild("p", "id", L"Two"), other);
  EXPECT_EQ(root->FindChild("p", "id", L"three"), nullptr);
  EXPECT_EQ(root->FindChild("q", "id", L"two"), nullptr);
  EXPECT_EQ(root->FindChild("p"), bare);
}

// The position counts texts, not children. At 0 the child goes in front of everything with an
// empty text before it. At a position p above 0 the child becomes number p - 1 and an empty text
// is inserted at p: position 2 puts mid between first and c, and t1 moves to index 3. A position
// at or past the number of texts appends.
TEST(XmlTreeEdit, InsertChildAtEachTextPosition) {
  auto root = Element("r", {L"t0", L"t1"});  // t0 <c/> t1
  tag* first = root->InsertChild(0, std::make_unique<tag>("first"));
  EXPECT_EQ(first->parent, root.get());
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"first", "c"}));
  EXPECT_EQ(root->texts, (std::vector<std::wstring>{L"", L"t0", L"t1"}));
  root->InsertChild(2, std::make_unique<tag>("mid"));  // right after text 1
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"first", "mid", "c"}));
  EXPECT_EQ(root->texts, (std::vector<std::wstring>{L"", L"t0", L"", L"t1"}));
  root->InsertChild(root->texts.size(), std::make_unique<tag>("last"));
  root->InsertChild(100, std::make_unique<tag>("past"));
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"first", "mid", "c", "last", "past"}));
  EXPECT_EQ(root->texts, (std::vector<std::wstring>{L"", L"t0", L"", L"t1", L"", L""}));
}

TEST(XmlTreeEdit, RemoveChildJoinsTheTexts) {
  struct Case {
    std::vector<const wchar_t*> texts;  // around children c
    std::size_t remove;
    std::vector<std::wstring> expected;
  };
  // The two texts around the removed child, a before it and b after it, become one, and two spaces
  // that meet become one: "x " and " y" give "x y". A space left at the edge of the parent goes,
  // so "x " with an empty last text gives "x"; between remaining children it stays. Nothing is
  // added where neither side had a space, as in "xy".
  const Case cases[] = {
      {{L"x ", L" y"}, 0, {L"x y"}},
      {{L"x ", L" y", L"z"}, 0, {L"x y", L"z"}},
      {{L"a", L"x ", L" y", L""}, 1, {L"a", L"x y", L""}},
      {{L"x ", L""}, 0, {L"x"}},                           // b empty and last
      {{L"a", L"x ", L"", L"z"}, 1, {L"a", L"x ", L"z"}},  // b empty, not last
      {{L"", L" y"}, 0, {L"y"}},                           // a empty and first
      {{L"a", L"", L" y"}, 1, {L"a", L" y"}},              // a empty, not first
      {{L"x", L"y"}, 0, {L"xy"}},
  };
  for (const Case& item : cases) {
    auto root = std::make_unique<tag>("r");
    root->texts[0] = item.texts[0];
    // AddChild appends an empty text, which the next line fills, so the texts end up around the
    // children in the order of the table.
    for (std::size_t i = 1; i < item.texts.size(); ++i) {
      root->AddChild(std::make_unique<tag>("c" + std::to_string(i - 1)));
      root->texts.back() = item.texts[i];
    }
    // Taken before the removal; the pointer stays valid because the element moves to removed and
    // is not destroyed.
    tag* child = root->children[item.remove].get();
    std::unique_ptr<tag> removed;
    ASSERT_TRUE(root->RemoveChild(child, removed));
    EXPECT_EQ(removed.get(), child);
    EXPECT_EQ(removed->parent, nullptr);
    EXPECT_EQ(root->texts, item.expected);
    EXPECT_EQ(root->children.size() + 1, root->texts.size());
  }
  auto root = Element("r", {L"", L""});
  // Has the same name as the real child, which shows that the child is found by its address and
  // not by its name.
  tag stranger("c");
  std::unique_ptr<tag> removed;
  EXPECT_FALSE(root->RemoveChild(&stranger, removed));
  EXPECT_EQ(removed, nullptr);
  EXPECT_EQ(root->children.size(), 1u);
}

// Without indentation the only line break here is the one after the root. A quotation mark is
// escaped in an attribute, where it would end the value, and stays as it is in content.
TEST(XmlTreeEdit, WriterLayoutAndBinaryBytesOfSmallTrees) {
  auto root = std::make_unique<tag>("r");
  root->AddChild(std::make_unique<tag>("a"))->SetValue(L"1");
  root->AddChild(std::make_unique<tag>("b"))->SetValue(L"2");
  EXPECT_EQ(Write(root.get(), xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" "
            "?>\r\n<r>\r\n\t<a>1</a>\r\n\t<b>2</b>\r\n</r>\r\n");
  EXPECT_EQ(Write(root.get(), xml_parser::kWriteNoDeclaration), "<r><a>1</a><b>2</b></r>\r\n");
  root->children[0]->attributes["q"] = L"say \"x\"";
  root->children[1]->SetValue(L"say \"x\"");
  EXPECT_EQ(Write(root.get(), xml_parser::kWriteNoDeclaration),
            "<r><a q=\"say &quot;x&quot;\">1</a><b>say \"x\"</b></r>\r\n");

  const auto single = std::make_unique<tag>("r");
  // The indent flag has no effect on the binary form. The expected string needs its length of 12
  // because it holds zero bytes.
  const std::string binary = Write(single.get(), xml_parser::kWriteBinary | xml_parser::kWriteIndent);
  EXPECT_EQ(binary, std::string("\x42\x58\x4D\x4C\x01\x01\x00\x01\x72\x00\x01\x00", 12));
}

// The source spelling is lost in the first parse, which drops the comment and collapses
// whitespace, so the two trees are compared by what the writer makes of them and not with the
// original document.
TEST(XmlTreeEdit, TextBinaryTextKeepsTheTree) {
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<CustomActionData a=\"1\" b=\"x&quot;y\">\n"
      "  <Step name=\"one\">first <em>mixed</em> text</Step>\n  <Step name=\"two\"/>\n"
      "  <Data><![CDATA[line1\nline2]]></Data>\n  <!-- note -->\n  <V xml:space=\"preserve\">  kept  </V>\n"
      "</CustomActionData>\n";
  const auto first = xml_test::Parse(document);
  ASSERT_TRUE(first.ok);
  const std::string binary = Write(first.root.get(), xml_parser::kWriteBinary);
  const auto second = xml_test::Parse(binary);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(Write(second.root.get(), xml_parser::kWriteIndent),
            Write(first.root.get(), xml_parser::kWriteIndent));
  EXPECT_EQ(Write(second.root.get(), 0), Write(first.root.get(), 0));
  // The step named two is the second child; the lookup must still work on attributes that came
  // through the binary form.
  EXPECT_EQ(second.root->FindChild("Step", "name", L"two"), second.root->children[1].get());
}

// Attribute values as narrow text and numbers, with the default only for an absent attribute.
TEST(XmlAttributes, TextAndNumber) {
  tag element("channel");
  // The number is read from the leading digits after optional spaces and a sign, so "12abc" gives
  // 12 and text without digits gives 0. Values out of range stop at the signed 32-bit limits, and
  // negative ones appear here as their unsigned bit pattern. Narrowing keeps the low byte of each
  // character: U+0416 becomes 0x16.
  const struct {
    const char* name;
    Common::WideString value;
    std::string text;
    std::uint32_t number;
  } cases[] = {
      {"a", L"12abc", "12abc", 12u},
      {"b", L" -7", " -7", static_cast<std::uint32_t>(-7)},
      {"c", L"abc", "abc", 0u},
      {"d", L"99999999999", "99999999999", 0x7FFFFFFFu},
      {"e", L"-99999999999", "-99999999999", 0x80000000u},
      {"f", L"", "", 0u},
      {"g", L"\x0416", "\x16", 0u},
      {"h", L"+42", "+42", 42u},
  };
  for (const auto& c : cases) element.attributes[c.name] = c.value;
  for (const auto& c : cases) {
    EXPECT_EQ(element.GetAttributeText(c.name, "default"), c.text) << c.name;
    EXPECT_EQ(element.GetAttributeNumber(c.name, 5), c.number) << c.name;
    EXPECT_EQ(Core::XmlValueToNarrow(c.value), c.text) << c.name;
  }
  EXPECT_EQ(element.GetAttributeText("absent", "default"), "default");
  EXPECT_EQ(element.GetAttributeText("A", "none"), "none");  // letter case counts
  // The default comes back unchanged, even a value above the signed range that a parsed number
  // could not have as a positive value.
  EXPECT_EQ(element.GetAttributeNumber("absent", 0xFFFFFFFFu), 0xFFFFFFFFu);
  // The largest signed value passes exactly, and the next one up is held at the same limit.
  EXPECT_EQ(Core::XmlValueToNumber(L"2147483647"), 2147483647);
  EXPECT_EQ(Core::XmlValueToNumber(L"2147483648"), 2147483647);
}

}  // namespace
