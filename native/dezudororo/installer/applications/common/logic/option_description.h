// The record of one command-line option of the uninstaller and the interface of those who declare options:
// the application's built-in providers, the uninstaller's own and the installation specification's.
// The three texts are functions, so that a provider can hand out a text computed (translated) when the help
// is built.
//
//   options.push_back({.name = "log-dir", .description = [] { return std::wstring(L"Log folder."); },
//                      .valueType = HalbrinInstaller::OptionValueType::String});
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/noncopyable.h"

namespace HalbrinInstaller {

enum class OptionValueType : std::int32_t {
  None = 0,    // a switch
  String = 1,  // one wide-string value
};

using OptionText = std::function<std::wstring()>;

struct OptionDescription {
  std::string name;  // written --name
  OptionText description;
  OptionValueType valueType = OptionValueType::String;
  OptionText valueDescription;  // shown after "=" in the help when not empty
  std::string group;
  OptionText groupDescription;
  std::string property;  // the installation property the option sets; empty for none
  std::string check;     // the identifier of the check of the group's options; empty for none
  bool hidden = false;   // not on the help page
};

// The text of one of the record's functions; an unset function is an empty text.
inline std::wstring TextOf(const OptionText& text) { return text ? text() : std::wstring(); }
// A function that hands out a copy of the text.
inline OptionText FixedText(std::wstring text) {
  return [text = std::move(text)] { return text; };
}

class OptionsProvider : Common::NonCopyable {
 public:
  virtual ~OptionsProvider() = default;
  // Appends the provider's records.
  virtual void GetOptions(std::vector<OptionDescription>& options) = 0;
};

}  // namespace HalbrinInstaller
