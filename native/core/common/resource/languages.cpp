// The process's language list, its first value and its subscribers.
#include "common/resource/languages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/registry/helpers.h"
#include "common/text.h"

namespace ResourceApi {
namespace {

constexpr wchar_t kStoredKey[] = L"SOFTWARE\\Quenlor\\Global";
constexpr wchar_t kStoredValue[] = L"language";
// The stored tag is read into 8 bytes with its terminator.
constexpr std::size_t kStoredLanguageLimit = 7;
constexpr std::size_t kTagFromIdBuffer = 19;

struct Alias {
  const char* prefix;
  const char* tag;
};
constexpr Alias kLanguageAliases[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_MX", "es_MX"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

struct Fallback {
  const char* tag;
  const char* next;
};
constexpr Fallback kFallbacks[] = {{"zh_TW", "zh"}, {"es", "es_ES"}, {"pt_BR", "pt"}};

using PreferredLanguages = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);

PreferredLanguages LookUpPreferredLanguages() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel == nullptr ? nullptr
                           : reinterpret_cast<PreferredLanguages>(
                                 reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserPreferredUILanguages")));
}

// Raises depth for the time of a first call, also when it throws.
class DepthScope : Common::NonCopyable {
 public:
  explicit DepthScope(std::uint32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }

 private:
  std::uint32_t& depth_;
};

// The state Instance made, for DestroyLanguageState; null again once destroyed.
std::atomic<LanguageState*> g_process_state{nullptr};

// Raised on the thread that makes the process's state.
thread_local bool g_making_state = false;

class MakingStateScope : Common::NonCopyable {
 public:
  MakingStateScope() { g_making_state = true; }
  ~MakingStateScope() { g_making_state = false; }
};

}  // namespace

UserLanguageCalls detail::g_user_language_calls = {LookUpPreferredLanguages(), &::GetUserDefaultUILanguage,
                                                   &::GetLocaleInfoA};

std::string NormalizeLanguage(const char* text) {
  if (text == nullptr || text[0] == 0 || text[1] == 0) return {};
  const std::string_view value(text);
  for (const Alias& alias : kLanguageAliases) {
    if (value.substr(0, std::strlen(alias.prefix)) == alias.prefix) return alias.tag;
  }
  return std::string(value.substr(0, 2));
}

const char* FallbackLanguage(std::string_view tag) {
  for (const Fallback& fallback : kFallbacks) {
    if (tag == fallback.tag) return fallback.next;
  }
  return nullptr;
}

std::string ReadStoredLanguage() {
  Common::RegValueData data;
  if (Common::ReadRegValue(HKEY_LOCAL_MACHINE, kStoredKey, kStoredValue, data, false)) return {};
  std::wstring text;
  if (Common::RegistryObtainVariable(data, text)) return {};
  std::string utf8;
  Common::EncodeUtf8(utf8, text.c_str());
  if (utf8.size() > kStoredLanguageLimit) return {};
  return NormalizeLanguage(utf8.c_str());
}

bool StoreLanguage(const std::string& tag) {
  Common::WideString wide;
  Common::DecodeUtf8(wide, tag.c_str());
  return !Common::WriteRegValue(HKEY_LOCAL_MACHINE, kStoredKey, kStoredValue, Common::RegValueData(wide), false);
}

std::string LanguageTagFromId(LANGID id) {
  char buffer[kTagFromIdBuffer] = {};
  const LCID locale = MAKELCID(id, SORT_DEFAULT);
  const int language =
      detail::g_user_language_calls.get_locale_info(locale, LOCALE_SISO639LANGNAME, buffer, sizeof buffer);
  if (language <= 1) return {};
  std::size_t used = std::strlen(buffer);
  if (used + 2 < sizeof buffer) {
    buffer[used] = '_';
    const int country = detail::g_user_language_calls.get_locale_info(
        locale, LOCALE_SISO3166CTRYNAME, buffer + used + 1, static_cast<int>(sizeof buffer - used - 1));
    if (country <= 1) buffer[used] = 0;
  }
  buffer[sizeof buffer - 1] = 0;
  return buffer;
}

LanguageList GetUserLanguages() {
  LanguageList tags;
  if (detail::g_user_language_calls.get_preferred != nullptr) {
    ULONG count = 0, length = 0;
    if (detail::g_user_language_calls.get_preferred(MUI_LANGUAGE_ID, &count, nullptr, &length) &&
        length != 0) {
      std::wstring identifiers(length, L'\0');
      if (detail::g_user_language_calls.get_preferred(MUI_LANGUAGE_ID, &count, identifiers.data(), &length)) {
        identifiers.resize(std::min<std::size_t>(length, identifiers.size()));
        for (std::size_t at = 0; at < identifiers.size() && identifiers[at] != 0;) {
          const std::size_t end = std::min(identifiers.find(L'\0', at), identifiers.size());
          const std::wstring identifier = identifiers.substr(at, end - at);
          const auto id = static_cast<LANGID>(std::wcstoul(identifier.c_str(), nullptr, 16));
          tags.push_back(NormalizeLanguage(LanguageTagFromId(id).c_str()));
          at = end + 1;
        }
      }
    }
  }
  if (tags.empty())
    tags.push_back(NormalizeLanguage(LanguageTagFromId(detail::g_user_language_calls.get_default()).c_str()));
  return tags;
}

LanguageList GetInitialLanguages() {
  const std::string stored = ReadStoredLanguage();
  if (!stored.empty()) return {stored};
  LanguageList user = GetUserLanguages();
  if (std::any_of(user.begin(), user.end(), [](const std::string& tag) { return !tag.empty(); })) return user;
  return {"en"};
}

LanguageState& LanguageState::Instance() {
  static LanguageState* const state = [] {
    const MakingStateScope making;
    auto* made = new LanguageState();
    made->AddLanguages(GetInitialLanguages());
    g_process_state.store(made, std::memory_order_release);
    return made;
  }();
  return *state;
}

bool MakingLanguageState() noexcept { return g_making_state; }

void DestroyLanguageState() {
  delete g_process_state.exchange(nullptr, std::memory_order_acq_rel);
}

void LanguageState::AddLanguages(const LanguageList& languages) {
  LockHold hold(lock_);
  const auto add = [this](const std::string& tag) {
    if (!tag.empty() && std::find(languages_.begin(), languages_.end(), tag) == languages_.end())
      languages_.push_back(tag);
  };
  for (const std::string& tag : languages) {
    add(tag);
    if (const char* fallback = FallbackLanguage(tag)) add(fallback);
  }
}

LanguageList LanguageState::GetLanguages() {
  LockHold hold(lock_);
  return languages_;
}

std::vector<LanguageEventCallback> LanguageState::GetSubscribers() {
  LockHold hold(lock_);
  return subscribers_;
}

bool LanguageState::Switch(const char* language) {
  const std::string tag = NormalizeLanguage(language);
  if (tag.empty()) return false;
  LockHold hold(lock_);
  if (languages_.size() == 1 && languages_.front() == tag) return true;
  languages_.assign(1, tag);
  // The subscribers of this notification: changes made by the callbacks count from the next one.
  const std::vector<LanguageEventCallback> notified = subscribers_;
  for (LanguageEventCallback callback : notified) callback();
  return true;
}

void LanguageState::Subscribe(LanguageEventCallback callback) {
  if (callback == nullptr) return;
  LockHold hold(lock_);
  if (std::find(subscribers_.begin(), subscribers_.end(), callback) != subscribers_.end()) return;
  const std::size_t before_end = std::min<std::size_t>(depth_, subscribers_.size());
  subscribers_.insert(subscribers_.end() - static_cast<std::ptrdiff_t>(before_end), callback);
  DepthScope first_call(depth_);
  callback();
}

void LanguageState::Unsubscribe(LanguageEventCallback callback) {
  if (callback == nullptr) return;
  LockHold hold(lock_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), callback), subscribers_.end());
}

}  // namespace ResourceApi

// The exports. A callback's exception stops there: the switch has happened, nothing is stored.
namespace ResourceApi {

bool SwitchLanguage(const char* language) {
  try {
    return LanguageState::Instance().Switch(language);
  } catch (...) {
    return true;
  }
}

bool SetLanguage(const char* language) {
  try {
    if (!LanguageState::Instance().Switch(language)) return false;
    return StoreLanguage(NormalizeLanguage(language));
  } catch (...) {
    return false;
  }
}

void SubscribeLanguageEvents(LanguageEventCallback callback) {
  try {
    LanguageState::Instance().Subscribe(callback);
  } catch (...) {
  }
}

void UnsubscribeLanguageEvents(LanguageEventCallback callback) {
  // Without a state, none made yet or destroyed by the library's unloading (whose exit handlers run after its
  // entry point), nobody is subscribed.
  LanguageState* state = g_process_state.load(std::memory_order_acquire);
  if (state == nullptr) return;
  try {
    state->Unsubscribe(callback);
  } catch (...) {
  }
}

}  // namespace ResourceApi
