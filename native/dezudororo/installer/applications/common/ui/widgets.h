// The uninstaller's widget toolkit (WTLWidgets): a window holds one tree of drawn objects. Objects are not
// native windows; the host at the root of the tree (host_root.h) paints the whole tree with GDI+ into one
// off-screen bitmap, feeds mouse input into it and answers what travels up the tree (repaint, capture, focus,
// deferred updates). Coordinates are pixels of the host window's client area for every object, and sizes are
// laid out by the two packers below. Each focusable object gets an invisible "ObjectFocusHelper" window under
// the host so that the dialog's Tab and Enter handling work.
//
// An object owns its children: they are made with new, given their parent, and deleted with it.
//
//   auto* column = new WTLWidgets::ObjectVerticalPacker(root);
//   auto* title = new WTLWidgets::Label(column, L"Removing");
//   column->Show();
//
// All operations run on the widget thread (the constructing thread of the first root, or the owner thread
// set on a subtree), except SetVisible, which records a request from any other thread and lets the host carry
// it out through ProcessDeferredUpdates.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace WTLWidgets {

enum StateFlags : std::uint32_t {
  Visible = 0x01,
  Enabled = 0x02,
  Hovered = 0x04,
  Pressed = 0x08,
  Focused = 0x10,
  UpdatePending = 0x20,
  ShowRequested = 0x40,
  HideRequested = 0x80,
};

enum StretchFlags : std::int32_t {
  StretchNone = 0,
  StretchHorizontal = 1,  // a share of spare width in a horizontal packer
  StretchVertical = 2,    // a share of spare height in a vertical packer
};

enum ClickKind : std::int32_t {
  ClickOnPress = 0,
  PushText = 1,    // reacts to its measured text only
  PushButton = 2,  // pressed, captured, raised on release
  DefaultButton = 0x10000000,
};

enum FocusMode : std::int32_t {
  NotFocusable = 0,
  TabStop = 1,  // any other non-zero value: a focus window without the tab-stop style
};

using ImageSlot = std::uint32_t;
enum : ImageSlot {
  SizeImage = 0,         // gives the object its size, never drawn
  NormalImage = 1,       // natural size
  HoverImage = 2,        // natural size, hovered or focused
  PressedLookImage = 3,  // marks a pressed look, never drawn
  OverlayImage = 4,      // natural size, over the rest
  AnimationFrame = 5,    // 5 and 6 append a frame
  StretchedAnimationFrame = 6,
  StretchedNormal = 7,
  StretchedHover = 8,
  StretchedPressed = 9,
  StretchedDisabled = 10,
};

struct ColorSet {
  Gdiplus::ARGB normal;
  Gdiplus::ARGB hover;
  Gdiplus::ARGB pressed;
  Gdiplus::ARGB disabled;
};

// The host's graphics object during a paint, and the last failing status of a call made on it.
struct PaintContext {
  Gdiplus::Graphics& graphics;
  Gdiplus::Status status = Gdiplus::Ok;
  void Record(Gdiplus::Status result) {
    if (result != Gdiplus::Ok) status = result;
  }
};

// The window class of the focus windows.
inline constexpr wchar_t kFocusHelperClass[] = L"ObjectFocusHelper";

