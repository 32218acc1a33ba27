// The actions that carry registry values across an installation. SaveRegistryValues (immediate) saves the
// HKEY_LOCAL_MACHINE values named by the package's SaveRegistry rows (keys of Registry rows) into the family's
// custom-action data; RestoreRegistryValues (deferred) writes the saved ones back, each into the view it was
// found in. The store's lines show no value but the list of pairs.
//
//   UINT result = CustomAction::SaveRegistryValues(install, family);   // 0, or 1603 when nothing could be built
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/impl/msi_views.h"
#include "inst_supp/msi_supp/custom_action/impl/registry_snapshots.h"

namespace CustomAction {

inline constexpr wchar_t kSaveRegistryQuery[] =
    L"SELECT `Key`, `Name`, `Root` FROM `Registry`, `SaveRegistry` WHERE `Registry`.`Registry` = `SaveRegistry`.`Id`";

UINT SaveRegistryValues(MSIHANDLE install, const GUID& family);
UINT RestoreRegistryValues(MSIHANDLE install, const GUID& family);

// One Registry row (Key, Name, Root): its value read and saved; a failing row is traced and skipped. Rows below
// HKEY_LOCAL_MACHINE only: Root 2, or -1 in a per-machine installation.
class SnapshotBuilder final : public DataConsumer<RowPtr> {
 public:
  SnapshotBuilder(std::shared_ptr<Tracer> tracer, std::shared_ptr<ValueToTextTranslator> snapshot,
                  std::shared_ptr<Registry> registry, bool per_machine);
  void Consume(const RowPtr& row) override;

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<ValueToTextTranslator> snapshot_;
  std::shared_ptr<Registry> registry_;
  bool per_machine_;
};

class SaveRegistry final : public Command {
 public:
  SaveRegistry(std::shared_ptr<Tracer> tracer, std::shared_ptr<SnapshotBuilder> builder,
               std::shared_ptr<Database> database);
  // A failing query is traced; never throws.
  void Execute() override;

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<SnapshotBuilder> builder_;
  std::shared_ptr<Database> database_;
};

class RestoreRegistry final : public Command {
 public:
  RestoreRegistry(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionDataRegistrySource> source,
                  std::shared_ptr<TextToValueTranslator> snapshot);
  void Execute() override;

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CustomActionDataRegistrySource> source_;
  std::shared_ptr<TextToValueTranslator> snapshot_;
};

class SaveRegistryFactory final : public CommandFactory {
 public:
  SaveRegistryFactory(std::shared_ptr<Tracer> tracer, MSIHANDLE install, std::shared_ptr<CADataFactory> data);
  std::unique_ptr<Command> CreateCommand() override;

 private:
  std::shared_ptr<Tracer> tracer_;
  MSIHANDLE install_;
  std::shared_ptr<CADataFactory> data_;
};

class RestoreRegistryFactory final : public CommandFactory {
 public:
  RestoreRegistryFactory(std::shared_ptr<Tracer> tracer, std::shared_ptr<CADataFactory> data);
  std::unique_ptr<Command> CreateCommand() override;

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CADataFactory> data_;
};

}  // namespace CustomAction
