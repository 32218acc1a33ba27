#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace CustomAction {
namespace {

namespace Msg = CustomActionFramework::Msg;

class MsiTracer final : public Tracer {
 public:
  explicit MsiTracer(MSIHANDLE install) : install_(install) {}
  void Write(const std::wstring& line) override { msi_api::log(install_, line); }

 private:
  MSIHANDLE install_;
};

class TracerWithPrefix final : public Tracer {
 public:
  TracerWithPrefix(std::shared_ptr<Tracer> tracer, std::wstring prefix)
      : tracer_(std::move(tracer)), prefix_(std::move(prefix)) {}
  void Write(const std::wstring& line) override { tracer_->Write(prefix_ + line); }

 private:
  std::shared_ptr<Tracer> tracer_;
  std::wstring prefix_;
};

std::wstring Wide(const char* text) { return Common::Utf8ToWide(text); }

std::set<std::wstring> HiddenSet(const std::wstring& list) {
  if (list.empty()) return {};
  return CustomActionFramework::SplitList(list, L";");
}

std::wstring Quoted(const std::wstring& text) { return L"'" + text + L"'"; }

}  // namespace

Common::Error MakeLayerError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                             std::initializer_list<std::wstring> arguments) {
  const std::wstring text = Common::Format(std::wstring(Common::GetMessageText(message)), arguments);
  return Common::MakeErrorWithMessage(location, code, text.c_str());
}

std::unique_ptr<Tracer> CreateMsiTracer(MSIHANDLE install) { return std::make_unique<MsiTracer>(install); }

std::unique_ptr<Tracer> CreateTracerWithPrefix(std::shared_ptr<Tracer> tracer, const std::wstring& prefix) {
  return std::make_unique<TracerWithPrefix>(std::move(tracer), prefix);
}

TraceBuffer::~TraceBuffer() {
  try {
    tracer_.Write(text_);
  } catch (...) {
  }
}

TraceHandle TraceLine(Tracer& tracer, const std::wstring& text) { return std::make_shared<TraceBuffer>(tracer, text); }
TraceHandle TraceLine(Tracer& tracer, const std::string& text) { return TraceLine(tracer, Wide(text.c_str())); }
TraceHandle TraceLine(Tracer& tracer, const char* text) { return TraceLine(tracer, Wide(text)); }
TraceHandle TraceLine(Tracer& tracer, const wchar_t* text) { return TraceLine(tracer, std::wstring(text)); }

const TraceHandle& operator<<(const TraceHandle& line, const std::wstring& text) {
  line->Append(text);
  return line;
}
const TraceHandle& operator<<(const TraceHandle& line, const std::string& text) { return line << Wide(text.c_str()); }
const TraceHandle& operator<<(const TraceHandle& line, const char* text) { return line << Wide(text); }
const TraceHandle& operator<<(const TraceHandle& line, const wchar_t* text) { return line << std::wstring(text); }

void CheckRequired(const void* pointer, const Common::Error& error, Tracer& tracer, const char* function,
                  const char* expression) {
  if (pointer != nullptr) return;
  TraceLine(tracer, function) << ": " << expression << " is false";
  throw error;
}

UINT BaseCustomActionLogic::Execute() {
  TraceLine(tracer_, "execution started");
  try {
    std::unique_ptr<Command> command = factory_.CreateCommand();
    command->Execute();
  } catch (const Common::Error& error) {
    TraceLine(tracer_, "an error has been thrown:\n\n") << Common::FormatErrorChain(error) << "\n";
    return ERROR_INSTALL_FAILURE;
  }
  TraceLine(tracer_, "completed successfully");
  return ERROR_SUCCESS;
}

CADataInputTraced::CADataInputTraced(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionData> data,
                                     std::shared_ptr<PropertyStorageApi> properties, const std::wstring& hidden)
    : tracer_(std::move(tracer)), data_(std::move(data)), properties_(std::move(properties)) {
  if (tracer_ == nullptr) throw MakeLayerError(COMMON_ERROR_SITE, kNoTracerErrorCode, Msg::InternalError);
  CheckRequired(data_.get(), MakeLayerError(COMMON_ERROR_SITE, kNoDataErrorCode, Msg::OpenCustomActionDataFailed),
               *tracer_, "CustomAction::CADataInputTraced::CADataInputTraced", "Database.get()");
  CheckRequired(properties_.get(), MakeLayerError(COMMON_ERROR_SITE, kNoPropertiesErrorCode, Msg::InternalError),
               *tracer_, "CustomAction::CADataInputTraced::CADataInputTraced", "PropertiesFromCMD.get()");
  hidden_ = HiddenSet(hidden);
  TraceLine(*tracer_, "Custom action data for input created successfully");
}

std::wstring CADataInputTraced::Shown(const std::wstring& name, const std::wstring& value) const {
  const bool masked = hidden_.contains(name) || (!shown_only_.empty() && name != shown_only_);
  return masked ? std::wstring(CustomActionFramework::kHiddenValueMask) : value;
}

