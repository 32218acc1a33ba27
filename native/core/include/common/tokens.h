// Text splitters: a command line into arguments (Windows or shell quoting rules), and a text at any of a set
// of separator strings, reported to an analyzer.
//
//   std::vector<Common::WideString> items;
//   Core::ExpressionWriter writer(items);
//   Common::SplitTokens(L"a;b", {{L";"}, L""}, writer);
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "common/text.h"

namespace Common {

inline constexpr std::uint32_t kCommandLineParseErrorCode = 10;
inline constexpr std::uint32_t kNoDataErrorCode = 11;
inline constexpr std::uint32_t kEmptyTokenErrorCode = 0xE60001;
inline constexpr std::uint32_t kEmptyTokenListErrorCode = 0xE60002;

class TokenEnumerator : public NonCopyable {
 public:
  virtual ~TokenEnumerator() = default;
  virtual bool HasToken() const = 0;
  // Both throw error 11 past the last argument.
  virtual WideString GetToken() const = 0;
  virtual void Next() = 0;
};

// Mode 0: the quoting and backslash rules of Windows programs; 1: those of a POSIX shell; any other value as
// 0. Throws error 10 for a quoted part left open or (mode 1) an escaping backslash at the end.
std::unique_ptr<TokenEnumerator> TokenizeCommandLine(const WideChar* text, int mode);

struct TokenParserSettings {
  std::set<WideString> separators;  // ordinal order
  WideString escape;                // empty for none
};

}  // namespace Common

namespace Core {

class TokenAnalyzer {
 public:
  virtual ~TokenAnalyzer() = default;
  virtual void OnBegin() = 0;
  virtual void OnSeparator(const Common::WideString& separator) = 0;
  virtual void OnToken(const Common::WideString& token) = 0;
  virtual int OnEnd() = 0;
};

// Inserts each token into a vector, list or set of wide strings.
template <typename Container>
class ExpressionWriter final : public TokenAnalyzer {
 public:
  explicit ExpressionWriter(Container& container) : out_(std::inserter(container, container.end())) {}
  void OnBegin() override {}
  void OnSeparator(const Common::WideString&) override {}
  void OnToken(const Common::WideString& token) override { *out_++ = token; }
  int OnEnd() override { return 0; }

 private:
  std::insert_iterator<Container> out_;
};

}  // namespace Core

namespace Common {

// Cuts text at the separators (the longer of two that begin alike first) and reports tokens and separators to
// the consumer; with an escape string, a separator directly after it stays in the token. Gives the consumer's
// OnEnd. Throws 0xE60001 for an empty separator.
int SplitTokens(const WideString& text, const TokenParserSettings& settings, Core::TokenAnalyzer& consumer);

// The pieces of text between the occurrences of separator, in order, empty pieces included ("a;" gives "a"
// and ""); no escape character, no trimming; an empty text gives no piece.
std::vector<WideString> Split(const WideString& text, const WideString& separator);

}  // namespace Common
