// The standard escaper: one escape character in front of each special character.
#include <algorithm>
#include <utility>

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"
#include "dezudororo/applications/include/common/string/escaper.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

constexpr std::size_t npos = std::wstring::npos;

struct EscapeRules {
  wchar_t escape;
  std::wstring special;  // empty: nothing is escaped
  bool IsSpecial(wchar_t character) const { return special.find(character) != npos; }
};

// An escape character at p, the range ending at `to`: it must be followed, inside the range, by a special
// character.
void CheckUnescapePos(const EscapeRules& rules, const std::wstring& text, std::size_t p, std::size_t to) {
  if (p + 1 >= to) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kEscapedStringEndCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupEscapedStringEnd));
  }
  if (!rules.IsSpecial(text[p + 1])) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kUnbalancedEscapeCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupUnbalancedEscape));
  }
}

// Appends the unescaped form of [from, to) (to cut to the text) to out.
void UnescapeRange(const EscapeRules& rules, const std::wstring& text, std::size_t from, std::size_t to,
                   std::wstring& out) {
  to = std::min(to, text.size());
  for (std::size_t at = from; at < to;) {
    const std::size_t escape = text.find(rules.escape, at);
    if (escape == npos || escape >= to) {
      out.append(text, at, to - at);
      return;
    }
    out.append(text, at, escape - at);
    CheckUnescapePos(rules, text, escape, to);
    out.push_back(text[escape + 1]);
    at = escape + 2;
  }
}

// The escape characters standing immediately before position i.
std::size_t EscapesBefore(const EscapeRules& rules, const std::wstring& text, std::size_t i) {
  std::size_t count = 0;
  while (count < i && text[i - count - 1] == rules.escape) ++count;
  return count;
}

// The next escape character from `from` that does not start an escape sequence (one before a character that
// is not special, or the last character); the unescaped text before it goes to out. Nothing is validated.
std::size_t FindUnescapedEscapeChar(const EscapeRules& rules, const std::wstring& text, std::size_t from,
                                    std::wstring& out) {
  for (std::size_t at = from; at < text.size();) {
    const std::size_t escape = text.find(rules.escape, at);
    if (escape == npos) {
      out.append(text, at, npos);
      return npos;
    }
    out.append(text, at, escape - at);
    if (escape + 1 == text.size() || !rules.IsSpecial(text[escape + 1])) return escape;
    out.push_back(text[escape + 1]);
    at = escape + 2;
  }
  return npos;
}

// The next separator from `from` behind an even number of escape characters (a separator at `from` always
// counts); the unescaped text before it, escaped separators as plain ones, goes to out.
std::size_t FindUnescapedSeparator(const EscapeRules& rules, const std::wstring& text, std::size_t from,
                                   wchar_t separator, std::wstring& out) {
  for (std::size_t at = from;;) {
    std::size_t i = text.find(separator, at);
    const bool escaped = i != npos && i != at && EscapesBefore(rules, text, i) % 2 == 1;
    if (escaped) ++i;
    UnescapeRange(rules, text, at, i == npos ? text.size() : i, out);
    if (!escaped) return i;
    at = i;
  }
}

// The last occurrence of a special character that no escape character takes.
std::size_t FindLastUnescapedChar(const EscapeRules& rules, const std::wstring& text, wchar_t character) {
  if (text.empty()) return npos;
  for (std::size_t from = text.size() - 1;;) {
    const std::size_t i = text.rfind(character, from);
    if (i == npos) return npos;
    const std::size_t count = EscapesBefore(rules, text, i);
    const bool starts_sequence =
        character == rules.escape && i + 1 < text.size() && rules.IsSpecial(text[i + 1]);
    if (count % 2 == 0 && !starts_sequence) return i;
    if (i < count + 1) return npos;
    from = i - count - 1;
  }
}

// The three ways of finding the end of a piece: each fills value with the piece from `from` and returns the
// position of the separator that ends it (npos at the end of the text).
std::size_t SplitPlain(const std::wstring& text, std::size_t from, wchar_t separator, std::wstring& value) {
  const std::size_t end = text.find(separator, from);
  value.assign(text, from, end == npos ? npos : end - from);
  return end;
}

struct GenericSplitSource {
  EscapeRules rules;
  std::size_t operator()(const std::wstring& text, std::size_t from, wchar_t separator,
                         std::wstring& value) const {
    const std::size_t end = text.find(separator, from);
    UnescapeRange(rules, text, from, end == npos ? text.size() : end, value);
    return end;
  }
};

struct SpecialSplitSource {
  EscapeRules rules;
  std::size_t operator()(const std::wstring& text, std::size_t from, wchar_t separator,
                         std::wstring& value) const {
    return separator == rules.escape ? FindUnescapedEscapeChar(rules, text, from, value)
                                     : FindUnescapedSeparator(rules, text, from, separator, value);
  }
};

