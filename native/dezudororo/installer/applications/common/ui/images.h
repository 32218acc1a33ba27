// The program's pictures: PNG resources of type "PNG_IMAGE" in the program's own module, decoded by GDI+ once
// per process and shared by every widget (the cache owns them); image and animation objects shown at their
// scaled size; and the paint buffer of layered (per-pixel alpha) top-level windows.
//
//   WTLWidgets::MakeImageObject(row, 1948);            // a still picture at ScaleX/ScaleY of its size
//   WTLWidgets::MakeAnimationObject(box, 1831, 72);    // frames 1831..1902, stepped by the host's timer
//   WTLUtils::ImageCache::Release();                   // when the program's start-up function returns
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cstdint>

#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace WTLUtils {

// Owns one GDI+ image.
template <typename T>
class GdiPlusResource {
 public:
  GdiPlusResource() = default;
  GdiPlusResource(const GdiPlusResource&) = delete;
  GdiPlusResource& operator=(const GdiPlusResource&) = delete;
  virtual ~GdiPlusResource() { delete image_; }
  T* Get() const { return image_; }

 protected:
  T* image_ = nullptr;
};

// An image read from a resource, with the locked global block of its bytes kept for the image's life (GDI+
// reads the image from them).
class GdiPlusResourceHolder : public GdiPlusResource<Gdiplus::Bitmap> {
 public:
  GdiPlusResourceHolder(std::uint32_t id, const wchar_t* type, HMODULE module);
  ~GdiPlusResourceHolder() override;

 private:
  void Load(std::uint32_t id, const wchar_t* type, HMODULE module);
  void Drop();

  HGLOBAL block_ = nullptr;
};

// The process's images by resource identifier. A resource that fails to load is cached as well and keeps
// answering null.
class ImageCache {
 public:
  static Gdiplus::Image* GetImage(std::uint32_t id);
  // Deletes every image; later requests load them again.
  static void Release();
};

// The off-screen picture of a layered window: drawing at (0, 0) lands on the window's top-left corner.
class LayeredPaintBuffer {
 public:
  LayeredPaintBuffer(HDC dc, const RECT& window_rect, HWND window);
  ~LayeredPaintBuffer();
  LayeredPaintBuffer(const LayeredPaintBuffer&) = delete;
  LayeredPaintBuffer& operator=(const LayeredPaintBuffer&) = delete;

  HDC GetDC() const { return dc_; }
  HBITMAP GetBitmap() const { return bitmap_; }
  // Puts the picture on the window (source over, per-pixel alpha) and frees the buffer; false when
  // UpdateLayeredWindow fails or nothing was allocated.
  bool Present();

 private:
  void Free();

  HWND window_;
  RECT rect_{};
  POINT destination_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ replaced_ = nullptr;
};

}  // namespace WTLUtils

namespace WTLWidgets {

// A shown child whose stretched image is the resource, sized ScaleX/ScaleY of the image (0 by 0 when it
// does not load).
Object* MakeImageObject(Object* parent, std::uint32_t id);
// A shown child animating the resources first .. first + count - 1, sized by the first.
Object* MakeAnimationObject(Object* parent, std::uint32_t first, std::uint32_t count);

}  // namespace WTLWidgets
