// The text reader: a scanner of nine states over a byte buffer, and the element parser above it.
//
// The scanner walks runs of bytes through a table of byte classes, decodes a run's UTF-8 straight onto the
// text it gathers, hands names out as views into its buffer and counts lines and columns only over the bytes
// it drops and when the position is asked for. The text tokens that follow one another gather into one text,
// which the parser moves into the tree once.
#include <algorithm>
#include <array>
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

// The classes of bytes that the scans run over, one bit each.
enum : std::uint16_t {
  kWhitespace = 1 << 0,  // TAB, LF, CR, SPACE
  kNameStart = 1 << 1,
  kNameChar = 1 << 2,
  kContentRun = 1 << 3,       // above SPACE but '&' and '<'
  kDoubleRun = 1 << 4,        // those but '"'
  kSingleRun = 1 << 5,        // those but '\''
  kCdataRun = 1 << 6,         // from SPACE up but ']'
  kCommentSkip = 1 << 7,      // from SPACE up or whitespace, but '-'
  kInstructionSkip = 1 << 8,  // the same but '?'
  kDoctypeSkip = 1 << 9,      // the same but '>' and '['
};

constexpr std::array<std::uint16_t, 256> MakeClasses() {
  std::array<std::uint16_t, 256> classes{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool whitespace = c == '\t' || c == '\n' || c == '\r' || c == ' ';
    const bool name_start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool printable = c >= 0x20 || whitespace;
    std::uint16_t bits = 0;
    if (whitespace) bits |= kWhitespace;
    if (name_start) bits |= kNameStart;
    if (name_start || c == '-' || c == '.' || (c >= '0' && c <= '9')) bits |= kNameChar;
    if (c > 0x20 && c != '&' && c != '<') {
      bits |= kContentRun;
      if (c != '"') bits |= kDoubleRun;
      if (c != '\'') bits |= kSingleRun;
    }
    if (c >= 0x20 && c != ']') bits |= kCdataRun;
    if (printable && c != '-') bits |= kCommentSkip;
    if (printable && c != '?') bits |= kInstructionSkip;
    if (printable && c != '>' && c != '[') bits |= kDoctypeSkip;
    classes[c] = bits;
  }
  return classes;
}

constexpr std::array<std::uint16_t, 256> kClasses = MakeClasses();

bool Is(unsigned char c, std::uint16_t bits) { return (kClasses[c] & bits) != 0; }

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

