// XML string tables: strings by identifier from a module's table in the current language, every document kept
// until the table is closed.
#include "common/resource/xml_table.h"

#include <new>

#include "common/assert.h"
#include "common/resource/languages.h"
#include "common/resource/modules.h"

namespace ResourceApi {
namespace {

// The source named by the table's assertions.
constexpr char kAssertSource[] = "core\\common\\resource\\xml_resource_dynamic_impl";
constexpr int kTextAssertLine = 67;
constexpr int kNotFoundAssertLine = 74;

}  // namespace

std::atomic<std::uint32_t> LanguageGeneration{0};

void BumpLanguageGeneration() { LanguageGeneration.fetch_add(1); }

XmlHandle::XmlHandle(ModuleHandle* table_module, std::string table_name)
    : name(std::move(table_name)), module(table_module), generation(LanguageGeneration.load() - 1) {}

const xml_parser::tag* XmlHandle::CurrentDocument() {
  LockHold hold(lock);
  const std::uint32_t current = LanguageGeneration.load();
  if (current != generation) {
    documents.push_back(LoadDocument());
    generation = current;
  }
  return documents.empty() ? nullptr : documents.back().get();
}

std::unique_ptr<xml_parser::tag> XmlHandle::LoadDocument() {
  std::unique_ptr<file_object> handle(reinterpret_cast<file_object*>(OpenFile(module, name.c_str(), nullptr)));
  si_file* file = FileObject(reinterpret_cast<FileHandle*>(handle.get()));
  if (file == nullptr) return nullptr;
  std::unique_ptr<xml_parser::tag> root;
  std::uint32_t line = 0, column = 0;
  // A table that does not read whole gives no document.
  if (!xml_parser::ParseDocument(root, *file, line, column)) return nullptr;
  return root;
}

const wchar_t* XmlHandle::FindString(const char* id) {
  const xml_parser::tag* root = CurrentDocument();
  if (root == nullptr) return nullptr;
  Common::WideString wide;
  for (const char* c = id; *c != 0; ++c) wide.push_back(static_cast<unsigned char>(*c));
  for (auto iter = root->children.begin(); iter != root->children.end(); ++iter) {
    if ((*iter)->name != "string") continue;
    if ((*iter)->texts.size() != 1) Common::AssertionFailed("(*iter)->Text.size() == 1", kAssertSource, kTextAssertLine);
    const auto attribute = (*iter)->attributes.find("name");
    if (attribute != (*iter)->attributes.end() && attribute->second == wide && !(*iter)->texts.empty())
      return (*iter)->texts.front().c_str();
  }
  Common::AssertionFailed("false", kAssertSource, kNotFoundAssertLine);
  return nullptr;
}

const wchar_t* XmlHandle::FindCommonString(const char* id) {
  const xml_parser::tag* root = CurrentDocument();
  if (root == nullptr) return nullptr;
  const auto attribute = root->attributes.find(id);
  return attribute == root->attributes.end() ? nullptr : attribute->second.c_str();
}

}  // namespace ResourceApi

// The exports: nothing thrown leaves them.
namespace ResourceApi {

XmlHandle* OpenXml(ModuleHandle* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  try {
    std::unique_ptr<XmlHandle> table(new XmlHandle(module, name));
    LanguageState::Instance().Subscribe(&BumpLanguageGeneration);
    if (table->CurrentDocument() == nullptr) return nullptr;
    return table.release();
  } catch (...) {
    return nullptr;
  }
}

const wchar_t* GetXmlString(XmlHandle* table, const char* id) {
  if (table == nullptr || id == nullptr) return nullptr;
  try {
    return table->FindString(id);
  } catch (...) {
    return nullptr;
  }
}

const wchar_t* GetXmlCommonString(XmlHandle* table, const char* id) {
  if (table == nullptr || id == nullptr) return nullptr;
  try {
    return table->FindCommonString(id);
  } catch (...) {
    return nullptr;
  }
}

void CloseXml(XmlHandle* table) { delete table; }

}  // namespace ResourceApi
