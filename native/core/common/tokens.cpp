// The command-line tokenizer and the token parser.
#include "common/tokens.h"

#include <utility>
#include <vector>

#include "common/messages.h"

namespace Common {
namespace {

[[noreturn]] void ThrowParseError(const ErrorLocation& location) {
  throw MakeErrorWithMessage(location, kCommandLineParseErrorCode, GetMessageText(Msg::CommandLineParseFailed));
}

enum class CharKind { Ordinary, Quote, Separator, End };
enum class QuoteState { None, Single, Double };

struct Character {
  CharKind kind;
  WideChar value;
};

// Reads a command line one character at a time, keeping the quote and escape state.
class TokenIterator {
 public:
  TokenIterator(const WideChar* text, int mode) : text_(text), shell_(mode == 1) {}

  Character Read() {
    if (text_[position_] == 0) return {CharKind::End, 0};
    WideChar c = text_[position_];
    std::size_t at = position_++;
    if (!escape_ && c == L'\\') StartEscape(at);
    if (escape_) {
      if (text_[position_] == 0) ThrowParseError(COMMON_ERROR_SITE);
      c = text_[position_];
      at = position_++;
      if (at >= escape_end_) escape_ = false;
      return {CharKind::Ordinary, c};
    }
    return {Classify(c), c};
  }

 private:
  void StartEscape(std::size_t at) {
    const WideChar next = text_[position_];
    if (shell_) {
      if (quote_ == QuoteState::None ||
          (quote_ == QuoteState::Double && (next == L'\\' || next == L'"'))) {
        escape_ = true;
        escape_end_ = at;
      }
      return;
    }
    std::size_t count = 0;
    while (text_[position_ + count] == L'\\') ++count;
    if (text_[position_ + count] == L'"') {
      escape_ = true;
      escape_end_ = at + count;
    }
  }

  CharKind Classify(WideChar c) {
    if (c == L' ' || c == L'\t') return quote_ == QuoteState::None ? CharKind::Separator : CharKind::Ordinary;
    if (c == L'"' && quote_ != QuoteState::Single) {
      quote_ = quote_ == QuoteState::None ? QuoteState::Double : QuoteState::None;
      return CharKind::Quote;
    }
    if (shell_ && c == L'\'' && quote_ != QuoteState::Double) {
      quote_ = quote_ == QuoteState::None ? QuoteState::Single : QuoteState::None;
      return CharKind::Quote;
    }
    return CharKind::Ordinary;
  }

  const WideChar* text_;
  bool shell_;
  std::size_t position_ = 0;
  QuoteState quote_ = QuoteState::None;
  bool escape_ = false;
  std::size_t escape_end_ = 0;
};

class TokenEnumeratorImpl final : public TokenEnumerator {
 public:
  explicit TokenEnumeratorImpl(std::vector<WideString> tokens) : tokens_(std::move(tokens)) {}
  bool HasToken() const override { return index_ < tokens_.size(); }
  WideString GetToken() const override {
    if (!HasToken()) ThrowNoData(COMMON_ERROR_SITE);
    return tokens_[index_];
  }
  void Next() override {
    if (!HasToken()) ThrowNoData(COMMON_ERROR_SITE);
    ++index_;
  }

 private:
  [[noreturn]] static void ThrowNoData(const ErrorLocation& location) {
    throw MakeErrorWithMessage(location, kNoDataErrorCode, GetMessageText(Msg::NoDataAvailable));
  }

  std::vector<WideString> tokens_;
  std::size_t index_ = 0;
};

// The analyzer chain of the parser: a delegate forwards to the next analyzer and names the separators in use.
class TokenAnalyzerDelegate : public Core::TokenAnalyzer {
 public:
  explicit TokenAnalyzerDelegate(Core::TokenAnalyzer& next) : next_(next) {}
  void OnBegin() override { next_.OnBegin(); }
  void OnSeparator(const WideString& separator) override { next_.OnSeparator(separator); }
  void OnToken(const WideString& token) override { next_.OnToken(token); }
  int OnEnd() override { return next_.OnEnd(); }
  virtual const std::set<WideString>& GetSeparators() const = 0;

 protected:
  Core::TokenAnalyzer& next_;
};

class AnalyzerRawState final : public TokenAnalyzerDelegate {
 public:
  AnalyzerRawState(Core::TokenAnalyzer& consumer, const std::set<WideString>& separators)
      : TokenAnalyzerDelegate(consumer), separators_(separators) {}
  const std::set<WideString>& GetSeparators() const override { return separators_; }

