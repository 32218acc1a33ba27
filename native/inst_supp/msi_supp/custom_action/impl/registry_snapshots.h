// Registry value snapshots: named values of HKEY_LOCAL_MACHINE carried from one installer step to a later one
// through the custom-action data. The save direction reads a value in whichever view holds it (64-bit, the
// process's own, 32-bit) and stores its text form under "<key>\<value>" with the pair and its view appended to
// the list "CAREGISTRY_ALLKEYS"; the restore direction reads the list back and writes each value into its view.
//
//   auto save = std::make_shared<CustomAction::ValueToTextTranslator>(
//       std::make_shared<CustomAction::CustomActionDataSnapshot>(tracer, input, output),
//       std::make_shared<CustomAction::RegValueToStringConverter>());
//   CustomAction::RegistryValuePath path{HKEY_LOCAL_MACHINE, L"Software\\Quenlor", L"Dir"};
//   save->Write(path, CustomAction::MultiPlatformRegistry(tracer).GetValue(path));   // path.view: where found
//
// Text forms: "string:<text>", "multi:" + each item followed by "<XsepX>", "dword:<decimal>", "qword:<decimal>",
// "binary:<hex>", "typed:<type>:<hex>" (any other type, REG_EXPAND_SZ among them). Failures are Common::Error:
// 0xDC0039 (a text of no kind), 0xDC0030 (a value in no view); writes 0xDC0034 to 0xDC0036 are traced only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"
#include "common/registry/registry.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace CustomAction {

inline constexpr std::uint32_t kRegistryReadErrorCode = 0xDC0030;
inline constexpr std::uint32_t kRegistryKeyErrorCode = 0xDC0034;
inline constexpr std::uint32_t kRegistryValueErrorCode = 0xDC0035;
inline constexpr std::uint32_t kRegistryWriteErrorCode = 0xDC0036;
inline constexpr std::uint32_t kRegistryConvertErrorCode = 0xDC0039;
inline constexpr wchar_t kSavedKeysProperty[] = L"CAREGISTRY_ALLKEYS";

// The registry views, as the registry library numbers them.
enum class RegistryView : int { Bits64 = 2, Default = 1, Bits32 = 3 };

struct RegistryValuePath {
  HKEY hive = HKEY_LOCAL_MACHINE;
  std::wstring key;
  std::wstring valueName;
  RegistryView view = RegistryView::Bits64;  // where the value was found, where it is written
};

using RegistryValue = Common::RegValueData;

struct SavedKey {
  std::wstring key;
  std::wstring valueName;
  RegistryView view = RegistryView::Bits64;
  bool operator==(const SavedKey&) const = default;
};
using SavedKeys = std::vector<SavedKey>;

// "80000002" for HKEY_LOCAL_MACHINE.
std::wstring HiveText(HKEY hive);
// "<key>\<value>"
std::wstring ValuePropertyName(const std::wstring& key, const std::wstring& value_name);
// The list's packet text, and back (0x9C000x of the packet reader for a text that is none).
std::wstring SavedKeysText(const SavedKeys& keys);
SavedKeys ParseSavedKeys(const std::wstring& text);

template <typename Path, typename T>
class Snapshot : Common::NonCopyable {
 public:
  virtual ~Snapshot() = default;
  virtual void Write(const Path& path, const T& value) = 0;
};

template <typename Source, typename Target>
class Converter : Common::NonCopyable {
 public:
  virtual ~Converter() = default;
  virtual Target Convert(const Source& value) = 0;
};

class RegValueToStringConverter final : public Converter<RegistryValue, std::wstring> {
 public:
  std::wstring Convert(const RegistryValue& value) override;
};

class StringToRegValueConverter final : public Converter<std::wstring, RegistryValue> {
 public:
  RegistryValue Convert(const std::wstring& text) override;
};

// Converts, then writes the result into the target.
template <typename Path, typename Source, typename Target>
class SnapshotTranslator final : public Snapshot<Path, Source> {
 public:
  SnapshotTranslator(std::shared_ptr<Snapshot<Path, Target>> target, std::shared_ptr<Converter<Source, Target>> converter)
      : target_(std::move(target)), converter_(std::move(converter)) {}
  void Write(const Path& path, const Source& value) override { target_->Write(path, converter_->Convert(value)); }

 private:
  std::shared_ptr<Snapshot<Path, Target>> target_;
  std::shared_ptr<Converter<Source, Target>> converter_;
};
using ValueToTextTranslator = SnapshotTranslator<RegistryValuePath, RegistryValue, std::wstring>;
using TextToValueTranslator = SnapshotTranslator<RegistryValuePath, std::wstring, RegistryValue>;

// Writes into the path's view below its hive, creating the key; failures are traced, never thrown.
class RegistrySnapshot final : public Snapshot<RegistryValuePath, RegistryValue> {
 public:
  explicit RegistrySnapshot(std::shared_ptr<Tracer> tracer) : tracer_(std::move(tracer)) {}
  void Write(const RegistryValuePath& path, const RegistryValue& value) override;

 private:
  std::shared_ptr<Tracer> tracer_;
};

// Stores the text under "<key>\<value>" and appends the pair to the list.
class CustomActionDataSnapshot final : public Snapshot<RegistryValuePath, std::wstring> {
 public:
  // An empty writer or reader is 0xDC0017.
  CustomActionDataSnapshot(std::shared_ptr<Tracer> tracer, std::shared_ptr<CADataInput> input,
                           std::shared_ptr<CADataOutput> output);
  void Write(const RegistryValuePath& path, const std::wstring& text) override;

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CADataInput> input_;
  std::shared_ptr<CADataOutput> output_;
};

class Registry : Common::NonCopyable {
 public:
  virtual ~Registry() = default;
  // The value, path.view set to the view it was found in.
  virtual RegistryValue GetValue(RegistryValuePath& path) = 0;
};

// The 64-bit view, the process's own, then the 32-bit view.
class MultiPlatformRegistry final : public Registry {
 public:
  explicit MultiPlatformRegistry(std::shared_ptr<Tracer> tracer) : tracer_(std::move(tracer)) {}
  RegistryValue GetValue(RegistryValuePath& path) override;

 private:
  std::shared_ptr<Tracer> tracer_;
};

class CustomActionDataRegistrySource : Common::NonCopyable {
 public:
  CustomActionDataRegistrySource(std::shared_ptr<Tracer> tracer, std::shared_ptr<CADataOutput> output)
      : tracer_(std::move(tracer)), output_(std::move(output)) {}
  virtual ~CustomActionDataRegistrySource() = default;
  // Empty when the list is missing or unreadable (traced).
  SavedKeys GetRegistryKeys();
  // Each listed value below HKEY_LOCAL_MACHINE, as text, into the snapshot; a failing one is traced and
  // skipped, and so is a key that is no path below the hive (empty, a leading "\" or an empty segment).
  void CopyTo(Snapshot<RegistryValuePath, std::wstring>& snapshot);

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CADataOutput> output_;
};

// The list as the reader gives it; empty (the error traced) when it is missing or unreadable.
SavedKeys ReadSavedKeys(Tracer& tracer, CADataOutput& output);

}  // namespace CustomAction
