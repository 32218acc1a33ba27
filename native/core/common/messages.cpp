#include "common/messages.h"

#include "common/catalogue.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Common {
namespace {

// The catalogue in use: the built-in image until a translation is selected in its place. The pointer is one
// store, so a reader sees either catalogue, and both stay valid.
std::atomic<const unsigned char*> active_catalogue{nullptr};

const unsigned char* ActiveCatalogue() {
  const unsigned char* catalogue = active_catalogue.load(std::memory_order_acquire);
  if (catalogue != nullptr) return catalogue;
#ifdef _WIN32
  // A caller about to report a failed system call still finds its error afterwards.
  const DWORD last_error = GetLastError();
  detail::SetUpCatalogue();
  SetLastError(last_error);
  catalogue = active_catalogue.load(std::memory_order_acquire);
  // Null only for a lookup made from inside the first set-up.
  return catalogue != nullptr ? catalogue : detail::BuiltInCatalogue();
#else
  catalogue = detail::BuiltInCatalogue();
  active_catalogue.store(catalogue, std::memory_order_release);
  return catalogue;
#endif
}

}  // namespace

std::uint32_t detail::EntryKey(std::uint32_t key) noexcept {
  if (key < 8 || key % 4 != 0 || (key - 8) / 4 >= kCoreKeyCount) return key;
  return kCoreKeys[(key - 8) / 4];
}

const WideChar* GetMessageText(std::uint32_t key) {
  return static_cast<const WideChar*>(CatalogueText(ActiveCatalogue(), detail::EntryKey(key)));
}

const WideChar* GetEntryText(std::uint32_t key) {
  return static_cast<const WideChar*>(CatalogueText(ActiveCatalogue(), key));
}

bool IsCatalogueText(const void* text) {
  const unsigned char* catalogue = ActiveCatalogue();
  const auto start = reinterpret_cast<std::uintptr_t>(catalogue);
  const auto pointer = reinterpret_cast<std::uintptr_t>(text);
  std::uint32_t size;
  std::memcpy(&size, catalogue, sizeof size);
  return pointer >= start && pointer - start < size;
}

void detail::SetActiveCatalogue(const unsigned char* catalogue) noexcept {
  active_catalogue.store(catalogue, std::memory_order_release);
}

const char* GetModuleIdentifier() { return detail::kModuleIdentifier; }

}  // namespace Common