 private:
  const std::set<WideString>& separators_;
};

// Joins an escaped separator, and the escape itself, into the pending token.
class EscapementAwareState final : public TokenAnalyzerDelegate {
 public:
  EscapementAwareState(Core::TokenAnalyzer& consumer, const TokenParserSettings& settings)
      : TokenAnalyzerDelegate(consumer), separators_(settings.separators), escape_(settings.escape) {
    separators_.insert(escape_);
  }
  const std::set<WideString>& GetSeparators() const override { return separators_; }

  void OnToken(const WideString& token) override {
    if (token.empty()) return;
    pending_ += token;
    escaped_ = false;
  }
  void OnSeparator(const WideString& separator) override {
    last_separator_ = separator;
    seen_separator_ = true;
    if (separator == escape_) {
      pending_ += escape_;
      escaped_ = !escaped_;
    } else if (escaped_) {
      pending_ += separator;
      escaped_ = false;
    } else {
      next_.OnToken(pending_);
      pending_.clear();
      next_.OnSeparator(separator);
    }
  }
  int OnEnd() override {
    if (!pending_.empty() || seen_separator_) next_.OnToken(pending_);
    return next_.OnEnd();
  }

 private:
  std::set<WideString> separators_;
  WideString escape_;
  WideString pending_;
  bool escaped_ = false;
  bool seen_separator_ = false;
  WideString last_separator_;
};

void Scan(const WideString& text, const std::set<WideString>& separators, Core::TokenAnalyzer& analyzer) {
  if (separators.empty()) {
    throw MakeErrorWithMessage(COMMON_ERROR_SITE, kEmptyTokenListErrorCode, GetMessageText(Msg::EmptyTokenList));
  }
  if (separators.count(WideString()) != 0) {
    throw MakeErrorWithMessage(COMMON_ERROR_SITE, kEmptyTokenErrorCode,
                               GetMessageText(Msg::EmptyTokenNotAllowed));
  }
  std::size_t position = 0, start = 0;
  while (position < text.size()) {
    bool matched = false;
    for (auto separator = separators.rbegin(); separator != separators.rend(); ++separator) {
      if (text.compare(position, separator->size(), *separator) == 0) {
        analyzer.OnToken(text.substr(start, position - start));
        analyzer.OnSeparator(*separator);
        position += separator->size();
        start = position;
        matched = true;
        break;
      }
    }
    if (!matched) ++position;
    if (position >= text.size()) analyzer.OnToken(text.substr(start));
  }
}

}  // namespace

std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const WideChar* text, int mode) {
  TokenIterator reader(text != nullptr ? text : L"", mode);
  std::vector<WideString> tokens;
  Character current = reader.Read();
  for (;;) {
    while (current.kind == CharKind::Separator) current = reader.Read();
    if (current.kind == CharKind::End) break;
    WideString argument;
    while (current.kind == CharKind::Ordinary || current.kind == CharKind::Quote) {
      if (current.kind == CharKind::Ordinary) {
        argument.push_back(current.value);
        current = reader.Read();
        continue;
      }
      // A quoted part; a quote opening another one right after its close is itself kept.
      for (;;) {
        current = reader.Read();
        if (current.kind == CharKind::End) ThrowParseError(COMMON_ERROR_SITE);
        if (current.kind != CharKind::Quote) {
          argument.push_back(current.value);
          continue;
        }
        current = reader.Read();
        if (current.kind != CharKind::Quote) break;
        argument.push_back(current.value);
      }
    }
    tokens.push_back(std::move(argument));
  }
  return std::make_unique<TokenEnumeratorImpl>(std::move(tokens));
}

int SplitTokens(const WideString& text, const TokenParserSettings& settings, Core::TokenAnalyzer& consumer) {
  std::unique_ptr<TokenAnalyzerDelegate> state;
  if (settings.escape.empty()) {
    state = std::make_unique<AnalyzerRawState>(consumer, settings.separators);
  } else {
    state = std::make_unique<EscapementAwareState>(consumer, settings);
  }
  state->OnBegin();
  const std::set<WideString>& separators = state->GetSeparators();
  if (separators.empty()) {
    state->OnToken(text);
  } else {
    Scan(text, separators, *state);
  }
  return state->OnEnd();
}

std::vector<WideString> Split(const WideString& text, const WideString& separator) {
  std::vector<WideString> pieces;
  Core::ExpressionWriter<std::vector<WideString>> writer(pieces);
  SplitTokens(text, {{separator}, WideString()}, writer);
  return pieces;
}

}  // namespace Common