// Appends the UTF-16 form of size bytes to out when all of them are well-formed sequences; otherwise leaves out
// as it was and gives false with bad at the first byte that starts none.
bool AppendUtf8(Common::WideString& out, const unsigned char* p, std::size_t size, std::size_t& bad) {
  const std::size_t base = out.size();
  bool valid = true;
  // No sequence gives more units than it has bytes.
  out.resize_and_overwrite(base + size, [&](Common::WideChar* units, std::size_t) {
    Common::WideChar* q = units + base;
    for (std::size_t i = 0; i < size;) {
      const unsigned char lead = p[i];
      if (lead >= 0x20 && lead < 0x80) {
        *q++ = static_cast<Common::WideChar>(lead);
        ++i;
        continue;
      }
      const std::size_t length = SequenceLength(p + i, size - i);
      std::uint32_t value = lead;
      switch (length) {
        case 0:
          valid = false;
          bad = i;
          return base;
        case 2: value = ((lead & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu); break;
        case 3: value = ((lead & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu); break;
        case 4:
          value = ((lead & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                  (p[i + 3] & 0x3Fu);
          break;
        default: break;
      }
      if (value > 0xFFFF) {
        value -= 0x10000;
        *q++ = static_cast<Common::WideChar>(0xD800 + (value >> 10));
        *q++ = static_cast<Common::WideChar>(0xDC00 + (value & 0x3FF));
      } else {
        *q++ = static_cast<Common::WideChar>(value);
      }
      i += length;
    }
    return static_cast<std::size_t>(q - units);
  });
  return valid;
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
      token_start_ = pos_;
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
        case State::kDoubleValue: token = Value(c, '"', kDoubleRun); break;
        case State::kSingleValue: token = Value(c, '\'', kSingleRun); break;
        case State::kCdata: token = Cdata(c); break;
        case State::kComment: token = SkipUntil("-->", kCommentSkip); break;
        case State::kInstruction: token = SkipUntil("?>", kInstructionSkip); break;
        case State::kDoctype: token = Doctype(c); break;
      }
      if (token != Token::kNone) {
        // Whitespace inside a tag changes nothing: what of it was read already is passed now.
        if (state_ == State::kTag) pos_ = BufferedRun(pos_, kWhitespace);
        return token;
      }
    }
  }

  // The name of the last start-tag open, end-tag open or attribute name, until the next token is scanned.
  std::string_view Name() const { return {buffer_.data() + name_start_, name_end_ - name_start_}; }
  // Appends the characters of the text tokens since the last call to target.
  void MoveText(Common::WideString& target) {
    target += text_;
    text_.clear();
  }
  void SetPreserve(bool preserve) { preserve_ = preserve; }
  // The position of the current token's start: of the byte that failed after an error.
  std::uint32_t Line() {
    CountTo(token_start_);
    return line_;
  }
  std::uint32_t Column() {
    CountTo(token_start_);
    return column_ + 1;
  }

 private:
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(buffer_.data()); }

  // The byte k places ahead, reading on as needed; 0 past the end of input.
  unsigned char Peek(std::size_t k) {
    while (pos_ + k >= buffer_.size()) {
      if (ended_) return 0;
      Fill();
    }
    return Bytes()[pos_ + k];
  }

  bool Match(const char* text) {
    for (std::size_t k = 0; text[k] != 0; ++k) {
      if (Peek(k) != static_cast<unsigned char>(text[k])) return false;
    }
    return true;
  }

  // The zero byte appended at the end of input, as opposed to one inside the document.
  bool AtEndMark() const { return ended_ && pos_ + 1 == buffer_.size(); }

  // Drops what lies before the current token, counted into the position first, and appends one block. Offsets
  // into the buffer move with it: what a token keeps across a read is kept relative to the token's start.
  void Fill() {
    CountTo(token_start_);
    buffer_.erase(0, token_start_);
    pos_ -= token_start_;
    counted_ = 0;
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

  // Counts the bytes from the last one counted up to end into the line and column: a line feed starts the next
  // line, a tab moves to the next multiple of 8, every other byte is one column.
  void CountTo(std::size_t end) {
    const char* from = buffer_.data() + counted_;
    const char* const to = buffer_.data() + end;
    counted_ = end;
    // Only the bytes after the last line feed make the column.
    while (const void* feed = std::memchr(from, '\n', static_cast<std::size_t>(to - from))) {
      ++line_;
      column_ = 0;
      from = static_cast<const char*>(feed) + 1;
    }
    for (; from < to; ++from) column_ = *from == '\t' ? (column_ | 7) + 1 : column_ + 1;
  }

  // Where the run of bytes of the classes from offset from ends within the bytes read so far.
  std::size_t BufferedRun(std::size_t from, std::uint16_t bits) const {
    const unsigned char* bytes = Bytes();
    const std::size_t size = buffer_.size();
    while (from < size && Is(bytes[from], bits)) ++from;
    return from;
  }

  // Moves past the bytes of the classes. A run that becomes the token stays in the buffer; the bytes of one that
  // is skipped may be dropped as it goes.
  void Advance(std::uint16_t bits, bool keep) {
    for (;;) {
      pos_ = BufferedRun(pos_, bits);
      if (pos_ < buffer_.size() || ended_) return;
      if (!keep) token_start_ = pos_;
      Fill();
    }
  }
  void Skip(std::uint16_t bits) { Advance(bits, false); }
  void Extend(std::uint16_t bits) { Advance(bits, true); }

  // The text token of a run of the class from the token's start, its bytes well-formed UTF-8; a pending space
  // goes in front of it. With spaced, the runs that follow behind whitespace join the token, one SPACE before
  // each as the whitespace model makes it, as far as the bytes read so far hold each whole; one that is not
  // well-formed is left to fail as a token of its own, where it starts.
  Token Run(std::uint16_t run, bool spaced) {
    Extend(run);
    const std::size_t before = text_.size();
    if (space_ == Space::kPending) text_.push_back(' ');
    std::size_t bad = 0;
    if (!AppendUtf8(text_, Bytes() + token_start_, pos_ - token_start_, bad)) {
      text_.resize(before);
      // A run holds neither tabs nor line feeds: the failure is reported at the offending byte.
      token_start_ += bad;
      return Token::kError;
    }
    space_ = Space::kAfterText;
    const std::size_t size = buffer_.size();
    while (spaced) {
      const std::size_t next = BufferedRun(pos_, kWhitespace);
      if (next == pos_ || next == size || !Is(Bytes()[next], run)) break;
      const std::size_t end = BufferedRun(next, run);
      if (end == size) break;
      const std::size_t joined = text_.size();
      text_.push_back(' ');
      if (!AppendUtf8(text_, Bytes() + next, end - next, bad)) {
        text_.resize(joined);
        break;
      }
      pos_ = end;
    }
    return Token::kText;
  }

  // Starts a text token whose characters the caller appends: a pending space goes in front of them.
  Token OpenText() {
    if (space_ == Space::kPending) text_.push_back(' ');
    space_ = Space::kAfterText;
    return Token::kText;
  }

  void ScanName(std::size_t offset) {
    Extend(kNameChar);
    name_start_ = token_start_ + offset;
    name_end_ = pos_;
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
    if (Is(c, kWhitespace)) {
      if (preserve_) {
        Extend(kWhitespace);
        const Token token = OpenText();
        text_.append(buffer_.begin() + static_cast<std::ptrdiff_t>(token_start_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
        return token;
      }
      Skip(kWhitespace);
      if (space_ == Space::kAfterText) space_ = Space::kPending;
      return Token::kNone;
    }
    if (c == '&') return Entity();
    if (c == '<') return Markup();
    if (Is(c, kContentRun)) return Run(kContentRun, !preserve_);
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
        if (space_ == Space::kPending) return OpenText();
        pos_ += 9;
        state_ = State::kCdata;
        space_ = Space::kAfterText;
        return Token::kNone;
      }
      if (Match("<!DOCTYPE") && Is(Peek(9), kWhitespace)) {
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
      if (!Is(Peek(2), kNameStart)) return Token::kError;
      pos_ += 2;
      ScanName(2);
      state_ = State::kTag;
      space_ = Space::kAfterText;
      return Token::kEndOpen;
    }
    if (!Is(next, kNameStart)) return Token::kError;
    // The pending space comes out first; the tag is scanned again on the next call.
    if (space_ == Space::kPending) return OpenText();
    pos_ += 1;
    ScanName(1);
    state_ = State::kTag;
    space_ = Space::kDropLeading;
    return Token::kStartOpen;
  }

  Token Tag(unsigned char c) {
    if (Is(c, kWhitespace)) {
      Skip(kWhitespace);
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
    if (Is(c, kNameStart)) {
      ScanName(0);
      return Token::kAttributeName;
    }
    if (c == '=') {
      std::size_t k = 1;
      while (Is(Peek(k), kWhitespace)) ++k;
      const unsigned char quote = Peek(k);
      if (quote != '"' && quote != '\'') return Token::kError;
      pos_ += k + 1;
      state_ = quote == '"' ? State::kDoubleValue : State::kSingleValue;
      space_ = Space::kDropLeading;
      return Token::kValueStart;
    }
    return Token::kError;
  }

  // Values follow the whitespace model whatever the content's preserve flag.
  Token Value(unsigned char c, unsigned char quote, std::uint16_t run) {
    if (Is(c, kWhitespace)) {
      Skip(kWhitespace);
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
    if (!Is(c, run)) return Token::kError;
    const Token token = Run(run, true);
    // The closing quote right behind the text, when read already, is taken with it.
    if (token == Token::kText && pos_ < buffer_.size() && Bytes()[pos_] == quote) {
      pos_ += 1;
      state_ = State::kTag;
      space_ = Space::kDropLeading;
    }
    return token;
  }

  Token Cdata(unsigned char c) {
    if (c == '\t' || c == '\n') {
      pos_ += 1;
      const Token token = OpenText();
      text_.push_back(c);
      return token;
    }
    if (c == '\r') {
      pos_ += 1;
      return Token::kNone;
    }
    if (c == ']') {
      if (Match("]]>")) {
        pos_ += 3;
        state_ = State::kContent;
        return OpenText();
      }
      pos_ += 1;
      const Token token = OpenText();
      text_.push_back(']');
      return token;
    }
    if (c < 0x20) return Token::kError;
    return Run(kCdataRun, false);
  }

  // Comments and processing instructions: anything printable and whitespace up to the closing text.
  Token SkipUntil(const char* close, std::uint16_t skip) {
    if (Match(close)) {
      pos_ += std::strlen(close);
      state_ = State::kContent;
      return Token::kNone;
    }
    const unsigned char c = Peek(0);
    if (c < 0x20 && !Is(c, kWhitespace)) return Token::kError;
    pos_ += 1;
    Skip(skip);
    return Token::kNone;
  }

  Token Doctype(unsigned char c) {
    if (c == '>') {
      pos_ += 1;
      state_ = State::kContent;
      return Token::kNone;
    }
    if (c == '[' || (c < 0x20 && !Is(c, kWhitespace))) return Token::kError;
    Skip(kDoctypeSkip);
    return Token::kNone;
  }

  // "&" in content or a value: the five names and decimal or hexadecimal references.
  Token Entity() {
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
      const Token token = OpenText();
      AppendCodePoint(text_, value);
      return token;
    }
    static constexpr struct {
      const char* reference;
      char character;
    } kNames[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& name : kNames) {
      if (Match(name.reference)) {
        pos_ += std::strlen(name.reference);
        const Token token = OpenText();
        text_.push_back(static_cast<Common::WideChar>(name.character));
        return token;
      }
    }
    return Token::kError;
  }

  i_file& input_;
  std::string buffer_;
  std::size_t pos_ = 0;          // the next byte to scan
  std::size_t token_start_ = 0;  // bytes before it may be dropped
  std::size_t counted_ = 0;      // bytes before it are in the line and column
  std::size_t name_start_ = 0;
  std::size_t name_end_ = 0;
  bool ended_ = false;
  bool finished_ = false;
  bool preserve_ = false;
  State state_ = State::kStart;
  Space space_ = Space::kDropLeading;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
  Common::WideString text_;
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
      const auto [attribute, added] = element.attributes.try_emplace(std::string(scanner_.Name()));
      if (!added || scanner_.Next() != Token::kValueStart) return false;
      Common::WideString& value = attribute->second;
      do {
        token_ = scanner_.Next();
      } while (token_ == Token::kText);
      scanner_.MoveText(value);
      if (attribute->first == "xml:space" && IsPreserve(value)) {
        preserve = true;
        scanner_.SetPreserve(true);
      }
    }
    if (token_ == Token::kEmptyClose) return Finish(inherited);
    if (token_ != Token::kStartClose) return false;
    token_ = scanner_.Next();
    for (;;) {
      // The texts up to the next other token (a failure's too) are one text of the tree.
      while (token_ == Token::kText) token_ = scanner_.Next();
      scanner_.MoveText(element.texts.back());
      switch (token_) {
        case Token::kStartOpen: {
          if (depth >= kMaxDepth) return false;
          tag* child = element.AddChild(std::make_unique<tag>(std::string(scanner_.Name())));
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
      root = std::make_unique<tag>(std::string(scanner.Name()));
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
