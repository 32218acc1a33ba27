// The text utilities of the application library.
#include "common/format.h"
#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {

std::wstring ToUpper(const std::wstring& text) {
  std::wstring upper = text;
  if (!Common::ToUpperInPlace(upper)) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kApplicationBackupFailedCode,
                                       Common::GetMessageText(CustomActionFramework::Msg::AppBackupFailed));
  }
  return upper;
}

bool EqualsIgnoreCase(const std::wstring& first, const std::wstring& second) {
  return ToUpper(first) == ToUpper(second);
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithIgnoreCase(const std::wstring& text, const std::wstring& prefix) {
  return StartsWith(ToUpper(text), ToUpper(prefix));
}

bool IsNumberText(const std::wstring& text) {
  std::size_t at = 0;
  if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) at = 1;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at) {
    if (text[at] < L'0' || text[at] > L'9') return false;
  }
  return true;
}

std::wstring SubstringFrom(const std::wstring& text, std::size_t position) {
  return position < text.size() ? text.substr(position) : std::wstring();
}

std::wstring ByteToHex(std::uint8_t byte) {
  Common::WideChar digits[3] = {};
  Common::FormatHexByte(digits, byte, Common::kTerminate);
  return std::wstring(digits, digits + 2);
}

std::wstring EscapeLdapFilterValue(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size() * 3);
  for (const wchar_t unit : text) {
    if (unit == L'\0' || unit == L'*' || unit == L'(' || unit == L')' || unit == L'\\') {
      escaped.push_back(L'\\');
      escaped += ByteToHex(static_cast<std::uint8_t>(unit & 0xFF));
    } else {
      escaped.push_back(unit);
    }
  }
  return escaped;
}

std::wstring EscapeSlashes(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t unit : text) {
    if (unit == L'/') escaped.push_back(L'\\');
    escaped.push_back(unit);
  }
  return escaped;
}

std::wstring JoinWithDot(const std::wstring& first, const std::wstring& second) {
  if (second.empty() || second[0] == L'.') return first + second;
  return first + L"." + second;
}

void SplitAtFirstDot(const std::wstring& text, std::wstring& head, std::wstring& tail) {
  const std::size_t dot = text.find(L'.');
  head = text.substr(0, dot);
  tail = dot == std::wstring::npos ? std::wstring() : text.substr(dot + 1);
}

std::wstring GetTextAfterFirstDot(const std::wstring& text) {
  std::wstring head;
  std::wstring tail;
  SplitAtFirstDot(text, head, tail);
  return tail;
}

}  // namespace AppBackup
