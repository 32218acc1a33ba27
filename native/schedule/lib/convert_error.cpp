#include "schedule/lib/convert_error.h"

#include <algorithm>
#include <iterator>

#include "schedule/lib/error_info.h"

namespace SchedulerVer3 {
namespace {

struct CodeMessage {
  std::uint32_t code;
  std::uint32_t message;
};

// Sorted by code.
constexpr CodeMessage kCodeMessages[] = {
    {2, 200},     {5, 192},     {8, 209},     {24, 194},    {50, 210},    {59, 208},    {87, 203},
    {126, 207},   {127, 217},   {259, 211},   {267, 198},   {1008, 213},  {1053, 219},  {1060, 218},
    {1064, 199},  {1071, 204},  {1223, 196},  {1225, 197},  {1314, 216},  {1317, 212},  {1326, 206},
    {15000, 205}, {15001, 229}, {15002, 202}, {15003, 195}, {15004, 223}, {15005, 222}, {15006, 227},
    {15007, 226}, {15008, 220}, {15009, 221}, {15010, 224}, {15011, 225}, {15012, 215}, {15013, 230},
    {15014, 201}, {15015, 228}, {15016, 193}};
static_assert(std::is_sorted(std::begin(kCodeMessages), std::end(kCodeMessages),
                             [](const CodeMessage& a, const CodeMessage& b) { return a.code < b.code; }));

}  // namespace

std::optional<std::uint32_t> ConvertErrorMessageId(std::uint32_t code) noexcept {
  const auto* found = std::lower_bound(std::begin(kCodeMessages), std::end(kCodeMessages), code,
                                       [](const CodeMessage& row, std::uint32_t value) { return row.code < value; });
  if (found == std::end(kCodeMessages) || found->code != code) return std::nullopt;
  return found->message;
}

Common::Error Schedule::ConvertError(std::uint32_t code) noexcept {
  if (code == 0) return Common::Error();
  const Common::ErrorLocation& site =
      SCHEDULE_SITE("product/schedule/ver2/lib/conv_err", "SchedulerVer3::Schedule::ConvertError", 56);
  if (const std::optional<std::uint32_t> message = ConvertErrorMessageId(code)) {
    return Common::MakeErrorWithMessage(site, 0x90000 | (code + 2000), CatalogueText(*message));
  }
  Common::Error error =
      Common::MakeErrorWithMessage(site, kGenericScheduleErrorCode, CatalogueText(kGenericScheduleMessage));
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
  return error;
}

}  // namespace SchedulerVer3
