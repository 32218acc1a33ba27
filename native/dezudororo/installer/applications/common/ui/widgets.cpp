#include "dezudororo/installer/applications/common/ui/widgets.h"

#include <algorithm>

#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/window.h"

namespace WTLWidgets {

namespace detail {
std::atomic<DWORD> g_widget_thread{0};
}  // namespace detail

namespace {

Gdiplus::StringAlignment ToAlignment(int alignment) {
  switch (alignment) {
    case 1:
      return Gdiplus::StringAlignmentCenter;
    case 2:
      return Gdiplus::StringAlignmentFar;
    default:
      return Gdiplus::StringAlignmentNear;
  }
}

LRESULT CALLBACK FocusHelperProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    auto* object = reinterpret_cast<Object*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (object != nullptr) {
      switch (message) {
        case WM_SETFOCUS:
          object->OnFocusGained();
          return 0;
        case WM_KILLFOCUS:
          object->OnFocusLost();
          return 0;
        case WM_GETDLGCODE:
          return DLGC_WANTCHARS;
        case WM_KEYDOWN:
          if (wparam == VK_RETURN || wparam == VK_SPACE) {
            object->Activate();
            return 0;
          }
          break;
        default:
          break;
      }
    }
  } catch (...) {
    WTLUtils::LogHandlerFailure(message);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Object::Object(Object* parent) : parent_(parent), format_(Gdiplus::StringFormat::GenericTypographic()) {
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
  } else {
    DWORD none = 0;
    detail::g_widget_thread.compare_exchange_strong(none, GetCurrentThreadId());
  }
  RecordStatus(format_.SetAlignment(Gdiplus::StringAlignmentNear));
  RecordStatus(format_.SetLineAlignment(Gdiplus::StringAlignmentCenter));
  Object::UpdateFont();
}

Object::~Object() {
  font_.reset();
  DeleteChildren();
  if (parent_ != nullptr) {
    // An object that goes while it holds the capture must not stay the host's capture object.
    if (parent_->GetCaptureObject() == this) parent_->ReleaseMouse(this);
    parent_->InvalidateLayout();
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  Object::DestroyFocusWindow();
}

void Object::DeleteChildren() {
  while (!children_.empty()) delete children_.front();
}

void Object::UpdateTexts() {
  for (Object* child : GetChildren()) child->UpdateTexts();
}

void Object::SetVisible(bool show) {
  if (!IsOnOwnThread()) {
    AddState(UpdatePending | (show ? ShowRequested : HideRequested));
    for (Object* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
      ancestor->AddState(UpdatePending);
    }
    RequestDeferredUpdate();
    return;
  }
  CreateWindows();
  if (HasState(Visible) == show) return;
  InvalidateLayout();
  const std::uint32_t before = state_.load();
  if (show) {
    AddState(Visible);
  } else {
    DropState(Visible | Hovered | Pressed);
  }
  ChildVisibilityChanged();
  if (IsShownInTree() && state_.load() != before) RequestRepaint();
  if (show) {
    OnWindowsShown();
  } else {
    OnWindowsHidden();
  }
}

void Object::SetEnabled(bool on) {
  if (on) {
    AddState(Enabled);
    OnWindowsEnabled();
  } else {
    DropState(Enabled);
    OnWindowsDisabled();
  }
}

bool Object::IsEnabled() const {
  return HasState(Enabled);
}

void Object::SetHovered(bool on) {
  if (HasState(Hovered) == on) return;
  if (on) {
    AddState(Hovered);
  } else {
    DropState(Hovered);
  }
  if (hover_background_on_ || hover_color_set_) Invalidate();
}

bool Object::IsHovered() const {
  return HasState(Hovered);
}

void Object::SetPressed(bool on) {
  if (on) {
    AddState(Pressed);
  } else {
    DropState(Pressed);
  }
}

bool Object::IsPressed() const {
  return HasState(Pressed);
}

void Object::SetFocused(bool on) {
  if (HasState(Focused) != on) {
    if (on) {
      AddState(Focused);
    } else {
      DropState(Focused);
    }
    Invalidate();
  }
  if (focus_window_ != nullptr && focus_mode_ == TabStop) {
    if (on) {
      SetFocus(focus_window_);
    } else {
      FocusHost();
    }
  }
}

bool Object::IsFocused() const {
  return HasState(Focused);
}

bool Object::CanTakeFocus() const {
  return IsShownInTree() && IsEnabledInTree() && focus_mode_ == TabStop;
}

void Object::SetFocusMode(int mode) {
  focus_mode_ = mode;
  if (!windows_created_) return;
  if (mode != NotFocusable) {
    if (focus_window_ == nullptr) CreateFocusWindow();
  } else {
    DestroyFocusWindow();
  }
}

void Object::FocusHost() {
  if (parent_ != nullptr) parent_->FocusHost();
}

void Object::EnsureVisible(Object* object) {
  if (parent_ != nullptr) parent_->EnsureVisible(object);
}

Object* Object::GetCaptureObject() {
  return parent_ != nullptr ? parent_->GetCaptureObject() : nullptr;
}

HWND Object::GetHostWindow() {
  return parent_ != nullptr ? parent_->GetHostWindow() : nullptr;
}

HWND Object::GetOwnWindow() {
  return nullptr;
}

void Object::Show() {
  SetVisible(true);
}

void Object::Hide() {
  SetVisible(false);
}

void Object::RequestRepaint() {
  if (!updates_frozen_ && parent_ != nullptr) parent_->Invalidate();
}

void Object::Invalidate() {
  if (IsShownInTree()) RequestRepaint();
}

void Object::RequestDeferredUpdate() {
  if (parent_ != nullptr) parent_->RequestDeferredUpdate();
}

void Object::SetUpdatesFrozen(bool frozen) {
  const bool was = updates_frozen_;
  updates_frozen_ = frozen;
  if (frozen) return;
  if (was) InvalidateLayout();
  OnUpdatesThawed();
}

bool Object::AreUpdatesFrozen() const {
  for (const Object* object = this; object != nullptr; object = object->parent_) {
    if (object->updates_frozen_) return true;
  }
  return false;
}

Gdiplus::Image* Object::GetCurrentFrame() const {
  return current_frame_ < frames_.size() ? frames_[current_frame_] : nullptr;
}

void Object::Paint(PaintContext& context) {
  if (!IsShownInTree()) return;
  Gdiplus::Graphics& graphics = context.graphics;
  const int height = GetHeight();
  const bool hovered = HasState(Hovered | Focused);
  if (background_on_) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(background_)};
    context.Record(graphics.FillRectangle(&brush, x_, y_, width_, height));
  }
  if (hovered && hover_background_on_) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(hover_background_)};
    context.Record(graphics.FillRectangle(&brush, x_, y_, width_, height));
  }
  const auto natural = [&](Gdiplus::Image* image) {
    if (image == nullptr) return;
    context.Record(graphics.DrawImage(image, x_, y_, static_cast<INT>(image->GetWidth()),
                                      static_cast<INT>(image->GetHeight())));
  };
  const auto stretched = [&](Gdiplus::Image* image) {
    if (image != nullptr) context.Record(graphics.DrawImage(image, x_, y_, width_, height));
  };
  Gdiplus::Image* normal = hovered ? GetImage(HoverImage) : nullptr;
  natural(normal != nullptr ? normal : GetImage(NormalImage));
  Gdiplus::Image* fill = nullptr;
  if (!HasState(Enabled)) fill = GetImage(StretchedDisabled);
  if (fill == nullptr && HasState(Pressed)) fill = GetImage(StretchedPressed);
  if (fill == nullptr && hovered) fill = GetImage(StretchedHover);
  if (fill == nullptr) fill = GetImage(StretchedNormal);
  stretched(fill);
  natural(GetImage(OverlayImage));
  stretched(GetCurrentFrame());
  if (!text_.empty() && font_ != nullptr) {
    const Gdiplus::ARGB color = !HasState(Enabled)  ? disabled_text_color_
                                : HasState(Pressed) ? pressed_text_color_
                                : hovered           ? hover_text_color_
                                                    : text_color_;
    Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
    const Gdiplus::RectF box = GetTextBox();
    context.Record(graphics.DrawString(text_.c_str(), static_cast<INT>(text_.size()), font_.get(), box,
                                       &format_, &brush));
  }
  for (Object* child : GetChildren()) child->Paint(context);
}

