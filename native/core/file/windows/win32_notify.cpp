/*
 * Watches directories through change notification handles, grouped into buckets whose handles one
 * thread waits on together. Callers register, replace, remove and rearm a watch by its cookie, a
 * number that encodes the bucket's place in the list and the slot in it. The registry mutex guards
 * the list and the total, and a bucket's semaphore passes its slots between the thread and a
 * caller, who sets the control event to end the thread's wait. A watch that fires goes inactive
 * before its notifier runs and must be rearmed to fire again.
 */
#include "file/windows/win32_notify.h"

#include <process.h>

#include <atomic>
#include <new>
#include <utility>

#include "common/assert.h"
#include "common/rwmutex.h"
#include "common/sync.h"
#include "common/unique_handle.h"

namespace Common {
namespace {

const HANDLE kClosedHandle = INVALID_HANDLE_VALUE;

struct NotifyItem {
  bool Active = false;
  HANDLE Handle = nullptr;  // null: free; kClosedHandle: closed but held
  i_dir* Dir = nullptr;
  change_notifier* Notify = nullptr;
  // Register starts this at one and Deliver adds one around a notifier call. Remove takes one
  // away, and the slot is freed at zero.
  std::uint32_t holders = 0;
};

struct NotifyBucket {
  explicit NotifyBucket(std::uint32_t first) : first_cookie(first) {}

  NotifyBucket* next = nullptr;
  std::uint32_t ItemCount = 0;
  std::uint32_t ActiveCount = 0;
  NotifyItem items[ITEMS_PER_BUCKET];
  Semaphore semaphore{1};
  KernelHandle control;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  std::atomic<bool> stop{false};
  const std::uint32_t first_cookie;
};

NotifyBucket* g_buckets = nullptr;
std::uint32_t g_total_items = 0;  // TotalItemCount
RecursiveMutex g_registry_mutex;

bool OnWatcher(const NotifyBucket* bucket) { return bucket->thread_id == GetCurrentThreadId(); }

void CloseChangeHandle(HANDLE handle) {
  if (handle != nullptr && handle != kClosedHandle) FindCloseChangeNotification(handle);
}

// Cookies count from one across the buckets. With N slots to a bucket, cookie N is slot N-1 of the
// first, and cookie N+1 is slot 0 of the second. For cookie 0 the index is left unset.
NotifyBucket* FindBucket(std::uint32_t cookie, std::uint32_t& index) {
  if (cookie == 0) return nullptr;
  index = (cookie - 1) % ITEMS_PER_BUCKET;
  NotifyBucket* bucket = g_buckets;
  for (std::uint32_t n = (cookie - 1) / ITEMS_PER_BUCKET; bucket != nullptr && n > 0; --n) bucket = bucket->next;
  return bucket;
}

// Takes the bucket from its watcher, which then waits until Resume.
void Pause(NotifyBucket* bucket) {
  if (bucket->thread == nullptr || OnWatcher(bucket)) return;
  SetEvent(bucket->control.get());
  // The event is manual-reset and stays set until the semaphore is held, so a watcher that goes
  // back to waiting first is woken again and gives way once more.
  bucket->semaphore.Wait();
  ResetEvent(bucket->control.get());
}

unsigned __stdcall DirNotificationThread(void* argument);

void Resume(NotifyBucket* bucket) {
  if (bucket->thread != nullptr) {
    if (!OnWatcher(bucket)) bucket->semaphore.Signal();
    return;
  }
  // Without a thread, Pause took nothing, so the count is still one and the new watcher can take
  // it.
  if (bucket->ActiveCount == 0) return;
  if (bucket->control == nullptr) bucket->control.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (bucket->control == nullptr) return;
  unsigned id = 0;
  bucket->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, DirNotificationThread, bucket, 0, &id));
  bucket->thread_id = id;
}

void DestroyBucket(NotifyBucket* bucket) {
  if (bucket->ActiveCount != 0) AssertionFailed("ActiveCount == 0", __FILE__, __LINE__);
  if (bucket->ItemCount != 0) AssertionFailed("ItemCount == 0", __FILE__, __LINE__);
  if (bucket->thread == nullptr) {
    delete bucket;
    return;
  }
  const bool on_watcher = OnWatcher(bucket);
  Pause(bucket);
  bucket->stop = true;
  const KernelHandle thread(std::exchange(bucket->thread, nullptr));
  // The watcher deletes the bucket itself, as it still reads it. When it is the caller, waiting
  // here would be waiting for itself; it sees the stop flag when its loop comes round.
  if (!on_watcher) {
    bucket->semaphore.Signal();
    WaitForSingleObject(thread.get(), INFINITE);
  }
}

