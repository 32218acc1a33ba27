#include "dezudororo/installer/domain/configuration/specification_file.h"

#include <cstdint>

#include "common/text.h"
#include "common/xml_parser.h"
#include "dezudororo/installer/common/xml_path.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/installation_files/installation_files.h"

namespace DezudororoInstaller {
namespace {

const std::wstring* FindAttribute(const xml_parser::tag& element, const char* name) {
  const auto found = element.attributes.find(name);
  return found != element.attributes.end() ? &found->second : nullptr;
}

void ReadUnit(const xml_parser::tag& record, SpecificationUnitImpl& unit) {
  for (const auto& field : record.children) {
    if (field->name != "field") continue;
    const std::wstring* name = FindAttribute(*field, "name");
    if (name == nullptr || name->empty()) throw MakeInternalError(COMMON_ERROR_SITE);
    const std::string key = Common::WideToLatin1(*name);

    std::wstring value;
    if (const std::wstring* attribute = FindAttribute(*field, "value")) {
      value = *attribute;
    } else {
      for (const std::wstring& text : field->texts) value += text;
    }
    unit.SetProperty(key, value);
    if (const std::wstring* words = FindAttribute(*field, "attributes")) {
      unit.SetPropertyAttributes(key, SplitList(*words));
    }
  }
}

}  // namespace

void ReadUnitsFromFile(i_file& file, const std::shared_ptr<Specification>& specification) {
  std::unique_ptr<xml_parser::tag> root;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // A document cut short would give a partial specification, and with it a partial removal.
  if (!xml_parser::ParseDocument(root, file, line, column)) {
    Common::Error error = MakeInternalError(COMMON_ERROR_SITE);
    throw Common::Error::SetCause(error, xml_parser::MakeParseError(line, column));
  }
  const xml_parser::tag* db = GetXpath(root.get(), "installer/db");
  if (db == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
  for (const auto& record : db->children) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    ReadUnit(*record, *unit);
    specification->Add(unit);
  }
}

std::shared_ptr<Specification> CreateSpecification(InstallationFiles& files, const std::string& language) {
  std::unique_ptr<si_file> file;
  if (!language.empty() && language != "en") {
    try {
      file = files.Open(std::wstring(language.begin(), language.end()) + L"/resource.xml");
    } catch (const Common::Error&) {
      file.reset();
    }
  }
  if (file == nullptr) file = files.Open(L"resource.xml");
  auto specification = std::make_shared<MemorySpecification>();
  ReadUnitsFromFile(*file, specification);
  return specification;
}

}  // namespace DezudororoInstaller
