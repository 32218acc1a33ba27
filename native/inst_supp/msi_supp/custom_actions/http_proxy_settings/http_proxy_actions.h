// The three proxy actions. SaveHttpProxySettingsPrepn (immediate) takes the proxy from the first source that
// gives one (the command line, the global key, the Verrow proxy) and hands it to SaveHttpProxySettings
// (deferred) in the family's CustomActionData, the password as a hidden value; SaveHttpProxySettings stores
// it, or removes every stored proxy when it names none; DeleteHttpProxySettings removes every stored proxy.
//
//   std::vector<std::unique_ptr<HttpProxy::SettingsReader>> readers;  // in order of precedence
//   HttpProxy::SaveHttpProxySettingsPrepn(tracer, std::move(readers), writer, input, feature_state).Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_settings.h"

namespace HttpProxy {

inline constexpr wchar_t kPasswordProperty[] = L"HTTP_PROXY_PASSWORD";
inline constexpr wchar_t kOvmeraWillBePresent[] = L"OvmeraWillBePresent";
inline constexpr wchar_t kAgentsCoreFeature[] = L"AgentsCoreComponents";

class SettingsReader : Common::NonCopyable {
 public:
  virtual ~SettingsReader() = default;
  // True when this source supplied the settings; the record is untouched otherwise.
  virtual bool Read(HttpProxySettings& settings) = 0;
};

// The installation's public properties. HTTP_PROXY_PORT: empty keeps 80; a text that is not a number from
// 1 to 65535 throws an error naming the property.
class CmdSettingsReader final : public SettingsReader {
 public:
  CmdSettingsReader(CustomActionFramework::TracerPtr tracer,
                    std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : tracer_(std::move(tracer)), properties_(std::move(properties)) {}
  bool Read(HttpProxySettings& settings) override;

 private:
  std::wstring Get(const wchar_t* name);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// The global key with the internal-communications flag; a failure is logged and gives false.
class QuenlorSettingsReader final : public SettingsReader {
 public:
  explicit QuenlorSettingsReader(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  bool Read(HttpProxySettings& settings) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

// The Verrow proxy; a failure is logged and gives false.
class VerrowSettingsReader final : public SettingsReader {
 public:
  explicit VerrowSettingsReader(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  bool Read(HttpProxySettings& settings) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

// The family's CustomActionData as the writer left it; always true.
class CaDataSettingsReader final : public SettingsReader {
 public:
  CaDataSettingsReader(CustomActionFramework::TracerPtr tracer,
                       std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : tracer_(std::move(tracer)), output_(std::move(output)) {}
  bool Read(HttpProxySettings& settings) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
};

class CaDataSettingsWriter : Common::NonCopyable {
 public:
  CaDataSettingsWriter(CustomActionFramework::TracerPtr tracer,
                       std::shared_ptr<CustomActionFramework::CADataInput> input)
      : tracer_(std::move(tracer)), input_(std::move(input)) {}
  virtual ~CaDataSettingsWriter() = default;
  virtual bool Write(const HttpProxySettings& settings);

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
};

// The installer's states of a feature of the running installation (MsiGetFeatureStateW): its result code.
using FeatureStateQuery = std::function<UINT(const std::wstring& feature, INSTALLSTATE* installed,
                                             INSTALLSTATE* action)>;

class SaveHttpProxySettingsPrepn final : public CustomActionFramework::Command {
 public:
  SaveHttpProxySettingsPrepn(CustomActionFramework::TracerPtr tracer,
                             std::vector<std::unique_ptr<SettingsReader>> readers,
                             std::unique_ptr<CaDataSettingsWriter> writer,
                             std::shared_ptr<CustomActionFramework::CADataInput> input,
                             FeatureStateQuery feature_state)
      : tracer_(std::move(tracer)),
        readers_(std::move(readers)),
        writer_(std::move(writer)),
        input_(std::move(input)),
        feature_state_(std::move(feature_state)) {}
  void Execute() override;
  // Whether the feature AgentsCoreComponents is being installed; a package without it counts as present.
  bool IsOvmeraWillBePresent();

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::vector<std::unique_ptr<SettingsReader>> readers_;
  std::unique_ptr<CaDataSettingsWriter> writer_;
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  FeatureStateQuery feature_state_;
};

class SaveHttpProxySettings final : public CustomActionFramework::Command {
 public:
  SaveHttpProxySettings(CustomActionFramework::TracerPtr tracer, std::unique_ptr<SettingsReader> reader,
                        std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : tracer_(std::move(tracer)), reader_(std::move(reader)), output_(std::move(output)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::unique_ptr<SettingsReader> reader_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
};

class DeleteHttpProxySettings final : public CustomActionFramework::Command {
 public:
  explicit DeleteHttpProxySettings(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

}  // namespace HttpProxy