template <typename Step>
class EscaperSplitResult final : public DataEnumerator<std::wstring> {
 public:
  // The first piece is prepared at once, so a bad escape in it fails here.
  EscaperSplitResult(Step step, std::wstring source, wchar_t separator)
      : step_(std::move(step)), source_(std::move(source)), separator_(separator) {
    if (!source_.empty()) {
      start_ = 0;
      end_ = step_(source_, 0, separator_, value_);
    }
  }
  bool IsValid() override { return start_ != npos; }
  std::wstring GetValue() override {
    APPBACKUP_CHECK_ENUMERATOR();
    return value_;
  }
  void MoveNext() override {
    APPBACKUP_CHECK_ENUMERATOR();
    if (end_ == npos) {
      start_ = npos;
      return;
    }
    value_.clear();
    start_ = end_ + 1;
    end_ = step_(source_, start_, separator_, value_);
  }

 private:
  Step step_;
  std::wstring source_;
  wchar_t separator_;
  std::wstring value_;
  std::size_t start_ = npos;  // npos: no current value
  std::size_t end_ = npos;    // the separator after the current value; npos: it runs to the end
};

class StandardEscaper final : public Escaper {
 public:
  explicit StandardEscaper(EscapeRules rules) : rules_(std::move(rules)) {}

  std::wstring Escape(const std::wstring& text, std::size_t start, std::size_t count) const override {
    const std::size_t begin = std::min(start, text.size());
    const std::size_t end = begin + std::min(count, text.size() - begin);
    if (rules_.special.empty()) return text.substr(begin, end - begin);
    std::wstring out;
    for (std::size_t at = begin; at < end; ++at) {
      if (rules_.IsSpecial(text[at])) out.push_back(rules_.escape);
      out.push_back(text[at]);
    }
    return out;
  }

  std::wstring Unescape(const std::wstring& text, std::size_t start, std::size_t count) const override {
    const std::size_t begin = std::min(start, text.size());
    const std::size_t end = begin + std::min(count, text.size() - begin);
    if (rules_.special.empty()) return text.substr(begin, end - begin);
    std::wstring out;
    UnescapeRange(rules_, text, begin, end, out);
    return out;
  }

  std::unique_ptr<DataEnumerator<std::wstring>> Split(const std::wstring& text,
                                                      wchar_t separator) const override {
    if (rules_.IsSpecial(separator)) {
      return std::make_unique<EscaperSplitResult<SpecialSplitSource>>(SpecialSplitSource{rules_}, text,
                                                                      separator);
    }
    if (!rules_.special.empty()) {
      return std::make_unique<EscaperSplitResult<GenericSplitSource>>(GenericSplitSource{rules_}, text,
                                                                      separator);
    }
    return std::make_unique<EscaperSplitResult<decltype(&SplitPlain)>>(&SplitPlain, text, separator);
  }

  std::size_t FindFirstUnescaped(const std::wstring& text, wchar_t character,
                                 std::wstring* head) const override {
    std::wstring scratch;
    std::wstring& out = head != nullptr ? *head : scratch;
    out.clear();
    if (rules_.IsSpecial(character)) {
      return character == rules_.escape ? FindUnescapedEscapeChar(rules_, text, 0, out)
                                        : FindUnescapedSeparator(rules_, text, 0, character, out);
    }
    const std::size_t position = text.find(character);
    if (head != nullptr) CopyUnescaped(text, 0, position == npos ? text.size() : position, *head);
    return position;
  }

  std::size_t FindLastUnescaped(const std::wstring& text, wchar_t character,
                                std::wstring* tail) const override {
    const std::size_t position =
        rules_.IsSpecial(character) ? FindLastUnescapedChar(rules_, text, character) : text.rfind(character);
    if (tail != nullptr) {
      tail->clear();
      CopyUnescaped(text, position == npos ? 0 : position + 1, text.size(), *tail);
    }
    return position;
  }

 private:
  void CopyUnescaped(const std::wstring& text, std::size_t from, std::size_t to, std::wstring& out) const {
    if (rules_.special.empty()) {
      out.append(text, from, to - from);
    } else {
      UnescapeRange(rules_, text, from, to, out);
    }
  }

  EscapeRules rules_;
};

}  // namespace

std::unique_ptr<Escaper> CreateStandardEscaper(wchar_t special, wchar_t escape) {
  std::wstring set(1, special);
  if (escape != special) set.push_back(escape);
  return std::make_unique<StandardEscaper>(EscapeRules{escape, set});
}

std::unique_ptr<Escaper> CreateNullEscaper() {
  return std::make_unique<StandardEscaper>(EscapeRules{L'\0', std::wstring()});
}

}  // namespace AppBackup
