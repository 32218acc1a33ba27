#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"

#include <algorithm>
#include <cwctype>

#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace RestartServices {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\restart_services\\msi_services";

// Column positions of a "Services" row.
enum Column : unsigned {
  kName,
  kDisplayName,
  kDescription,
  kDependences,
  kLoadOrderGroup,
  kStartType,
  kServiceStartName,
  kPassword,
  kActions,
  kFailureCommand,
  kRestartsCount,
  kResetPeriod,
  kHealthCheck,
  kArguments,
  kType,
  kErrorControl,
  kAttributes,
  kComponent,
};

[[noreturn]] void ThrowReadFailed(const Common::ErrorLocation& site, const std::wstring& query) {
  throw CustomAction::MakeLayerError(site, kReadDataErrorCode,
                                     CustomActionFramework::Msg::FirewallReadDataFailed, {query});
}

std::set<std::wstring> SetOf(const std::vector<std::wstring>& items) {
  return std::set<std::wstring>(items.begin(), items.end());
}

}  // namespace

std::vector<std::wstring> SplitAtEvery(const std::wstring& text, wchar_t separator) {
  if (text.empty()) return {std::wstring()};
  return Common::Split(text, std::wstring(1, separator));
}

MsiServicesEnumerator::MsiServicesEnumerator(std::shared_ptr<SimpleDB::QueriesFactory> queries)
    : queries_(std::move(queries)) {}

void MsiServicesEnumerator::Enumerate(NameConsumer& consumer) {
  if (order_.empty()) {
    auto select = queries_->CreateSelectQueryBuilder(L"Services");
    for (const wchar_t* column : {L"Name", L"Type", L"Dependences"}) select->AddColumn(column);
    std::set<std::pair<std::uint32_t, std::wstring>> roots;
    for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
      const std::wstring name = cursor->GetTextValue(0);
      roots.emplace(ServiceTypeFromWord(cursor->GetTextValue(1)), name);
      dependencies_[name] = SplitAtEvery(cursor->GetTextValue(2), L'/');
    }
    std::set<std::wstring> visiting;
    for (const auto& root : roots) Visit(root.second, visiting);
  }
  for (const std::wstring& name : order_) consumer.Consume(name);
}

void MsiServicesEnumerator::Visit(const std::wstring& name, std::set<std::wstring>& visiting) {
  if (std::find(order_.begin(), order_.end(), name) != order_.end()) return;
  if (!visiting.insert(name).second) {
    if (!cycle_logged_) {
      cycle_logged_ = true;
      if (CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer()) {
        CustomActionFramework::TraceLine(*tracer)
            << L"MsiServicesEnumerator: the services depend on each other in a cycle through '" << name
            << L"'";
      }
    }
    return;
  }
  for (const std::wstring& dependency : dependencies_[name]) {
    if (dependencies_.count(dependency) != 0) Visit(dependency, visiting);
  }
  visiting.erase(name);
  if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
}

