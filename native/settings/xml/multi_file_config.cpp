/*
 * Loads the matching XML files of one folder into a list of parsed trees, then walks that list for
 * reading or for changing. The constructor fills the list through a short-lived accessor that
 * writes straight into it; both walks then run the same path search on each tree in list order.
 * Only the changing walk writes to disk, one file at a time.
 */
#include "settings/xml/multi_file_config.h"

#include "common/assert.h"
#include "common/text.h"
#include "dezudororo/common/file_utils/file_utils.h"

namespace Core::Xml {

MultiFileConfig::ConfigFileAccessor::ConfigFileAccessor(std::vector<Entry>& entries, std::wstring folder,
                                                        std::string suffix, std::string root_name)
    : entries_(entries),
      folder_(std::move(folder)),
      suffix_(std::move(suffix)),
      root_name_(std::move(root_name)) {}

MultiFileConfig::ConfigFileAccessor::~ConfigFileAccessor() = default;

void MultiFileConfig::ConfigFileAccessor::Load() {
  FileUtils::EnumerateFilesInDirectory(
      folder_,
      [this](const std::wstring& name, const std::wstring& full_path) {
        if (HasSuffix(name)) LoadFile(full_path);
        return false;
      },
      false, false);
}

bool MultiFileConfig::ConfigFileAccessor::HasSuffix(const std::wstring& name) const {
  // Each byte of the suffix stands for one unit of the name.
  const std::wstring suffix = Common::Latin1ToWide(suffix_);
  // The name must be longer than the suffix, which also keeps the subtraction from wrapping: with
  // ".xml", "a.xml" compares from index 1, while a file named just ".xml" is refused. An empty
  // suffix matches nothing.
  return !suffix.empty() && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void MultiFileConfig::ConfigFileAccessor::LoadFile(const std::wstring& full_path) {
  try {
    std::shared_ptr<xml_parser::tag> root = FileUtils::LoadXmlFile(full_path);
    if (root_name_.empty() || root->name == root_name_) entries_.push_back({std::move(root), full_path});
  } catch (const Common::Error& error) {
    // Code 0 is dropped without a trace; either way the file adds no entry and the error doesn't
    // leave the listing callback.
    if (Common::Error::GetCode(error) != 0) Common::TraceError(4, error);
  }
}

MultiFileConfig::MultiFileConfig(const std::wstring& folder, const Filter& filter) {
  ConfigFileAccessor(entries_, folder, filter.first, filter.second).Load();
}

// Goes level by level, keeping all matches of one part as the parents for the next. For
// "server/port" under two servers with one and two ports, the list holds 1 root, 2 servers, then 3
// ports. The root's own name is not part of the path, and the pointers live only as long as the
// tree.
std::vector<xml_parser::tag*> MultiFileConfig::FindMatches(xml_parser::tag& root, std::string_view path) {
  std::vector<xml_parser::tag*> current{&root};
  for (const std::string_view part : SplitTagPath(path)) {
    std::vector<xml_parser::tag*> next;
    for (const xml_parser::tag* element : current) {
      for (const auto& child : element->children) {
        if (child->name == part) next.push_back(child.get());
      }
    }
    current = std::move(next);
  }
  return current;
}

void MultiFileConfig::Enumerate(std::string_view path, TagProcessor& processor) const {
  for (const Entry& entry : entries_) {
    for (const xml_parser::tag* match : FindMatches(*entry.root, path))
      processor.Process(ConstAccessor(match));
  }
}

void MultiFileConfig::Modify(std::string_view path, Processor& processor) {
  for (const Entry& entry : entries_) {
    // Collected before any processing, so a processor must not free an element still waiting in
    // this list.
    const std::vector<xml_parser::tag*> matches = FindMatches(*entry.root, path);
    if (matches.empty()) continue;  // a file without a match keeps its bytes (and its comments)
    for (xml_parser::tag* match : matches) processor.Process(Accessor(match));
    // Reached only after every match succeeded; if a processor throws, this file stays unsaved
    // though its tree in memory keeps the changes made so far.
    FileUtils::SaveXmlFile(entry.path, *entry.root, 0);
  }
}

}  // namespace Core::Xml
