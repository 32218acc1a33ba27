// The text reader: a scanner of nine states over a byte buffer, and the element parser above it.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/xml_parser.h"

namespace xml_parser {
namespace {

enum class Token {
  kNone,  // scanning goes on: nothing to hand out yet
  kEnd,
  kError,
  kStartOpen,   // "<" and a name
  kStartClose,  // ">"
  kEmptyClose,  // "/>"
  kEndOpen,     // "</" and a name
  kAttributeName,
  kValueStart,  // "=" and the opening quote
  kText,
  kBinaryMagic,
};

enum class State { kStart, kContent, kTag, kDoubleValue, kSingleValue, kCdata, kComment, kInstruction, kDoctype };

// What whitespace outside preserved content does: nothing at the start of content and values, one SPACE before
// the next text once some text (or an end tag) came.
enum class Space { kDropLeading, kPending, kAfterText };

constexpr std::uint32_t kStartBlock = 4;  // the stream stands right behind the binary magic when it is found
constexpr std::uint32_t kBlock = 32768;

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsNameStart(unsigned char c) { return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

bool InRange(const unsigned char* p, std::size_t size, std::size_t k, unsigned low, unsigned high) {
  return k < size && p[k] >= low && p[k] <= high;
}

// The length of the well-formed UTF-8 sequence at p, 0 when there is none. Encoded surrogates, U+FFFE, U+FFFF
// and control characters other than TAB, LF and CR are refused.
std::size_t SequenceLength(const unsigned char* p, std::size_t size) {
  const unsigned char lead = p[0];
  auto tail = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (!InRange(p, size, k, 0x80, 0xBF)) return false;
    }
    return true;
  };
  if (lead == '\t' || lead == '\n' || lead == '\r' || (lead >= 0x20 && lead <= 0x7F)) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1, 2) ? 2 : 0;
  if (lead == 0xE0) return InRange(p, size, 1, 0xA0, 0xBF) && tail(2, 3) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) return tail(1, 3) ? 3 : 0;
  if (lead == 0xED) return InRange(p, size, 1, 0x80, 0x9F) && tail(2, 3) ? 3 : 0;
  if (lead == 0xEF) {
    const bool below_bf = InRange(p, size, 1, 0x80, 0xBE) && tail(2, 3);
    const bool bf = InRange(p, size, 1, 0xBF, 0xBF) && InRange(p, size, 2, 0x80, 0xBD);
    return below_bf || bf ? 3 : 0;
  }
  if (lead == 0xF0) return InRange(p, size, 1, 0x90, 0xBF) && tail(2, 4) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return tail(1, 4) ? 4 : 0;
  if (lead == 0xF4) return InRange(p, size, 1, 0x80, 0x8F) && tail(2, 4) ? 4 : 0;
  return 0;
}

bool IsPreserve(const Common::WideString& value) {
  constexpr std::string_view kPreserve = "preserve";
  return value.size() == kPreserve.size() && std::equal(value.begin(), value.end(), kPreserve.begin());
}

