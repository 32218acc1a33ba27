#include "common/tls.h"

#include <map>
#include <new>

#include "common/assert.h"
#include "common/error.h"
#include "common/message_keys.h"
#include "common/messages.h"

namespace Common {
namespace {

constexpr std::uint32_t kCreationErrorCode = 6;

// The one slot whose values go to the callback at thread end.
volatile DWORD g_cleanup_slot = Tls::OUT_OF_INDEXES;
Tls::Callback volatile g_cleanup_callback = nullptr;

struct Entry {
  void* value;
  TlsContainer::Destructor destructor;
};
using Container = std::map<std::uint32_t, Entry>;

volatile LONG g_container_slot = 0;  // 0 while none is allocated
volatile LONG g_next_key = 0;
volatile bool g_shut_down = false;

// Own functions, so that the table is constant-initialised for variables made during static initialisation.
DWORD WINAPI SystemTlsAlloc() { return TlsAlloc(); }
BOOL WINAPI SystemTlsFree(DWORD index) { return TlsFree(index); }
constexpr TlsApi kSystemTlsApi = {SystemTlsAlloc, SystemTlsFree};
const TlsApi* volatile g_tls_api = &kSystemTlsApi;

void DestroyEntry(const Entry& entry) {
  if (entry.value != nullptr && entry.destructor != nullptr) entry.destructor(entry.value);
}

// The container slot, allocated on first use; 0 when none can be had.
DWORD ContainerSlot() {
  const DWORD existing = static_cast<DWORD>(g_container_slot);
  if (existing != 0) return existing;
  DWORD index = Tls::Alloc(&TlsContainer::DestroyAll);
  if (index == 0) {
    // 0 means "none yet": move the registration to another slot and give index 0 back.
    const DWORD second = g_tls_api->alloc();
    if (second != Tls::OUT_OF_INDEXES) g_cleanup_slot = second;
    Tls::Free(0);
    index = second;
  }
  if (index == Tls::OUT_OF_INDEXES) return 0;
  const LONG winner = InterlockedCompareExchange(&g_container_slot, static_cast<LONG>(index), 0);
  if (winner != 0) {
    // The registration belongs to the winner's slot; ours goes back.
    g_cleanup_slot = static_cast<DWORD>(winner);
    g_cleanup_callback = &TlsContainer::DestroyAll;
    g_tls_api->free(index);
    return static_cast<DWORD>(winner);
  }
  return index;
}

Container* ThreadContainer(bool create) {
  const DWORD slot = create ? ContainerSlot() : static_cast<DWORD>(g_container_slot);
  if (slot == 0) return nullptr;
  auto* container = static_cast<Container*>(TlsGetValue(slot));
  if (container != nullptr || !create) return container;
  container = new (std::nothrow) Container;
  if (container != nullptr && !TlsSetValue(slot, container)) {
    delete container;
    container = nullptr;
  }
  return container;
}

// Static clean-up of the thread that ends the process.
struct ShutDownAtExit {
  ~ShutDownAtExit() { TlsContainer::ShutDown(); }
} g_shut_down_at_exit;

void NTAPI TlsCallback(void*, DWORD reason, void*) {
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) Tls::OnThreadDetach();
}

}  // namespace

DWORD Tls::Alloc(Callback callback) {
  const DWORD index = g_tls_api->alloc();
  if (index == OUT_OF_INDEXES || callback == nullptr) return index;
  if (g_cleanup_callback != nullptr) AssertionFailed("_Callback == 0", __FILE__, __LINE__);
  g_cleanup_slot = index;
  g_cleanup_callback = callback;
  return index;
}

bool Tls::Free(DWORD index) {
  COMMON_SAFE_ASSERT(index != Common::Tls::OUT_OF_INDEXES);
  if (index == g_cleanup_slot) {
    g_cleanup_callback = nullptr;
    g_cleanup_slot = OUT_OF_INDEXES;
  }
  return g_tls_api->free(index) != FALSE;
}

void* Tls::GetValue(DWORD index) {
  COMMON_SAFE_ASSERT(index != Common::Tls::OUT_OF_INDEXES);
  return TlsGetValue(index);
}

bool Tls::SetValue(DWORD index, void* value) {
  COMMON_SAFE_ASSERT(index != Common::Tls::OUT_OF_INDEXES);
  return TlsSetValue(index, value) != FALSE;
}

void Tls::OnThreadDetach() {
  const Callback callback = g_cleanup_callback;
  if (callback == nullptr) return;
  const DWORD slot = g_cleanup_slot;
  void* value = TlsGetValue(slot);
  if (value == nullptr) return;
  TlsSetValue(slot, nullptr);
  callback(value);
}

bool TlsContainer::Set(std::uint32_t key, void* value, Destructor destructor) {
  if (g_shut_down) return false;
  Container* container = ThreadContainer(true);
  if (container == nullptr) {
    AssertionFailed("container", __FILE__, __LINE__);
    return false;
  }
  try {
    (*container)[key] = Entry{value, destructor};
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void* TlsContainer::Get(std::uint32_t key) {
  if (g_shut_down) return nullptr;
  Container* container = ThreadContainer(true);
  if (container == nullptr) {
    AssertionFailed("container", __FILE__, __LINE__);
    return nullptr;
  }
  const auto found = container->find(key);
  return found == container->end() ? nullptr : found->second.value;
}

bool TlsContainer::Erase(std::uint32_t key) {
  if (g_shut_down) return false;
  Container* container = ThreadContainer(false);
  if (container == nullptr) return true;
  const auto found = container->find(key);
  if (found == container->end()) return true;
  const Entry entry = found->second;
  container->erase(found);
  DestroyEntry(entry);
  return true;
}

void SetTlsApiForTest(const TlsApi* api) { g_tls_api = api != nullptr ? api : &kSystemTlsApi; }

std::uint32_t TlsContainer::NewKey() { return static_cast<std::uint32_t>(InterlockedIncrement(&g_next_key)); }

void TlsContainer::DestroyAll(void* container) {
  auto* map = static_cast<Container*>(container);
  for (const auto& [key, entry] : *map) DestroyEntry(entry);
  delete map;
}

void TlsContainer::ShutDown() {
  if (g_shut_down) return;
  const DWORD slot = static_cast<DWORD>(g_container_slot);
  if (slot != 0) {
    void* container = TlsGetValue(slot);
    TlsSetValue(slot, nullptr);
    if (container != nullptr) DestroyAll(container);
  }
  g_shut_down = true;
}

TlsObject::TlsObject(Destructor destructor, void* initial_value)
    : key_(TlsContainer::NewKey()), destructor_(destructor) {
  if (!TlsContainer::Set(key_, initial_value, destructor_))
    throw MakeErrorWithMessage(COMMON_ERROR_SITE, kCreationErrorCode, GetMessageText(Msg::CreationFailed));
}

TlsObject::~TlsObject() { TlsContainer::Erase(key_); }

}  // namespace Common

// The system calls this at every thread and process detach of the module.
extern "C" __attribute__((section(".CRT$XLD"), used)) const PIMAGE_TLS_CALLBACK dirlink_tls_callback =
    Common::TlsCallback;
