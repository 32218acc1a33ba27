// A DLL that links the core and calls its module-resource functions for the test program, so that the archive
// they find is this DLL's own. Copies of it carry the fixtures' archives.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/assert.h"
#include "common/error.h"
#include "common/error_binary.h"
#include "common/module_resources.h"

namespace {

// The assertion reports of this module's core that name the missing string table.
std::atomic<int> g_loader_reports{0};
// The next report raises instead of returning, as a failing reporter would.
std::atomic<bool> g_raise_next{false};
Common::AssertEventHandler g_forward = nullptr;
void CountLoaderReports(int level, std::uint32_t first, std::uint32_t second, const char* text) {
  if (text != nullptr && std::strstr(text, "ResourceLoader") != nullptr) ++g_loader_reports;
  if (g_forward != nullptr) g_forward(level, first, second, text);
  if (g_raise_next.exchange(false)) throw std::runtime_error("the report failed");
}
[[maybe_unused]] const bool g_counting =
    (g_forward = Common::SetAssertEventHandler(CountLoaderReports), true);

}  // namespace

extern "C" void* __cdecl ResourceModuleArchive() {
  return Common::GetModuleArchive();
}

extern "C" unsigned char* __cdecl ResourceModuleRead(const char* name, std::uint32_t* size) {
  return Common::ReadModuleZipEntry(name, *size).release();
}

extern "C" void __cdecl ResourceModuleFree(unsigned char* block) {
  delete[] block;
}

// The caller deletes the file.
extern "C" si_file* __cdecl ResourceModuleOpen(const wchar_t* name) {
  return Common::OpenModuleZipEntry(name).release();
}

// raised: whether the first use raised (then the result is null).
extern "C" void* __cdecl ResourceModuleXml(bool* raised) {
  *raised = false;
  try {
    return Common::GetXmlResource();
  } catch (const std::exception&) {
    *raised = true;
    return nullptr;
  }
}

extern "C" const wchar_t* __cdecl ResourceModuleFind(const char* name) {
  return Common::FindStringResource(name);
}

// True with the text cut to capacity; false with the raised error in its binary form (freed with
// ResourceModuleFree).
extern "C" bool __cdecl ResourceModuleGetString(const char* name, wchar_t* text, std::size_t capacity,
                                                unsigned char** error, std::size_t* error_size) {
  try {
    const Common::WideString found = Common::GetStringResource(name);
    const std::size_t length = found.size() < capacity ? found.size() : capacity - 1;
    std::memcpy(text, found.data(), length * sizeof(wchar_t));
    text[length] = 0;
    return true;
  } catch (const Common::Error& raised) {
    *error = Common::SerializeError(raised, *error_size);
    return false;
  }
}

extern "C" int __cdecl ResourceModuleLoaderReports() {
  return g_loader_reports.load();
}

extern "C" void __cdecl ResourceModuleRaiseNextReport() {
  g_raise_next = true;
}