void Object::AnimationTick() {
  if (!IsShownInTree()) return;
  if (!frames_.empty()) {
    current_frame_ = (current_frame_ + 1) % frames_.size();
    Invalidate();
  }
  for (Object* child : GetChildren()) child->AnimationTick();
}

void Object::CaptureMouse(Object* object) {
  if (parent_ != nullptr) parent_->CaptureMouse(object);
}

void Object::ReleaseMouse(Object* object) {
  if (parent_ != nullptr) parent_->ReleaseMouse(object);
}

void Object::SetText(const std::wstring& text) {
  if (text == text_) return;
  text_ = text;
  InvalidateLayout();
  if (IsShownInTree()) Invalidate();
}

std::wstring Object::GetText() const {
  return text_;
}

int Object::GetLayoutWidth() {
  return fixed_width_ != -1 ? fixed_width_ : width_;
}

int Object::GetLayoutHeight(int) {
  return fixed_height_ != -1 ? fixed_height_ : GetHeight();
}

void Object::Arrange() {}

void Object::ChildVisibilityChanged() {
  if (parent_ != nullptr) parent_->ChildVisibilityChanged();
}

void Object::SetControlOffset(int dx, int dy) {
  for (Object* child : GetChildren()) child->SetControlOffset(dx, dy);
}

