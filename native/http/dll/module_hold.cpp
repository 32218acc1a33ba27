#include "http/dll/module_hold.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "common/unique_handle.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Http::Dll {
namespace {

HMODULE g_held = nullptr;

struct Release {
  HMODULE module = nullptr;
  Common::KernelHandle thread;         // the thread that stopped the server
  std::atomic<bool> returning{false};  // its last write in the library: from then on it only returns
};

bool InModule(std::uintptr_t address) {
  const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
  return address >= base && address - base < headers->OptionalHeader.SizeOfImage;
}

std::uintptr_t InstructionPointer(const CONTEXT& context) {
#if defined(__x86_64__)
  return context.Rip;
#else
  return context.Eip;
#endif
}

// Whether the thread has ended or runs outside the module. Once it has announced that it is returning it
// calls nothing, so outside means returned to its caller.
bool HasLeft(HANDLE thread) {
  if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const bool read = GetThreadContext(thread, &context) != 0;
  ResumeThread(thread);
  return read && !InModule(InstructionPointer(context));
}

// About ten seconds; a thread still inside by then keeps the module loaded for good, which is safe.
constexpr int kWaitSteps = 10000;

DWORD WINAPI ReleaseWhenLeft(void* parameter) {
  std::unique_ptr<Release> release(static_cast<Release*>(parameter));
  bool left = false;
  for (int step = 0; step < kWaitSteps && !left; ++step) {
    left = release->returning.load() && HasLeft(release->thread.get());
    if (!left) Sleep(1);
  }
  const HMODULE module = release->module;
  release.reset();
  if (left) FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

void HoldModule() {
  if (g_held != nullptr) return;
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase),
                         &module))
    g_held = module;
}

void ReleaseModule() {
  if (g_held == nullptr) return;
  auto* release = new (std::nothrow) Release;
  if (release == nullptr) return;
  release->module = g_held;
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                       THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | SYNCHRONIZE,
                       FALSE, 0)) {
    delete release;
    return;
  }
  release->thread.reset(thread);
  Common::KernelHandle worker(CreateThread(nullptr, 0, ReleaseWhenLeft, release, 0, nullptr));
  if (worker == nullptr) {
    delete release;
    return;
  }
  g_held = nullptr;
  worker.reset();  // before the last write: the library may go once it is made
  release->returning.store(true);
}

}  // namespace Http::Dll
