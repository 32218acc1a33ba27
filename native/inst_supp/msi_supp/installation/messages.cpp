#include "inst_supp/msi_supp/installation/messages.h"

#include <cstddef>

#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "inst_supp/msi_supp/serialized_object.h"

namespace DezudororoInstaller::Msi {
namespace {

// The packet of a Base64 content; false when it is no Base64.
bool DecodeBase64(const std::wstring& content, std::vector<unsigned char>& bytes) {
  bytes.resize((content.size() * 3 + 6) / 4);
  std::uint8_t* end = CustomAction::Base64DecodeRange(
      bytes.data(), content.data(), content.data() + content.size(), CustomAction::kBase64DecodeTable);
  if (end == nullptr) return false;
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  return true;
}

// A decimal from -2^31 to 2^32 - 1 as its 32-bit value; false for anything else.
bool ReadFlags(const std::wstring& text, std::uint32_t& number) {
  const bool negative = !text.empty() && text[0] == L'-';
  const std::size_t first = negative ? 1 : 0;
  if (text.size() == first || text.size() - first > 10) return false;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  if (negative ? value > 0x80000000ull : value > 0xFFFFFFFFull) return false;
  number = static_cast<std::uint32_t>(negative ? 0x100000000ull - value : value);
  return true;
}

}  // namespace

unsigned MessageFlags2MessageBoxType(int buttons, int icon) {
  static constexpr unsigned kButtonSets[] = {0, 2, 0, 1, 5, 4, 3};
  static constexpr unsigned kIcons[] = {0, 0x30, 0x30, 0x40, 0x40, 0x20, 0x10, 0x10, 0x10};
  if (buttons < 0 || buttons > 6) throw Common::MakeError(COMMON_ERROR_SITE, kUnknownButtonsCode);
  if (icon < 0 || icon > 8) throw Common::MakeError(COMMON_ERROR_SITE, kUnknownIconCode);
  return kButtonSets[buttons] | kIcons[icon];
}

Report ReadReport(const std::wstring& text) {
  static const struct {
    const wchar_t* prefix;
    ReportKind kind;
  } kMarkers[] = {{msi_supp::kErrorMarkerPrefix, ReportKind::kErrorObject},
                  {msi_supp::kMessageMarkerPrefix, ReportKind::kErrorText},
                  {msi_supp::kFilesInUseMarkerPrefix, ReportKind::kFilesInUse},
                  {msi_supp::kRequireServicesMarkerPrefix, ReportKind::kServices},
                  {msi_supp::kFatalErrorMarkerPrefix, ReportKind::kFatalError},
                  {msi_supp::kInteractionMarkerPrefix, ReportKind::kInteraction}};
  Report report;
  if (text.empty() || text[0] != L'{') return report;
  for (const auto& marker : kMarkers) {
    const std::wstring prefix(marker.prefix);
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    report.kind = marker.kind;
    const std::wstring content = text.substr(prefix.size());
    if (marker.kind == ReportKind::kErrorText || marker.kind == ReportKind::kFilesInUse ||
        marker.kind == ReportKind::kServices) {
      report.text = content;
      return report;
    }
    std::vector<unsigned char> bytes;
    try {
      if (!DecodeBase64(content, bytes)) {
        report.kind = ReportKind::kUnreadable;
      } else if (marker.kind == ReportKind::kInteraction) {
        msi_supp::DeserializeObject(bytes, report.items);
        if (report.items.size() < 3 || !ReadFlags(report.items[2], report.number)) {
          report.kind = ReportKind::kUnreadable;
        }
      } else {
        msi_supp::DeserializeObject(bytes, report.error);
      }
    } catch (const Common::Error&) {
      report.kind = ReportKind::kUnreadable;
    }
    return report;
  }
  return report;
}

}  // namespace DezudororoInstaller::Msi
