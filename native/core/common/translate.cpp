#include "common/translate.h"

#include <cstdlib>
#include <memory>

#include "common/catalogue.h"
#include "common/module_resources.h"
#include "common/resource/languages.h"
#include "common/resource/resource_api.h"

namespace Common {
namespace {

// Written only by the set-up, which runs under the language lock, and by the exit handler.
std::vector<std::unique_ptr<unsigned char[]>>* loaded_blocks = nullptr;

bool Acceptable(const unsigned char* block, std::uint32_t size) {
  const unsigned char* built_in = detail::BuiltInCatalogue();
  return CheckMessageCatalogue(block, size, CatalogueEntryCount(built_in), CatalogueIdentifier(built_in));
}

void OnLanguageEvent() { SelectMessageCatalogue(LoadMessageCatalogue()); }

void AtExit() {
  ResourceApi::UnsubscribeLanguageEvents(&OnLanguageEvent);
  // Texts asked for during the rest of the shutdown come from the built-in image.
  detail::SetActiveCatalogue(detail::BuiltInCatalogue());
  delete loaded_blocks;
  loaded_blocks = nullptr;
}

}  // namespace

void detail::SetUpCatalogue() {
  // A module without translations looks for no catalogue and follows no language.
  if (!detail::kTranslatedModule) {
    detail::SetActiveCatalogue(detail::BuiltInCatalogue());
    return;
  }
  // A lookup made while this thread sets up (the resource library reading the stored language, the archive
  // being opened) returns at once and uses the built-in image.
  static thread_local bool setting_up = false;
  if (setting_up || ResourceApi::MakingLanguageState()) return;
  setting_up = true;
  static const bool registered = (std::atexit(&AtExit), true);
  (void)registered;
  // Runs the choice at once, under the language lock; later switches run it again.
  ResourceApi::SubscribeLanguageEvents(&OnLanguageEvent);
  setting_up = false;
}

const unsigned char* LoadMessageCatalogue() {
  std::uint32_t size = 0;
  std::unique_ptr<unsigned char[]> block = ReadModuleZipEntry(detail::kCatalogueFileName, size);
  if (block == nullptr || !Acceptable(block.get(), size)) return nullptr;
  if (loaded_blocks == nullptr) loaded_blocks = new std::vector<std::unique_ptr<unsigned char[]>>();
  loaded_blocks->push_back(std::move(block));
  return loaded_blocks->back().get();
}

void SelectMessageCatalogue(const unsigned char* catalogue) {
  detail::SetActiveCatalogue(catalogue != nullptr ? catalogue : detail::BuiltInCatalogue());
}

WideString TranslateTextTo(std::uint32_t key, const char* language) {
  std::unique_ptr<unsigned char[]> block;
  std::uint32_t size = 0;
  if (ResourceApi::ModuleHandle* archive = GetModuleArchive(); archive != nullptr && language != nullptr) {
    block.reset(static_cast<unsigned char*>(
        ResourceApi::LoadFile(archive, detail::kCatalogueFileName, language, &size)));
  }
  const unsigned char* catalogue =
      block != nullptr && Acceptable(block.get(), size) ? block.get() : detail::BuiltInCatalogue();
  return WideString(static_cast<const WideChar*>(CatalogueText(catalogue, detail::EntryKey(key))));
}

std::vector<std::string> GetAvailableLocales() {
  std::uint32_t size = 0;
  std::unique_ptr<unsigned char[]> block = ReadModuleZipEntry("locales", size);
  if (block == nullptr || size == 0) return {};
  return SplitString(std::string_view(reinterpret_cast<const char*>(block.get()), size), ',');
}

std::string GetCurrentLanguage() {
  ResourceApi::ModuleHandle* archive = GetModuleArchive();
  if (archive == nullptr) return "en";
  char language[16] = "en";
  ResourceApi::GetLanguage(archive, detail::kCatalogueFileName, language, sizeof language);
  return language;
}

}  // namespace Common
