/*
 * Loads pictures from module resources into GDI+ bitmaps, shares them through a process-wide
 * cache, and builds image and animation widgets from that cache; a separate paint buffer puts
 * off-screen drawing onto a layered window. The cache owns its images and hands out plain
 * pointers, so ImageCache::Release may run only once nothing draws with them, and before GDI+ is
 * shut down.
 */
#include "dezudororo/installer/applications/common/ui/images.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace WTLUtils {

GdiPlusResourceHolder::GdiPlusResourceHolder(std::uint32_t id, const wchar_t* type, HMODULE module) {
  Load(id, type, module);
}

GdiPlusResourceHolder::~GdiPlusResourceHolder() {
  Drop();
}

void GdiPlusResourceHolder::Drop() {
  // The image goes before its memory, because GDI+ may read from the source stream for as long as
  // the bitmap lives.
  delete image_;
  image_ = nullptr;
  if (block_ != nullptr) {
    GlobalUnlock(block_);
    GlobalFree(block_);
    block_ = nullptr;
  }
}

void GdiPlusResourceHolder::Load(std::uint32_t id, const wchar_t* type, HMODULE module) {
  Drop();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return;
  const DWORD size = SizeofResource(module, found);
  if (size == 0) return;
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return;
  // The stream needs a movable global block, so the resource bytes are copied into one.
  block_ = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block_ == nullptr) return;
  void* copy = GlobalLock(block_);
  if (copy == nullptr) {
    GlobalFree(block_);
    block_ = nullptr;
    return;
  }
  std::memcpy(copy, bytes, size);
  IStream* stream = nullptr;
  // FALSE keeps the block ours when the stream is released; Drop frees it. The bitmap holds its
  // own reference to the stream.
  if (CreateStreamOnHGlobal(block_, FALSE, &stream) == S_OK && stream != nullptr) {
    image_ = new Gdiplus::Bitmap(stream, FALSE);
    stream->Release();
  }
  // A picture that fails to decode is dropped with its block, leaving the holder empty rather than
  // with a broken image.
  if (image_ == nullptr || image_->GetLastStatus() != Gdiplus::Ok) Drop();
}

namespace {

struct Cache {
  std::mutex mutex;
  // Held by plain pointer, so the static cache's destructor at exit does not delete the images;
  // Release does.
  std::map<std::uint32_t, std::unique_ptr<GdiPlusResourceHolder>>* images = nullptr;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

Gdiplus::Image* ImageCache::GetImage(std::uint32_t id) {
  Cache& cache = TheCache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.images == nullptr)
    cache.images = new std::map<std::uint32_t, std::unique_ptr<GdiPlusResourceHolder>>;
  auto& entry = (*cache.images)[id];
  // A failed load leaves an empty holder in the map, so it is not tried again until Release; a
  // later GetImage then starts a new map.
  if (entry == nullptr)
    entry = std::make_unique<GdiPlusResourceHolder>(id, L"PNG_IMAGE", GetModuleHandleW(nullptr));
  return entry->Get();
}

void ImageCache::Release() {
  Cache& cache = TheCache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  delete cache.images;
  cache.images = nullptr;
}

// Splits the window rectangle into size and position: (100, 50, 500, 350) gives a 400 by 300
// buffer at the origin and the destination (100, 50).
LayeredPaintBuffer::LayeredPaintBuffer(HDC dc, const RECT& window_rect, HWND window)
    : window_(window),
      rect_{0, 0, window_rect.right - window_rect.left, window_rect.bottom - window_rect.top},
      destination_{window_rect.left, window_rect.top} {
  if (rect_.right <= 0 || rect_.bottom <= 0) return;
  dc_ = CreateCompatibleDC(dc);
  if (dc_ == nullptr) return;
  // Made from dc, not dc_: a fresh memory context holds a monochrome bitmap, and a bitmap
  // compatible with it would be monochrome too.
  bitmap_ = CreateCompatibleBitmap(dc, rect_.right, rect_.bottom);
  if (bitmap_ == nullptr) {
    Free();
    return;
  }
  replaced_ = SelectObject(dc_, bitmap_);
}

LayeredPaintBuffer::~LayeredPaintBuffer() {
  Free();
}

bool LayeredPaintBuffer::Present() {
  if (dc_ == nullptr || bitmap_ == nullptr) return false;
  SIZE size{rect_.right, rect_.bottom};
  POINT source{0, 0};
  // Constant alpha 255 leaves transparency to the pixels' own alpha, which Windows expects to be
  // premultiplied into the colours.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL put =
      UpdateLayeredWindow(window_, nullptr, &destination_, &size, dc_, &source, 0, &blend, ULW_ALPHA);
  // The buffer serves one presentation: a second Present returns false.
  Free();
  return put != FALSE;
}

// Nulling each handle lets the constructor, Present and the destructor all call this without
// freeing twice.
void LayeredPaintBuffer::Free() {
  if (dc_ != nullptr && replaced_ != nullptr) SelectObject(dc_, replaced_);
  replaced_ = nullptr;
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  if (dc_ != nullptr) DeleteDC(dc_);
  dc_ = nullptr;
}

}  // namespace WTLUtils

namespace WTLWidgets {
namespace {

int ImageWidth(Gdiplus::Image* image) {
  return image != nullptr ? static_cast<int>(image->GetWidth()) : 0;
}
int ImageHeight(Gdiplus::Image* image) {
  return image != nullptr ? static_cast<int>(image->GetHeight()) : 0;
}

}  // namespace

Object* MakeImageObject(Object* parent, std::uint32_t id) {
  Gdiplus::Image* image = WTLUtils::ImageCache::GetImage(id);
  auto* object = new Object(parent);
  object->SetImage(StretchedNormal, image);
  const int width = WTLUtils::ScaleX(ImageWidth(image));
  const int height = WTLUtils::ScaleY(ImageHeight(image));
  object->SetWidth(width);
  object->SetFixedWidth(width);
  object->SetHeight(height);
  object->SetFixedHeight(height);
  object->Show();
  return object;
}

Object* MakeAnimationObject(Object* parent, std::uint32_t first, std::uint32_t count) {
  Gdiplus::Image* image = WTLUtils::ImageCache::GetImage(first);
  auto* object = new Object(parent);
  const int width = WTLUtils::ScaleX(ImageWidth(image));
  object->SetWidth(width);
  object->SetFixedWidth(width);
  object->SetFixedHeight(WTLUtils::ScaleY(ImageHeight(image)));
  // Frames have consecutive identifiers: first 10 and count 3 load 10, 11 and 12. The first image
  // alone sets the widget's size.
  for (std::uint32_t i = 0; i < count; ++i) {
    object->SetImage(StretchedAnimationFrame, WTLUtils::ImageCache::GetImage(first + i));
  }
  object->Show();
  return object;
}

}  // namespace WTLWidgets