void DestroyAll() {
  NotifyBucket* bucket = g_buckets;
  g_buckets = nullptr;
  while (bucket != nullptr) {
    NotifyBucket* next = bucket->next;
    DestroyBucket(bucket);
    bucket = next;
  }
}

// The handle belongs to the registry from here on and is closed if registering fails. Buckets are
// destroyed only all together, so a position, and with it a cookie, stays put.
std::uint32_t Register(HANDLE handle, i_dir* directory, change_notifier* notify) {
  NotifyBucket** link = &g_buckets;
  std::uint32_t position = 0;
  while (*link != nullptr && (*link)->ItemCount >= ITEMS_PER_BUCKET) {
    link = &(*link)->next;
    ++position;
  }
  if (*link == nullptr) {
    try {
      *link = new NotifyBucket(1 + ITEMS_PER_BUCKET * position);
    } catch (...) {
      *link = nullptr;
      CloseChangeHandle(handle);
      return 0;
    }
  }
  NotifyBucket* bucket = *link;
  if (bucket->ItemCount >= ITEMS_PER_BUCKET) AssertionFailed("ItemCount < ITEMS_PER_BUCKET", __FILE__, __LINE__);
  std::uint32_t index = 0;
  while (index < ITEMS_PER_BUCKET && bucket->items[index].Handle != nullptr) ++index;
  if (index == ITEMS_PER_BUCKET) {
    AssertionFailed("false", __FILE__, __LINE__);
    CloseChangeHandle(handle);
    return 0;
  }
  Pause(bucket);
  notify->AddRef();
  bucket->items[index] = {true, handle, directory, notify, 1};
  ++bucket->ItemCount;
  ++bucket->ActiveCount;
  ++g_total_items;
  Resume(bucket);
  return bucket->first_cookie + index;
}

bool CheckItem(const NotifyBucket* bucket, std::uint32_t index) {
  if (index >= ITEMS_PER_BUCKET) AssertionFailed("Index < ITEMS_PER_BUCKET", __FILE__, __LINE__);
  if (bucket->ItemCount == 0) AssertionFailed("ItemCount != 0", __FILE__, __LINE__);
  if (g_total_items == 0) AssertionFailed("TotalItemCount != 0", __FILE__, __LINE__);
  return index < ITEMS_PER_BUCKET && bucket->ItemCount != 0 && g_total_items != 0;
}

void Remove(NotifyBucket* bucket, std::uint32_t index) {
  NotifyItem& item = bucket->items[index];
  if (item.Handle == nullptr) return;
  // Always taken from a running watcher: it reads the items of the handles it was woken by.
  Pause(bucket);
  if (item.Active) {
    if (bucket->ActiveCount == 0) AssertionFailed("ActiveCount != 0", __FILE__, __LINE__);
    item.Active = false;
    --bucket->ActiveCount;
  }
  CloseChangeHandle(item.Handle);
  // During a delivery the count is 2, so a removal leaves 1 and marks the handle closed; Register
  // then does not reuse the slot, because it looks for null handles.
  if (--item.holders == 0) {
    item.Notify->Release();
    item = {};
    --bucket->ItemCount;
    --g_total_items;
  } else {
    item.Handle = kClosedHandle;
  }
  Resume(bucket);
  if (g_total_items == 0) DestroyAll();
}

// Runs one fired item's notifier with a fresh object for its directory, outside the semaphore and the
// registry mutex. False when the directory could not be opened again; the semaphore is then still held.
bool Deliver(NotifyBucket* bucket, std::uint32_t index) {
  NotifyItem& item = bucket->items[index];
  const std::uint32_t cookie = bucket->first_cookie + index;
  change_notifier* notify = item.Notify;
  i_dir* again = item.Dir->OpenDir(kCurrentDirName);
  auto* holder = dynamic_cast<NotificationCookieHolder*>(again);
  if (holder == nullptr) {
    delete again;
    return false;
  }
  // SetDirNotification may swap the item's notifier during the call; this reference keeps the one
  // being called alive.
  notify->AddRef();
  ++item.holders;
  holder->SetNotificationCookie(cookie);
  bucket->semaphore.Signal();
  notify->OnChange(again);
  notify->Release();
  // The mutex comes before the semaphore, as in the callers. In the other order this thread could
  // hold the semaphore while a caller with the mutex waits for it.
  RecursiveMutex::Guard guard(&g_registry_mutex);
  bucket->semaphore.Wait();
  if (holder->GetNotificationCookie() == cookie && bucket->items[index].holders > 1) {
    --bucket->items[index].holders;
    holder->SetNotificationCookie(0);
  }
  delete again;
  return true;
}

