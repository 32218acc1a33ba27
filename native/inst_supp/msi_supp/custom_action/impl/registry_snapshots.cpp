#include "inst_supp/msi_supp/custom_action/impl/registry_snapshots.h"

#include <cstdio>
#include <cwctype>
#include <limits>

#include "common/registry/helpers.h"
#include "common/text.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace CustomAction {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr wchar_t kItemEnd[] = L"<XsepX>";
// Texts with a ";", which the message lists cannot hold.
constexpr wchar_t kReadFailed[] = L"Failed to read data from the registry (Key: '{0}'; Value: '{1}').";
constexpr wchar_t kValueCreateFailed[] = L"Failed to create the registry value (Key: '{0}'; Value: '{1}').";
constexpr wchar_t kWriteFailed[] = L"Failed to write data to the registry (Key: '{0}'; Value: '{1}').";
constexpr wchar_t kHexDigits[] = L"0123456789abcdef";

std::wstring ErrorText(const Common::Error& error) { return Common::FormatErrorChain(error); }

std::wstring Hex(const std::vector<std::uint8_t>& bytes) {
  std::wstring text;
  for (std::uint8_t byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

bool ParseHex(const std::wstring& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const wchar_t* high = std::wcschr(kHexDigits, std::towlower(text[i]));
    const wchar_t* low = std::wcschr(kHexDigits, std::towlower(text[i + 1]));
    if (high == nullptr || low == nullptr || *high == 0 || *low == 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(((high - kHexDigits) << 4) | (low - kHexDigits)));
  }
  return true;
}

// A decimal number of digits only, not above the limit.
bool ParseDecimal(const std::wstring& text, std::uint64_t limit, std::uint64_t& number) {
  if (text.empty()) return false;
  number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  return true;
}

bool ParseMulti(const std::wstring& text, std::vector<std::wstring>& items) {
  const std::wstring end = kItemEnd;
  items.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t at = text.find(end, start);
    if (at == std::wstring::npos) return false;
    items.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return true;
}

DWORD ViewFlag(RegistryView view) {
  switch (view) {
    case RegistryView::Bits64:
      return Windows::Registry::View64Flag();
    case RegistryView::Bits32:
      return Windows::Registry::View32Flag();
    case RegistryView::Default:
      break;
  }
  return 0;
}

// REG_EXPAND_SZ text as its typed bytes, so that the value keeps its type; other values unchanged.
void KeepExpandType(const RegistryValuePath& path, RegistryValue& value) {
  const std::wstring* text = std::get_if<std::wstring>(&value);
  if (text == nullptr) return;
  Common::RegistryKey key;
  if (Windows::LayerNT::Instance->RegOpenKeyExW(path.hive, path.key.c_str(), 0,
                                                KEY_READ | ViewFlag(path.view), key.put()) != ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0;
  const LONG result = Windows::LayerNT::Instance->RegQueryValueExW(key.get(), path.valueName.c_str(), nullptr,
                                                                   &type, nullptr, nullptr);
  key.reset();
  if (result != ERROR_SUCCESS || type != REG_EXPAND_SZ) return;
  const auto* first = reinterpret_cast<const std::uint8_t*>(text->c_str());
  value = Common::RegRawValue{REG_EXPAND_SZ, std::vector<std::uint8_t>(first, first + (text->size() + 1) * sizeof(wchar_t))};
}

const wchar_t* ViewText(RegistryView view) {
  switch (view) {
    case RegistryView::Default:
      return L"default";
    case RegistryView::Bits32:
      return L"32";
    case RegistryView::Bits64:
      break;
  }
  return L"64";
}

RegistryView ParseView(const std::wstring& text) {
  if (text == L"default") return RegistryView::Default;
  if (text == L"32") return RegistryView::Bits32;
  return RegistryView::Bits64;
}

// A key path below the hive: not empty, no leading "\" and no empty segment.
bool IsKeyPath(const std::wstring& key) {
  if (key.empty() || key.front() == L'\\') return false;
  return key.find(L"\\\\") == std::wstring::npos && key.back() != L'\\';
}

void TraceTwo(Tracer& tracer, const std::wstring& first, const Common::Error& error) {
  TraceLine(tracer, first);
  TraceLine(tracer, ErrorText(error));
}

Common::Error ValueError(const Common::ErrorLocation& location, std::uint32_t code, const wchar_t* text,
                         const RegistryValuePath& path) {
  return Common::MakeErrorWithMessage(location, code, Common::Format(std::wstring(text), {path.key, path.valueName}).c_str());
}

Common::Error WithCause(Common::Error error, const Common::Error& cause) {
  Common::Error::SetCause(error, cause);
  return error;
}

}  // namespace

std::wstring HiveText(HKEY hive) {
  wchar_t text[17] = {};
  std::swprintf(text, 17, L"%0*llX", static_cast<int>(sizeof(void*) * 2),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hive)));
  return text;
}