int DigitValue(unsigned char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendCodePoint(Common::WideString& out, std::uint32_t value) {
  if (value > 0xFFFF) {
    value -= 0x10000;
    out.push_back(static_cast<Common::WideChar>(0xD800 + (value >> 10)));
    out.push_back(static_cast<Common::WideChar>(0xDC00 + (value & 0x3FF)));
  } else {
    out.push_back(static_cast<Common::WideChar>(value));
  }
}

class Scanner {
 public:
  explicit Scanner(i_file& input) : input_(input) {}

  Token Next() {
    if (finished_) return Token::kEnd;
    for (;;) {
      BeginToken();
      const unsigned char c = Peek(0);
      if (c == 0) {
        if (!AtEndMark()) return Token::kError;
        finished_ = true;
        return Token::kEnd;
      }
      Token token = Token::kNone;
      switch (state_) {
        case State::kStart: token = Start(); break;
        case State::kContent: token = Content(c); break;
        case State::kTag: token = Tag(c); break;
        case State::kDoubleValue: token = Value(c, '"'); break;
        case State::kSingleValue: token = Value(c, '\''); break;
        case State::kCdata: token = Cdata(c); break;
        case State::kComment: token = SkipUntil("-->"); break;
        case State::kInstruction: token = SkipUntil("?>"); break;
        case State::kDoctype: token = Doctype(c); break;
      }
      if (token != Token::kNone) return token;
    }
  }

  const std::string& Name() const { return name_; }
  const Common::WideString& Text() const { return text_; }
  void SetPreserve(bool preserve) { preserve_ = preserve; }
  std::uint32_t Line() const { return line_; }
  std::uint32_t Column() const { return column_ + 1; }

 private:
  // The byte k places ahead, reading on as needed; 0 past the end of input.
  unsigned char Peek(std::size_t k) {
    while (pos_ + k >= buffer_.size()) {
      if (ended_) return 0;
      Fill();
    }
    return static_cast<unsigned char>(buffer_[pos_ + k]);
  }

  bool Match(const char* text) {
    for (std::size_t k = 0; text[k] != 0; ++k) {
      if (Peek(k) != static_cast<unsigned char>(text[k])) return false;
    }
    return true;
  }

  // The zero byte appended at the end of input, as opposed to one inside the document.
  bool AtEndMark() const { return ended_ && pos_ + 1 == buffer_.size(); }

  // Drops what lies before the current token and appends one block.
  void Fill() {
    buffer_.erase(0, token_start_);
    pos_ -= token_start_;
    counted_ -= token_start_;
    token_start_ = 0;
    const std::uint32_t block = state_ == State::kStart ? kStartBlock : kBlock;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + block);
    std::uint32_t read = 0;
    input_.Read(buffer_.data() + old_size, block, read);
    buffer_.resize(old_size + read);
    if (read == 0) {
      ended_ = true;
      buffer_.push_back('\0');
    }
  }

  // Counts the bytes consumed since the last token into the line and column.
  void BeginToken() {
    for (; counted_ < pos_; ++counted_) {
      const char c = buffer_[counted_];
      if (c == '\n') {
        ++line_;
        column_ = 0;
      } else if (c == '\t') {
        column_ = (column_ | 7) + 1;
      } else {
        ++column_;
      }
    }
    token_start_ = pos_;
  }

  // Moves past the bytes that match. A run that becomes the token stays in the buffer; the bytes of one that is
  // skipped may be dropped as it goes.
  template <typename Predicate>
  void Advance(Predicate matches, bool keep) {
    for (;;) {
      while (pos_ < buffer_.size() && matches(static_cast<unsigned char>(buffer_[pos_]))) ++pos_;
      if (pos_ < buffer_.size() || ended_) return;
      if (!keep) BeginToken();
      Fill();
    }
  }
  template <typename Predicate>
  void Skip(Predicate matches) { Advance(matches, false); }
  template <typename Predicate>
  void Extend(Predicate matches) { Advance(matches, true); }

  // A text token; a pending space goes in front of it.
  Token EmitText(const Common::WideString& text) {
    if (space_ == Space::kPending) {
      text_.assign(1, ' ');
      text_ += text;
    } else {
      text_ = text;
    }
    space_ = Space::kAfterText;
    return Token::kText;
  }

  // The run of text from the token's start on; its bytes must be well-formed UTF-8.
  template <typename Predicate>
  Token Run(Predicate matches) {
    Extend(matches);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data()) + token_start_;
    const std::size_t size = pos_ - token_start_;
    for (std::size_t i = 0; i < size;) {
      const std::size_t length = SequenceLength(bytes + i, size - i);
      if (length == 0) {
        // A run holds neither tabs nor line feeds: the offending byte is i columns on.
        column_ += static_cast<std::uint32_t>(i);
        return Token::kError;
      }
      i += length;
    }
    Common::DecodeUtf8(decoded_, reinterpret_cast<const char*>(bytes), size);
    return EmitText(decoded_);
  }

  void ScanName() {
    Extend(IsNameChar);
    name_.assign(buffer_, token_start_ + name_offset_, pos_ - token_start_ - name_offset_);
  }

  Token Start() {
    if (Match("BXML")) {
      pos_ += 4;
      state_ = State::kContent;
      return Token::kBinaryMagic;
    }
    state_ = State::kContent;
    if (Match("\xEF\xBB\xBF")) pos_ += 3;
    return Token::kNone;
  }

  Token Content(unsigned char c) {
    if (IsWhitespace(c)) {
      if (preserve_) {
        Extend(IsWhitespace);
        decoded_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(token_start_),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
        return EmitText(decoded_);
      }
      Skip(IsWhitespace);
      if (space_ == Space::kAfterText) space_ = Space::kPending;
      return Token::kNone;
    }
    if (c == '&') return Entity();
    if (c == '<') return Markup();
    if (c > 0x20) return Run([](unsigned char b) { return b > 0x20 && b != '&' && b != '<'; });
    return Token::kError;
  }

  Token Markup() {
    const unsigned char next = Peek(1);
    if (next == '!') {
      if (Match("<!--")) {
        pos_ += 4;
        state_ = State::kComment;
        return Token::kNone;
      }
      if (Match("<![CDATA[")) {
        if (space_ == Space::kPending) return EmitText({});
        pos_ += 9;
        state_ = State::kCdata;
        space_ = Space::kAfterText;
        return Token::kNone;
      }
      if (Match("<!DOCTYPE") && IsWhitespace(Peek(9))) {
        pos_ += 10;
        state_ = State::kDoctype;
        return Token::kNone;
      }
      return Token::kError;
    }
    if (next == '?') {
      pos_ += 2;
      state_ = State::kInstruction;
      return Token::kNone;
    }
    if (next == '/') {
      if (!IsNameStart(Peek(2))) return Token::kError;
      pos_ += 2;
      name_offset_ = 2;
      ScanName();
      state_ = State::kTag;
      space_ = Space::kAfterText;
      return Token::kEndOpen;
    }
    if (!IsNameStart(next)) return Token::kError;
    // The pending space comes out first; the tag is scanned again on the next call.
    if (space_ == Space::kPending) return EmitText({});
    pos_ += 1;
    name_offset_ = 1;
    ScanName();
    state_ = State::kTag;
    space_ = Space::kDropLeading;
    return Token::kStartOpen;
  }

  Token Tag(unsigned char c) {
    if (IsWhitespace(c)) {
      Skip(IsWhitespace);
      return Token::kNone;
    }
    if (c == '/') {
      if (Peek(1) != '>') return Token::kError;
      pos_ += 2;
      state_ = State::kContent;
      space_ = Space::kAfterText;
      return Token::kEmptyClose;
    }
    if (c == '>') {
      pos_ += 1;
      state_ = State::kContent;
      return Token::kStartClose;
    }
    if (IsNameStart(c)) {
      name_offset_ = 0;
      ScanName();
      return Token::kAttributeName;
    }
    if (c == '=') {
      std::size_t k = 1;
      while (IsWhitespace(Peek(k))) ++k;
      const unsigned char quote = Peek(k);
      if (quote != '"' && quote != '\'') return Token::kError;
      pos_ += k + 1;
      state_ = quote == '"' ? State::kDoubleValue : State::kSingleValue;
      space_ = Space::kDropLeading;
      return Token::kValueStart;
    }
    return Token::kError;
  }

  Token Value(unsigned char c, unsigned char quote) {
    if (IsWhitespace(c)) {
      Skip(IsWhitespace);
      if (space_ == Space::kAfterText) space_ = Space::kPending;
      return Token::kNone;
    }
    if (c == quote) {
      pos_ += 1;
      state_ = State::kTag;
      space_ = Space::kDropLeading;
      return Token::kNone;
    }
    if (c == '&') return Entity();
    if (c == '<' || c < 0x20) return Token::kError;
    return Run([quote](unsigned char b) { return b > 0x20 && b != '&' && b != '<' && b != quote; });
  }

  Token Cdata(unsigned char c) {
    if (c == '\t' || c == '\n') {
      pos_ += 1;
      return EmitText(Common::WideString(1, c));
    }
    if (c == '\r') {
      pos_ += 1;
      return Token::kNone;
    }
    if (c == ']') {
      if (Match("]]>")) {
        pos_ += 3;
        state_ = State::kContent;
        return EmitText({});
      }
      pos_ += 1;
      return EmitText(Common::WideString(1, ']'));
    }
    if (c < 0x20) return Token::kError;
    return Run([](unsigned char b) { return b >= 0x20 && b != ']'; });
  }

  // Comments and processing instructions: anything printable and whitespace up to the closing text.
  Token SkipUntil(const char* close) {
    if (Match(close)) {
      pos_ += std::strlen(close);
      state_ = State::kContent;
      return Token::kNone;
    }
    const auto lead = static_cast<unsigned char>(close[0]);
    const unsigned char c = Peek(0);
    if (c < 0x20 && !IsWhitespace(c)) return Token::kError;
    pos_ += 1;
    Skip([lead](unsigned char b) { return b != lead && (b >= 0x20 || IsWhitespace(b)); });
    return Token::kNone;
  }

  Token Doctype(unsigned char c) {
    if (c == '>') {
      pos_ += 1;
      state_ = State::kContent;
      return Token::kNone;
    }
    if (c == '[' || (c < 0x20 && !IsWhitespace(c))) return Token::kError;
    Skip([](unsigned char b) { return b != '>' && b != '[' && (b >= 0x20 || IsWhitespace(b)); });
    return Token::kNone;
  }

  // "&" in content or a value: the five names and decimal or hexadecimal references.
  Token Entity() {
    Common::WideString text;
    if (Peek(1) == '#') {
      const bool hex = Peek(2) == 'x';
      std::size_t k = hex ? 3 : 2;
      std::uint32_t value = 0;
      const std::size_t first = k;
      for (int digit; (digit = DigitValue(Peek(k), hex)) >= 0; ++k) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) return Token::kError;
      }
      if (k == first || Peek(k) != ';') return Token::kError;
      pos_ += k + 1;
      AppendCodePoint(text, value);
      return EmitText(text);
    }
    static constexpr struct {
      const char* reference;
      char character;
    } kNames[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& name : kNames) {
      if (Match(name.reference)) {
        pos_ += std::strlen(name.reference);
        text.push_back(static_cast<Common::WideChar>(name.character));
        return EmitText(text);
      }
    }
    return Token::kError;
  }

  i_file& input_;
  std::string buffer_;
  std::size_t pos_ = 0;          // the next byte to scan
  std::size_t token_start_ = 0;  // bytes before it may be dropped
  std::size_t counted_ = 0;      // bytes before it are in the line and column
  std::size_t name_offset_ = 0;  // where the name starts in a token
  bool ended_ = false;
  bool finished_ = false;
  bool preserve_ = false;
  State state_ = State::kStart;
  Space space_ = Space::kDropLeading;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
  std::string name_;
  Common::WideString text_;
  Common::WideString decoded_;
};

