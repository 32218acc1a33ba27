#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/module_resources.h"
#include "common/xml_parser.h"
#include "dezudororo/installer/common/xml_path.h"
#include "dezudororo/installer/domain/configuration/specification_file.h"
#include "dezudororo/installer/impl/components_tree.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/installation_files/installation_files.h"
#include "file/buf_file.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

using Strings = std::vector<std::wstring>;

// The test program's own archive, with the member names asked for recorded; names listed in missing open
// the absent member "absent.xml" instead.
class RecordingFiles final : public InstallationFiles {
 public:
  explicit RecordingFiles(Strings missing = {}) : missing_(std::move(missing)) {}

  std::unique_ptr<si_file> Open(const std::wstring& name) override {
    opened.push_back(name);
    for (const std::wstring& gone : missing_) {
      if (gone == name) return files_.Open(L"absent.xml");
    }
    return files_.Open(name);
  }
  std::wstring Extract(const std::wstring& name, rio_dir* target) override {
    return files_.Extract(name, target);
  }
  void CopyToDirectory(ProgressCallback& progress, rio_dir& target, const std::wstring& name,
                       std::uint64_t total, std::uint64_t& running, Common::Event& cancel) override {
    files_.CopyToDirectory(progress, target, name, total, running, cancel);
  }
  bool IsLocal() const override { return true; }
  bool IsComplete() const override { return true; }
  std::wstring GetLocation() const override { return files_.GetLocation(); }

  Strings opened;

 private:
  EmbeddedInstallationFiles files_;
  Strings missing_;
};

std::shared_ptr<Specification> ReadMember(const std::wstring& name) {
  EmbeddedInstallationFiles files;
  std::unique_ptr<si_file> file = files.Open(name);
  auto spec = std::make_shared<MemorySpecification>();
  ReadUnitsFromFile(*file, spec);
  return spec;
}

std::string MemberBytes(const std::wstring& name) {
  EmbeddedInstallationFiles files;
  std::unique_ptr<si_file> file = files.Open(name);
  std::string bytes(static_cast<std::size_t>(file->Size()), '\0');
  std::uint32_t read = 0;
  file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), read);
  bytes.resize(read);
  return bytes;
}

Strings Ids(const UnitList& units) {
  Strings ids;
  for (const Unit& unit : units) ids.push_back(unit->GetProperty("id"));
  return ids;
}