void Object::SetClipObject(Object* object) {
  clip_object_ = object;
}

void Object::NativeCommand(UINT notification, UINT control_id) {
  for (Object* child : GetChildren()) child->NativeCommand(notification, control_id);
}

void Object::SetPosition(int x, int y) {
  x_ = x;
  y_ = y;
  InvalidateLayout();
}

void Object::Resize(int& field, int value) {
  if (value == field) return;
  field = value;
  InvalidateLayout();
  Arrange();
}

void Object::SetWidth(int width) {
  Resize(width_, width);
}

void Object::SetHeight(int height) {
  Resize(height_, height);
}

int Object::GetHeight() const {
  return height_;
}

void Object::SetFixedWidth(int width) {
  Resize(fixed_width_, width);
}

void Object::SetFixedHeight(int height) {
  Resize(fixed_height_, height);
}

void Object::SetFixedSize(int width, int height) {
  if (width_ == width && fixed_width_ == width && height_ == height && fixed_height_ == height) return;
  width_ = fixed_width_ = width;
  height_ = fixed_height_ = height;
  InvalidateLayout();
  Arrange();
}

void Object::SetTextColor(Gdiplus::ARGB color) {
  text_color_ = hover_text_color_ = pressed_text_color_ = disabled_text_color_ = color;
}

void Object::SetBackgroundColor(Gdiplus::ARGB color) {
  background_ = color;
  background_on_ = true;
  Invalidate();
}

Gdiplus::ARGB Object::GetBackgroundColor() const {
  return background_;
}

void Object::SetHoverBackgroundColor(Gdiplus::ARGB color) {
  hover_background_ = color;
  hover_background_on_ = true;
  Invalidate();
}

void Object::ProcessDeferredUpdates() {
  if (!HasState(UpdatePending)) return;
  if (!IsOnOwnThread()) {
    DropState(ShowRequested | HideRequested);  // dropped; UpdatePending stays
    return;
  }
  // Cleared before the work: a request recorded meanwhile sets it again and comes with a new update.
  const std::uint32_t requests = state_.fetch_and(~(UpdatePending | ShowRequested | HideRequested));
  if ((requests & (ShowRequested | HideRequested)) != 0) SetVisible((requests & ShowRequested) != 0);
  for (Object* child : GetChildren()) {
    if (child->HasState(UpdatePending)) child->ProcessDeferredUpdates();
  }
}

void Object::OnMouseMove(int x, int y) {
  if (!IsShownInTree()) return;
  if (!HasState(Hovered)) {
    SetHovered(true);
    if (HoverLookDiffers()) Invalidate();
  }
  for (Object* child : GetChildren()) {
    if (HitTest(child, x, y)) {
      child->OnMouseMove(x, y);
    } else {
      child->OnMouseLeave();
    }
  }
}

