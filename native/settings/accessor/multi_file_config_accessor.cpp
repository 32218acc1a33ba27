#include "settings/accessor/multi_file_config_accessor.h"

#include "common/messages.h"
#include "settings_messages/message_keys.h"

#define MULTI_FILE_ACCESSOR_SITE(function, line) \
  COMMON_ERROR_SITE_AT("dezudororo/common/settings/accessor/multi_file_config_accessor", function, line)

namespace Settings {
namespace {

Common::Error NotFound(const Common::ErrorLocation& site, const std::string& path) {
  return Core::Xml::detail::MakeTextError(site, kMultiFileTagpathNotFoundCode,
                                          Msg::MultiFileTagpathNotFound, path);
}

}  // namespace

MultiFileConfigAccessor::MultiFileConfigAccessor(const std::list<std::wstring>& folders,
                                                 const Core::Xml::MultiFileConfig::Filter& filter) {
  for (const std::wstring& folder : folders) {
    configurations_.push_back(std::make_shared<Core::Xml::MultiFileConfig>(folder, filter));
  }
}

void MultiFileConfigAccessor::Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) {
  for (const auto& configuration : configurations_) configuration->Enumerate(path, processor);
}

Common::Error MultiFileConfigAccessor::GetString(const std::string& path, std::wstring& value) {
  Detail::GetAccessor last;
  Enumerate(path, last);
  if (!last.LastMatch().IsValid()) {
    return NotFound(MULTI_FILE_ACCESSOR_SITE("Settings::MultiFileConfigAccessor::GetString", 104), path);
  }
  value = last.LastMatch().GetStringValue();
  return {};
}

Common::Error MultiFileConfigAccessor::SetString(const std::string& path, const std::wstring& value) {
  Detail::SetAccessor writer(value);
  try {
    for (const auto& configuration : configurations_) {
      configuration->Modify(path, writer);
      if (writer.Written()) return {};
    }
  } catch (const Common::Error& error) {
    return error;
  }
  return NotFound(MULTI_FILE_ACCESSOR_SITE("Settings::MultiFileConfigAccessor::SetString", 120), path);
}

namespace Detail {

void SetAccessor::Process(Core::Xml::Accessor element) {
  element.SetStringValue(value_);
  written_ = true;
}

}  // namespace Detail
}  // namespace Settings
