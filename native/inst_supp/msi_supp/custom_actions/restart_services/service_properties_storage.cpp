#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

#include <algorithm>

#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/user/account_names.h"

namespace RestartServices {
namespace {

constexpr wchar_t kServicesKey[] = L"Services";
constexpr wchar_t kCurrent[] = L"_";
constexpr wchar_t kExisting[] = L"_Existing_";

std::wstring Join(const std::vector<std::wstring>& items, const wchar_t* separator) {
  std::wstring text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? L"" : separator) + items[i];
  return text;
}

std::vector<std::wstring> Names(const std::wstring& text, const wchar_t* separator) {
  return Common::Split(text, separator);
}

// One property of the record: its key name, its text and how the text is read back.
struct Field {
  const wchar_t* name;
  std::wstring (*write)(const ServiceProperties&);
  void (*read)(ServiceProperties&, const std::wstring&);
};

#define TEXT_FIELD(key, member)                                                 \
  Field {                                                                       \
    key, [](const ServiceProperties& p) { return std::wstring(p.member); },     \
        [](ServiceProperties& p, const std::wstring& text) { p.member = text; } \
  }

const Field kServiceName = TEXT_FIELD(L"ServiceName", ServiceName);
const Field kType = {L"Type", [](const ServiceProperties& p) { return ServiceTypeToWord(p.ServiceType); },
                     [](ServiceProperties& p, const std::wstring& t) {
                       p.ServiceType = ServiceTypeFromWord(t, WordSource::kStored);
                     }};
const Field kStartType = {L"StartType",
                          [](const ServiceProperties& p) { return StartTypeToWord(p.StartType); },
                          [](ServiceProperties& p, const std::wstring& t) {
                            p.StartType = StartTypeFromWord(t, WordSource::kStored);
                          }};
const Field kErrorControl = {L"ErrorControl",
                             [](const ServiceProperties& p) { return ErrorControlToWord(p.ErrorControl); },
                             [](ServiceProperties& p, const std::wstring& t) {
                               p.ErrorControl = ErrorControlFromWord(t, WordSource::kStored);
                             }};
const Field kBinaryPathName = TEXT_FIELD(L"BinaryPathName", BinaryPathName);
const Field kLoadOrderGroup = TEXT_FIELD(L"LoadOrderGroup", LoadOrderGroup);
const Field kDependencies = {
    L"Dependencies", [](const ServiceProperties& p) { return Join(p.Dependencies, L"/"); },
    [](ServiceProperties& p, const std::wstring& t) { p.Dependencies = Names(t, L"/"); }};
const Field kServiceStartName = TEXT_FIELD(L"ServiceStartName", ServiceStartName);
const Field kPassword = TEXT_FIELD(L"Password", Password);
const Field kDisplayName = TEXT_FIELD(L"DisplayName", DisplayName);
const Field kDescription = TEXT_FIELD(L"Description", Description);
const Field kFailureCommand = TEXT_FIELD(L"FailureCommand", FailureCommand);
const Field kRestartsCount = {
    L"RestartsCount",
    [](const ServiceProperties& p) {
      return CountToText(static_cast<std::uint32_t>(p.RestartsCount), kDefaultRestartsCount);
    },
    [](ServiceProperties& p, const std::wstring& t) {
      p.RestartsCount = static_cast<std::int32_t>(CountFromText(t, kDefaultRestartsCount));
    }};
const Field kResetPeriod = {
    L"ResetPeriod",
    [](const ServiceProperties& p) {
      return CountToText(static_cast<std::uint32_t>(p.ResetPeriod), kDefaultResetPeriod);
    },
    [](ServiceProperties& p, const std::wstring& t) {
      p.ResetPeriod = static_cast<std::int32_t>(CountFromText(t, kDefaultResetPeriod));
    }};
const Field kAttributes = {
    L"Attributes",
    [](const ServiceProperties& p) { return CustomActionFramework::JoinList(p.Attributes, L",", L""); },
    [](ServiceProperties& p, const std::wstring& t) {
      p.Attributes = CustomActionFramework::SplitList(t, L",");
    }};
const Field kActions = {
    L"Actions",
    [](const ServiceProperties& p) { return CustomActionFramework::JoinList(p.Actions, L",", L""); },
    [](ServiceProperties& p, const std::wstring& t) {
      p.Actions = CustomActionFramework::SplitList(t, L",");
    }};
const Field kDelayedAutoStart = {
    L"DelayedAutoStart",
    [](const ServiceProperties& p) { return DelayedAutoStartToWord(p.DelayedAutoStart); },
    [](ServiceProperties& p, const std::wstring& t) { p.DelayedAutoStart = DelayedAutoStartFromWord(t); }};
const Field kHealthCheck = TEXT_FIELD(L"HealthCheck", HealthCheck);
const Field kComponent = TEXT_FIELD(L"Component", Component);
const Field kExecutablePath = TEXT_FIELD(L"ExecutablePathWithoutOptions", ExecutablePathWithoutOptions);
#undef TEXT_FIELD

const Field* const kCurrentFields[] = {
    &kServiceName,      &kType,           &kStartType,    &kErrorControl,
    &kBinaryPathName,   &kLoadOrderGroup, &kDependencies, &kServiceStartName,
    &kPassword,         &kDisplayName,    &kDescription,  &kFailureCommand,
    &kRestartsCount,    &kResetPeriod,    &kAttributes,   &kActions,
    &kDelayedAutoStart, &kHealthCheck,    &kComponent,    &kExecutablePath};
const Field* const kExistingFields[] = {
    &kServiceName,      &kType,           &kStartType,        &kErrorControl, &kBinaryPathName,
    &kLoadOrderGroup,   &kDependencies,   &kServiceStartName, &kDisplayName,  &kDescription,
    &kDelayedAutoStart, &kFailureCommand, &kRestartsCount,    &kResetPeriod,  &kExecutablePath};

}  // namespace