void Object::OnMouseWheel(int x, int y, WPARAM wparam, LPARAM lparam) {
  if (!IsShownInTree()) return;
  for (Object* child : GetChildren()) {
    if (HitTest(child, x, y)) child->OnMouseWheel(x, y, wparam, lparam);
  }
}

void Object::OnMouseLeave() {
  if (!IsShownInTree()) return;
  if (HasState(Hovered)) {
    SetHovered(false);
    if (HoverLookDiffers()) Invalidate();
  }
  for (Object* child : GetChildren()) child->OnMouseLeave();
}

std::uint32_t Object::OnMouseDown(int x, int y, int flag) {
  if (!IsShownInTree()) return 0;
  for (Object* child : GetChildren()) {
    if (!HitTest(child, x, y)) continue;
    if (const std::uint32_t result = child->OnMouseDown(x, y, flag)) return result;
  }
  if (focus_mode_ == TabStop) SetFocused(true);
  if ((click_kind_ & ~DefaultButton) == ClickOnPress) {
    if (command_id_ != 0) RaiseCommand(command_id_, flag);
  } else if (flag == 0) {
    SetPressed(true);
    if (PressedLookDiffers()) Invalidate();
    CaptureMouse(this);
  }
  return HitTest(this, x, y) ? command_id_ : 0;
}

std::uint32_t Object::OnMouseUp(int x, int y) {
  const bool inside = GetCaptureObject() == this || HitTest(this, x, y);
  ReleaseMouse(this);
  if (!IsShownInTree()) return 0;
  if (HasState(Pressed)) {
    SetPressed(false);
    if (PressedLookDiffers()) Invalidate();
    if ((click_kind_ & ~DefaultButton) != ClickOnPress && inside && command_id_ != 0) {
      RaiseCommand(command_id_, 0);
    }
  }
  for (Object* child : GetChildren()) {
    if (const std::uint32_t result = child->OnMouseUp(x, y)) return result;
  }
  return inside ? command_id_ : 0;
}

void Object::OnCaptureStarted() {}

void Object::OnCaptureEnded() {}

void Object::OnWindowsShown() {
  CreateWindows();
  if (focus_window_ != nullptr) ShowWindow(focus_window_, IsShownInTree() ? SW_SHOWNA : SW_HIDE);
  for (Object* child : GetChildren()) child->OnWindowsShown();
}

void Object::OnWindowsHidden() {
  CreateWindows();
  if (focus_window_ != nullptr) ShowWindow(focus_window_, IsShownInTree() ? SW_SHOWNA : SW_HIDE);
  for (Object* child : GetChildren()) child->OnWindowsHidden();
}

void Object::OnWindowsEnabled() {
  if (focus_window_ != nullptr) EnableWindow(focus_window_, IsEnabledInTree());
  for (Object* child : GetChildren()) child->OnWindowsEnabled();
}

void Object::OnWindowsDisabled() {
  if (focus_window_ != nullptr) EnableWindow(focus_window_, IsEnabledInTree());
  for (Object* child : GetChildren()) child->OnWindowsDisabled();
}

void Object::OnUpdatesThawed() {
  for (Object* child : GetChildren()) child->OnUpdatesThawed();
}

void Object::InvalidateLayout() {
  if (parent_ != nullptr) parent_->InvalidateLayout();
}

void Object::OnFocusGained() {
  AddState(Focused);
  Invalidate();
  if (parent_ != nullptr) parent_->EnsureVisible(this);
}

void Object::OnFocusLost() {
  DropState(Focused);
  Invalidate();
}

void Object::Activate() {
  if (command_id_ != 0) RaiseCommand(command_id_, 0);
}

bool Object::HandlesEnter() const {
  return true;
}

Gdiplus::Image* Object::GetImage(ImageSlot slot) const {
  const auto found = images_.find(slot);
  return found != images_.end() ? found->second : nullptr;
}

void Object::SetCommandId(std::uint32_t id) {
  command_id_ = id;
}

std::uint32_t Object::GetCommandId() const {
  return command_id_;
}

