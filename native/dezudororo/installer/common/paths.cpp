/*
 * Handles paths as text: GetParentPath cuts at both kinds of slash and has JoinRange put all parts
 * but the last together with backslashes.
 */
#include "common/tokens.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) { return FileUtils::JoinPath(a, b); }

std::wstring GetParentPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  Core::ExpressionWriter<std::vector<std::wstring>> writer(parts);
  Common::SplitTokens(path, {{L"/", L"\\"}, L""}, writer);
  // C:/a/b.txt has the parts C:, a and b.txt, so its parent is C:\a; a single part has no parent.
  if (parts.size() < 2) return std::wstring();
  return JoinRange(parts.begin(), parts.end() - 1, L"\\", L"");
}

std::wstring JoinRange(std::vector<std::wstring>::const_iterator first,
                       std::vector<std::wstring>::const_iterator last, const std::wstring& separator,
                       const std::wstring& decoration) {
  std::wstring joined;
  for (auto it = first; it != last; ++it) {
    // The separator goes between items only, so an empty range gives an empty string.
    if (it != first) joined += separator;
    joined += decoration + *it + decoration;
  }
  return joined;
}

std::wstring& AssignChar(std::wstring& text, wchar_t character) { return text.assign(1, character); }

}  // namespace DezudororoInstaller