TEST(CreateSpecification, ChoosesTheLanguageCopy) {
  const struct {
    const char* language;
    Strings opened;
    const wchar_t* display_name;
  } cases[] = {
      {"", {L"resource.xml"}, L"Kelvora Backup Cloud Agent"},
      {"en", {L"resource.xml"}, L"Kelvora Backup Cloud Agent"},
      {"ru", {L"ru/resource.xml"}, L"Агент Kelvora Backup Cloud"},
      {"de", {L"de/resource.xml", L"resource.xml"}, L"Kelvora Backup Cloud Agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    RecordingFiles files;
    const std::shared_ptr<Specification> spec = CreateSpecification(files, c.language);
    EXPECT_EQ(files.opened, c.opened);
    EXPECT_EQ(spec->Get(L"metaInformation")->GetProperty("displayName"), c.display_name);
  }

  // The base copy's failure is the caller's; the language copy's is not.
  RecordingFiles broken({L"resource.xml"});
  const Common::Error error = native_testing::Thrown([&] { CreateSpecification(broken, "de"); });
  EXPECT_EQ(Common::Error::GetCode(error), kFileExtractFailedCode);
  EXPECT_EQ(broken.opened, (Strings{L"de/resource.xml", L"resource.xml"}));
}

TEST(ReadUnitsFromFile, FieldsValuesAndAttributeWords) {
  const std::shared_ptr<Specification> spec = ReadMember(L"fixtures/values.xml");
  EXPECT_EQ(Ids(spec->Select(nullptr)), (Strings{L"first", L"second"}));

  const Unit first = spec->Get(L"first");
  EXPECT_EQ(first->GetPropertyNames(),
            (std::vector<std::string>{"Aow", "empty", "id", "joined", "plain", "secret", "words"}));
  EXPECT_EQ(first->GetProperty("empty"), L"");
  EXPECT_EQ(first->GetProperty("joined"), L"beforeafter");
  EXPECT_EQ(first->GetProperty("Aow"), L"narrowed");
  EXPECT_EQ(first->GetPropertyAttributes("secret"), Strings{L"hidden"});
  EXPECT_TRUE(first->GetPropertyAttributes("plain").empty());
  // A later field replaces the value and leaves the earlier attribute words.
  EXPECT_EQ(first->GetProperty("words"), L"w2");
  EXPECT_EQ(first->GetPropertyAttributes("words"), (Strings{L"a", L"b;c"}));
  EXPECT_TRUE(first->GetPropertyAttributes("id").empty());

  // A record element of another name, its last id, a value over lines as the tree reads it.
  const Unit second = spec->Get(L"second");
  EXPECT_EQ(spec->Find(L"replaced"), nullptr);
  second->SetProperty("groups", L"");
  ComponentsTree tree(second);
  std::vector<std::pair<std::wstring, std::size_t>> walk;
  for (auto it = tree.GetIterator(); it->IsValid(); it->Next()) walk.push_back(it->Value());
  EXPECT_EQ(walk, (std::vector<std::pair<std::wstring, std::size_t>>{
                      {L"root", 0}, {L"a", 1}, {L"c", 2}, {L"b", 1}}));
}

TEST(ReadUnitsFromFile, RefusedDocuments) {
  const struct {
    const wchar_t* member;
    std::uint32_t code;
    const wchar_t* text;
  } cases[] = {
      {L"fixtures/no_id.xml", kPropertyNotFoundCode, L"Property 'id' is not found."},
      {L"fixtures/no_db.xml", kInternalErrorCode, L"An internal error."},
      {L"fixtures/no_name.xml", kInternalErrorCode, L"An internal error."},
      {L"fixtures/duplicate.xml", kInternalErrorCode, L"An internal error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.member)));
    const Common::Error error = native_testing::Thrown([&] { ReadMember(c.member); });
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(Common::Error::ToString(error), c.text);
  }
}

TEST(ReadUnitsFromFile, RefusesADocumentCutShort) {
  // Cut inside the database: the records before the cut parse, but none of them may be used.
  const std::string bytes = MemberBytes(L"resource.xml");
  const std::size_t cut = bytes.find("<field name=\"id\" value=\"Pellandor\"/>");
  ASSERT_NE(cut, std::string::npos);
  for (const std::size_t size : {cut, bytes.size() - 3, std::size_t{0}}) {
    SCOPED_TRACE(size);
    buf_file file(bytes.data(), size, false);
    auto spec = std::make_shared<MemorySpecification>();
    const Common::Error error = native_testing::Thrown([&] { ReadUnitsFromFile(file, spec); });
    EXPECT_EQ(Common::Error::GetCode(error), kInternalErrorCode);
    EXPECT_TRUE(Common::Error::Find(error, xml_parser::kParseErrorCode));
  }
  buf_file whole(bytes.data(), bytes.size(), false);
  auto spec = std::make_shared<MemorySpecification>();
  ReadUnitsFromFile(whole, spec);
  EXPECT_EQ(spec->Select(nullptr).size(), 8u);
}

TEST(GetXpath, StepsByExactNames) {
  xml_parser::tag root("resource");
  xml_parser::tag* installer = root.AddChild(std::make_unique<xml_parser::tag>("installer"));
  installer->AddChild(std::make_unique<xml_parser::tag>("DB"));
  xml_parser::tag* db = installer->AddChild(std::make_unique<xml_parser::tag>("db"));
  xml_parser::tag* unnamed = db->AddChild(std::make_unique<xml_parser::tag>(""));
  EXPECT_EQ(GetXpath(&root, "installer/db"), db);
  EXPECT_EQ(GetXpath(&root, "installer/db/"), unnamed);
  EXPECT_EQ(GetXpath(&root, "installer/record"), nullptr);
  EXPECT_EQ(GetXpath(&root, "resource"), nullptr);
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([] { GetXpath(nullptr, "installer"); })),
            kInternalErrorCode);
}