class ElementParser {
 public:
  explicit ElementParser(Scanner& scanner) : scanner_(scanner) {}

  Token Current() const { return token_; }

  // Given the element of the start tag just read and its parent's preserve flag; on success the token after
  // the element is current.
  bool ParseElement(tag& element, bool inherited, std::size_t depth) {
    bool preserve = inherited;
    token_ = scanner_.Next();
    while (token_ == Token::kAttributeName) {
      const auto [attribute, added] = element.attributes.try_emplace(scanner_.Name());
      if (!added || scanner_.Next() != Token::kValueStart) return false;
      Common::WideString& value = attribute->second;
      while ((token_ = scanner_.Next()) == Token::kText) value += scanner_.Text();
      if (attribute->first == "xml:space" && IsPreserve(value)) {
        preserve = true;
        scanner_.SetPreserve(true);
      }
    }
    if (token_ == Token::kEmptyClose) return Finish(inherited);
    if (token_ != Token::kStartClose) return false;
    token_ = scanner_.Next();
    for (;;) {
      switch (token_) {
        case Token::kText:
          element.texts.back() += scanner_.Text();
          token_ = scanner_.Next();
          break;
        case Token::kStartOpen: {
          if (depth >= kMaxDepth) return false;
          tag* child = element.AddChild(std::make_unique<tag>(scanner_.Name()));
          if (!ParseElement(*child, preserve, depth + 1)) return false;
          break;
        }
        case Token::kEndOpen:
          if (scanner_.Name() != element.name || scanner_.Next() != Token::kStartClose) return false;
          return Finish(inherited);
        default:
          return false;
      }
    }
  }

 private:
  // What follows the element is scanned with its parent's flag.
  bool Finish(bool inherited) {
    scanner_.SetPreserve(inherited);
    token_ = scanner_.Next();
    return true;
  }

  Scanner& scanner_;
  Token token_ = Token::kNone;
};

}  // namespace

bool ParseDocument(std::unique_ptr<tag>& root, i_file& input, std::uint32_t& line, std::uint32_t& column) {
  root.reset();
  Scanner scanner(input);
  bool parsed = false;
  switch (scanner.Next()) {
    case Token::kBinaryMagic:
      parsed = ReadBinaryDocument(input, root);
      break;
    case Token::kStartOpen: {
      root = std::make_unique<tag>(scanner.Name());
      ElementParser parser(scanner);
      parsed = parser.ParseElement(*root, false, 1) && parser.Current() == Token::kEnd;
      break;
    }
    default:
      break;
  }
  line = scanner.Line();
  column = scanner.Column();
  return parsed && !input.HasError();
}

}  // namespace xml_parser
