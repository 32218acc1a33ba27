// The NT call layer: forwarding operations, the start-up binding of the optional entry points, the instance.
#include "winex/layer_nt.h"

#include <new>
#include <type_traits>

#ifndef _WIN64
#include "winex/layer_9x.h"
#endif

namespace Windows {
namespace {

template <typename Pointer>
Pointer Bind(const char* module, const char* name) {
  // Only modules already in the process: nothing is loaded for this.
  const HMODULE handle = ::GetModuleHandleA(module);
  return handle == nullptr
             ? nullptr
             : reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

// The failure of a function that is not there, as the function itself would report it.
template <typename Result>
Result ProcNotFound() {
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace

namespace LayerNTBound {
#define WINDOWS_LAYER_NT_BIND(module, ret, name, params, args) \
  ret(WINAPI* name) params = Bind<ret(WINAPI*) params>(module, #name);
WINDOWS_LAYER_NT_BOUND(WINDOWS_LAYER_NT_BIND)
WINDOWS_LAYER_NT_FALLBACK(WINDOWS_LAYER_NT_BIND)
#undef WINDOWS_LAYER_NT_BIND
BOOL(WINAPI* NarrowProcess32First)(HANDLE, tagPROCESSENTRY32*) =
    Bind<BOOL(WINAPI*)(HANDLE, tagPROCESSENTRY32*)>("kernel32", "Process32First");
BOOL(WINAPI* NarrowProcess32Next)(HANDLE, tagPROCESSENTRY32*) =
    Bind<BOOL(WINAPI*)(HANDLE, tagPROCESSENTRY32*)>("kernel32", "Process32Next");
BOOL(WINAPI* NarrowModule32First)(HANDLE, tagMODULEENTRY32*) =
    Bind<BOOL(WINAPI*)(HANDLE, tagMODULEENTRY32*)>("kernel32", "Module32First");
}  // namespace LayerNTBound

LayerNT::~LayerNT() = default;

#define WINDOWS_LAYER_NT_DEFINE(ret, name, params, args) \
  ret LayerNT::name params {                             \
    return ::name args;                                  \
  }
WINDOWS_LAYER_NT_LINKED(WINDOWS_LAYER_NT_DEFINE)
WINDOWS_LAYER_NT_LINKED_TAIL(WINDOWS_LAYER_NT_DEFINE)
#undef WINDOWS_LAYER_NT_DEFINE

#define WINDOWS_LAYER_NT_DEFINE_BOUND(module, ret, name, params, args) \
  ret LayerNT::name params {                                           \
    if (LayerNTBound::name == nullptr) return ProcNotFound<ret>();     \
    return LayerNTBound::name args;                                    \
  }
WINDOWS_LAYER_NT_BOUND(WINDOWS_LAYER_NT_DEFINE_BOUND)
#undef WINDOWS_LAYER_NT_DEFINE_BOUND

LONG LayerNT::RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) {
  if (LayerNTBound::RegDeleteKeyExW == nullptr) return RegDeleteKeyW(key, subkey);
  return LayerNTBound::RegDeleteKeyExW(key, subkey, view, reserved);
}

BOOL LayerNT::Wow64DisableWow64FsRedirection(PVOID* old_value) {
  if (LayerNTBound::Wow64DisableWow64FsRedirection == nullptr) return FALSE;
  return LayerNTBound::Wow64DisableWow64FsRedirection(old_value);
}

BOOL LayerNT::Wow64RevertWow64FsRedirection(PVOID old_value) {
  if (LayerNTBound::Wow64RevertWow64FsRedirection == nullptr) return FALSE;
  return LayerNTBound::Wow64RevertWow64FsRedirection(old_value);
}

void LayerNT::GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (LayerNTBound::GetNativeSystemInfo == nullptr) return ::GetSystemInfo(info);
  LayerNTBound::GetNativeSystemInfo(info);
}

DWORD(WINAPI* VersionQuery)() = ::GetVersion;

bool IsWindows9xFamily() {
  // A static initialiser of another unit may ask before VersionQuery is set.
  DWORD(WINAPI* const query)() = VersionQuery != nullptr ? VersionQuery : ::GetVersion;
  return (query() & 0x80000000u) != 0;
}

LayerNT* MakeLayer() noexcept {
#ifndef _WIN64
  if (IsWindows9xFamily()) return new (std::nothrow) Layer9x;
#endif
  return new (std::nothrow) LayerNT;
}

void DeleteLayer() noexcept {
  delete LayerNT::Instance;
  LayerNT::Instance = nullptr;
}

// Defined after the entry points, so that they are bound first.
LayerNT* LayerNT::Instance = MakeLayer();

namespace {
struct DeleteAtExit {
  ~DeleteAtExit() { DeleteLayer(); }
} delete_at_exit;
}  // namespace

}  // namespace Windows
