#include "inst_supp/msi_supp/custom_action/utilities.h"

#include <iterator>

#include "common/base64.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomActionFramework {

std::wstring JoinList(const std::set<std::wstring>& items, const std::wstring& separator,
                      const std::wstring& enclosing) {
  std::wstring joined;
  for (auto item = items.begin(); item != items.end(); ++item) {
    if (item == items.begin()) {
      joined = Common::Format(Common::WideString(L"{1}{0}{1}"), {*item, enclosing});
    } else {
      joined += Common::Format(Common::WideString(L"{0}{2}{1}{2}"), {separator, *item, enclosing});
    }
  }
  return joined;
}

}  // namespace CustomActionFramework

namespace Common {
namespace {

void ParseOptions(const std::wstring& text, std::set<std::wstring>& options) {
  std::wstring item;
  bool braces = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'{') {
      braces = true;
    } else if (braces) {
      if (c == L'}') {
        if (i + 1 < text.size() && text[i + 1] == L'#') {
          options.insert(item);
          item.clear();
          braces = false;
          ++i;
        }
      } else {
        item += c;
      }
    } else if (c == L'#') {
      if (!item.empty()) options.insert(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) options.insert(item);
}

}  // namespace

StorageLocation PlaceholderTemplate::Parse(const std::wstring& text) {
  StorageLocation result;
  const std::size_t hash = text.find(L'#');
  const std::wstring head = text.substr(0, hash);
  const std::size_t scheme = head.find(L"://");
  if (scheme == std::wstring::npos) {
    result.location = head;
  } else {
    result.kind = head.substr(0, scheme);
    result.location = head.substr(scheme + 3);
  }
  if (hash != std::wstring::npos) ParseOptions(text.substr(hash + 1), result.options);
  return result;
}

std::wstring Base64Encode(const std::vector<std::uint8_t>& bytes) {
  std::wstring text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  Common::Base64EncodeBlock(bytes.begin(), bytes.end(), kBase64Alphabet, true, std::back_inserter(text));
  return text;
}

}  // namespace Common

namespace Core {

void ThrowOptionalNull(const Common::ErrorLocation& location) {
  throw Common::MakeErrorWithMessage(location, kOptionalNullErrorCode,
                                     Common::GetMessageText(CustomActionFramework::Msg::OptionalValueNull));
}

}  // namespace Core

