#include "file/windows/shell_guard.h"

#include <cstddef>

namespace Common {
namespace {

// One active guard of a thread: where to resume, and room to resume on when the callee's stack is spent.
struct GuardFrame {
  void* resume[5];
  LONG code;
  bool (*catches)(DWORD code);
  GuardFrame* outer;
  _EXCEPTION_REGISTRATION_RECORD* chain;  // the thread's chain of exception frames at the start
  alignas(16) std::uint8_t stack[2048];
};

thread_local GuardFrame* t_guard = nullptr;

NT_TIB* ThreadTib() { return reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }

bool PassesThrough(DWORD code) {
  constexpr DWORD kGccCppException = 0x20474343;
  constexpr DWORD kMsvcCppException = 0xE06D7363;
  // Success and informational codes (debug output, thread names) are not failures.
  return (code & 0x80000000) == 0 || code == kGccCppException || code == kMsvcCppException;
}

[[noreturn]] void ResumeGuard() { __builtin_longjmp(t_guard->resume, 1); }

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  GuardFrame* frame = t_guard;
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (frame->catches != nullptr ? !frame->catches(code) : PassesThrough(code)) return EXCEPTION_CONTINUE_SEARCH;
  frame->code = static_cast<LONG>(info->ExceptionRecord->ExceptionCode);
  const auto top = reinterpret_cast<std::uintptr_t>(frame->stack + sizeof frame->stack) & ~std::uintptr_t{15};
  CONTEXT* context = info->ContextRecord;
#ifdef _WIN64
  context->Rsp = top - 8;
  context->Rip = reinterpret_cast<DWORD64>(&ResumeGuard);
#else
  context->Esp = top - 4;
  context->Eip = reinterpret_cast<DWORD>(&ResumeGuard);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Removed when the module unloads: a library freed by a running process leaves no handler behind.
struct HandlerRegistration {
  HandlerRegistration() : handle(AddVectoredExceptionHandler(1, GuardHandler)) {}
  ~HandlerRegistration() {
    if (handle != nullptr) RemoveVectoredExceptionHandler(handle);
  }
  PVOID handle;
};
const HandlerRegistration g_handler;

}  // namespace

LONG RunGuarded(LONG (*body)(void* context), void* context) noexcept {
  return RunGuardedFor(nullptr, body, context);
}

__attribute__((noinline)) LONG RunGuardedFor(bool (*catches)(DWORD code), LONG (*body)(void* context),
                                             void* context) noexcept {
  GuardFrame frame;
  frame.catches = catches;
  frame.outer = t_guard;
  frame.code = 0;
  frame.chain = ThreadTib()->ExceptionList;
  if (__builtin_setjmp(frame.resume) == 0) {
    t_guard = &frame;
    const LONG result = body(context);
    t_guard = frame.outer;
    return result;
  }
  // The callee's exception frames lie in the stack left behind (only i686 walks this chain).
  ThreadTib()->ExceptionList = frame.chain;
  t_guard = frame.outer;
  return frame.code;
}

HRESULT GuardedShellCall::QueryInterface(IUnknown* object, REFIID iid, void** out) noexcept {
  return CallGuarded([&] { return object->QueryInterface(iid, out); });
}

ULONG GuardedShellCall::Release(IUnknown* object) noexcept {
  return static_cast<ULONG>(CallGuarded([&] { return object->Release(); }));
}

HRESULT GuardedShellCall::ParseDisplayName(IShellFolder* folder, HWND owner, IBindCtx* bind, LPWSTR name,
                                           ULONG* eaten, PIDLIST_RELATIVE* list, ULONG* attributes) noexcept {
  return CallGuarded([&] { return folder->ParseDisplayName(owner, bind, name, eaten, list, attributes); });
}

HRESULT GuardedShellCall::Next(IEnumIDList* items, ULONG count, PITEMID_CHILD* lists, ULONG* fetched) noexcept {
  return CallGuarded([&] { return items->Next(count, lists, fetched); });
}

HRESULT GuardedShellCall::EnumObjects(IShellFolder* folder, HWND owner, SHCONTF flags,
                                      IEnumIDList** items) noexcept {
  return CallGuarded([&] { return folder->EnumObjects(owner, flags, items); });
}

HRESULT GuardedShellCall::BindToObject(IShellFolder* folder, PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID iid,
                                       void** out) noexcept {
  return CallGuarded([&] { return folder->BindToObject(list, bind, iid, out); });
}

HRESULT GuardedShellCall::CompareIDs(IShellFolder* folder, LPARAM parameter, PCUIDLIST_RELATIVE first,
                                     PCUIDLIST_RELATIVE second) noexcept {
  return CallGuarded([&] { return folder->CompareIDs(parameter, first, second); });
}

HRESULT GuardedShellCall::GetAttributesOf(IShellFolder* folder, UINT count, PCUITEMID_CHILD_ARRAY lists,
                                          SFGAOF* attributes) noexcept {
  return CallGuarded([&] { return folder->GetAttributesOf(count, lists, attributes); });
}

HRESULT GuardedShellCall::GetUIObjectOf(IShellFolder* folder, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY lists,
                                        REFIID iid, UINT* reserved, void** out) noexcept {
  return CallGuarded([&] { return folder->GetUIObjectOf(owner, count, lists, iid, reserved, out); });
}

HRESULT GuardedShellCall::GetDisplayNameOf(IShellFolder* folder, PCUITEMID_CHILD list, SHGDNF flags,
                                           STRRET* name) noexcept {
  return CallGuarded([&] { return folder->GetDisplayNameOf(list, flags, name); });
}

}  // namespace Common
