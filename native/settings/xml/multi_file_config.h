// One folder of XML configuration files read as one configuration: every plain file of the folder whose name
// ends with a suffix (and whose root element has a given name), walked by a slash path below the roots.
//
//   Core::Xml::MultiFileConfig config(L"C:\\ProgramData\\app\\conf.d", {".xml", "config"});
//   config.Enumerate("server/port", reader);   // every port below every server of every file, in order
//
// The folder is read once, when the object is built. A file that cannot be loaded is traced at level 4 and
// left out; a folder that cannot be listed throws.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/noncopyable.h"
#include "common/xml_parser.h"
#include "settings/xml/xml_accessor.h"

namespace Core::Xml {

class MultiFileConfig {
 public:
  // The file-name suffix (each byte one UTF-16 unit of the name) and the root element name (UTF-8; empty:
  // any root).
  using Filter = std::pair<std::string, std::string>;

  struct Entry {
    std::shared_ptr<xml_parser::tag> root;
    std::wstring path;
  };

  // Collects the entries of one folder while it is listed.
  class ConfigFileAccessor : public Common::NonCopyable {
   public:
    ConfigFileAccessor(std::vector<Entry>& entries, std::wstring folder, std::string suffix,
                       std::string root_name);
    virtual ~ConfigFileAccessor();

    // Lists the folder's own plain files and appends those that pass the filter; the listing's error throws.
    void Load();

   private:
    bool HasSuffix(const std::wstring& name) const;
    void LoadFile(const std::wstring& full_path);

    std::vector<Entry>& entries_;
    std::wstring folder_;
    std::string suffix_;
    std::string root_name_;
  };

  MultiFileConfig(const std::wstring& folder, const Filter& filter);

  // Process once per match, with the match and its name.
  void Enumerate(std::string_view path, TagProcessor& processor) const;
  // Process once per match; each file in which something matched is saved after its matches. An error of
  // the processor or of a save ends the walk; files saved before stay saved.
  void Modify(std::string_view path, Processor& processor);

  const std::vector<Entry>& Entries() const { return entries_; }

  // The parts of the path (split at every "/", empty parts kept) name a chain of children below root: every
  // element reached after the last part, each level in document order.
  static std::vector<xml_parser::tag*> FindMatches(xml_parser::tag& root, std::string_view path);

 private:
  std::vector<Entry> entries_;
};

}  // namespace Core::Xml
