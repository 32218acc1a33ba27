// The process's language state behind the language functions of resource_api.h, and the steps that make its
// first list: the stored tag (HKLM "SOFTWARE\Quenlor\Global", value "language"), else the user's display
// languages, else "en", each tag followed by its fallback.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource/resource_api.h"
#include "common/sync.h"

namespace ResourceApi {

using LanguageList = std::vector<std::string>;

// Holds a lock for a scope.
class LockHold : Common::NonCopyable {
 public:
  explicit LockHold(Common::Mutex& lock) : lock_(lock) { lock_.Lock(); }
  ~LockHold() { lock_.Unlock(); }

 private:
  Common::Mutex& lock_;
};

// The calls that read the user's languages; tests replace them. get_preferred is null when kernel32 lacks it.
struct UserLanguageCalls {
  BOOL(WINAPI* get_preferred)(DWORD flags, PULONG count, PZZWSTR buffer, PULONG length);
  LANGID(WINAPI* get_default)();
  int(WINAPI* get_locale_info)(LCID locale, LCTYPE type, LPSTR data, int size);
};
namespace detail {
extern UserLanguageCalls g_user_language_calls;
}  // namespace detail

// The tag of a text: empty for null, empty or one character; the alias table's tag for a text starting with
// one of its prefixes; else the first two characters. Case is kept.
std::string NormalizeLanguage(const char* text);
// The tag tried right after this one, or null.
const char* FallbackLanguage(std::string_view tag);
// The stored tag, normalised; empty when it is missing, no string or 8 UTF-8 bytes or more.
std::string ReadStoredLanguage();
// Stores the tag; false when the value could not be written.
bool StoreLanguage(const std::string& tag);
// The user's display languages as tags, in the system's order (never empty).
LanguageList GetUserLanguages();
// "<ISO 639>_<ISO 3166>" of a language identifier, at most 18 characters; empty when it has no language name.
std::string LanguageTagFromId(LANGID id);
LanguageList GetInitialLanguages();

class LanguageState : Common::NonCopyable {
 public:
  // Empty: no languages, no subscribers.
  LanguageState() = default;
  // The process's state, made with GetInitialLanguages at the first call.
  static LanguageState& Instance();

  // Appends each tag and then its fallback, skipping tags already listed.
  void AddLanguages(const LanguageList& languages);
  LanguageList GetLanguages();
  std::vector<LanguageEventCallback> GetSubscribers();
  // False for a text without a tag. A callback's exception leaves the list switched.
  bool Switch(const char* language);
  // A callback's exception from its first call goes on to the caller; it stays subscribed.
  void Subscribe(LanguageEventCallback callback);
  void Unsubscribe(LanguageEventCallback callback);

 private:
  Common::Mutex lock_;
  LanguageList languages_;
  std::vector<LanguageEventCallback> subscribers_;
  std::uint32_t depth_ = 0;
};

// True on the thread that is making the process's state, until Instance returns. Reading the stored language
// may make an error whose text comes from the catalogue, whose set-up needs the state: such lookups must take
// the built-in texts and leave the set-up to a later one.
bool MakingLanguageState() noexcept;

// Destroys the process's state without calling its subscribers: for a library unloaded from a running process.
void DestroyLanguageState();

}  // namespace ResourceApi