class Object {
 public:
  explicit Object(Object* parent);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Deletes the font and the children (first to last), leaves the parent (invalidating its layout), then
  // destroys the focus window.
  virtual ~Object();
  virtual void UpdateTexts();
  virtual void SetVisible(bool show);
  virtual void SetEnabled(bool on);
  virtual bool IsEnabled() const;
  virtual void SetHovered(bool on);
  virtual bool IsHovered() const;
  virtual void SetPressed(bool on);
  virtual bool IsPressed() const;
  virtual void SetFocused(bool on);
  virtual bool IsFocused() const;
  virtual bool CanTakeFocus() const;
  virtual void SetFocusMode(int mode);
  virtual void FocusHost();
  virtual void EnsureVisible(Object* object);
  virtual Object* GetCaptureObject();
  virtual HWND GetHostWindow();
  virtual HWND GetOwnWindow();
  virtual void Show();
  virtual void Hide();
  virtual void RequestRepaint();
  virtual void Invalidate();
  virtual void RequestDeferredUpdate();
  virtual void SetUpdatesFrozen(bool frozen);
  virtual bool AreUpdatesFrozen() const;  // on this object or an ancestor
  virtual void Paint(PaintContext& context);
  virtual void AnimationTick();
  virtual void CaptureMouse(Object* object);
  virtual void ReleaseMouse(Object* object);
  virtual void SetText(const std::wstring& text);
  virtual std::wstring GetText() const;
  virtual int GetLayoutWidth();
  virtual int GetLayoutHeight(int available_width);
  virtual void Arrange();
  virtual void ChildVisibilityChanged();
  virtual void SetControlOffset(int dx, int dy);
  virtual void SetClipObject(Object* object);
  virtual void NativeCommand(UINT notification, UINT control_id);
  virtual void SetPosition(int x, int y);
  virtual void SetWidth(int width);
  virtual void SetHeight(int height);
  virtual int GetHeight() const;
  virtual void SetFixedWidth(int width);
  virtual void SetFixedHeight(int height);
  virtual void SetFixedSize(int width, int height);
  virtual void SetTextColor(Gdiplus::ARGB color);
  virtual void SetBackgroundColor(Gdiplus::ARGB color);
  virtual Gdiplus::ARGB GetBackgroundColor() const;
  virtual void SetHoverBackgroundColor(Gdiplus::ARGB color);
  virtual void ProcessDeferredUpdates();
  virtual void OnMouseMove(int x, int y);
  virtual void OnMouseWheel(int x, int y, WPARAM wparam, LPARAM lparam);
  virtual void OnMouseLeave();
  virtual std::uint32_t OnMouseDown(int x, int y, int flag);
  virtual std::uint32_t OnMouseUp(int x, int y);
  virtual void OnCaptureStarted();
  virtual void OnCaptureEnded();
  virtual void OnWindowsShown();
  virtual void OnWindowsHidden();
  virtual void OnWindowsEnabled();
  virtual void OnWindowsDisabled();
  virtual void OnUpdatesThawed();
  virtual void InvalidateLayout();
  virtual void OnFocusGained();
  virtual void OnFocusLost();
  virtual void Activate();
  virtual bool HandlesEnter() const;
  virtual Gdiplus::Image* GetImage(ImageSlot slot) const;
  virtual void SetCommandId(std::uint32_t id);
  virtual std::uint32_t GetCommandId() const;
  virtual bool RaiseLinkClicked(const std::wstring& link);
  virtual bool RaiseCommand(std::uint32_t id, int flag);
  virtual bool OnLinkClicked(const std::wstring& link);
  virtual bool OnCommand(std::uint32_t id, int flag);
  virtual void UpdateFont();
  virtual void CreateFocusWindow();
  virtual void DestroyFocusWindow();

  void SetImage(ImageSlot slot, Gdiplus::Image* image);
  void SetInsets(int left, int right, int top, int bottom);
  void SetStretch(std::int32_t flags);
  void SetClickKind(std::int32_t kind);
  std::int32_t GetClickKind() const { return click_kind_; }
  void SetFontFamily(const std::wstring& family);
  void SetFontSize(float points);
  void SetFontStyle(INT style);
  void SetTextAlignment(int alignment);  // near 0, centre 1, far 2
  void SetLineAlignment(int alignment);
  void SetHoverTextColor(Gdiplus::ARGB color);
  void SetPressedTextColor(Gdiplus::ARGB color);
  void SetDisabledTextColor(Gdiplus::ARGB color);
  void SetOwnerThread(DWORD thread_id);
  std::vector<Object*> GetChildren() const { return children_; }
  Object* GetParent() const { return parent_; }

  int GetX() const { return x_; }
  int GetY() const { return y_; }
  int GetWidth() const { return width_; }
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  int GetLeftInset() const { return left_; }
  int GetRightInset() const { return right_; }
  int GetTopInset() const { return top_; }
  int GetBottomInset() const { return bottom_; }
  std::int32_t GetStretch() const { return stretch_; }
  const Gdiplus::Font* GetFont() const { return font_.get(); }
  const Gdiplus::StringFormat& GetStringFormat() const { return format_; }
  int GetFocusMode() const { return focus_mode_; }
  HWND GetFocusWindow() const { return focus_window_; }
  std::uint32_t GetState() const { return state_.load(); }
  Gdiplus::Status GetLastDrawingStatus() const { return last_status_; }
  Gdiplus::Image* GetCurrentFrame() const;
  // Where the text is drawn: the rectangle less the insets.
  Gdiplus::RectF GetTextBox() const;

