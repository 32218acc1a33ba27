// Names that may contain a separator survive paths and lists through an escaper: one escape character in
// front of every special character, and the reverse operations that remove it, split an escaped text at its
// unescaped separators and find a character's first or last unescaped occurrence.
//
//   auto escaper = AppBackup::CreateStandardEscaper(L'/', L'\\');
//   escaper->Escape(L"a/b");                    // a\/b
//   auto parts = escaper->Split(L"a\\/b/c", L'/');  // a/b, then c
//
// A bad escape (an escape character at the end, or before a character that is not special) throws 0x15D0518
// or 0x15D0519 from every operation that unescapes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"

namespace AppBackup {

class Escaper {
 public:
  static constexpr std::size_t npos = std::wstring::npos;

  // The part of the text from start, at most count characters; a start past the end gives the empty text.
  virtual std::wstring Escape(const std::wstring& text, std::size_t start = 0,
                              std::size_t count = npos) const = 0;
  virtual std::wstring Unescape(const std::wstring& text, std::size_t start = 0,
                                std::size_t count = npos) const = 0;
  // The unescaped pieces between unescaped separators; an empty text has none.
  virtual std::unique_ptr<DataEnumerator<std::wstring>> Split(const std::wstring& text,
                                                              wchar_t separator) const = 0;
  // The position of the first unescaped character (npos for none); head, when given, gets the unescaped text
  // before it.
  virtual std::size_t FindFirstUnescaped(const std::wstring& text, wchar_t character,
                                         std::wstring* head = nullptr) const = 0;
  // The position of the last unescaped character (npos for none); tail, when given, gets the unescaped text
  // after it (all of it for npos).
  virtual std::size_t FindLastUnescaped(const std::wstring& text, wchar_t character,
                                        std::wstring* tail = nullptr) const = 0;
  virtual ~Escaper() = default;
};

// Special characters: special, then escape (once when both are the same).
std::unique_ptr<Escaper> CreateStandardEscaper(wchar_t special, wchar_t escape);
// Changes nothing: no special characters.
std::unique_ptr<Escaper> CreateNullEscaper();

}  // namespace AppBackup
