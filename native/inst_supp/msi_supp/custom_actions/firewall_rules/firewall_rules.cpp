/*
 * Carries firewall rules from the installer's tables to the Windows Firewall in two phases, since
 * a deferred action cannot query the installation database. In the immediate phase
 * MsiRulesEnumerator turns table rows into Rule values and hands them to Prepare, which stores
 * them as text properties through CadStorage. In the deferred phase CadEnumerator rebuilds the
 * rules from those properties and hands them to AddRemoveRules, which changes the firewall. Both
 * commands pass themselves to their enumerator as the consumer, so a rule is handled completely
 * before the next one is read.
 */
#include "inst_supp/msi_supp/custom_actions/firewall_rules/firewall_rules.h"

#include <cwchar>

#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "winex/firewall.h"

namespace FirewallRules {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;
namespace Msg = CustomActionFramework::Msg;

// CadStorage writes and CadEnumerator reads with these same keys, so a change here changes the
// format for both phases. A rule "Web" is kept under "Web_Path", "Web_RemoteAddresses" and
// "Web_Action".
constexpr wchar_t kNames[] = L"Names";
constexpr wchar_t kSeparator[] = L",";
constexpr wchar_t kPathSuffix[] = L"_Path";
constexpr wchar_t kRemoteAddressesSuffix[] = L"_RemoteAddresses";
constexpr wchar_t kActionSuffix[] = L"_Action";

std::wstring Text(std::uint32_t message, std::initializer_list<Common::WideString> arguments) {
  return Common::Format(Common::WideString(Common::GetMessageText(message)), arguments);
}

[[noreturn]] void Throw(const Common::ErrorLocation& site, std::uint32_t message,
                        std::initializer_list<Common::WideString> arguments) {
  throw Common::MakeErrorWithMessage(site, kFailureCode, Text(message, arguments).c_str());
}

// Eight padded digits make 0x80070005 come out as "0x80070005": ten characters and the terminator,
// which fit into the 16.
std::wstring HResultText(HRESULT result) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(result));
  return text;
}

// The first row's text of the single column, or the query's error naming its text.
std::wstring SelectOne(SimpleDB::QueriesFactory& queries, const wchar_t* table, const wchar_t* column,
                       const wchar_t* key, const std::wstring& value) {
  const std::unique_ptr<SimpleDB::SelectQueryBuilder> select = queries.CreateSelectQueryBuilder(table);
  select->AddColumn(column);
  select->AddCondition(key, value);
  const std::unique_ptr<SimpleDB::Cursor> cursor = select->GetQuery()->Select();
  if (!cursor->HasRow()) Throw(COMMON_ERROR_SITE, Msg::FirewallReadDataFailed, {select->GetSqlQuery()});
  return cursor->GetTextValue(0);
}

}  // namespace

std::wstring ActionToText(Action action) {
  switch (action) {
    case Action::Add:
      return L"Add";
    case Action::Remove:
      return L"Remove";
    case Action::None:
      break;
  }
  // Reached for None and also for a value outside the enumeration, so the stored text is one that
  // ActionFromText can read.
  return L"None";
}

Action ActionFromText(const std::wstring& text) {
  if (text == L"Add") return Action::Add;
  if (text == L"Remove") return Action::Remove;
  return Action::None;
}

// ResolvePath runs before the consumer is called, so its error is not caught per rule: it ends the
// enumeration and leaves through Prepare::Execute.
void MsiRulesEnumerator::Enumerate(Consumer& consumer) {
  ScopeTrace scope(tracer_, L"FirewallRules::MsiRulesEnumerator::Enumerate");
  const std::unique_ptr<SimpleDB::SelectQueryBuilder> select =
      queries_->CreateSelectQueryBuilder(L"FirewallRules");
  for (const wchar_t* column : {L"Name", L"Component", L"RemoteAddresses"}) select->AddColumn(column);
  for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
    Rule rule;
    rule.Name = cursor->GetTextValue(0);
    const std::wstring component = cursor->GetTextValue(1);
    rule.RemoteAddresses = cursor->GetTextValue(2);
    rule.Path = ResolvePath(component);
    // Presence after the installation is tested first and wins. A component that is neither
    // present afterwards nor being removed keeps the default None, and its rule is still handed
    // on.
    if (CustomActionFramework::IsComponentPresentAfterInstall(install_, component)) {
      rule.Action = Action::Add;
    } else if (CustomActionFramework::IsComponentRemoved(install_, component)) {
      rule.Action = Action::Remove;
    }
    consumer.Consume(rule);
  }
}

