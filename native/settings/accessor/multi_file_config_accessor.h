// The multi-file store: the configuration files of a list of folders (Core::Xml::MultiFileConfig, one per
// folder), read as one. A read takes the last match in folder, file and document order; a write changes every
// match of the first folder that has one. Nothing is ever created.
//
//   Settings::MultiFileConfigAccessor store({L"C:\\app\\conf.d", L"C:\\ProgramData\\app\\conf.d"},
//                                           {".xml", "config"});
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "settings/accessor/accessor.h"
#include "settings/xml/multi_file_config.h"

namespace Settings {

inline constexpr std::uint32_t kMultiFileTagpathNotFoundCode = 0x278000C;

class MultiFileConfigAccessor final : public Accessor {
 public:
  // Throws the error of a folder that cannot be listed.
  MultiFileConfigAccessor(const std::list<std::wstring>& folders,
                          const Core::Xml::MultiFileConfig::Filter& filter);

  void Enumerate(const std::string& path, Core::Xml::TagProcessor& processor) override;
  // 0x278000C when nothing matches.
  Common::Error GetString(const std::string& path, std::wstring& value) override;
  // 0x278000C when nothing matches; else the error of a save.
  Common::Error SetString(const std::string& path, const std::wstring& value) override;

 private:
  std::vector<std::shared_ptr<Core::Xml::MultiFileConfig>> configurations_;
};

namespace Detail {

// Remembers the last element it is handed.
class GetAccessor final : public Core::Xml::TagProcessor {
 public:
  void Process(Core::Xml::ConstAccessor element) override { last_match_ = element; }
  const Core::Xml::ConstAccessor& LastMatch() const { return last_match_; }

 private:
  Core::Xml::ConstAccessor last_match_;
};

// Sets the value as the text of every element it is handed.
class SetAccessor final : public Core::Xml::Processor {
 public:
  explicit SetAccessor(const std::wstring& value) : value_(value) {}
  void Process(Core::Xml::Accessor element) override;
  bool Written() const { return written_; }

 private:
  const std::wstring& value_;
  bool written_ = false;
};

}  // namespace Detail
}  // namespace Settings
