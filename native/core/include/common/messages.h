// The module's message catalogue: every user-visible and error text of a module, compiled in as an English
// image and looked up by key.
//
// A key is the byte offset of the message's entry in the catalogue's entry table (8, 12, 16, ...); the keys of
// the core's messages are Common::Msg::* (common/message_keys.h, generated from core/common/messages.txt), and a
// module that adds messages of its own gets their keys behind the core's (dirlink_core_module in
// native/core/CMakeLists.txt). The image layout: common/catalogue.h. On Windows the texts come from the
// module's translated catalogue of the process language when it has one (common/translate.h).
#pragma once

#include <cstdint>

#include "common/message_keys.h"
#include "common/text.h"

namespace Common {

// The wide text of the message; an unknown key gives an empty text. The catalogue is set up on first use
// without changing the thread's last Windows error; its texts live as long as the module. In a module whose
// catalogue places the core's messages itself (dirlink_core_module PLACED), a core key reads the entry the
// module gives that message.
const WideChar* GetMessageText(std::uint32_t key);
// The text at the key's own entry of the catalogue in use, whatever the module places there: the lookup of a
// module that places the core's messages, for its own keys.
const WideChar* GetEntryText(std::uint32_t key);

// True when the pointer lies inside the loaded catalogue: error records keep such texts by address.
bool IsCatalogueText(const void* text);

// The identifier of the program file that holds this code ("fennik_vsa64_s_41198": file name, platform tag,
// "s" and build number joined by "_").
const char* GetModuleIdentifier();

namespace detail {
// Defined once per module by the source that dirlink_core_module generates; a module without it fails to link.
const unsigned char* BuiltInCatalogue() noexcept;
extern const bool kRecordCodeField;  // the module's records answer "code" (CODE_FIELD given)
extern const bool kTranslatedModule;  // false: the built-in English texts alone (ENGLISH_ONLY given)
extern const char kModuleIdentifier[];
extern const char kCatalogueFileName[];
// The entry key of each core message in a module that places them (kCoreKeyCount 0: the core's keys are
// their entries).
extern const std::uint32_t kCoreKeyCount;
extern const std::uint32_t kCoreKeys[];
// The entry key of the key: a core key mapped through kCoreKeys, any other key itself.
std::uint32_t EntryKey(std::uint32_t key) noexcept;
// The catalogue that lookups use from now on (common/translate.cpp chooses it).
void SetActiveCatalogue(const unsigned char* catalogue) noexcept;
#ifdef _WIN32
// Subscribes the choice of the catalogue to the language events, which makes it at once (common/translate.cpp).
void SetUpCatalogue();
#endif
}  // namespace detail

}  // namespace Common