CADServicePropertiesStorage::CADServicePropertiesStorage(
    std::shared_ptr<CustomActionFramework::CADataInput> input,
    std::shared_ptr<CustomActionFramework::CADataOutput> output,
    std::shared_ptr<CustomActionFramework::HiddenProperties> hidden)
    : input_(std::move(input)), output_(std::move(output)), hidden_(std::move(hidden)) {}

void CADServicePropertiesStorage::Write(const std::wstring& key, const std::wstring& value) {
  input_->SetProperty(key, value);
}

std::wstring CADServicePropertiesStorage::Read(const std::wstring& key) {
  return output_->GetProperty(key);
}

void CADServicePropertiesStorage::AddService(const std::wstring& name) {
  std::vector<std::wstring> services;
  try {
    services = GetServices();
  } catch (const Common::Error&) {
    services.clear();
  }
  if (std::find(services.begin(), services.end(), name) != services.end()) return;
  services.push_back(name);
  Write(kServicesKey, Join(services, L","));
}

std::vector<std::wstring> CADServicePropertiesStorage::GetServices() {
  return Names(Read(kServicesKey), L",");
}

void CADServicePropertiesStorage::SetProperties(const std::wstring& name,
                                                const ServiceProperties& properties) {
  for (const Field* field : kCurrentFields) {
    const std::wstring key = name + kCurrent + field->name;
    std::wstring text = field->write(properties);
    if (field == &kPassword) hidden_->Add(key);
    if (field == &kServiceStartName && !IsLocalSystemOrNetworkService(text))
      text = ConvertDotToComputerName(text);
    Write(key, text);
  }
}

ServiceProperties CADServicePropertiesStorage::GetProperties(const std::wstring& name) {
  ServiceProperties properties;
  for (const Field* field : kCurrentFields) {
    const std::wstring key = name + kCurrent + field->name;
    if (field == &kPassword) hidden_->Add(key);
    field->read(properties, Read(key));
  }
  return properties;
}

void CADServicePropertiesStorage::SetExistingProperties(const std::wstring& name,
                                                        const ServiceProperties& properties) {
  for (const Field* field : kExistingFields) Write(name + kExisting + field->name, field->write(properties));
}

ServiceProperties CADServicePropertiesStorage::GetExistingProperties(const std::wstring& name) {
  ServiceProperties properties;
  for (const Field* field : kExistingFields) field->read(properties, Read(name + kExisting + field->name));
  return properties;
}

void CADServicePropertiesStorage::SetFlag(const std::wstring& name, const std::wstring& flag) {
  Write(name + kCurrent + flag, L"1");
}

bool CADServicePropertiesStorage::GetFlag(const std::wstring& name, const std::wstring& flag) {
  try {
    return Read(name + kCurrent + flag) == L"1";
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) == CustomActionFramework::kGetPropertyErrorCode) return false;
    throw;
  }
}

void CADServicesEnumerator::Enumerate(NameConsumer& consumer) {
  std::vector<std::wstring> names = storage_->GetServices();
  if (reverse_) std::reverse(names.begin(), names.end());
  for (const std::wstring& name : names) consumer.Consume(name);
}

}  // namespace RestartServices
