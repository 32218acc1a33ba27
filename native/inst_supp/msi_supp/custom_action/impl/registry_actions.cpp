#include "inst_supp/msi_supp/custom_action/impl/registry_actions.h"

#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace CustomAction {
namespace {

namespace Msg = CustomActionFramework::Msg;

Common::Error Internal(const Common::ErrorLocation& location) {
  return MakeLayerError(location, kInternalErrorCode, Msg::InternalError);
}

void TraceError(Tracer& tracer, const std::wstring& first, const Common::Error& error) {
  TraceLine(tracer, first);
  TraceLine(tracer, Common::FormatErrorChain(error));
}

}  // namespace

SnapshotBuilder::SnapshotBuilder(std::shared_ptr<Tracer> tracer, std::shared_ptr<ValueToTextTranslator> snapshot,
                                 std::shared_ptr<Registry> registry, bool per_machine)
    : tracer_(std::move(tracer)), snapshot_(std::move(snapshot)), registry_(std::move(registry)), per_machine_(per_machine) {
  CheckRequired(snapshot_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::SnapshotBuilder::SnapshotBuilder",
                "SnapshotValue.get()");
  CheckRequired(registry_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::SnapshotBuilder::SnapshotBuilder",
                "RegistryValue.get()");
}

void SnapshotBuilder::Consume(const RowPtr& row) {
  TraceLine(*tracer_, "SnapshotBuilder: Start obtaining key and value from a database row.");
  try {
    const std::wstring key = row->GetTextValue(0);
    TraceLine(*tracer_, L"SnapshotBuilder: Obtained Key='" + key + L"'.");
    const std::wstring name = row->GetTextValue(1);
    TraceLine(*tracer_, L"SnapshotBuilder: Obtained Value='" + name + L"'.");
    // Only values below HKEY_LOCAL_MACHINE: never another root's value read from there instead.
    const std::wstring root = row->GetTextValue(2);
    if (root != L"2" && !(root == L"-1" && per_machine_)) {
      TraceLine(*tracer_, L"SnapshotBuilder: Skipped Key='" + key + L"' Value='" + name + L"': root " + root +
                              L" is not HKEY_LOCAL_MACHINE.");
      return;
    }
    RegistryValuePath path{HKEY_LOCAL_MACHINE, key, name};
    const RegistryValue value = registry_->GetValue(path);
    snapshot_->Write(path, value);
    TraceLine(*tracer_, L"SnapshotBuilder: Registry entry with Key='" + key + L"' Value='" + name +
                            L"' was succesfully saved to custom action data.");
  } catch (const Common::Error& error) {
    TraceError(*tracer_, L"Failed to save registry entry with error:", error);
  }
}

SaveRegistry::SaveRegistry(std::shared_ptr<Tracer> tracer, std::shared_ptr<SnapshotBuilder> builder,
                           std::shared_ptr<Database> database)
    : tracer_(std::move(tracer)), builder_(std::move(builder)), database_(std::move(database)) {
  CheckRequired(builder_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::SaveRegistry::SaveRegistry",
                "ValueDataCollection.get()");
  CheckRequired(database_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::SaveRegistry::SaveRegistry",
                "MsiDatabase.get()");
  TraceLine(*tracer_, "SaveRegistry:  Created successfully.");
}