std::wstring ValuePropertyName(const std::wstring& key, const std::wstring& value_name) {
  return key + L"\\" + value_name;
}

std::wstring SavedKeysText(const SavedKeys& keys) {
  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  {
    Serialization::ScopedElementWriter object(*serializer, {"SerializedObject"});
    Serialization::ScopedElementWriter vector(*serializer, {"vector"});
    for (const SavedKey& saved : keys) {
      Serialization::ScopedElementWriter item(*serializer, {"item"});
      serializer->Write({"first"}, Common::WideString(saved.key));
      serializer->Write({"second"}, Common::WideString(saved.valueName));
      serializer->Write({"view"}, Common::WideString(ViewText(saved.view)));
    }
  }
  std::vector<unsigned char> packet;
  serializer->FinishToBytes(packet);
  return Common::Utf8ToWide(std::string(packet.begin(), packet.end()));
}

SavedKeys ParseSavedKeys(const std::wstring& text) {
  const std::string bytes = Common::WideToUtf8(text);
  auto reader = Serialization::CreateXMLPacketDeserializer(bytes.data(), bytes.size(), 0);
  SavedKeys keys;
  Serialization::ScopedElementReader object(*reader, {"SerializedObject"});
  Serialization::ScopedElementReader vector(*reader, {"vector"});
  while (reader->PeekNextElement().name == "item") {
    Serialization::ElementContext item{"item"};
    item.sequential = true;
    Serialization::ScopedElementReader entry(*reader, item);
    SavedKey saved;
    Common::WideString key;
    Common::WideString name;
    reader->Read({"first"}, key);
    reader->Read({"second"}, name);
    saved.key = key;
    saved.valueName = name;
    // A list written without views: the 64-bit view.
    try {
      Common::WideString view;
      reader->Read({"view"}, view);
      saved.view = ParseView(view);
    } catch (const Common::Error&) {
    }
    keys.push_back(std::move(saved));
  }
  return keys;
}

std::wstring RegValueToStringConverter::Convert(const RegistryValue& value) {
  switch (value.index()) {
    case 0:
      return L"string:" + std::get<0>(value);
    case 1: {
      std::wstring text = L"multi:";
      for (const std::wstring& item : std::get<1>(value)) text += item + kItemEnd;
      return text;
    }
    case 2:
      return L"dword:" + std::to_wstring(std::get<2>(value));
    case 3:
      return L"qword:" + std::to_wstring(std::get<3>(value));
    case 4:
      return L"binary:" + Hex(std::get<4>(value));
    default: {
      const Common::RegRawValue& raw = std::get<5>(value);
      return L"typed:" + std::to_wstring(raw.type) + L":" + Hex(raw.bytes);
    }
  }
}

RegistryValue StringToRegValueConverter::Convert(const std::wstring& text) {
  const std::size_t colon = text.find(L':');
  const std::wstring kind = text.substr(0, colon);
  const std::wstring rest = colon == std::wstring::npos ? text : text.substr(colon + 1);
  std::uint64_t number = 0;
  if (kind == L"string") return rest;
  if (kind == L"dword" && ParseDecimal(rest, std::numeric_limits<std::uint32_t>::max(), number)) {
    return static_cast<std::uint32_t>(number);
  }
  if (kind == L"qword" && ParseDecimal(rest, std::numeric_limits<std::uint64_t>::max(), number)) return number;
  if (kind == L"multi") {
    std::vector<std::wstring> items;
    if (ParseMulti(rest, items)) return items;
  }
  if (kind == L"binary") {
    std::vector<std::uint8_t> bytes;
    if (ParseHex(rest, bytes)) return bytes;
  }
  if (kind == L"typed") {
    const std::size_t at = rest.find(L':');
    std::uint64_t type = 0;
    Common::RegRawValue raw;
    if (at != std::wstring::npos && ParseDecimal(rest.substr(0, at), std::numeric_limits<DWORD>::max(), type) &&
        ParseHex(rest.substr(at + 1), raw.bytes)) {
      raw.type = static_cast<DWORD>(type);
      return raw;
    }
  }
  throw MakeLayerError(COMMON_ERROR_SITE, kRegistryConvertErrorCode, Msg::CARegistryValueConvertFailed, {text});
}