unsigned __stdcall DirNotificationThread(void* argument) {
  auto* bucket = static_cast<NotifyBucket*>(argument);
  bucket->semaphore.Wait();
  while (!bucket->stop) {
    HANDLE handles[ITEMS_PER_BUCKET + 1];
    std::uint32_t owners[ITEMS_PER_BUCKET + 1];
    DWORD n = 0;
    // The control event goes first, so result 0 is a caller's request. With slots 0 and 3 active,
    // result 2 leads through owners[2] to slot 3.
    handles[n++] = bucket->control.get();
    for (std::uint32_t i = 0; i < ITEMS_PER_BUCKET; ++i) {
      if (!bucket->items[i].Active) continue;
      owners[n] = i;
      handles[n++] = bucket->items[i].Handle;
    }
    if (n - 1 != bucket->ActiveCount) AssertionFailed("n == self.ActiveCount", __FILE__, __LINE__);
    const DWORD result = WaitForMultipleObjects(n, handles, FALSE, INFINITE) - WAIT_OBJECT_0;
    bool delivered = false;
    if (result > 0 && result < n) {
      NotifyItem& item = bucket->items[owners[result]];
      if (!item.Active) AssertionFailed("hmap[result]->Active", __FILE__, __LINE__);
      // A fired handle stays signalled until FindNextChangeNotification, so waiting on it again
      // would return at once.
      item.Active = false;
      --bucket->ActiveCount;
      delivered = Deliver(bucket, owners[result]);
    }
    if (!delivered) {
      bucket->semaphore.Signal();
      bucket->semaphore.Wait();
    }
  }
  if (bucket->thread != nullptr) AssertionFailed("Thread == 0", __FILE__, __LINE__);
  delete bucket;
  return 0;
}

}  // namespace

// A zero cookie registers. A known cookie with a directory and a notifier but no handle swaps
// those two in place; other arguments remove the watch and return 0.
std::uint32_t SetDirNotification(std::uint32_t cookie, HANDLE handle, i_dir* directory, change_notifier* notify) {
  RecursiveMutex::Guard guard(&g_registry_mutex);
  if (cookie == 0) {
    if (handle == nullptr || directory == nullptr || notify == nullptr) {
      CloseChangeHandle(handle);
      return 0;
    }
    return Register(handle, directory, notify);
  }
  std::uint32_t index = 0;
  NotifyBucket* bucket = FindBucket(cookie, index);
  if (bucket == nullptr || !CheckItem(bucket, index)) {
    CloseChangeHandle(handle);
    return 0;
  }
  if (handle == nullptr && directory != nullptr && notify != nullptr) {
    NotifyItem& item = bucket->items[index];
    if (item.Handle == nullptr) return 0;
    Pause(bucket);
    // Added before the old one is released, in case both are the same object.
    notify->AddRef();
    item.Notify->Release();
    item.Notify = notify;
    item.Dir = directory;
    Resume(bucket);
    return cookie;
  }
  CloseChangeHandle(handle);
  Remove(bucket, index);
  return 0;
}

void RearmDirNotification(std::uint32_t cookie) {
  RecursiveMutex::Guard guard(&g_registry_mutex);
  std::uint32_t index = 0;
  NotifyBucket* bucket = FindBucket(cookie, index);
  if (bucket == nullptr || !CheckItem(bucket, index)) return;
  NotifyItem& item = bucket->items[index];
  if (item.Handle == nullptr || item.Handle == kClosedHandle || item.Active) return;
  Pause(bucket);
  item.Active = true;
  ++bucket->ActiveCount;
  FindNextChangeNotification(item.Handle);
  Resume(bucket);
}

}  // namespace Common