void SaveRegistry::Execute() {
  TraceLine(*tracer_, "SaveRegistry: Started.");
  try {
    const std::unique_ptr<DataEnumerator<RowPtr>> view = database_->Select(kSaveRegistryQuery);
    TraceLine(*tracer_, "SaveRegistry: View obtained for query:");
    TraceLine(*tracer_, kSaveRegistryQuery);
    CheckRequired(view.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::SaveRegistry::Execute", "view.get()");
    view->Enumerate(*builder_);
  } catch (const Common::Error& error) {
    TraceError(*tracer_, L"SaveConfiguration: Failed. Error:", error);
  }
}

RestoreRegistry::RestoreRegistry(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionDataRegistrySource> source,
                                 std::shared_ptr<TextToValueTranslator> snapshot)
    : tracer_(std::move(tracer)), source_(std::move(source)), snapshot_(std::move(snapshot)) {
  CheckRequired(source_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::RestoreRegistry::RestoreRegistry",
                "RegSource.get()");
  CheckRequired(snapshot_.get(), Internal(COMMON_ERROR_SITE), *tracer_, "CustomAction::RestoreRegistry::RestoreRegistry",
                "AutoStorage.get()");
  TraceLine(*tracer_, "RestoreRegistry: Created successfully.");
}

void RestoreRegistry::Execute() {
  TraceLine(*tracer_, "RestoreRegistry: Started.");
  source_->CopyTo(*snapshot_);
}

SaveRegistryFactory::SaveRegistryFactory(std::shared_ptr<Tracer> tracer, MSIHANDLE install,
                                         std::shared_ptr<CADataFactory> data)
    : tracer_(std::move(tracer)), install_(install), data_(std::move(data)) {
  if (data_ == nullptr) throw Internal(COMMON_ERROR_SITE);
}

std::unique_ptr<Command> SaveRegistryFactory::CreateCommand() {
  std::shared_ptr<CADataInput> input = data_->CreateInput();
  std::shared_ptr<CADataOutput> output = data_->CreateOutput();
  auto views = std::make_shared<MsiViewFactory>(std::make_shared<MsiRowsFactory>());
  auto database = std::make_shared<MsiDatabase>(install_, std::make_unique<MsiDBWrapper>(), views);
  auto registry = std::make_shared<MultiPlatformRegistry>(tracer_);
  auto stored = std::make_shared<CustomActionDataSnapshot>(tracer_, input, output);
  auto translator = std::make_shared<ValueToTextTranslator>(stored, std::make_shared<RegValueToStringConverter>());
  const bool per_machine = !msi_api::getprop(install_, L"ALLUSERS").empty();
  auto builder = std::make_shared<SnapshotBuilder>(tracer_, translator, registry, per_machine);
  return std::make_unique<SaveRegistry>(tracer_, builder, database);
}

RestoreRegistryFactory::RestoreRegistryFactory(std::shared_ptr<Tracer> tracer, std::shared_ptr<CADataFactory> data)
    : tracer_(std::move(tracer)), data_(std::move(data)) {
  CheckRequired(data_.get(), Internal(COMMON_ERROR_SITE), *tracer_,
                "CustomAction::RestoreRegistryFactory::RestoreRegistryFactory", "CADataFactoryValue.get()");
}

std::unique_ptr<Command> RestoreRegistryFactory::CreateCommand() {
  std::shared_ptr<CADataOutput> output = data_->CreateOutput();
  auto source = std::make_shared<CustomActionDataRegistrySource>(tracer_, output);
  auto registry = std::make_shared<RegistrySnapshot>(tracer_);
  auto translator = std::make_shared<TextToValueTranslator>(registry, std::make_shared<StringToRegValueConverter>());
  return std::make_unique<RestoreRegistry>(tracer_, source, translator);
}

namespace {

template <typename Factory, typename... Arguments>
UINT RunRegistryAction(MSIHANDLE install, const wchar_t* name, const GUID& family, Arguments... arguments) {
  const std::shared_ptr<Tracer> tracer = MakeActionTracer(install, name);
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  try {
    auto data = std::make_shared<MsiCADataFactory>(tracer, install, family);
    data->MaskEveryValueBut(kSavedKeysProperty);
    Factory factory(tracer, arguments..., data);
    return RunActionLogic(tracer, factory);
  } catch (const Common::Error& error) {
    TraceLine(*tracer, L"an error has been thrown:\n\n" + Common::FormatErrorChain(error) + L"\n");
    return ERROR_INSTALL_FAILURE;
  }
}

}  // namespace

UINT SaveRegistryValues(MSIHANDLE install, const GUID& family) {
  return RunRegistryAction<SaveRegistryFactory>(install, L"SaveRegistryValues", family, install);
}

UINT RestoreRegistryValues(MSIHANDLE install, const GUID& family) {
  return RunRegistryAction<RestoreRegistryFactory>(install, L"RestoreRegistryValues", family);
}

}  // namespace CustomAction
