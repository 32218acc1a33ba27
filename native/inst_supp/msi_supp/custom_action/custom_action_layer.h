// The CustomAction layer of the component actions: a tracer with a plain installer-log form and a prefixing
// form, trace lines written whole when their last handle goes, a runner giving 0 or 1603, and traced input and
// output objects over one CustomActionData branch (hidden names shown as "******").
//
//   std::shared_ptr<CustomAction::Tracer> tracer(
//       CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install), L"Configure: "));
//   CustomAction::TraceLine(*tracer, "port ") << port;
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace CustomAction {

inline constexpr std::uint32_t kNoTracerErrorCode = 0xDC0017;
inline constexpr std::uint32_t kInternalErrorCode = kNoTracerErrorCode;  // any missing part
inline constexpr std::uint32_t kGetPropertyErrorCode = 0xDC0018;
inline constexpr std::uint32_t kSetPropertyErrorCode = 0xDC0019;
inline constexpr std::uint32_t kNoDataErrorCode = ca_data::kOpenFailedErrorCode;
inline constexpr std::uint32_t kNoPropertiesErrorCode = 0xDC001B;

// The error code with the catalogue text of message, "{0}", "{1}", ... replaced by the arguments.
Common::Error MakeLayerError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                             std::initializer_list<std::wstring> arguments = {});

class Tracer : Common::NonCopyable {
 public:
  virtual ~Tracer() = default;
  virtual void Write(const std::wstring& line) = 0;
};

// Lines into the installer log as they are: no stamp, no thread mark.
std::unique_ptr<Tracer> CreateMsiTracer(MSIHANDLE install);
// prefix + line into the wrapped tracer.
std::unique_ptr<Tracer> CreateTracerWithPrefix(std::shared_ptr<Tracer> tracer, const std::wstring& prefix);

// One line being built; written to the tracer (which must outlive it) when the buffer goes.
class TraceBuffer {
 public:
  TraceBuffer(Tracer& tracer, std::wstring text) : text_(std::move(text)), tracer_(tracer) {}
  ~TraceBuffer();
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;
  void Append(const std::wstring& text) { text_ += text; }

 private:
  std::wstring text_;
  Tracer& tracer_;
};

using TraceHandle = std::shared_ptr<TraceBuffer>;

// Narrow texts are UTF-8.
TraceHandle TraceLine(Tracer& tracer, const std::wstring& text);
TraceHandle TraceLine(Tracer& tracer, const std::string& text);
TraceHandle TraceLine(Tracer& tracer, const char* text);
TraceHandle TraceLine(Tracer& tracer, const wchar_t* text);
const TraceHandle& operator<<(const TraceHandle& line, const std::wstring& text);
const TraceHandle& operator<<(const TraceHandle& line, const std::string& text);
const TraceHandle& operator<<(const TraceHandle& line, const char* text);
const TraceHandle& operator<<(const TraceHandle& line, const wchar_t* text);

// The required-pointer check: writes "<function>: <expression> is false" and throws error unless pointer is
// set.
void CheckRequired(const void* pointer, const Common::Error& error, Tracer& tracer, const char* function,
                  const char* expression);

class Command {
 public:
  virtual ~Command() = default;
  virtual void Execute() = 0;
};

class CommandFactory {
 public:
  virtual ~CommandFactory() = default;
  virtual std::unique_ptr<Command> CreateCommand() = 0;
};

class CustomActionCall : Common::NonCopyable {
 public:
  virtual ~CustomActionCall() = default;
  virtual UINT Execute() = 0;
};

// Runs the factory's command: 0, or 1603 after one line with the whole error chain. Only Common::Error is
// caught.
class BaseCustomActionLogic : public CustomActionCall {
 public:
  BaseCustomActionLogic(Tracer& tracer, CommandFactory& factory) : tracer_(tracer), factory_(factory) {}
  UINT Execute() override;

 private:
  Tracer& tracer_;
  CommandFactory& factory_;
};

using PropertyStorageApi = CustomActionFramework::PropertyStorageApi;
using CMDProperties = CustomActionFramework::CMDProperties;

// The writer and reader interfaces of one family are the framework's.
using CADataInput = CustomActionFramework::CADataInput;
using CADataOutput = CustomActionFramework::CADataOutput;

class CADataInputTraced final : public CADataInput {
 public:
  // hidden: names separated by ";", whose values the lines mask.
  CADataInputTraced(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionData> data,
                    std::shared_ptr<PropertyStorageApi> properties, const std::wstring& hidden);
  void RememberInputProperty(const std::wstring& name) override;
  void SetProperty(const std::wstring& name, const std::wstring& value) override;
  // From now on every value is masked but that one name's.
  void MaskEveryValueBut(std::wstring name) { shown_only_ = std::move(name); }

 private:
  std::wstring Shown(const std::wstring& name, const std::wstring& value) const;
  std::wstring shown_only_;

  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CustomActionData> data_;
  std::shared_ptr<PropertyStorageApi> properties_;
  std::set<std::wstring> hidden_;
};

class CADataOutputTraced final : public CADataOutput {
 public:
  CADataOutputTraced(std::shared_ptr<Tracer> tracer, std::shared_ptr<CustomActionData> data,
                     const std::wstring& hidden);
  std::wstring GetProperty(const std::wstring& name) override;
  // From now on every value is masked but that one name's.
  void MaskEveryValueBut(std::wstring name) { shown_only_ = std::move(name); }

 private:
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<CustomActionData> data_;
  std::set<std::wstring> hidden_;
  std::wstring shown_only_;
};

class CADataFactory : Common::NonCopyable {
 public:
  virtual ~CADataFactory() = default;
  virtual std::unique_ptr<CADataInput> CreateInput() = 0;
  virtual std::unique_ptr<CADataOutput> CreateOutput() = 0;
};

// Traced objects over the family's branch, masking the names of "MsiHiddenProperties" in the common branch
// (none when it is not set). An empty tracer throws 0xDC0017.
class MsiCADataFactory final : public CADataFactory {
 public:
  MsiCADataFactory(std::shared_ptr<Tracer> tracer, MSIHANDLE install, const GUID& family);
  std::unique_ptr<CADataInput> CreateInput() override;
  std::unique_ptr<CADataOutput> CreateOutput() override;
  // The objects made from now on mask every value but that one name's.
  void MaskEveryValueBut(std::wstring name) { shown_only_ = std::move(name); }

 private:
  std::wstring HiddenList() const;
  std::wstring shown_only_;

  std::shared_ptr<Tracer> tracer_;
  MSIHANDLE install_;
  GUID family_;
};

}  // namespace CustomAction
