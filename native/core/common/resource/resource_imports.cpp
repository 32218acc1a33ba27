// The resource library's functions as a library that binds resource.dll late calls them: bound at the first
// call. When resource.dll cannot be bound a call answers "nothing there" (null, false, no language) and the
// message texts stay the built-in English ones. Linked as objects (native_core_resource_imports), so that
// these definitions stand in for the core's own resource functions.
#include <cstdint>

#include "common/error.h"
#include "common/resource/languages.h"
#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "winex/delay_load.h"

namespace {

Windows::DelayLoad::Library g_resource("resource.dll");

}  // namespace

// X(return type, name, decorated name, (parameters), (arguments), answer without the library)
#define RESOURCE_IMPORT_ENTRIES(X)                                                                           \
  X(bool, SwitchLanguage, "_ZN11ResourceApi14SwitchLanguageEPKc", (const char* a), (a), false)               \
  X(bool, SetLanguage, "_ZN11ResourceApi11SetLanguageEPKc", (const char* a), (a), false)                     \
  X(void, UnsubscribeLanguageEvents, "_ZN11ResourceApi25UnsubscribeLanguageEventsEPFvvE",                    \
    (ResourceApi::LanguageEventCallback a), (a), )                                                           \
  X(ResourceApi::ModuleHandle*, OpenModule, "_ZN11ResourceApi10OpenModuleEPKw", (const wchar_t* a), (a),     \
    nullptr)                                                                                                 \
  X(void, CloseModule, "_ZN11ResourceApi11CloseModuleEPNS_12ModuleHandleE", (ResourceApi::ModuleHandle * a), \
    (a), )                                                                                                   \
  X(void, CloseFile, "_ZN11ResourceApi9CloseFileEPNS_10FileHandleE", (ResourceApi::FileHandle * a), (a), )   \
  X(ResourceApi::FileHandle*, OpenFile, "_ZN11ResourceApi8OpenFileEPNS_12ModuleHandleEPKcS3_",               \
    (ResourceApi::ModuleHandle * a, const char* b, const char* c), (a, b, c), nullptr)                       \
  X(void*, LoadFile, "_ZN11ResourceApi8LoadFileEPNS_12ModuleHandleEPKcS3_Pj",                                \
    (ResourceApi::ModuleHandle * a, const char* b, const char* c, std::uint32_t* d), (a, b, c, d), nullptr)  \
  X(bool, ReadFile, "_ZN11ResourceApi8ReadFileEPNS_10FileHandleEPvjPj",                                      \
    (ResourceApi::FileHandle * a, void* b, std::uint32_t c, std::uint32_t* d), (a, b, c, d), false)          \
  X(bool, RewindFile, "_ZN11ResourceApi10RewindFileEPNS_10FileHandleE", (ResourceApi::FileHandle * a), (a),  \
    false)                                                                                                   \
  X(bool, GetFileSize, "_ZN11ResourceApi11GetFileSizeEPNS_10FileHandleEPy",                                  \
    (ResourceApi::FileHandle * a, std::uint64_t * b), (a, b), false)                                         \
  X(char*, GetFileError, "_ZN11ResourceApi12GetFileErrorEPNS_10FileHandleEPj",                               \
    (ResourceApi::FileHandle * a, std::uint32_t * b), (a, b), nullptr)                                       \
  X(ResourceApi::XmlHandle*, OpenXml, "_ZN11ResourceApi7OpenXmlEPNS_12ModuleHandleEPKc",                     \
    (ResourceApi::ModuleHandle * a, const char* b), (a, b), nullptr)                                         \
  X(const wchar_t*, GetXmlString, "_ZN11ResourceApi12GetXmlStringEPNS_9XmlHandleEPKc",                       \
    (ResourceApi::XmlHandle * a, const char* b), (a, b), nullptr)                                            \
  X(const wchar_t*, GetXmlCommonString, "_ZN11ResourceApi18GetXmlCommonStringEPNS_9XmlHandleEPKc",           \
    (ResourceApi::XmlHandle * a, const char* b), (a, b), nullptr)                                            \
  X(void, CloseXml, "_ZN11ResourceApi8CloseXmlEPNS_9XmlHandleE", (ResourceApi::XmlHandle * a), (a), )

namespace {
#define RESOURCE_IMPORT_STUB(ret, name, decorated, params, args, fallback) \
  WINDOWS_DELAY_IMPORT(g_resource, decorated, ret, __cdecl, Bound##name, params, args)
RESOURCE_IMPORT_ENTRIES(RESOURCE_IMPORT_STUB)
WINDOWS_DELAY_IMPORT(g_resource, "_ZN11ResourceApi23SubscribeLanguageEventsEPFvvE", void, __cdecl,
                     BoundSubscribeLanguageEvents, (ResourceApi::LanguageEventCallback callback), (callback))
WINDOWS_DELAY_IMPORT(g_resource, "_ZN11ResourceApi11GetLanguageEPNS_12ModuleHandleEPKcPcj", void, __cdecl,
                     BoundGetLanguage,
                     (ResourceApi::ModuleHandle * module, const char* name, char* buffer, std::uint32_t size),
                     (module, name, buffer, size))
#undef RESOURCE_IMPORT_STUB
}  // namespace

#define RESOURCE_IMPORT_DEFINE(ret, name, decorated, params, args, fallback) \
  ret ResourceApi::name params {                                             \
    try {                                                                    \
      return Bound##name args;                                               \
    } catch (const ::Common::Error&) {                                       \
      return fallback;                                                       \
    }                                                                        \
  }
RESOURCE_IMPORT_ENTRIES(RESOURCE_IMPORT_DEFINE)
#undef RESOURCE_IMPORT_DEFINE

void ResourceApi::SubscribeLanguageEvents(LanguageEventCallback callback) {
  try {
    BoundSubscribeLanguageEvents(callback);
  } catch (const ::Common::Error&) {
    // No language events will come: the built-in texts from now on.
    Common::SelectMessageCatalogue(nullptr);
  }
}

void ResourceApi::GetLanguage(ModuleHandle* module, const char* name, char* buffer, std::uint32_t size) {
  try {
    BoundGetLanguage(module, name, buffer, size);
  } catch (const ::Common::Error&) {
    if (buffer != nullptr && size > 2) {
      buffer[0] = 'e';
      buffer[1] = 'n';
      buffer[2] = 0;
    }
  }
}

// The language state lives in resource.dll, whose own lookups guard its making; no lookup of this library runs
// inside it.
bool ResourceApi::MakingLanguageState() noexcept {
  return false;
}
