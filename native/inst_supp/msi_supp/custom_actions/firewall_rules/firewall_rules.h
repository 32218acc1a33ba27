// The firewall-rule actions: Windows Firewall rules in step with the installation state of the package's
// components. The package's table "FirewallRules" (Name, Component, RemoteAddresses) names per rule a
// component, whose key file is the program the rule allows, and the remote addresses that may reach it.
//
// PrepareFirewallRules (immediate) reads the table, resolves each program's path and whether its rule is to
// be added (the component is installed or kept) or removed, and writes the rules into the firewall family's
// CustomActionData; AddFirewallRules and RemoveFirewallRules (deferred, one command) read them back, remove
// the program's rules and add an inbound allow rule for each rule to be added.
//
//   auto enumerator = std::make_shared<FirewallRules::MsiRulesEnumerator>(tracer, install, queries,
//   properties); FirewallRules::Prepare(tracer, enumerator,
//   std::make_shared<FirewallRules::CadStorage>(input)).Execute(); FirewallRules::AddRemoveRules(tracer,
//   std::make_shared<FirewallRules::CadEnumerator>(output)).Execute();
//
// CustomActionData: "Names" (the rule names joined with ","), then per name "<name>_Path",
// "<name>_RemoteAddresses" (empty: any) and "<name>_Action" ("Add", "Remove" or "None"). Errors of the table
// and of the store are Common::Error values (code 0xFFFFFFFF for the table's).
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

namespace FirewallRules {

inline constexpr std::uint32_t kFailureCode = 0xFFFFFFFF;

enum class Action { Add = 0, Remove = 1, None = 2 };

// "Add", "Remove", "None".
std::wstring ActionToText(Action action);
// Exactly "Add" or "Remove"; any other text is None.
Action ActionFromText(const std::wstring& text);

struct Rule {
  std::wstring Name;             // the firewall rule's name and description
  std::wstring Path;             // the program's full path
  std::wstring RemoteAddresses;  // the firewall's address syntax; empty: any
  FirewallRules::Action Action = FirewallRules::Action::None;
};

class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual void Consume(const Rule& rule) = 0;
};

class Enumerator {
 public:
  virtual ~Enumerator() = default;
  // Hands every rule to the consumer in turn.
  virtual void Enumerate(Consumer& consumer) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  virtual void Store(const Rule& rule) = 0;
};

// The rules of the installer table, in the order the query gives them.
class MsiRulesEnumerator final : public Enumerator {
 public:
  MsiRulesEnumerator(CustomActionFramework::TracerPtr tracer, MSIHANDLE install,
                     std::shared_ptr<SimpleDB::QueriesFactory> queries,
                     std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : tracer_(std::move(tracer)),
        install_(install),
        queries_(std::move(queries)),
        properties_(std::move(properties)) {}
  void Enumerate(Consumer& consumer) override;
  // The component's directory (its resolved property) followed by its first file's long name. Throws
  // kFailureCode naming the query that gave no row, or the directory property that cannot be read.
  std::wstring ResolvePath(const std::wstring& component);

 private:
  CustomActionFramework::TracerPtr tracer_;
  MSIHANDLE install_;
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// The rules of the family's CustomActionData, in name order; a missing key is the reader's error.
class CadEnumerator final : public Enumerator {
 public:
  explicit CadEnumerator(std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : output_(std::move(output)) {}
  void Enumerate(Consumer& consumer) override;

 private:
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::set<std::wstring> names_;
};

// Writes the rules into the family. A new storage writes an empty "Names" at once, so that a table without
// rows leaves the deferred actions nothing to do. A name holding "," (the list separator) is refused.
class CadStorage final : public Storage {
 public:
  explicit CadStorage(std::shared_ptr<CustomActionFramework::CADataInput> input);
  void Store(const Rule& rule) override;

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::set<std::wstring> names_;
};

// The immediate step: every rule traced and stored; a rule that fails is traced and the others go on.
class Prepare final : public CustomActionFramework::Command, public Consumer {
 public:
  Prepare(CustomActionFramework::TracerPtr tracer, std::shared_ptr<Enumerator> enumerator,
          std::shared_ptr<Storage> storage)
      : tracer_(std::move(tracer)), enumerator_(std::move(enumerator)), storage_(std::move(storage)) {}
  void Execute() override;
  void Consume(const Rule& rule) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<Enumerator> enumerator_;
  std::shared_ptr<Storage> storage_;
};

// The deferred step: per rule, the program's rules removed, then for Add an inbound allow rule added. Failing
// calls are traced; after all rules the action fails when a rule to be added could not be added (removals
// never fail it).
class AddRemoveRules final : public CustomActionFramework::Command, public Consumer {
 public:
  AddRemoveRules(CustomActionFramework::TracerPtr tracer, std::shared_ptr<Enumerator> enumerator)
      : tracer_(std::move(tracer)), enumerator_(std::move(enumerator)) {}
  void Execute() override;
  void Consume(const Rule& rule) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<Enumerator> enumerator_;
  std::set<std::wstring> missing_;
};

}  // namespace FirewallRules