  // The object and all its ancestors have their own Visible bit (Enabled bit).
  bool IsShownInTree() const;
  bool IsEnabledInTree() const;
  // Whether the caller runs on the object's thread (its owner thread, an ancestor's, or the widget thread).
  bool IsOnOwnThread() const;
  // Creates the focus windows of the object and its children once a host window exists.
  void CreateWindows();

 protected:
  bool HasState(std::uint32_t bits) const { return (state_.load() & bits) != 0; }
  void AddState(std::uint32_t bits) { state_.fetch_or(bits); }
  void DropState(std::uint32_t bits) { state_.fetch_and(~bits); }
  void RecordStatus(Gdiplus::Status status);
  // Stores a size field when it differs, then invalidates the layout and arranges.
  void Resize(int& field, int value);
  bool HoverLookDiffers() const;
  bool PressedLookDiffers() const;
  // Deletes the children now, while the derived object still stands (hosts do so first in their destructor).
  void DeleteChildren();

  Object* parent_ = nullptr;
  std::vector<Object*> children_;
  std::atomic<std::uint32_t> state_{Enabled};
  std::uint32_t command_id_ = 0;
  std::map<ImageSlot, Gdiplus::Image*> images_;
  std::vector<Gdiplus::Image*> frames_;
  std::size_t current_frame_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
  int fixed_width_ = -1, fixed_height_ = -1;
  std::int32_t stretch_ = StretchNone;
  std::int32_t click_kind_ = ClickOnPress;
  int focus_mode_ = NotFocusable;
  float font_size_ = 12.0f;
  Gdiplus::Unit font_unit_ = Gdiplus::UnitPoint;
  std::wstring font_family_ = L"Segoe UI";
  INT font_style_ = Gdiplus::FontStyleRegular;
  Gdiplus::StringFormat format_;
  Gdiplus::Status last_status_ = Gdiplus::Ok;
  Gdiplus::ARGB text_color_ = 0xFFFFFFFF, hover_text_color_ = 0xFFFFFFFF;
  bool hover_color_set_ = false;
  Gdiplus::ARGB pressed_text_color_ = 0xFF000000, disabled_text_color_ = 0xFF000000;
  Gdiplus::ARGB background_ = 0x00000000, hover_background_ = 0xFF000000;
  bool background_on_ = false, hover_background_on_ = false;
  bool frames_stretched_ = false;
  bool updates_frozen_ = false;
  bool windows_created_ = false;
  std::wstring text_;
  std::unique_ptr<Gdiplus::Font> font_;
  Object* clip_object_ = nullptr;
  DWORD owner_thread_ = 0;
  HWND focus_window_ = nullptr;
};

// A packer's layout caches, valid from the end of an Arrange to the next InvalidateLayout.
class PageObjectPacker : public Object {
 public:
  explicit PageObjectPacker(Object* parent) : Object(parent) {}
  void InvalidateLayout() override;
  // A plain shown child with that fixed size and stretch.
  virtual Object* AddSpacer(int width, int height, std::int32_t stretch);

 protected:
  bool layout_valid_ = false;
  int cached_width_ = -1;
  int cached_height_ = -1;
};

// Children one below the other; stretching children share the spare height.
class ObjectVerticalPacker : public PageObjectPacker {
 public:
  explicit ObjectVerticalPacker(Object* parent) : PageObjectPacker(parent) {}
  int GetLayoutWidth() override;
  int GetLayoutHeight(int available_width) override;
  void Arrange() override;
};

// Children side by side at the packer's inner height; stretching children share the spare width.
class ObjectHorizontalPacker : public PageObjectPacker {
 public:
  explicit ObjectHorizontalPacker(Object* parent) : PageObjectPacker(parent) {}
  int GetLayoutWidth() override;
  int GetLayoutHeight(int available_width) override;
  void Arrange() override;
};

// Depth first in child order, skipping hidden or disabled subtrees: the first object marked DefaultButton.
Object* FindDefaultButton(Object* object);
// Whether the point hits the object: its measured text for PushText, its rectangle otherwise.
bool HitTest(Object* object, int x, int y);
// The object whose focus window this is, or null for any other window.
Object* ObjectFromFocusWindow(HWND window);

namespace detail {
// The process-wide widget thread (0 until the first root is made).
extern std::atomic<DWORD> g_widget_thread;
}  // namespace detail

}  // namespace WTLWidgets
