// The XML library of the native tools: one small element tree per document, read from text or binary XML and
// written back indented, compact or binary.
//
// A document is its root `xml_parser::tag`. Each element has a name (bytes), attributes ordered by name, owned
// children and exactly one more text than children: text i stands before child i, the last text after the last
// child, and text 0 is what callers read as the element's value. The text reader keeps elements, attributes
// and character data and drops comments, processing instructions and the document type; outside xml:space
// "preserve" leading and trailing whitespace of content and values is dropped and every inner run of it
// becomes one SPACE. The writer lays out its text so that this reader gets the same texts back. A stream that
// starts with the magic "BXML" is read as binary XML (common/binary_xml.h); flag 8 writes that form.
//
//   std::unique_ptr<xml_parser::tag> root;
//   std::uint32_t line = 0, column = 0;
//   if (!xml_parser::ParseDocument(root, file, line, column)) throw xml_parser::MakeParseError(line, column);
//   root->GetOrAddChild("value")->SetValue(L"1");
//   xml_parser::WriteDocument(root.get(), out, xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark);
//
// Both readers refuse documents nested deeper than kMaxDepth elements, and the binary reader reads announced
// lengths in bounded chunks, so a document costs memory only for the bytes it really holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "file/file_object.h"

namespace xml_parser {

inline constexpr std::uint32_t kParseErrorCode = 0x3B0001;
// Elements deeper than this fail to read, like a syntax error at the start tag that goes too deep.
inline constexpr std::size_t kMaxDepth = 1000;

// WriteDocument's flags.
inline constexpr std::uint32_t kWriteIndent = 1;
inline constexpr std::uint32_t kWriteByteOrderMark = 2;
inline constexpr std::uint32_t kWriteNoDeclaration = 4;
inline constexpr std::uint32_t kWriteBinary = 8;  // the other flags are ignored

// One element. An element named "!--" with a text is written as a comment holding text 0.
class tag {
 public:
  explicit tag(std::string name = {});
  tag(const tag&) = delete;
  tag& operator=(const tag&) = delete;
  // Deletes the subtree without recursing, whatever its depth.
  ~tag();

  // The first child of that name, byte for byte, in document order; null when none.
  tag* FindChild(std::string_view child_name) const;
  // Takes the child, makes this its parent and appends it after the last child with an empty text after it.
  tag* AddChild(std::unique_ptr<tag> child);
  // FindChild, else a new child of that name appended.
  tag* GetOrAddChild(std::string_view child_name);
  // Replaces text 0 (adds it when there is no text at all).
  void SetValue(Common::WideString value);
  // The first child of that name whose attribute of that name has exactly that value; null when none.
  tag* FindChild(std::string_view child_name, std::string_view attribute, const Common::WideString& value) const;
  // Inserts the child at text position k (0 to texts.size()): after text k-1 with a new empty text after it,
  // or for k 0 as the first child with a new empty text before it. Positions past the end append.
  tag* InsertChild(std::size_t position, std::unique_ptr<tag> child);
  // Detaches the child into removed and joins the texts on both sides of it, one space at most where either
  // had one at the join; false (removed untouched) when it is not a child.
  bool RemoveChild(tag* child, std::unique_ptr<tag>& removed);

  // The attribute of that name (exact) made narrow (common/xml_attributes.h); a copy of fallback when absent.
  std::string GetAttributeText(const std::string& attribute, const std::string& fallback) const;
  // Its value as a number; fallback only when absent (a value without digits gives 0).
  std::uint32_t GetAttributeNumber(const std::string& attribute, std::uint32_t fallback) const;

  std::string name;
  // Names in ascending byte order, a prefix before the longer names that start with it.
  std::map<std::string, Common::WideString> attributes;
  std::vector<std::unique_ptr<tag>> children;
  std::vector<Common::WideString> texts;  // children.size() + 1 of them
  tag* parent = nullptr;
};

// Reads a document, text or binary, from the start of input into root, which is emptied first. Success needs
// the root element complete, nothing but comments, processing instructions and whitespace after it, and no
// read error on input. line and column (from 1) give the position reached: on a failure the start of the item
// that failed, inside a run of text the byte that is not valid UTF-8. After a failure root may hold a partial
// tree.
bool ParseDocument(std::unique_ptr<tag>& root, i_file& input, std::uint32_t& line, std::uint32_t& column);

// The error for a failed parse: "Failed to parse the XML." with the numeric fields "line" and "column".
Common::Error MakeParseError(std::uint32_t line, std::uint32_t column);

// Writes the document under root (nothing at all for null) and flushes output. Text form: the byte-order mark
// (flag 2), the declaration line unless flag 4, the root indented by tabs (flag 1) or compact, a closing line
// break. A write failure stays in output's error state.
void WriteDocument(const tag* root, o_file& output, std::uint32_t flags);

// One element and its subtree at a depth in tab stops; level -1 writes no layout.
void WriteTextElement(const tag& element, o_file& output, int level);

// Appends text in UTF-8 to buffer, escaped for element content or, in attribute mode, for a value in double
// quotes: spaces that the reader would drop or merge and every control character as character references;
// content with a line feed as a CDATA section where that form can hold it.
void WriteEscaped(std::string& buffer, const Common::WideString& text, bool attribute);

// Binary XML, entered right after the magic "BXML": the version byte (1 or 2), one byte that is ignored and
// the root element record.
bool ReadBinaryDocument(i_file& input, std::unique_ptr<tag>& root);

// Writes the binary form, version 1. False when the output failed, an element does not have one more text than
// children, or it has more than 255 attributes (checked before any of its bytes are written).
bool WriteBinaryDocument(const tag& root, o_file& output);

}  // namespace xml_parser