std::wstring MsiRulesEnumerator::ResolvePath(const std::wstring& component) {
  // The Component row gives a directory key, and the installer keeps the resolved folder in a
  // property of that same name.
  const std::wstring directory = SelectOne(*queries_, L"Component", L"Directory_", L"Component", component);
  std::wstring folder;
  if (!properties_->GetProperty(directory, folder)) {
    Throw(COMMON_ERROR_SITE, Msg::FirewallGetPropertyFailed, {directory});
  }
  std::wstring file = SelectOne(*queries_, L"File", L"FileName", L"Component_", component);
  // The FileName column may hold "short|long": in "AGENT~1.EXE|agent-service.exe" the bar is at
  // index 11, so 12 characters are erased and the long name stays. A name without a bar is used
  // whole.
  const std::size_t bar = file.find(L'|');
  if (bar != std::wstring::npos) file.erase(0, bar + 1);
  // The directory property ends with its backslash.
  return folder + file;
}

void CadEnumerator::Enumerate(Consumer& consumer) {
  // The names are split on the first call and kept for later ones. The set yields them sorted and
  // once each, whatever order the table had.
  if (names_.empty()) names_ = CustomActionFramework::SplitList(output_->GetProperty(kNames), kSeparator);
  for (const std::wstring& name : names_) {
    Rule rule;
    rule.Name = name;
    rule.RemoteAddresses = output_->GetProperty(name + kRemoteAddressesSuffix);
    rule.Path = output_->GetProperty(name + kPathSuffix);
    rule.Action = ActionFromText(output_->GetProperty(name + kActionSuffix));
    consumer.Consume(rule);
  }
}

CadStorage::CadStorage(std::shared_ptr<CustomActionFramework::CADataInput> input) : input_(std::move(input)) {
  input_->SetProperty(kNames, L"");
}

void CadStorage::Store(const Rule& rule) {
  // Read back, such a name would be two names whose keys do not exist.
  if (rule.Name.find(kSeparator) != std::wstring::npos) {
    Throw(COMMON_ERROR_SITE, Msg::FirewallRuleNameRefused, {rule.Name});
  }
  // A second rule of the same name leaves the list unchanged, and its values below replace those
  // of the first.
  names_.insert(rule.Name);
  input_->SetProperty(kNames, CustomActionFramework::JoinList(names_, kSeparator, L""));
  input_->SetProperty(rule.Name + kPathSuffix, rule.Path);
  input_->SetProperty(rule.Name + kRemoteAddressesSuffix, rule.RemoteAddresses);
  input_->SetProperty(rule.Name + kActionSuffix, ActionToText(rule.Action));
}

void Prepare::Execute() {
  enumerator_->Enumerate(*this);
}

void Prepare::Consume(const Rule& rule) {
  // Catching here, inside the callback, lets the enumerator go on with the next rule. The trace
  // comes before the store, so a refused rule is still visible in the log.
  try {
    Trace(*tracer_, L"Name") << L" = " << rule.Name << L", " << L"Path" << L" = " << rule.Path << L", "
                             << L"Action" << L" = " << ActionToText(rule.Action);
    storage_->Store(rule);
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
  }
}

void AddRemoveRules::Execute() {
  // Names left from an earlier run of the same object would otherwise fail this one.
  missing_.clear();
  enumerator_->Enumerate(*this);
  if (!missing_.empty()) {
    Throw(COMMON_ERROR_SITE, Msg::FirewallRulesMissing,
          {CustomActionFramework::JoinList(missing_, L", ", L"'")});
  }
}

void AddRemoveRules::Consume(const Rule& rule) {
  try {
    Trace(*tracer_, Text(Msg::FirewallRemoveRules, {rule.Path}));
    // Removal comes first for an Add too, so repeating the installation does not pile up rules and
    // changed addresses take effect. A failure here is traced and does not stop the adding below.
    HRESULT result = Windows::Firewall::RemoveApplicationRule(rule.Path);
    if (FAILED(result)) Trace(*tracer_, Text(Msg::FirewallRemoveFailed, {rule.Path, HResultText(result)}));
    // Remove and None both end here, with the program's rules already removed.
    if (rule.Action != Action::Add) return;
    Trace(*tracer_, Text(Msg::FirewallAddRule, {rule.Name, rule.Path}));
    result = Windows::Firewall::AddApplicationRule(
        rule.Path, rule.Name, Windows::Firewall::kInbound,
        rule.RemoteAddresses.empty() ? nullptr : rule.RemoteAddresses.c_str());
    if (FAILED(result)) {
      Trace(*tracer_, Text(Msg::FirewallAddFailed, {rule.Name, rule.Path, HResultText(result)}));
      missing_.insert(rule.Name);
    }
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
    // An exception may come before the add was reached, for instance from the removal, so a rule
    // to be added counts as missing then too.
    if (rule.Action == Action::Add) missing_.insert(rule.Name);
  }
}

}  // namespace FirewallRules