void RegistrySnapshot::Write(const RegistryValuePath& path, const RegistryValue& value) {
  const std::wstring hive = HiveText(path.hive);
  std::unique_ptr<Common::RegKey> root;
  std::unique_ptr<Common::RegKey> key;
  Common::Error error = Common::OpenWinRegKey(root, path.hive, nullptr, false, static_cast<int>(path.view));
  if (!error) error = root->CreateSubkey(path.key, key);
  if (error) {
    TraceTwo(*tracer_, L"Failed to create registry key (Hive='" + hive + L"', Key='" + path.key + L"').",
             WithCause(MakeLayerError(COMMON_ERROR_SITE, kRegistryKeyErrorCode, Msg::CARegistryKeyCreateFailed, {path.key}),
                       error));
    return;
  }
  std::unique_ptr<Common::RegValue> target;
  if ((error = key->CreateValue(path.valueName, target))) {
    TraceTwo(*tracer_,
             L"Failed to create registry value (Hive='" + hive + L"', Key= '" + path.key + L"', Value= '" +
                 path.valueName + L"').",
             WithCause(ValueError(COMMON_ERROR_SITE, kRegistryValueErrorCode, kValueCreateFailed, path),
                       error));
    return;
  }
  if ((error = target->SetValue(value, false))) {
    TraceTwo(*tracer_,
             L"Failed to write data to the registry (Hive='" + hive + L"', Key= '" + path.key + L"', Value= '" +
                 path.valueName + L"').",
             WithCause(ValueError(COMMON_ERROR_SITE, kRegistryWriteErrorCode, kWriteFailed, path),
                       error));
  }
}

CustomActionDataSnapshot::CustomActionDataSnapshot(std::shared_ptr<Tracer> tracer, std::shared_ptr<CADataInput> input,
                                                   std::shared_ptr<CADataOutput> output)
    : tracer_(std::move(tracer)), input_(std::move(input)), output_(std::move(output)) {
  if (input_ == nullptr || output_ == nullptr) {
    throw MakeLayerError(COMMON_ERROR_SITE, kInternalErrorCode, Msg::InternalError);
  }
}

void CustomActionDataSnapshot::Write(const RegistryValuePath& path, const std::wstring& text) {
  input_->SetProperty(ValuePropertyName(path.key, path.valueName), text);
  SavedKeys keys = ReadSavedKeys(*tracer_, *output_);
  keys.push_back({path.key, path.valueName, path.view});
  input_->SetProperty(kSavedKeysProperty, SavedKeysText(keys));
}

RegistryValue MultiPlatformRegistry::GetValue(RegistryValuePath& path) {
  Common::Error last;
  for (RegistryView view : {RegistryView::Bits64, RegistryView::Default, RegistryView::Bits32}) {
    std::unique_ptr<Common::RegKey> key;
    last = Common::OpenWinRegKey(key, path.hive, path.key.c_str(), true, static_cast<int>(view));
    RegistryValue value;
    if (!last) last = Common::ReadKeyValue(*key, path.valueName, value, false);
    if (last) continue;
    path.view = view;
    KeepExpandType(path, value);
    return value;
  }
  TraceLine(*tracer_, L"Failed to get value for hive='" + HiveText(path.hive) + L"', key='" + path.key +
                          L"' and value='" + path.valueName + L"' with error: " + ErrorText(last));
  throw WithCause(
      ValueError(COMMON_ERROR_SITE, kRegistryReadErrorCode, kReadFailed, path),
      last);
}

SavedKeys ReadSavedKeys(Tracer& tracer, CADataOutput& output) {
  try {
    const std::wstring text = output.GetProperty(kSavedKeysProperty);
    TraceLine(tracer, std::wstring(L"CustomActionDataRegistrySource::GetRegistryKeys: successfully obtained property '") +
                          kSavedKeysProperty + L"'.");
    return ParseSavedKeys(text);
  } catch (const Common::Error& error) {
    TraceTwo(tracer, L"CustomActionDataRegistrySource::GetRegistryKeys: error has occured: ", error);
    return {};
  }
}

SavedKeys CustomActionDataRegistrySource::GetRegistryKeys() {
  TraceLine(*tracer_, "CustomActionDataRegistrySource::GetRegistryKeys: Started.");
  return ReadSavedKeys(*tracer_, *output_);
}

void CustomActionDataRegistrySource::CopyTo(Snapshot<RegistryValuePath, std::wstring>& snapshot) {
  for (const SavedKey& saved : GetRegistryKeys()) {
    const std::wstring name = ValuePropertyName(saved.key, saved.valueName);
    if (!IsKeyPath(saved.key)) {
      TraceLine(*tracer_, L"Skipped '" + name + L"': the key is no path below HKEY_LOCAL_MACHINE.");
      continue;
    }
    try {
      const std::wstring text = output_->GetProperty(name);
      snapshot.Write({HKEY_LOCAL_MACHINE, saved.key, saved.valueName, saved.view}, text);
    } catch (const Common::Error& error) {
      TraceTwo(*tracer_, L"Failed to restore '" + name + L"' with error:", error);
    }
  }
}

}  // namespace CustomAction
