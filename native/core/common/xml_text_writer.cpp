// The text writer: elements laid out so that the text reader's whitespace model gives the same texts back.
#include <cstdio>

#include "common/xml_parser.h"

namespace xml_parser {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsSurrogate(std::uint32_t point) { return point >= 0xD800 && point <= 0xDFFF; }
bool IsNonCharacter(std::uint32_t point) { return point == 0xFFFE || point == 0xFFFF; }

// Reads text as UTF-16 code points: a high surrogate with a low one after it is one point, any other surrogate
// unit a point of its own value.
class CodePoints {
 public:
  explicit CodePoints(const Common::WideString& text) : text_(text) {}
  bool Done() const { return next_ >= text_.size(); }
  std::size_t Position() const { return next_; }
  std::uint32_t Take() {
    const std::uint32_t unit = Unit(next_++);
    if (unit >= 0xD800 && unit <= 0xDBFF && next_ < text_.size()) {
      const std::uint32_t low = Unit(next_);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++next_;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    return unit;
  }

 private:
  std::uint32_t Unit(std::size_t i) const { return static_cast<std::uint16_t>(text_[i]); }

  const Common::WideString& text_;
  std::size_t next_ = 0;
};

// Appends the units [from, to) of text in UTF-8; the caller keeps U+0000 out of the range.
void AppendUnits(std::string& buffer, const Common::WideString& text, std::size_t from, std::size_t to) {
  if (from >= to) return;
  std::string utf8;
  Common::EncodeUtf8(utf8, text.data() + from, to - from);
  buffer += utf8;
}

// Appends text in UTF-8, except that each code point for which replace (point, whether it is the last) answers a
// text is written as that text.
template <typename Replace>
void AppendReplacing(std::string& buffer, const Common::WideString& text, Replace replace) {
  std::size_t run = 0;
  for (CodePoints points(text); !points.Done();) {
    const std::size_t at = points.Position();
    const std::uint32_t point = points.Take();
    const char* replacement = replace(point, points.Done());
    if (replacement == nullptr) continue;
    AppendUnits(buffer, text, run, at);
    buffer += replacement;
    run = points.Position();
  }
  AppendUnits(buffer, text, run, text.size());
}

bool FitsCdata(const Common::WideString& text) {
  bool line_feed = false;
  std::uint32_t before = 0, before_that = 0;
  for (CodePoints points(text); !points.Done();) {
    const std::uint32_t point = points.Take();
    if (point == '\n') {
      line_feed = true;
    } else if ((point < 0x20 && point != '\t') || IsSurrogate(point) || IsNonCharacter(point)) {
      return false;
    } else if (point == '>' && before == ']' && before_that == ']') {
      return false;
    }
    before_that = before;
    before = point;
  }
  return line_feed;
}

void WriteCdata(std::string& buffer, const Common::WideString& text) {
  buffer += "<![CDATA[";
  AppendReplacing(buffer, text, [](std::uint32_t point, bool) { return point == '\n' ? "\r\n" : nullptr; });
  buffer += "]]>";
}

// A comment's text cannot hold two hyphens in a row, nor what the reader refuses in a comment.
void WriteComment(std::string& buffer, const Common::WideString& text) {
  buffer += "<!-- ";
  std::uint32_t before = 0;
  AppendReplacing(buffer, text, [&before](std::uint32_t point, bool) {
    const char* replacement = nullptr;
    if (point == '\n') {
      replacement = "\r\n";
    } else if (point == '-' && before == '-') {
      replacement = "\xE2\x80\x8B-";
    } else if (IsSurrogate(point) || IsNonCharacter(point) || (point < 0x20 && point != '\t' && point != '\r')) {
      replacement = kReplacement;
    }
    before = point;
    return replacement;
  });
  buffer += " -->";
}

void Flush(std::string& buffer, o_file& output) {
  if (buffer.empty()) return;
  output.Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  buffer.clear();
}

}  // namespace

void WriteEscaped(std::string& buffer, const Common::WideString& text, bool attribute) {
  if (!attribute && FitsCdata(text)) {
    WriteCdata(buffer, text);
    return;
  }
  // A space right after a written character, not at the end, may stand plainly: the reader keeps it as the one
  // SPACE of its run. Every other space is a reference.
  bool space_protected = true;
  std::uint32_t before = 0, before_that = 0;
  char reference[16];
  AppendReplacing(buffer, text, [&](std::uint32_t point, bool at_end) {
    const char* replacement = nullptr;
    if (point == ' ' && !space_protected && !at_end) {
      space_protected = true;
    } else {
      space_protected = false;
      if (point < 0x21 || IsSurrogate(point) || IsNonCharacter(point)) {
        std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(point));
        replacement = reference;
      } else if (point == '<') {
        replacement = "&lt;";
      } else if (point == '&') {
        replacement = "&amp;";
      } else if (point == '"' && attribute) {
        replacement = "&quot;";
      } else if (point == '>' && !attribute && before == ']' && before_that == ']') {
        replacement = "&gt;";  // "]]>" may not stand in content
      }
    }
    before_that = before;
    before = point;
    return replacement;
  });
}

