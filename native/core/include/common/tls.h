// Thread-local slots and thread-local variables whose per-thread values are destroyed when their thread ends.
//
//   static Common::TlsObject buffers(&DeleteBuffer, nullptr);  // made during static initialisation
//   buffers.Set(new Buffer);  // this thread's value, deleted at this thread's end
#pragma once

#include <windows.h>

#include <cstdint>

namespace Common {

class Tls {
 public:
  using Callback = void (*)(void* value);
  static constexpr DWORD OUT_OF_INDEXES = TLS_OUT_OF_INDEXES;

  // A new slot, or OUT_OF_INDEXES. With a callback, the slot becomes the one cleanup slot of the process:
  // the callback gets each thread's non-null value when the thread ends.
  static DWORD Alloc(Callback callback);
  static bool Free(DWORD index);
  static void* GetValue(DWORD index);
  static bool SetValue(DWORD index, void* value);
  // Run by the system at thread and process detach.
  static void OnThreadDetach();
};

// The system's slot allocation, replaceable by tests (null: the system's TlsAlloc and TlsFree).
struct TlsApi {
  DWORD(WINAPI* alloc)();
  BOOL(WINAPI* free)(DWORD index);
};
void SetTlsApiForTest(const TlsApi* api);

// The per-thread entries that thread-local variables live in.
class TlsContainer {
 public:
  using Destructor = void (*)(void* value);
  static bool Set(std::uint32_t key, void* value, Destructor destructor);
  static void* Get(std::uint32_t key);
  static bool Erase(std::uint32_t key);
  static std::uint32_t NewKey();
  static void DestroyAll(void* container);
  // The process's static clean-up: destroys the calling thread's container; later calls find none.
  static void ShutDown();
};

// Raises error 6 when the initial value cannot be stored.
class TlsObject {
 public:
  using Destructor = TlsContainer::Destructor;
  TlsObject(Destructor destructor, void* initial_value);
  ~TlsObject();  // destroys the calling thread's value only
  TlsObject(const TlsObject&) = delete;
  TlsObject& operator=(const TlsObject&) = delete;

  void* Get() const { return TlsContainer::Get(key_); }
  bool Set(void* value) { return TlsContainer::Set(key_, value, destructor_); }  // the old value stays alive

 private:
  std::uint32_t key_;
  Destructor destructor_;
};

}  // namespace Common