void CADataInputTraced::RememberInputProperty(const std::wstring& name) {
  TraceLine(*tracer_, L"RememberInputProperty: started for property " + Quoted(name));
  std::wstring value;
  if (!properties_->GetProperty(name, value)) {
    TraceLine(*tracer_, L"RememberInputProperty: Failed to get property " + Quoted(name));
    throw MakeLayerError(COMMON_ERROR_SITE, kGetPropertyErrorCode, Msg::GetPropertyFailed, {name});
  }
  TraceLine(*tracer_, L"RememberInputProperty: Property " + Quoted(name) + L" value is " + Quoted(Shown(name, value)));
  if (!data_->SetProperty(name, value)) {
    TraceLine(*tracer_, L"RememberInputProperty: Failed to set property " + Quoted(name));
    throw MakeLayerError(COMMON_ERROR_SITE, kSetPropertyErrorCode, Msg::SetPropertyFailed, {name});
  }
  TraceLine(*tracer_, L"RememberInputProperty: Property " + Quoted(name) + L" is set successfully");
}

void CADataInputTraced::SetProperty(const std::wstring& name, const std::wstring& value) {
  TraceLine(*tracer_, L"SetProperty: started for property " + Quoted(name) + L" and value " +
                          Quoted(Shown(name, value)));
  if (!data_->SetProperty(name, value)) {
    TraceLine(*tracer_, L"SetProperty: Failed to set property " + Quoted(name));
    throw MakeLayerError(COMMON_ERROR_SITE, kSetPropertyErrorCode, Msg::SetPropertyFailed, {name});
  }
  TraceLine(*tracer_, L"SetProperty: Property " + Quoted(name) + L" is set successfully");
}

CADataOutputTraced::CADataOutputTraced(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionData> data,
                                       const std::wstring& hidden)
    : tracer_(std::move(tracer)), data_(std::move(data)) {
  if (tracer_ == nullptr) throw MakeLayerError(COMMON_ERROR_SITE, kNoTracerErrorCode, Msg::InternalError);
  CheckRequired(data_.get(), MakeLayerError(COMMON_ERROR_SITE, kNoDataErrorCode, Msg::OpenCustomActionDataFailed),
               *tracer_, "CustomAction::CADataOutputTraced::CADataOutputTraced", "Database.get()");
  hidden_ = HiddenSet(hidden);
  TraceLine(*tracer_, "Custom action data for output created successfully");
}

std::wstring CADataOutputTraced::GetProperty(const std::wstring& name) {
  TraceLine(*tracer_, L"GetProperty: started for property " + Quoted(name));
  std::wstring value;
  if (data_->GetProperty(name, value)) {
    const bool masked = hidden_.contains(name) || (!shown_only_.empty() && name != shown_only_);
    const std::wstring shown = masked ? std::wstring(CustomActionFramework::kHiddenValueMask) : value;
    TraceLine(*tracer_, L"GetProperty: Property " + Quoted(name) + L" value is " + Quoted(shown));
    return value;
  }
  TraceLine(*tracer_, L"GetProperty: Failed to get property " + Quoted(name));
  throw MakeLayerError(COMMON_ERROR_SITE, kGetPropertyErrorCode, Msg::GetPropertyFailed, {name});
}

MsiCADataFactory::MsiCADataFactory(std::shared_ptr<Tracer> tracer, MSIHANDLE install, const GUID& family)
    : tracer_(std::move(tracer)), install_(install), family_(family) {
  if (tracer_ == nullptr) throw MakeLayerError(COMMON_ERROR_SITE, kNoTracerErrorCode, Msg::InternalError);
}

std::wstring MsiCADataFactory::HiddenList() const {
  std::unique_ptr<CustomActionData> common(CustomActionData::Open(install_, CustomActionFramework::kCommonFamily));
  // A refused common branch masks nothing it could name: no value is traced unchecked.
  if (common == nullptr && ca_data::Refused()) {
    throw MakeLayerError(COMMON_ERROR_SITE, kNoDataErrorCode, Msg::OpenCustomActionDataFailed);
  }
  std::wstring list;
  if (common == nullptr || !common->GetProperty(CustomActionFramework::kHiddenPropertiesName, list)) return {};
  return list;
}

std::unique_ptr<CADataInput> MsiCADataFactory::CreateInput() {
  std::shared_ptr<CustomActionData> data(CustomActionData::Open(install_, family_));
  auto input = std::make_unique<CADataInputTraced>(CreateMsiTracer(install_), data,
                                                   std::make_shared<CMDProperties>(install_), HiddenList());
  if (!shown_only_.empty()) input->MaskEveryValueBut(shown_only_);
  return input;
}

std::unique_ptr<CADataOutput> MsiCADataFactory::CreateOutput() {
  std::shared_ptr<CustomActionData> data(CustomActionData::Open(install_, family_));
  auto output = std::make_unique<CADataOutputTraced>(CreateMsiTracer(install_), data, HiddenList());
  if (!shown_only_.empty()) output->MaskEveryValueBut(shown_only_);
  return output;
}

}  // namespace CustomAction