bool Object::RaiseLinkClicked(const std::wstring& link) {
  if (!HasState(Enabled)) return false;
  if (OnLinkClicked(link)) return true;
  return parent_ != nullptr && parent_->RaiseLinkClicked(link);
}

bool Object::RaiseCommand(std::uint32_t id, int flag) {
  if (!HasState(Enabled)) return false;
  if (OnCommand(id, flag)) return true;
  return parent_ != nullptr && parent_->RaiseCommand(id, flag);
}

bool Object::OnLinkClicked(const std::wstring&) {
  return false;
}

bool Object::OnCommand(std::uint32_t, int) {
  return false;
}

void Object::UpdateFont() {
  font_.reset();
  font_ = MakeFont(font_family_, font_size_, font_style_, font_unit_);
  RecordStatus(font_->GetLastStatus());
  InvalidateLayout();
}

void Object::CreateFocusWindow() {
  if (focus_mode_ == NotFocusable || focus_window_ != nullptr) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WTLUtils::RegisterWindowClass(kFocusHelperClass, CS_OWNDC | CS_SAVEBITS, &FocusHelperProcedure);
  const DWORD style = WS_CHILD | WS_VISIBLE | (focus_mode_ == TabStop ? WS_TABSTOP : 0);
  focus_window_ = CreateWindowExW(0, kFocusHelperClass, L"", style, 0, 0, 0, 0, GetHostWindow(), nullptr,
                                  instance, nullptr);
  if (focus_window_ == nullptr) return;
  SetWindowLongPtrW(focus_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (!IsShownInTree()) ShowWindow(focus_window_, SW_HIDE);
  EnableWindow(focus_window_, IsEnabledInTree());
}

void Object::DestroyFocusWindow() {
  if (focus_window_ == nullptr) return;
  const HWND window = focus_window_;
  focus_window_ = nullptr;
  // The window's last messages (its focus loss) find no object any more.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

void Object::SetImage(ImageSlot slot, Gdiplus::Image* image) {
  if (slot == AnimationFrame || slot == StretchedAnimationFrame) {
    frames_.push_back(image);
    frames_stretched_ = true;
    current_frame_ = 0;
    return;
  }
  images_[slot] = image;
  if (slot == SizeImage) {
    SetWidth(image != nullptr ? static_cast<int>(image->GetWidth()) : 0);
    SetHeight(image != nullptr ? static_cast<int>(image->GetHeight()) : 0);
  }
}

void Object::SetInsets(int left, int right, int top, int bottom) {
  if (left == left_ && right == right_ && top == top_ && bottom == bottom_) return;
  left_ = left;
  right_ = right;
  top_ = top;
  bottom_ = bottom;
  InvalidateLayout();
  Arrange();
}

void Object::SetStretch(std::int32_t flags) {
  if (flags == stretch_) return;
  InvalidateLayout();
  stretch_ = flags;
  ChildVisibilityChanged();
}

void Object::SetClickKind(std::int32_t kind) {
  click_kind_ = kind;
}

void Object::SetFontFamily(const std::wstring& family) {
  if (family == font_family_) return;
  font_family_ = family;
  UpdateFont();
}

void Object::SetFontSize(float points) {
  if (points == font_size_) return;
  font_size_ = points;
  UpdateFont();
}

void Object::SetFontStyle(INT style) {
  if (style == font_style_) return;
  font_style_ = style;
  UpdateFont();
}

void Object::SetTextAlignment(int alignment) {
  RecordStatus(format_.SetAlignment(ToAlignment(alignment)));
}

void Object::SetLineAlignment(int alignment) {
  RecordStatus(format_.SetLineAlignment(ToAlignment(alignment)));
}

void Object::SetHoverTextColor(Gdiplus::ARGB color) {
  hover_text_color_ = color;
  hover_color_set_ = true;
}

void Object::SetPressedTextColor(Gdiplus::ARGB color) {
  pressed_text_color_ = color;
}

void Object::SetDisabledTextColor(Gdiplus::ARGB color) {
  disabled_text_color_ = color;
}

void Object::SetOwnerThread(DWORD thread_id) {
  owner_thread_ = thread_id;
}

bool Object::IsShownInTree() const {
  for (const Object* object = this; object != nullptr; object = object->parent_) {
    if (!object->HasState(Visible)) return false;
  }
  return true;
}

bool Object::IsEnabledInTree() const {
  for (const Object* object = this; object != nullptr; object = object->parent_) {
    if (!object->HasState(Enabled)) return false;
  }
  return true;
}

bool Object::IsOnOwnThread() const {
  DWORD thread = 0;
  for (const Object* object = this; object != nullptr && thread == 0; object = object->parent_) {
    thread = object->owner_thread_;
  }
  if (thread == 0) thread = detail::g_widget_thread.load();
  return thread == GetCurrentThreadId();
}

void Object::CreateWindows() {
  if (parent_ != nullptr && !parent_->windows_created_) return;
  if (!IsOnOwnThread() || windows_created_) return;
  if (GetHostWindow() == nullptr) return;
  windows_created_ = true;
  CreateFocusWindow();
  for (Object* child : GetChildren()) child->CreateWindows();
}

void Object::RecordStatus(Gdiplus::Status status) {
  if (status != Gdiplus::Ok) last_status_ = status;
}

Gdiplus::RectF Object::GetTextBox() const {
  return Gdiplus::RectF(static_cast<Gdiplus::REAL>(x_ + left_), static_cast<Gdiplus::REAL>(y_ + top_),
                        static_cast<Gdiplus::REAL>(width_ - right_ - left_),
                        static_cast<Gdiplus::REAL>(GetHeight() - bottom_ - top_));
}

bool Object::HoverLookDiffers() const {
  return GetImage(StretchedHover) != nullptr || GetImage(HoverImage) != nullptr ||
         hover_text_color_ != text_color_;
}

bool Object::PressedLookDiffers() const {
  return GetImage(StretchedPressed) != nullptr || GetImage(PressedLookImage) != nullptr ||
         pressed_text_color_ != text_color_;
}

// Packers.

void PageObjectPacker::InvalidateLayout() {
  layout_valid_ = false;
  cached_width_ = -1;
  cached_height_ = -1;
  Object::InvalidateLayout();
}

Object* PageObjectPacker::AddSpacer(int width, int height, std::int32_t stretch) {
  auto* spacer = new Object(this);
  spacer->SetFixedWidth(width);
  spacer->SetFixedHeight(height);
  spacer->SetStretch(stretch);
  spacer->Show();
  return spacer;
}

namespace {

bool IsShownChild(const Object* child) {
  return (child->GetState() & Visible) != 0;
}

int InnerWidth(const Object& packer) {
  return packer.GetWidth() - packer.GetLeftInset() - packer.GetRightInset();
}

}  // namespace

int ObjectVerticalPacker::GetLayoutWidth() {
  if (!IsShownInTree()) return 0;
  if (fixed_width_ != -1) return fixed_width_;
  if (layout_valid_ && cached_width_ != -1) return cached_width_;
  int widest = 0;
  for (Object* child : GetChildren()) {
    if (IsShownChild(child)) widest = std::max(widest, child->GetLayoutWidth());
  }
  cached_width_ = widest + left_ + right_;
  return cached_width_;
}

int ObjectVerticalPacker::GetLayoutHeight(int) {
  if (!IsShownInTree()) return 0;
  if (fixed_height_ != -1) return fixed_height_;
  if (layout_valid_ && cached_height_ != -1) return cached_height_;
  int sum = 0;
  const int inner = InnerWidth(*this);
  for (Object* child : GetChildren()) {
    if (IsShownChild(child)) sum += child->GetLayoutHeight(inner);
  }
  cached_height_ = sum + top_ + bottom_;
  return cached_height_;
}

void ObjectVerticalPacker::Arrange() {
  if (!IsShownInTree() || layout_valid_) return;
  const int content = GetLayoutHeight(width_);
  const int spare = std::max(0, GetHeight() - content);
  const std::vector<Object*> children = GetChildren();
  const auto stretching = std::count_if(children.begin(), children.end(), [](const Object* child) {
    return IsShownChild(child) && (child->GetStretch() & StretchVertical) != 0;
  });
  const int inner = InnerWidth(*this);
  int cursor = y_ + top_;
  for (Object* child : children) {
    if (!IsShownChild(child)) continue;
    int h = child->GetLayoutHeight(inner);
    if ((child->GetStretch() & StretchVertical) != 0) h += spare / static_cast<int>(stretching);
    child->SetPosition(x_ + left_, cursor);
    if (child->GetWidth() <= 0) child->SetWidth(inner);
    child->SetHeight(h);
    child->Arrange();
    cursor += h;
  }
  layout_valid_ = true;
}

int ObjectHorizontalPacker::GetLayoutWidth() {
  if (!IsShownInTree()) return 0;
  if (fixed_width_ != -1) return fixed_width_;
  if (layout_valid_ && cached_width_ != -1) return cached_width_;
  int sum = 0;
  for (Object* child : GetChildren()) {
    if (IsShownChild(child)) sum += child->GetLayoutWidth();
  }
  cached_width_ = sum + left_ + right_;
  return cached_width_;
}

int ObjectHorizontalPacker::GetLayoutHeight(int) {
  if (!IsShownInTree()) return 0;
  if (fixed_height_ != -1) return fixed_height_;
  if (layout_valid_ && cached_height_ != -1) return cached_height_;
  int tallest = 0;
  for (Object* child : GetChildren()) {
    if (IsShownChild(child)) tallest = std::max(tallest, child->GetLayoutHeight(child->GetLayoutWidth()));
  }
  cached_height_ = tallest + top_ + bottom_;
  return cached_height_;
}

void ObjectHorizontalPacker::Arrange() {
  if (!IsShownInTree() || layout_valid_) return;
  const int content = GetLayoutWidth();
  const int spare = std::max(0, width_ - content);
  const std::vector<Object*> children = GetChildren();
  const auto stretching = std::count_if(children.begin(), children.end(), [](const Object* child) {
    return IsShownChild(child) && (child->GetStretch() & StretchHorizontal) != 0;
  });
  int cursor = x_ + left_;
  for (Object* child : children) {
    if (!IsShownChild(child)) continue;
    int w = child->GetLayoutWidth();
    if ((child->GetStretch() & StretchHorizontal) != 0) w += spare / static_cast<int>(stretching);
    child->SetPosition(cursor, y_ + top_);
    child->SetWidth(w);
    child->SetHeight(GetHeight() - bottom_ - top_);
    child->Arrange();
    cursor += w;
  }
  layout_valid_ = true;
}

// Free operations.

Object* FindDefaultButton(Object* object) {
  if (object == nullptr || (object->GetState() & (Visible | Enabled)) != (Visible | Enabled)) return nullptr;
  if ((object->GetClickKind() & DefaultButton) != 0) return object;
  for (Object* child : object->GetChildren()) {
    if (Object* found = FindDefaultButton(child)) return found;
  }
  return nullptr;
}

bool HitTest(Object* object, int x, int y) {
  if (object == nullptr || !object->IsShownInTree()) return false;
  Gdiplus::RectF box(static_cast<Gdiplus::REAL>(object->GetX()), static_cast<Gdiplus::REAL>(object->GetY()),
                     static_cast<Gdiplus::REAL>(object->GetWidth()),
                     static_cast<Gdiplus::REAL>(object->GetHeight()));
  if (object->GetClickKind() == PushText) {
    if (object->GetFont() == nullptr) return false;
    box = MeasureTextBox(*object->GetFont(), object->GetText(), object->GetTextBox(),
                         object->GetStringFormat());
  }
  const auto px = static_cast<Gdiplus::REAL>(x);
  const auto py = static_cast<Gdiplus::REAL>(y);
  return box.X <= px && px < box.X + box.Width && box.Y <= py && py < box.Y + box.Height;
}

Object* ObjectFromFocusWindow(HWND window) {
  if (window == nullptr) return nullptr;
  wchar_t name[64] = {};
  if (GetClassNameW(window, name, 64) == 0 || lstrcmpiW(name, kFocusHelperClass) != 0) return nullptr;
  return reinterpret_cast<Object*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace WTLWidgets