MsiServiceDataStorage::MsiServiceDataStorage(
    std::shared_ptr<SimpleDB::QueriesFactory> queries,
    std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
    : queries_(std::move(queries)), properties_(std::move(properties)) {}

ServiceProperties MsiServiceDataStorage::GetServiceData(const std::wstring& name) {
  auto select = queries_->CreateSelectQueryBuilder(L"Services");
  select->AddCondition(L"Name", name);
  auto cursor = select->GetQuery()->Select();
  if (!cursor->HasRow()) {
    ThrowReadFailed(
        COMMON_ERROR_SITE_AT(kUnit, "RestartServices::MsiServiceDataStorage::GetServiceData", __LINE__),
        select->GetSqlQuery());
  }
  const auto text = [&](Column column) { return cursor->GetTextValue(column); };
  ServiceProperties record;
  record.ServiceName = text(kName);
  record.DisplayName = text(kDisplayName);
  record.Description = text(kDescription);
  record.Dependencies = SplitAtEvery(text(kDependences), L'/');
  record.LoadOrderGroup = text(kLoadOrderGroup);
  record.StartType = StartTypeFromWord(text(kStartType));
  record.DelayedAutoStart = DelayedAutoStartFromWord(text(kStartType));
  record.ServiceStartName = ResolveValueWithProperty(text(kServiceStartName));
  record.Password = ResolveValueWithProperty(text(kPassword));
  record.Actions = SetOf(SplitAtEvery(text(kActions), L','));
  record.FailureCommand = ResolveValueWithProperty(text(kFailureCommand));
  record.RestartsCount =
      static_cast<std::int32_t>(CountFromText(text(kRestartsCount), kDefaultRestartsCount));
  record.ResetPeriod = static_cast<std::int32_t>(CountFromText(text(kResetPeriod), kDefaultResetPeriod));
  record.HealthCheck = ResolveValueWithProperty(text(kHealthCheck));
  const std::wstring arguments = text(kArguments);
  record.ServiceType = ServiceTypeFromWord(text(kType));
  record.ErrorControl = ErrorControlFromWord(text(kErrorControl));
  record.Attributes = SetOf(SplitAtEvery(text(kAttributes), L','));
  record.Component = text(kComponent);
  if (!record.Component.empty()) {
    const std::wstring path = ResolvePath(record.Component);
    record.ExecutablePathWithoutOptions = path;
    if (record.StartType == 0) {
      std::wstring lower = path;
      for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
      const std::size_t at = lower.find(L"system32");
      record.BinaryPathName = at == std::wstring::npos ? path : path.substr(at);
    } else {
      record.BinaryPathName = L"\"" + path + L"\"";
    }
    if (!arguments.empty()) record.BinaryPathName += L" " + arguments;
  }
  return record;
}

std::wstring MsiServiceDataStorage::ResolvePath(const std::wstring& component) {
  const auto site =
      COMMON_ERROR_SITE_AT(kUnit, "RestartServices::MsiServiceDataStorage::ResolvePath", __LINE__);
  auto directory_query = queries_->CreateSelectQueryBuilder(L"Component");
  directory_query->AddColumn(L"Directory_");
  directory_query->AddCondition(L"Component", component);
  auto directory_row = directory_query->GetQuery()->Select();
  if (!directory_row->HasRow()) ThrowReadFailed(site, directory_query->GetSqlQuery());
  const std::wstring directory_key = directory_row->GetTextValue(0);
  std::wstring directory;
  if (!properties_->GetProperty(directory_key, directory)) {
    throw CustomActionFramework::MakeFrameworkError(site, CustomActionFramework::kGetPropertyErrorCode,
                                                    directory_key);
  }
  auto file_query = queries_->CreateSelectQueryBuilder(L"File");
  file_query->AddColumn(L"FileName");
  file_query->AddCondition(L"Component_", component);
  auto file_row = file_query->GetQuery()->Select();
  if (!file_row->HasRow()) ThrowReadFailed(site, file_query->GetSqlQuery());
  std::wstring file = file_row->GetTextValue(0);
  if (const std::size_t bar = file.find(L'|'); bar != std::wstring::npos) file = file.substr(bar + 1);
  return directory + file;
}

std::wstring MsiServiceDataStorage::ResolveValueWithProperty(const std::wstring& value) {
  std::wstring result;
  std::wstring pending;
  bool referencing = false;
  for (const wchar_t c : value) {
    if (c == L'[') {
      if (referencing) result += pending;
      pending = L"[";
      referencing = true;
    } else if (c == L']' && referencing) {
      pending += L']';
      if (pending.size() > 2) {
        const std::wstring name = pending.substr(1, pending.size() - 2);
        std::wstring resolved;
        if (!properties_->GetProperty(name, resolved)) {
          throw CustomActionFramework::MakeFrameworkError(
              COMMON_ERROR_SITE_AT(kUnit, "RestartServices::MsiServiceDataStorage::ResolveValueWithProperty",
                                   __LINE__),
              CustomActionFramework::kGetPropertyErrorCode, pending);
        }
        result += resolved;
      } else {
        result += pending;
      }
      pending.clear();
      referencing = false;
    } else if (referencing) {
      pending += c;
    } else {
      result += c;
    }
  }
  if (referencing) result += pending;
  return result;
}

}  // namespace RestartServices
