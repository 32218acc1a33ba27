#include "settings/accessor/override_config_accessor.h"

#include <optional>

#include "common/messages.h"
#include "settings_messages/message_keys.h"
#include "dezudororo/common/file_utils/file_utils.h"

#define OVERRIDE_ACCESSOR_SITE(function, line) \
  COMMON_ERROR_SITE_AT("dezudororo/common/settings/accessor/override_config_accessor", function, line)

namespace Settings {
namespace {

// The file path, once the file exists: a missing one is created with an empty root element, in a folder made
// for it when the path has one.
const std::wstring& Prepared(const std::wstring& file_path, const std::string& root_name) {
  if (!FileUtils::FileExist(file_path)) {
    if (file_path.find(L'\\') != std::wstring::npos) {
      FileUtils::CreateDirectory(FileUtils::GetParentFolder(file_path));
    }
    FileUtils::CreateEmptyXmlFile(file_path, root_name, 0);
  }
  return file_path;
}

// Puts the tree back as it was before a write: the first element it made removed (with those below it), the
// reached element's old text restored.
class WriteUndo {
 public:
  void Created(xml_parser::tag* element) {
    if (created_ == nullptr) created_ = element;
  }
  void Reached(xml_parser::tag* element) {
    reached_ = element;
    if (!element->texts.empty()) old_text_ = element->texts.front();
  }
  void Undo() {
    if (created_ != nullptr) {
      // The element was appended as its parent's last child, with one empty text after it.
      xml_parser::tag* parent = created_->parent;
      parent->children.pop_back();
      parent->texts.pop_back();
    } else if (reached_ != nullptr) {
      if (old_text_) {
        reached_->texts.front() = *old_text_;
      } else {
        reached_->texts.clear();
      }
    }
  }

 private:
  xml_parser::tag* created_ = nullptr;
  xml_parser::tag* reached_ = nullptr;
  std::optional<Common::WideString> old_text_;
};

}  // namespace

OverrideConfigAccessor::OverrideConfigAccessor(const std::wstring& file_path, const std::string& root_name)
    : file_(Prepared(file_path, root_name)) {}

Common::Error OverrideConfigAccessor::GetString(const std::string& path, std::wstring& value) {
  try {
    Core::Xml::ConstAccessor element = file_.GetRootAccessor();
    for (const std::string_view part : Core::Xml::SplitTagPath(path)) element = element[part];
    value = element.GetStringValue();
    return {};
  } catch (const Common::Error& error) {
    Common::Error result = Core::Xml::detail::MakeTextError(
        OVERRIDE_ACCESSOR_SITE("Settings::OverrideConfigAccessor::GetString", 70),
        kOverrideTagpathNotFoundCode, Msg::OverrideTagpathNotFound, path);
    return Common::Error::SetCause(result, error);
  }
}

Common::Error OverrideConfigAccessor::SetString(const std::string& path, const std::wstring& value) {
  const std::vector<std::string_view> parts = Core::Xml::SplitTagPath(path);
  for (const std::string_view part : parts) {
    if (part.empty()) {
      return Core::Xml::detail::MakeTextError(
          OVERRIDE_ACCESSOR_SITE("Settings::OverrideConfigAccessor::SetString", 84), kTagpathWrongCode,
          Msg::TagpathWrong, path);
    }
  }
  WriteUndo undo;
  xml_parser::tag* element = file_.GetRoot().Element();
  for (const std::string_view part : parts) {
    xml_parser::tag* child = element->FindChild(part);
    if (child == nullptr) {
      child = element->AddChild(std::make_unique<xml_parser::tag>(std::string(part)));
      undo.Created(child);
    }
    element = child;
  }
  undo.Reached(element);
  element->SetValue(value);
  try {
    file_.Save(0);
  } catch (const Common::Error& error) {
    undo.Undo();
    return error;
  }
  return {};
}

}  // namespace Settings
