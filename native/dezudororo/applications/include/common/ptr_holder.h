// How the library's decorators and composites hold the object they wrap: borrowed (not owned, may be null),
// owned (deleted with the holder) or shared (one reference of a shared pointer). A moved-from holder is empty
// and borrowed.
//
//   AppBackup::PtrHolder<AppBackup::Buffer> source(AppBackup::CreateUninitializedBuffer(10));  // owned
//   AppBackup::PtrHolder<AppBackup::Buffer> view = AppBackup::PtrHolder<AppBackup::Buffer>::Borrow(buffer);
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace AppBackup {

template <typename T>
class PtrHolder {
 public:
  enum Kind : std::uint8_t { kBorrowed = 0, kOwned = 1, kShared = 2 };

  PtrHolder() noexcept = default;
  // Owned; not for void, which has no destructor to call.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_void_v<T>>>
  PtrHolder(std::unique_ptr<U> owned) noexcept : pointer_(owned.release()), kind_(kOwned) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  PtrHolder(std::shared_ptr<U> shared) noexcept
      : pointer_(shared.get()), kind_(kShared), shared_(std::move(shared)) {}
  static PtrHolder Borrow(T* pointer) noexcept {
    PtrHolder holder;
    holder.pointer_ = pointer;
    return holder;
  }

  PtrHolder(PtrHolder&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)),
        kind_(std::exchange(other.kind_, kBorrowed)),
        shared_(std::move(other.shared_)) {}
  PtrHolder& operator=(PtrHolder&& other) noexcept {
    if (this != &other) {
      Release();
      pointer_ = std::exchange(other.pointer_, nullptr);
      kind_ = std::exchange(other.kind_, kBorrowed);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  PtrHolder(const PtrHolder&) = delete;
  PtrHolder& operator=(const PtrHolder&) = delete;
  ~PtrHolder() { Release(); }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  Kind GetKind() const noexcept { return kind_; }

 private:
  void Release() noexcept {
    if constexpr (!std::is_void_v<T>) {
      if (kind_ == kOwned) delete pointer_;
    }
    shared_.reset();
    pointer_ = nullptr;
    kind_ = kBorrowed;
  }

  T* pointer_ = nullptr;
  Kind kind_ = kBorrowed;
  std::shared_ptr<T> shared_;
};

}  // namespace AppBackup
