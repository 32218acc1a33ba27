// Texts in the process language: each module's translated catalogues ("<catalogue>.msg" in a language folder
// of its archive) stand in for its built-in English image.
//
//   const Common::WideChar* title = Common::TranslateText(Common::Msg::LanguageName);
//   ResourceApi::SwitchLanguage("ru");  // later lookups give the Russian texts; title stays valid
//   Common::WideString name = Common::TranslateTextTo(Common::Msg::LanguageName, "ru");
//
// The first lookup subscribes the choice of the catalogue to the resource library's language events; a
// switch chooses again. Every catalogue loaded is kept until process exit, so texts handed out stay valid.
// A missing archive or file, or a file that fails the checks of common/catalogue.h, gives the English texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/text.h"

namespace Common {

// The key's wide text in the active catalogue; never fails, never copies, keeps the last Windows error.
inline const WideChar* TranslateText(std::uint32_t key) { return GetMessageText(key); }
// The same for the keys of 8-bit texts.
inline const char* TranslateNarrowText(std::uint32_t key) {
  return reinterpret_cast<const char*>(GetMessageText(key));
}

// The module's catalogue in the process language, kept to exit; null when there is none or it fails a check.
const unsigned char* LoadMessageCatalogue();
// Makes the block, or the built-in image for null, the active catalogue.
void SelectMessageCatalogue(const unsigned char* catalogue);

// A copy of the key's text in that language's catalogue ("en": the built-in one), read anew at each call.
WideString TranslateTextTo(std::uint32_t key, const char* language);

// The tags of the archive's "locales", split at ","; empty without the file.
std::vector<std::string> GetAvailableLocales();

// The first language of the process whose folder holds the module's catalogue, else "en".
std::string GetCurrentLanguage();

}  // namespace Common