void WriteTextElement(const tag& element, o_file& output, int level) {
  std::string buffer;
  if (element.name == "!--" && !element.texts.empty()) {
    WriteComment(buffer, element.texts.front());
    Flush(buffer, output);
    return;
  }
  buffer += '<';
  buffer += element.name;
  for (const auto& [name, value] : element.attributes) {
    buffer += ' ';
    buffer += name;
    buffer += "=\"";
    WriteEscaped(buffer, value, true);
    buffer += '"';
  }
  if (level != 0 && element.children.empty()) {
    const Common::WideString value = element.texts.empty() ? Common::WideString() : element.texts.front();
    if (value.empty()) {
      buffer += level >= 0 ? " />" : "/>";
    } else {
      buffer += '>';
      WriteEscaped(buffer, value, false);
      buffer += "</";
      buffer += element.name;
      buffer += '>';
    }
    Flush(buffer, output);
    return;
  }
  buffer += '>';
  const bool layout = level >= 0;
  const std::size_t tabs = static_cast<std::size_t>(level + 1);
  const int child_level = layout ? level + 1 : -1;
  for (std::size_t i = 0; i < element.texts.size(); ++i) {
    const bool last = i + 1 == element.texts.size();
    const bool child_follows = !last && i < element.children.size();
    Common::WideString text = element.texts[i];
    bool break_after = layout;
    // A space next to a child becomes a line break, which the reader reads as that space.
    if (child_follows && !text.empty() && text.back() == ' ') {
      text.pop_back();
      break_after = true;
    }
    if (!text.empty()) {
      if (i > 0 && text.size() >= 2 && text.front() == ' ') {
        text.erase(0, 1);
        buffer += "\r\n";
        buffer.append(tabs, '\t');
      } else if (layout) {
        buffer += "\r\n";
        buffer.append(tabs, '\t');
      }
      WriteEscaped(buffer, text, false);
    }
    if (break_after) {
      buffer += "\r\n";
      if (last) break;
      buffer.append(tabs, '\t');
    } else if (last) {
      break;
    }
    if (!child_follows) continue;
    Flush(buffer, output);
    WriteTextElement(*element.children[i], output, child_level);
  }
  if (level > 0) buffer.append(static_cast<std::size_t>(level), '\t');
  buffer += "</";
  buffer += element.name;
  buffer += '>';
  Flush(buffer, output);
}

void WriteDocument(const tag* root, o_file& output, std::uint32_t flags) {
  if (root == nullptr) return;
  if ((flags & kWriteBinary) != 0) {
    WriteBinaryDocument(*root, output);
    output.Flush();
    return;
  }
  std::string head;
  if ((flags & kWriteByteOrderMark) != 0) head += kByteOrderMark;
  if ((flags & kWriteNoDeclaration) == 0) head += kDeclaration;
  Flush(head, output);
  WriteTextElement(*root, output, (flags & kWriteIndent) != 0 ? 0 : -1);
  output.Write("\r\n", 2);
  output.Flush();
}

}  // namespace xml_parser