TEST(DeliveredSpecification, RecordsSecretsGeneratorsAndConstants) {
  RecordingFiles files;
  const std::shared_ptr<Specification> spec = CreateSpecification(files, "");
  EXPECT_EQ(Ids(spec->Select(nullptr)),
            (Strings{L"product", L"registration", L"installationFiles", L"metaInformation", L"guiTree",
                     L"agentCore", L"Pellandor", L"msiPropertiesGenerators"}));
  EXPECT_EQ(SplitList(spec->Get(L"msiPropertiesGenerators")->GetProperty("generators")),
            (Strings{L"ANTI_TAMPER_PASSWORD", L"DELETE_ALL_SETTINGS", L"EXTERNAL_UI", L"FEATURES",
                     L"HTTP_PROXY", L"LANGUAGE", L"REGISTRATION", L"SCRIPT_REGISTRATION", L"SUPPRESS_REBOOT",
                     L"TARGET_DIR", L"WHITE_LABELING", L"WIN_SERVICE"}));
  EXPECT_EQ(spec->Get(L"metaInformation")->GetProperty("version"), L"18.1.41198");

  // Exactly the four secrets are hidden.
  std::vector<std::pair<std::wstring, std::string>> hidden;
  for (const Unit& unit : spec->Select(nullptr)) {
    for (const std::string& key : unit->GetPropertyNames()) {
      if (unit->GetPropertyAttributes(key) == Strings{L"hidden"})
        hidden.emplace_back(unit->GetProperty("id"), key);
      else
        EXPECT_TRUE(unit->GetPropertyAttributes(key).empty()) << key;
    }
  }
  EXPECT_EQ(hidden, (std::vector<std::pair<std::wstring, std::string>>{
                        {L"product", "settings.antiTamperPassword"},
                        {L"registration", "settings.accessToken"},
                        {L"registration", "settings.password"},
                        {L"agentCore", "settings.serviceUser.password"}}));

  const Unit connector = spec->Get(L"Pellandor");
  EXPECT_EQ(connector->GetProperty("selection.depends"), L"agentCore");
  EXPECT_EQ(connector->GetProperty("msi.feature"), L"Pellandor");
  EXPECT_EQ(spec->Get(L"agentCore")->GetProperty("msi.package"), L"Tessavin64.msi");

  ComponentsTree tree(spec->Get(L"guiTree"));
  std::vector<std::pair<std::wstring, std::size_t>> walk;
  for (auto it = tree.GetIterator(); it->IsValid(); it->Next()) walk.push_back(it->Value());
  EXPECT_EQ(walk, (std::vector<std::pair<std::wstring, std::size_t>>{{L"root", 0}, {L"Pellandor", 1}}));

  // The build constants, as the named-string lookup reads them from the same document.
  const struct {
    const char* name;
    const wchar_t* value;
  } constants[] = {{"MSP_PACKAGE", L""},
                   {"QUENLOR_INTERNAL", L""},
                   {"STRICT", L"1="},
                   {"product_family_short_name", L"Tollvanis"},
                   {"msi_package_name", L"Tessavin64.msi"},
                   {"PellandorFeature", L"Pellandor"},
                   {"msvcr-name", L"zlib1.dll"},
                   {"libcrypto-name", L"libcrypto-3-x64.dll"},
                   {"libssl-name", L"libssl-3-x64.dll"}};
  for (const auto& constant : constants) {
    const wchar_t* value = Common::FindStringResource(constant.name);
    ASSERT_NE(value, nullptr) << constant.name;
    EXPECT_STREQ(value, constant.value) << constant.name;
  }
}

TEST(DeliveredSpecification, RussianCopyDiffersOnlyInNamesAndDescriptions) {
  RecordingFiles files;
  const std::shared_ptr<Specification> english = CreateSpecification(files, "en");
  const std::shared_ptr<Specification> russian = CreateSpecification(files, "ru");
  const UnitList records = english->Select(nullptr);
  ASSERT_EQ(Ids(russian->Select(nullptr)), Ids(records));
  std::size_t translated = 0;
  for (const Unit& record : records) {
    const Unit copy = russian->Get(record->GetProperty("id"));
    ASSERT_EQ(copy->GetPropertyNames(), record->GetPropertyNames());
    for (const std::string& key : record->GetPropertyNames()) {
      EXPECT_EQ(copy->GetPropertyAttributes(key), record->GetPropertyAttributes(key)) << key;
      if (key == "displayName" || key == "description") {
        EXPECT_NE(copy->GetProperty(key), record->GetProperty(key)) << key;
        ++translated;
      } else {
        EXPECT_EQ(copy->GetProperty(key), record->GetProperty(key)) << key;
      }
    }
  }
  EXPECT_EQ(translated, 5u);
}

}  // namespace
}  // namespace DezudororoInstaller
