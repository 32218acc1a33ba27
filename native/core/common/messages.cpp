#include "common/messages.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Common {
namespace {

std::uint32_t Word(const unsigned char* image, std::size_t position) {
  std::uint32_t value;
  std::memcpy(&value, image + position, sizeof value);
  return value;
}

// The catalogue in use: the built-in image until a translation is loaded in its place. Set up on first use;
// the pointer is one store, so a reader sees either catalogue, and both stay valid.
std::atomic<const unsigned char*> active_catalogue{nullptr};

const unsigned char* ActiveCatalogue() {
  const unsigned char* catalogue = active_catalogue.load(std::memory_order_acquire);
  if (catalogue != nullptr) return catalogue;
#ifdef _WIN32
  // A caller about to report a failed system call still finds its error afterwards.
  const DWORD last_error = GetLastError();
#endif
  catalogue = detail::BuiltInCatalogue();
  active_catalogue.store(catalogue, std::memory_order_release);
#ifdef _WIN32
  SetLastError(last_error);
#endif
  return catalogue;
}

constexpr WideChar kEmpty[] = {0};

}  // namespace

const WideChar* GetMessageText(std::uint32_t key) {
  const unsigned char* catalogue = ActiveCatalogue();
  const std::uint32_t size = Word(catalogue, 0);
  const std::uint32_t entries = Word(catalogue, 4);
  // Keys outside the table, and entries that point outside the image, give no text rather than a stray read.
  if (key < 8 || key % 4 != 0 || (key - 8) / 4 >= entries || key + 4 > size) return kEmpty;
  const std::uint32_t offset = Word(catalogue, key);
  if (offset >= size - key) return kEmpty;
  return reinterpret_cast<const WideChar*>(catalogue + key + offset);
}

bool IsCatalogueText(const void* text) {
  const unsigned char* catalogue = ActiveCatalogue();
  const auto start = reinterpret_cast<std::uintptr_t>(catalogue);
  const auto pointer = reinterpret_cast<std::uintptr_t>(text);
  return pointer >= start && pointer - start < Word(catalogue, 0);
}

const char* GetModuleIdentifier() { return detail::kModuleIdentifier; }

}  // namespace Common
