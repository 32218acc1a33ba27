// The narrow layer: conversions of texts and records around the "A" functions.
#include "winex/layer_9x.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "common/assert.h"
#include "common/unique_handle.h"

namespace Windows {
namespace {

// The narrow Toolhelp records (tlhelp32.h gives their plain names to the wide ones).
using NarrowProcessEntry = tagPROCESSENTRY32;
using NarrowModuleEntry = tagMODULEENTRY32;

static_assert(sizeof(WNDCLASSEXA) == 48 && sizeof(WIN32_FIND_DATAA) == 320 && sizeof(LOGFONTA) == 60 &&
              sizeof(TEXTMETRICA) == 56 && sizeof(OPENFILENAMEA) == 88 && sizeof(SHELLEXECUTEINFOA) == 60 &&
              sizeof(STARTUPINFOA) == 68 && sizeof(SHFILEINFOA) == 352 && sizeof(NarrowProcessEntry) == 296 &&
              sizeof(NarrowModuleEntry) == 548);
// The narrow metrics record without the padded border width that later systems added.
constexpr UINT kNonClientMetricsSize = 340;
constexpr DWORD kCurrentDirectoryCapacity = MAX_PATH;
constexpr int kStartupTextCapacity = MAX_PATH;

// A wide argument as a narrow text owned by the call: null stays null.
class Narrow {
 public:
  explicit Narrow(LPCWSTR text) {
    if (text == nullptr) return;
    const std::size_t n = std::wcslen(text);
    const int capacity = static_cast<int>(3 * n + 1);
    bytes_ = std::make_unique<char[]>(static_cast<std::size_t>(capacity));
    ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n + 1), bytes_.get(), capacity, nullptr, nullptr);
  }
  char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// A call's buffer for narrow output of the caller's capacity.
class NarrowBuffer {
 public:
  explicit NarrowBuffer(std::size_t capacity) : bytes_(std::make_unique<char[]>(capacity + 1)) {}
  char* get() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Widens the narrow text at bytes (up to its terminator within limit bytes, or all of them) into out, which
// holds capacity characters and always ends with a terminator there. The wide characters written, without
// the terminator. list: the bytes are a list of texts ended by an empty one, converted whole.
std::size_t Widen(const char* bytes, std::size_t limit, wchar_t* out, std::size_t capacity, bool list = false) {
  if (out == nullptr || capacity == 0) return 0;
  std::size_t count = limit;
  if (list) {
    for (std::size_t i = 0; i + 1 < limit; ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) {
        count = i + 2;
        break;
      }
    }
  } else if (const void* end = std::memchr(bytes, 0, limit)) {
    count = static_cast<const char*>(end) - bytes + 1;
  }
  std::wstring wide;
  if (count != 0) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(count), nullptr, 0);
    if (length > 0) {
      wide.resize(static_cast<std::size_t>(length));
      ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(count), wide.data(), length);
    }
  }
  if (list) {
    // The whole list, its closing empty text kept within the capacity.
    const std::size_t written = wide.size() < capacity ? wide.size() : capacity;
    std::wmemcpy(out, wide.data(), written);
    if (wide.size() > capacity) {
      out[capacity - 1] = 0;
      if (capacity >= 2) out[capacity - 2] = 0;
    } else if (written < capacity) {
      out[written] = 0;
    }
    return written;
  }
  if (!wide.empty() && wide.back() == 0) wide.pop_back();
  const std::size_t written = wide.size() < capacity ? wide.size() : capacity - 1;
  std::wmemcpy(out, wide.data(), written);
  out[written] = 0;
  return written;
}

// A narrow record field from a wide one of the same capacity.
template <std::size_t N>
void NarrowField(const wchar_t (&wide)[N], char (&narrow)[N]) {
  const std::size_t n = wcsnlen(wide, N);
  const int count = static_cast<int>(n < N ? n + 1 : N);
  if (::WideCharToMultiByte(CP_ACP, 0, wide, count, narrow, static_cast<int>(N), nullptr, nullptr) == 0)
    narrow[0] = 0;
}
template <std::size_t N>
void WidenField(const char (&narrow)[N], wchar_t (&wide)[N]) {
  Widen(narrow, N, wide, N);
}

// A text that the caller's record points to, when it is a text and not a resource or atom number.
bool IsText(LPCWSTR text) { return reinterpret_cast<ULONG_PTR>(text) > 0xFFFF; }

// ---- records

void ToNarrow(const WIN32_FIND_DATAW& in, WIN32_FIND_DATAA& out) {
  std::memcpy(&out, &in, offsetof(WIN32_FIND_DATAW, cFileName));
  NarrowField(in.cFileName, out.cFileName);
  NarrowField(in.cAlternateFileName, out.cAlternateFileName);
}
void ToWide(const WIN32_FIND_DATAA& in, WIN32_FIND_DATAW& out) {
  std::memcpy(&out, &in, offsetof(WIN32_FIND_DATAA, cFileName));
  WidenField(in.cFileName, out.cFileName);
  WidenField(in.cAlternateFileName, out.cAlternateFileName);
}

void ToNarrow(const LOGFONTW& in, LOGFONTA& out) {
  std::memcpy(&out, &in, offsetof(LOGFONTW, lfFaceName));
  NarrowField(in.lfFaceName, out.lfFaceName);
}
void ToWide(const LOGFONTA& in, LOGFONTW& out) {
  std::memcpy(&out, &in, offsetof(LOGFONTA, lfFaceName));
  WidenField(in.lfFaceName, out.lfFaceName);
}

void ToWide(const TEXTMETRICA& in, TEXTMETRICW& out) {
  std::memcpy(&out, &in, offsetof(TEXTMETRICA, tmFirstChar));
  // Byte values, not code-page characters.
  out.tmFirstChar = static_cast<unsigned char>(in.tmFirstChar);
  out.tmLastChar = static_cast<unsigned char>(in.tmLastChar);
  out.tmDefaultChar = static_cast<unsigned char>(in.tmDefaultChar);
  out.tmBreakChar = static_cast<unsigned char>(in.tmBreakChar);
  out.tmItalic = in.tmItalic;
  out.tmUnderlined = in.tmUnderlined;
  out.tmStruckOut = in.tmStruckOut;
  out.tmPitchAndFamily = in.tmPitchAndFamily;
  out.tmCharSet = in.tmCharSet;
}

void ToWide(const NONCLIENTMETRICSA& in, NONCLIENTMETRICSW& out) {
  out.iBorderWidth = in.iBorderWidth;
  out.iScrollWidth = in.iScrollWidth;
  out.iScrollHeight = in.iScrollHeight;
  out.iCaptionWidth = in.iCaptionWidth;
  out.iCaptionHeight = in.iCaptionHeight;
  ToWide(in.lfCaptionFont, out.lfCaptionFont);
  out.iSmCaptionWidth = in.iSmCaptionWidth;
  out.iSmCaptionHeight = in.iSmCaptionHeight;
  ToWide(in.lfSmCaptionFont, out.lfSmCaptionFont);
  out.iMenuWidth = in.iMenuWidth;
  out.iMenuHeight = in.iMenuHeight;
  ToWide(in.lfMenuFont, out.lfMenuFont);
  ToWide(in.lfStatusFont, out.lfStatusFont);
  ToWide(in.lfMessageFont, out.lfMessageFont);
}

// A caller's text buffer of a record, narrowed into a buffer of its capacity and widened back after the call.
class RecordText {
 public:
  RecordText(LPWSTR text, DWORD capacity, bool list = false) : wide_(text), capacity_(capacity), list_(list) {
    if (wide_ == nullptr) return;
    bytes_ = std::make_unique<char[]>(capacity_ + 2);
    std::size_t n = 0;
    if (list_) {
      while (n + 1 < capacity_ && !(wide_[n] == 0 && wide_[n + 1] == 0)) ++n;
      n = n + 2 <= capacity_ ? n + 2 : capacity_;
    } else {
      n = wcsnlen(wide_, capacity_);
      n = n < capacity_ ? n + 1 : capacity_;
    }
    if (capacity_ != 0)
      ::WideCharToMultiByte(CP_ACP, 0, wide_, static_cast<int>(n), bytes_.get(), static_cast<int>(capacity_),
                            nullptr, nullptr);
  }
  char* get() const { return bytes_.get(); }
  void Back() const {
    if (wide_ != nullptr) Widen(bytes_.get(), capacity_, wide_, capacity_, list_);
  }

 private:
  LPWSTR wide_;
  DWORD capacity_;
  bool list_;
  std::unique_ptr<char[]> bytes_;
};

// ---- font enumeration

struct FontCallback {
  FONTENUMPROCW callback;
  LPARAM parameter;
};

int CALLBACK NarrowFontAdapter(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM context) {
  const auto* caller = reinterpret_cast<const FontCallback*>(context);
  LOGFONTW wide_font = {};
  TEXTMETRICW wide_metrics = {};
  if (font != nullptr) ToWide(*font, wide_font);
  if (metrics != nullptr) ToWide(*metrics, wide_metrics);
  return caller->callback(&wide_font, &wide_metrics, type, caller->parameter);
}

// ---- start-up records

// The narrow form of a STARTUPINFO with its two texts held by the call.
class NarrowStartup {
 public:
  explicit NarrowStartup(const STARTUPINFOW* wide) {
    if (wide == nullptr) return;
    static_assert(sizeof(STARTUPINFOA) == sizeof(STARTUPINFOW));
    std::memcpy(&record_, wide, sizeof record_);
    record_.cb = sizeof record_;
    record_.lpReserved = nullptr;
    record_.lpDesktop = Take(wide->lpDesktop, desktop_);
    record_.lpTitle = Take(wide->lpTitle, title_);
  }
  STARTUPINFOA* get() { return &record_; }

  // Copies the record back; the caller's texts stay the caller's. Widened texts go into the layer's own
  // buffers, to which the caller's record then points only when it named no text of its own.
  void Back(STARTUPINFOW& wide) {
    LPWSTR desktop = wide.lpDesktop;
    LPWSTR title = wide.lpTitle;
    LPWSTR reserved = wide.lpReserved;
    const DWORD size = wide.cb;
    std::memcpy(&wide, &record_, sizeof wide);
    wide.cb = size;
    wide.lpReserved = reserved;
    wide.lpDesktop = desktop;
    wide.lpTitle = title;
  }

 private:
  static LPSTR Take(LPCWSTR text, char (&buffer)[kStartupTextCapacity]) {
    if (text == nullptr) return nullptr;
    const std::size_t n = wcsnlen(text, kStartupTextCapacity);
    const int count = static_cast<int>(n < kStartupTextCapacity ? n + 1 : kStartupTextCapacity);
    if (::WideCharToMultiByte(CP_ACP, 0, text, count, buffer, kStartupTextCapacity, nullptr, nullptr) == 0)
      buffer[0] = 0;
    buffer[kStartupTextCapacity - 1] = 0;
    return buffer;
  }

  STARTUPINFOA record_ = {};
  char desktop_[kStartupTextCapacity] = {};
  char title_[kStartupTextCapacity] = {};
};

// The texts of the process's own start-up record, widened once and held by the layer for the process.
struct StartupTexts {
  wchar_t desktop[kStartupTextCapacity] = {};
  wchar_t title[kStartupTextCapacity] = {};
};

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The narrow "text out" pattern: the caller's capacity in bytes, the text widened when the call succeeded
// (a result below the capacity; within_capacity false: any nonzero result, the text cut to the capacity).
template <typename Result, typename Call>
Result TextOut(LPWSTR out, std::size_t capacity, Call call, bool within_capacity = true) {
  NarrowBuffer buffer(capacity);
  const Result result = call(out != nullptr ? buffer.get() : nullptr);
  const auto count = static_cast<std::size_t>(result);
  if (result > 0 && out != nullptr && capacity != 0 && (!within_capacity || count < capacity))
    Widen(buffer.get(), capacity, out, capacity);
  return result;
}

}  // namespace

// ---- windows and messages

ATOM Layer9x::RegisterClassExW(const WNDCLASSEXW* wide) {
  if (wide == nullptr) return ::RegisterClassExA(nullptr);
  WNDCLASSEXA narrow = {};
  static_assert(sizeof narrow == sizeof *wide);
  std::memcpy(&narrow, wide, sizeof narrow);
  narrow.cbSize = sizeof narrow;
  const Narrow menu(IsText(wide->lpszMenuName) ? wide->lpszMenuName : nullptr);
  const Narrow name(IsText(wide->lpszClassName) ? wide->lpszClassName : nullptr);
  if (IsText(wide->lpszMenuName)) narrow.lpszMenuName = menu.get();
  if (IsText(wide->lpszClassName)) narrow.lpszClassName = name.get();
  return ::RegisterClassExA(&narrow);
}

LRESULT Layer9x::DefWindowProcW(HWND a, UINT b, WPARAM c, LPARAM d) { return ::DefWindowProcA(a, b, c, d); }
LONG Layer9x::GetWindowLongW(HWND a, int b) { return ::GetWindowLongA(a, b); }
LONG Layer9x::SetWindowLongW(HWND a, int b, LONG c) { return ::SetWindowLongA(a, b, c); }
LRESULT Layer9x::SendMessageW(HWND a, UINT b, WPARAM c, LPARAM d) { return ::SendMessageA(a, b, c, d); }
BOOL Layer9x::SendNotifyMessageW(HWND a, UINT b, WPARAM c, LPARAM d) { return ::SendNotifyMessageA(a, b, c, d); }
BOOL Layer9x::PostMessageW(HWND a, UINT b, WPARAM c, LPARAM d) { return ::PostMessageA(a, b, c, d); }
HWND Layer9x::CreateDialogIndirectParamW(HINSTANCE a, LPCDLGTEMPLATEW b, HWND c, DLGPROC d, LPARAM e) {
  return ::CreateDialogIndirectParamA(a, b, c, d, e);
}
BOOL Layer9x::PeekMessageW(LPMSG a, HWND b, UINT c, UINT d, UINT e) { return ::PeekMessageA(a, b, c, d, e); }
LRESULT Layer9x::DispatchMessageW(const MSG* a) { return ::DispatchMessageA(a); }

UINT Layer9x::RegisterClipboardFormatW(LPCWSTR name) { return ::RegisterClipboardFormatA(Narrow(name).get()); }

int Layer9x::GetClipboardFormatNameW(UINT format, LPWSTR out, int capacity) {
  return TextOut<int>(out, capacity > 0 ? static_cast<std::size_t>(capacity) : 0,
                      [&](char* buffer) { return ::GetClipboardFormatNameA(format, buffer, capacity); });
}

// ---- files and folders

BOOL Layer9x::FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  WIN32_FIND_DATAA narrow = {};
  if (data != nullptr) ToNarrow(*data, narrow);
  const BOOL result = ::FindNextFileA(find, data != nullptr ? &narrow : nullptr);
  if (result && data != nullptr) ToWide(narrow, *data);
  return result;
}

HANDLE Layer9x::FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  WIN32_FIND_DATAA narrow = {};
  const HANDLE find = ::FindFirstFileA(Narrow(pattern).get(), data != nullptr ? &narrow : nullptr);
  if (find != INVALID_HANDLE_VALUE && data != nullptr) ToWide(narrow, *data);
  return find;
}

DWORD Layer9x::GetCurrentDirectoryW(DWORD capacity, LPWSTR out) {
  char buffer[kCurrentDirectoryCapacity + 1] = {};
  const DWORD result = ::GetCurrentDirectoryA(kCurrentDirectoryCapacity, buffer);
  if (result == 0 || result >= kCurrentDirectoryCapacity) return result;
  // As the wide function: the text with its terminator when it fits, else the size needed.
  wchar_t wide[kCurrentDirectoryCapacity + 1] = {};
  const std::size_t length = Widen(buffer, kCurrentDirectoryCapacity, wide, kCurrentDirectoryCapacity + 1);
  if (out == nullptr || length + 1 > capacity) return static_cast<DWORD>(length + 1);
  std::wmemcpy(out, wide, length + 1);
  return static_cast<DWORD>(length);
}

BOOL Layer9x::SetCurrentDirectoryW(LPCWSTR path) { return ::SetCurrentDirectoryA(Narrow(path).get()); }

HANDLE Layer9x::CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
  return ::CreateFileA(Narrow(a).get(), b, c, d, e, f, g);
}

BOOL Layer9x::AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  if ((flags & MF_BITMAP) != 0) return ::AppendMenuA(menu, flags, id, reinterpret_cast<LPCSTR>(item));
  return ::AppendMenuA(menu, flags, id, Narrow(item).get());
}

BOOL Layer9x::ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item) {
  if ((flags & MF_BITMAP) != 0)
    return ::ModifyMenuA(menu, position, flags, id, reinterpret_cast<LPCSTR>(item));
  return ::ModifyMenuA(menu, position, flags, id, Narrow(item).get());
}

DWORD Layer9x::FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR out, DWORD,
                              va_list*) {
  if ((flags & FORMAT_MESSAGE_FROM_STRING) != 0)
    Common::AssertionFailed("(dwFlags&FORMAT_MESSAGE_FROM_STRING)==0", "core\\winex\\layer", 632);
  Common::LocalMemory narrow_block;
  const DWORD length = ::FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, id, language,
                                        reinterpret_cast<LPSTR>(narrow_block.put()), 0, nullptr);
  const auto* narrow = static_cast<const char*>(narrow_block.get());
  if (length == 0 || narrow == nullptr) return 0;
  const int wide_length = ::MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length), nullptr, 0);
  Common::LocalMemory wide_block(::LocalAlloc(
      LMEM_FIXED, (static_cast<std::size_t>(wide_length > 0 ? wide_length : 0) + 1) * sizeof(wchar_t)));
  auto* block = static_cast<wchar_t*>(wide_block.get());
  if (block == nullptr) return 0;
  const int written =
      wide_length > 0 ? ::MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length), block, wide_length) : 0;
  block[written > 0 ? written : 0] = 0;
  if (out != nullptr)
    *reinterpret_cast<LPWSTR*>(out) = static_cast<wchar_t*>(wide_block.release());  // the caller's
  return length;
}

DWORD Layer9x::GetTempPathW(DWORD capacity, LPWSTR out) {
  return TextOut<DWORD>(out, capacity, [&](char* buffer) { return ::GetTempPathA(capacity, buffer); });
}

UINT Layer9x::GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out) {
  char buffer[MAX_PATH + 1] = {};
  const UINT result = ::GetTempFileNameA(Narrow(folder).get(), Narrow(prefix).get(), unique, buffer);
  if (result != 0 && out != nullptr) Widen(buffer, MAX_PATH, out, MAX_PATH);
  return result;
}

DWORD Layer9x::GetLogicalDriveStringsW(DWORD capacity, LPWSTR out) {
  NarrowBuffer buffer(capacity + 1);
  const DWORD result = ::GetLogicalDriveStringsA(capacity, out != nullptr ? buffer.get() : nullptr);
  if (result != 0 && result < capacity && out != nullptr) Widen(buffer.get(), result + 1, out, capacity, true);
  return result;
}

UINT Layer9x::GetDriveTypeW(LPCWSTR root) { return ::GetDriveTypeA(Narrow(root).get()); }

UINT Layer9x::GetSystemDirectoryW(LPWSTR out, UINT capacity) {
  return TextOut<UINT>(out, capacity, [&](char* buffer) { return ::GetSystemDirectoryA(buffer, capacity); });
}

UINT Layer9x::GetWindowsDirectoryW(LPWSTR out, UINT capacity) {
  return TextOut<UINT>(out, capacity, [&](char* buffer) { return ::GetWindowsDirectoryA(buffer, capacity); });
}

DWORD Layer9x::GetShortPathNameW(LPCWSTR path, LPWSTR out, DWORD capacity) {
  const Narrow narrow(path);
  return TextOut<DWORD>(out, capacity,
                        [&](char* buffer) { return ::GetShortPathNameA(narrow.get(), buffer, capacity); });
}

BOOL Layer9x::CreateDirectoryW(LPCWSTR a, LPSECURITY_ATTRIBUTES b) { return ::CreateDirectoryA(Narrow(a).get(), b); }
BOOL Layer9x::RemoveDirectoryW(LPCWSTR a) { return ::RemoveDirectoryA(Narrow(a).get()); }
DWORD Layer9x::GetFileAttributesW(LPCWSTR a) { return ::GetFileAttributesA(Narrow(a).get()); }
BOOL Layer9x::SetFileAttributesW(LPCWSTR a, DWORD b) { return ::SetFileAttributesA(Narrow(a).get(), b); }
BOOL Layer9x::DeleteFileW(LPCWSTR a) { return ::DeleteFileA(Narrow(a).get()); }
BOOL Layer9x::CopyFileW(LPCWSTR a, LPCWSTR b, BOOL c) { return ::CopyFileA(Narrow(a).get(), Narrow(b).get(), c); }
BOOL Layer9x::MoveFileW(LPCWSTR a, LPCWSTR b) { return ::MoveFileA(Narrow(a).get(), Narrow(b).get()); }

BOOL Layer9x::MoveFileExW(LPCWSTR, LPCWSTR, DWORD) {
  // The Windows 9x family has no such function: a caller must not take the file as moved.
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

DWORD Layer9x::GetFullPathNameW(LPCWSTR path, DWORD capacity, LPWSTR out, LPWSTR* file_part) {
  const Narrow narrow(path);
  const DWORD result = TextOut<DWORD>(
      out, capacity, [&](char* buffer) { return ::GetFullPathNameA(narrow.get(), capacity, buffer, nullptr); });
  if (file_part != nullptr) {
    *file_part = nullptr;
    if (result != 0 && result < capacity && out != nullptr) {
      LPWSTR last = std::wcsrchr(out, L'\\');
      LPWSTR name = last != nullptr ? last + 1 : out;
      if (*name != 0) *file_part = name;
    }
  }
  return result;
}

BOOL Layer9x::SetWindowTextW(HWND a, LPCWSTR b) { return ::SetWindowTextA(a, Narrow(b).get()); }
void Layer9x::OutputDebugStringW(LPCWSTR a) { ::OutputDebugStringA(Narrow(a).get()); }

// ---- registry

LONG Layer9x::RegOpenKeyExW(HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e) {
  return ::RegOpenKeyExA(a, Narrow(b).get(), c, d, e);
}

LONG Layer9x::RegCreateKeyExW(HKEY a, LPCWSTR b, DWORD c, LPWSTR d, DWORD e, REGSAM f, LPSECURITY_ATTRIBUTES g,
                              PHKEY h, LPDWORD i) {
  return ::RegCreateKeyExA(a, Narrow(b).get(), c, Narrow(d).get(), e, f, g, h, i);
}

LONG Layer9x::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_length, LPDWORD reserved,
                            LPWSTR class_name, LPDWORD class_length, PFILETIME time) {
  // The caller's lengths read as byte counts: half of each is the narrow capacity.
  DWORD narrow_name_length = name_length != nullptr ? *name_length / 2 : 0;
  const bool with_class = class_name != nullptr && class_length != nullptr;
  DWORD narrow_class_length = with_class ? *class_length / 2 : 0;
  NarrowBuffer narrow_name(narrow_name_length);
  NarrowBuffer narrow_class(narrow_class_length);
  const LONG result = ::RegEnumKeyExA(key, index, name != nullptr ? narrow_name.get() : nullptr,
                                      name_length != nullptr ? &narrow_name_length : nullptr, reserved,
                                      with_class ? narrow_class.get() : nullptr,
                                      with_class ? &narrow_class_length : nullptr, time);
  if (result != ERROR_SUCCESS) return result;
  // Widened within the narrow capacities, which the caller's buffers hold in characters whatever they are.
  if (name != nullptr && name_length != nullptr) {
    Widen(narrow_name.get(), narrow_name_length + 1, name, *name_length / 2);
    *name_length = narrow_name_length * 2;
  }
  if (with_class) {
    Widen(narrow_class.get(), narrow_class_length + 1, class_name, *class_length / 2);
    *class_length = narrow_class_length * 2;
  }
  return result;
}

LONG Layer9x::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_length, LPDWORD reserved,
                            LPDWORD type, LPBYTE data, LPDWORD data_length) {
  DWORD narrow_name_length = name_length != nullptr ? *name_length : 0;
  NarrowBuffer narrow_name(narrow_name_length);
  const DWORD capacity = data_length != nullptr ? *data_length : 0;
  NarrowBuffer narrow_data(capacity);
  DWORD value_type = 0;
  const LONG result =
      ::RegEnumValueA(key, index, name != nullptr ? narrow_name.get() : nullptr,
                      name_length != nullptr ? &narrow_name_length : nullptr, reserved, &value_type,
                      data != nullptr ? reinterpret_cast<LPBYTE>(narrow_data.get()) : nullptr, data_length);
  if (type != nullptr) *type = value_type;
  if (result != ERROR_SUCCESS) return result;
  if (name != nullptr && name_length != nullptr) {
    *name_length = static_cast<DWORD>(Widen(narrow_name.get(), narrow_name_length + 1, name, *name_length));
  }
  if (data != nullptr && data_length != nullptr) {
    if (value_type == REG_SZ) {
      if (*data_length * 2 > capacity) return 1;
      const std::size_t characters = capacity / sizeof(wchar_t);
      if (characters != 0)
        Widen(narrow_data.get(), *data_length, reinterpret_cast<wchar_t*>(data), characters);
      *data_length *= 2;
    } else {
      std::memcpy(data, narrow_data.get(), *data_length);
    }
  }
  return result;
}

LONG Layer9x::RegDeleteKeyW(HKEY a, LPCWSTR b) { return ::RegDeleteKeyA(a, Narrow(b).get()); }

LONG Layer9x::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  const Narrow narrow_name(name);
  if (type != REG_SZ || data == nullptr) return ::RegSetValueExA(key, narrow_name.get(), reserved, type, data, size);
  const auto* text = reinterpret_cast<const wchar_t*>(data);
  const std::size_t n = wcsnlen(text, size / sizeof(wchar_t));
  const std::wstring terminated(text, n);
  const Narrow narrow(terminated.c_str());
  return ::RegSetValueExA(key, narrow_name.get(), reserved, type, reinterpret_cast<const BYTE*>(narrow.get()),
                          static_cast<DWORD>(std::strlen(narrow.get()) + 1));
}

LONG Layer9x::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD size) {
  const Narrow narrow_name(name);
  const bool text = type != nullptr && IsStringType(*type);
  const DWORD capacity = size != nullptr ? *size : 0;
  DWORD narrow_size = text ? capacity / 2 : capacity;
  const LONG result = ::RegQueryValueExA(key, narrow_name.get(), reserved, type, data,
                                         size != nullptr ? &narrow_size : nullptr);
  if (size != nullptr) *size = narrow_size;
  if (type == nullptr || !IsStringType(*type) || size == nullptr) return result;
  if (result == ERROR_SUCCESS && data != nullptr) {
    // Widened in place: the narrow bytes first copied aside.
    const std::string narrow(reinterpret_cast<const char*>(data), narrow_size);
    const std::size_t characters = capacity / sizeof(wchar_t);
    if (characters != 0)
      Widen(narrow.data(), narrow.size(), reinterpret_cast<wchar_t*>(data), characters, *type == REG_MULTI_SZ);
  }
  if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) *size = narrow_size * 2;
  return result;
}

LONG Layer9x::RegDeleteValueW(HKEY a, LPCWSTR b) { return ::RegDeleteValueA(a, Narrow(b).get()); }

// ---- fonts and metrics

BOOL Layer9x::SystemParametersInfoW(UINT action, UINT parameter, PVOID data, UINT update) {
  if (action != SPI_GETNONCLIENTMETRICS || data == nullptr)
    return ::SystemParametersInfoA(action, parameter, data, update);
  NONCLIENTMETRICSA narrow = {};
  narrow.cbSize = kNonClientMetricsSize;
  const BOOL result = ::SystemParametersInfoA(action, kNonClientMetricsSize, &narrow, update);
  if (result) ToWide(narrow, *static_cast<NONCLIENTMETRICSW*>(data));
  return result;
}

HFONT Layer9x::CreateFontIndirectW(const LOGFONTW* font) {
  if (font == nullptr) return ::CreateFontIndirectA(nullptr);
  LOGFONTA narrow = {};
  ToNarrow(*font, narrow);
  return ::CreateFontIndirectA(&narrow);
}

BOOL Layer9x::GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  TEXTMETRICA narrow = {};
  const BOOL result = ::GetTextMetricsA(dc, metrics != nullptr ? &narrow : nullptr);
  if (result && metrics != nullptr) ToWide(narrow, *metrics);
  return result;
}

int Layer9x::EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW callback, LPARAM parameter, DWORD flags) {
  LOGFONTA narrow = {};
  if (font != nullptr) ToNarrow(*font, narrow);
  FontCallback caller{callback, parameter};
  return ::EnumFontFamiliesExA(dc, font != nullptr ? &narrow : nullptr,
                               &NarrowFontAdapter,
                               reinterpret_cast<LPARAM>(&caller), flags);
}

// ---- environment

DWORD Layer9x::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR out, DWORD capacity) {
  const Narrow narrow(source);
  NarrowBuffer buffer(capacity);
  const DWORD result = ::ExpandEnvironmentStringsA(narrow.get(), out != nullptr ? buffer.get() : nullptr,
                                                   out != nullptr ? capacity : 0);
  if (result != 0 && result <= capacity && out != nullptr) Widen(buffer.get(), capacity, out, capacity);
  return result;
}

// ---- dialogs

namespace {

BOOL FileDialog(LPOPENFILENAMEW wide, BOOL(WINAPI* call)(LPOPENFILENAMEA)) {
  if (wide == nullptr) return call(nullptr);
  OPENFILENAMEA narrow = {};
  std::memcpy(&narrow, wide, sizeof narrow);
  narrow.lStructSize = sizeof narrow;
  // The filter lists as lists; the file may come back as a folder followed by a list of names.
  const auto list_length = [](LPCWSTR list) -> DWORD {
    if (list == nullptr) return 0;
    DWORD n = 0;
    while (list[n] != 0 || list[n + 1] != 0) ++n;
    return n + 2;
  };
  RecordText filter(const_cast<LPWSTR>(wide->lpstrFilter), list_length(wide->lpstrFilter), true);
  RecordText custom(wide->lpstrCustomFilter, wide->nMaxCustFilter, true);
  RecordText file(wide->lpstrFile, wide->nMaxFile, true);
  RecordText title_out(wide->lpstrFileTitle, wide->nMaxFileTitle);
  const Narrow folder(wide->lpstrInitialDir);
  const Narrow title(wide->lpstrTitle);
  const Narrow extension(wide->lpstrDefExt);
  const Narrow template_name(IsText(wide->lpTemplateName) ? wide->lpTemplateName : nullptr);
  narrow.lpstrFilter = filter.get();
  narrow.lpstrCustomFilter = custom.get();
  narrow.lpstrFile = file.get();
  narrow.lpstrFileTitle = title_out.get();
  narrow.lpstrInitialDir = folder.get();
  narrow.lpstrTitle = title.get();
  narrow.lpstrDefExt = extension.get();
  if (IsText(wide->lpTemplateName)) narrow.lpTemplateName = template_name.get();
  const BOOL result = call(&narrow);
  if (result) {
    custom.Back();
    file.Back();
    title_out.Back();
  }
  wide->Flags = narrow.Flags;
  wide->nFilterIndex = narrow.nFilterIndex;
  wide->nFileOffset = narrow.nFileOffset;
  wide->nFileExtension = narrow.nFileExtension;
  wide->FlagsEx = narrow.FlagsEx;
  return result;
}

}  // namespace

BOOL Layer9x::GetOpenFileNameW(LPOPENFILENAMEW a) { return FileDialog(a, ::GetOpenFileNameA); }
BOOL Layer9x::GetSaveFileNameW(LPOPENFILENAMEW a) { return FileDialog(a, ::GetSaveFileNameA); }

namespace {

// The one character in the ANSI code page: at most two bytes, the first one lowest.
CHAR NarrowCharacter(WCHAR character) {
  unsigned char bytes[2] = {};
  const int count =
      ::WideCharToMultiByte(CP_ACP, 0, &character, 1, reinterpret_cast<char*>(bytes), 2, nullptr, nullptr);
  return static_cast<CHAR>(count > 0 ? bytes[0] | (count > 1 ? bytes[1] << 8 : 0) : 0);
}

}  // namespace

SHORT Layer9x::VkKeyScanW(WCHAR a) { return ::VkKeyScanA(NarrowCharacter(a)); }
SHORT Layer9x::VkKeyScanExW(WCHAR a, HKL b) { return ::VkKeyScanExA(NarrowCharacter(a), b); }

BOOL Layer9x::WinHelpW(HWND a, LPCWSTR b, UINT c, ULONG_PTR d) { return ::WinHelpA(a, Narrow(b).get(), c, d); }
HMODULE Layer9x::LoadLibraryW(LPCWSTR a) { return ::LoadLibraryA(Narrow(a).get()); }
HMODULE Layer9x::LoadLibraryExW(LPCWSTR a, HANDLE b, DWORD c) { return ::LoadLibraryExA(Narrow(a).get(), b, c); }

// ---- processes

BOOL Layer9x::CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                             LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                             LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                             LPPROCESS_INFORMATION information) {
  const Narrow narrow_application(application);
  const Narrow narrow_command(command_line);
  const Narrow narrow_folder(folder);
  NarrowStartup narrow_startup(startup);
  const BOOL result = ::CreateProcessA(narrow_application.get(), narrow_command.get(), process_attributes,
                                       thread_attributes, inherit, flags, environment, narrow_folder.get(),
                                       startup != nullptr ? narrow_startup.get() : nullptr, information);
  if (startup != nullptr) narrow_startup.Back(*startup);
  return result;
}

void Layer9x::GetStartupInfoW(LPSTARTUPINFOW startup) {
  if (startup == nullptr) return;
  STARTUPINFOA narrow = {};
  narrow.cb = sizeof narrow;
  ::GetStartupInfoA(&narrow);
  // The process's texts, widened once into buffers that the layer holds for the process.
  static StartupTexts* const texts = [&narrow] {
    auto* held = new (std::nothrow) StartupTexts;
    if (held != nullptr) {
      if (narrow.lpDesktop != nullptr) Widen(narrow.lpDesktop, kStartupTextCapacity, held->desktop, kStartupTextCapacity);
      if (narrow.lpTitle != nullptr) Widen(narrow.lpTitle, kStartupTextCapacity, held->title, kStartupTextCapacity);
    }
    return held;
  }();
  const DWORD size = startup->cb;
  std::memcpy(startup, &narrow, sizeof *startup);
  startup->cb = size;
  startup->lpReserved = nullptr;
  startup->lpDesktop = texts != nullptr && narrow.lpDesktop != nullptr ? texts->desktop : nullptr;
  startup->lpTitle = texts != nullptr && narrow.lpTitle != nullptr ? texts->title : nullptr;
}

namespace {

// The names with an in-out length: the caller's capacity, the length the narrow function reports.
BOOL NameOut(BOOL(WINAPI* call)(LPSTR, LPDWORD), LPWSTR out, LPDWORD length) {
  if (length == nullptr) return call(nullptr, nullptr);
  const DWORD capacity = *length;
  NarrowBuffer buffer(capacity);
  const BOOL result = call(out != nullptr ? buffer.get() : nullptr, length);
  if (result && out != nullptr && capacity != 0) Widen(buffer.get(), capacity, out, capacity);
  return result;
}

}  // namespace

BOOL Layer9x::GetUserNameW(LPWSTR out, LPDWORD length) { return NameOut(::GetUserNameA, out, length); }
BOOL Layer9x::GetComputerNameW(LPWSTR out, LPDWORD length) { return NameOut(::GetComputerNameA, out, length); }

BOOL Layer9x::SetComputerNameW(LPCWSTR a) { return ::SetComputerNameA(Narrow(a).get()); }

DWORD Layer9x::GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD capacity) {
  return TextOut<DWORD>(
      out, capacity, [&](char* buffer) { return ::GetModuleFileNameA(module, buffer, capacity); }, false);
}

int Layer9x::GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int capacity) {
  const auto bytes = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  return TextOut<int>(out, bytes, [&](char* buffer) { return ::GetLocaleInfoA(locale, type, buffer, capacity); },
                      false);
}

namespace {

// The formatting functions: a capacity of 0 or less asks for the size; otherwise the wide characters written.
template <typename Call>
int Formatted(LPWSTR out, int capacity, Call call) {
  if (capacity <= 0 || out == nullptr) return call(nullptr, 0);
  NarrowBuffer buffer(static_cast<std::size_t>(capacity));
  const int result = call(buffer.get(), capacity);
  if (result <= 0) return result;
  return static_cast<int>(Widen(buffer.get(), static_cast<std::size_t>(result), out,
                                static_cast<std::size_t>(capacity)) + 1);
}

}  // namespace

int Layer9x::GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out,
                            int capacity) {
  const Narrow narrow(format);
  return Formatted(out, capacity, [&](char* buffer, int size) {
    return ::GetTimeFormatA(locale, flags, time, narrow.get(), buffer, size);
  });
}

int Layer9x::GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out,
                            int capacity) {
  const Narrow narrow(format);
  return Formatted(out, capacity, [&](char* buffer, int size) {
    return ::GetDateFormatA(locale, flags, date, narrow.get(), buffer, size);
  });
}

int Layer9x::GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR out,
                              int capacity) {
  const Narrow narrow_value(value);
  NUMBERFMTA narrow_format = {};
  const Narrow decimal(format != nullptr ? format->lpDecimalSep : nullptr);
  const Narrow thousands(format != nullptr ? format->lpThousandSep : nullptr);
  if (format != nullptr) {
    narrow_format.NumDigits = format->NumDigits;
    narrow_format.LeadingZero = format->LeadingZero;
    narrow_format.Grouping = format->Grouping;
    narrow_format.NegativeOrder = format->NegativeOrder;
    narrow_format.lpDecimalSep = decimal.get();
    narrow_format.lpThousandSep = thousands.get();
  }
  return Formatted(out, capacity, [&](char* buffer, int size) {
    return ::GetNumberFormatA(locale, flags, narrow_value.get(), format != nullptr ? &narrow_format : nullptr,
                              buffer, size);
  });
}

// ---- shell

HINSTANCE Layer9x::ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder,
                                 INT show) {
  return ::ShellExecuteA(window, Narrow(operation).get(), Narrow(file).get(), Narrow(parameters).get(),
                         Narrow(folder).get(), show);
}

BOOL Layer9x::ShellExecuteExW(SHELLEXECUTEINFOW* wide) {
  if (wide == nullptr) return ::ShellExecuteExA(nullptr);
  SHELLEXECUTEINFOA narrow = {};
  static_assert(sizeof narrow == sizeof *wide);
  std::memcpy(&narrow, wide, sizeof narrow);
  narrow.cbSize = sizeof narrow;
  const Narrow verb(wide->lpVerb);
  const Narrow file(wide->lpFile);
  const Narrow parameters(wide->lpParameters);
  const Narrow folder(wide->lpDirectory);
  const bool with_class = (wide->fMask & SEE_MASK_CLASSNAME) != 0;
  const Narrow class_name(with_class ? wide->lpClass : nullptr);
  narrow.lpVerb = verb.get();
  narrow.lpFile = file.get();
  narrow.lpParameters = parameters.get();
  narrow.lpDirectory = folder.get();
  if (with_class) narrow.lpClass = class_name.get();
  const BOOL result = ::ShellExecuteExA(&narrow);
  // Results and the other fields back; the caller's texts stay the caller's.
  const SHELLEXECUTEINFOW texts = *wide;
  std::memcpy(wide, &narrow, sizeof narrow);
  wide->cbSize = texts.cbSize;
  wide->lpVerb = texts.lpVerb;
  wide->lpFile = texts.lpFile;
  wide->lpParameters = texts.lpParameters;
  wide->lpDirectory = texts.lpDirectory;
  wide->lpClass = texts.lpClass;
  return result;
}

DWORD_PTR Layer9x::SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT, UINT flags) {
  const bool item_list = (flags & SHGFI_PIDL) != 0;
  const Narrow narrow_path(item_list ? nullptr : path);
  SHFILEINFOA narrow = {};
  if (info != nullptr) {
    narrow.hIcon = info->hIcon;
    narrow.iIcon = info->iIcon;
    narrow.dwAttributes = info->dwAttributes;
    NarrowField(info->szDisplayName, narrow.szDisplayName);
    NarrowField(info->szTypeName, narrow.szTypeName);
  }
  const DWORD_PTR result =
      ::SHGetFileInfoA(item_list ? reinterpret_cast<LPCSTR>(path) : narrow_path.get(), attributes,
                       info != nullptr ? &narrow : nullptr, sizeof narrow, flags);
  if (info != nullptr) {
    info->hIcon = narrow.hIcon;
    info->iIcon = narrow.iIcon;
    info->dwAttributes = narrow.dwAttributes;
    WidenField(narrow.szDisplayName, info->szDisplayName);
    WidenField(narrow.szTypeName, info->szTypeName);
  }
  return result;
}

BOOL Layer9x::SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  char buffer[MAX_PATH + 1] = {};
  const BOOL result = ::SHGetPathFromIDListA(list, buffer);
  if (result && path != nullptr) Widen(buffer, MAX_PATH, path, MAX_PATH);
  return result;
}

// ---- Toolhelp

namespace {

void ToWide(const NarrowProcessEntry& in, PROCESSENTRY32W& out) {
  std::memcpy(reinterpret_cast<char*>(&out) + sizeof(DWORD), reinterpret_cast<const char*>(&in) + sizeof(DWORD),
              offsetof(NarrowProcessEntry, szExeFile) - sizeof(DWORD));
  WidenField(in.szExeFile, out.szExeFile);
}

BOOL ProcessEntry(HANDLE snapshot, LPPROCESSENTRY32W wide, bool next) {
  BOOL(WINAPI* const call)(HANDLE, tagPROCESSENTRY32*) =
      next ? LayerNTBound::NarrowProcess32Next : LayerNTBound::NarrowProcess32First;
  if (call == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  NarrowProcessEntry narrow = {};
  // The caller's position carries on into the next call.
  if (next && wide != nullptr) {
    std::memcpy(reinterpret_cast<char*>(&narrow) + sizeof(DWORD),
                reinterpret_cast<const char*>(wide) + sizeof(DWORD), offsetof(NarrowProcessEntry, szExeFile) - sizeof(DWORD));
    NarrowField(wide->szExeFile, narrow.szExeFile);
  }
  narrow.dwSize = sizeof narrow;
  const BOOL result = call(snapshot, wide != nullptr ? &narrow : nullptr);
  if (result && wide != nullptr) ToWide(narrow, *wide);
  return result;
}

}  // namespace

BOOL Layer9x::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return ProcessEntry(snapshot, entry, false);
}

BOOL Layer9x::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return ProcessEntry(snapshot, entry, true);
}

BOOL Layer9x::Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  if (LayerNTBound::NarrowModule32First == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  NarrowModuleEntry narrow = {};
  narrow.dwSize = sizeof narrow;
  const BOOL result = LayerNTBound::NarrowModule32First(snapshot, entry != nullptr ? &narrow : nullptr);
  if (result && entry != nullptr) {
    std::memcpy(reinterpret_cast<char*>(entry) + sizeof(DWORD), reinterpret_cast<const char*>(&narrow) + sizeof(DWORD),
                offsetof(NarrowModuleEntry, szModule) - sizeof(DWORD));
    WidenField(narrow.szModule, entry->szModule);
    WidenField(narrow.szExePath, entry->szExePath);
  }
  return result;
}

// ---- version resources

DWORD Layer9x::GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  return ::GetFileVersionInfoSizeA(Narrow(file).get(), handle);
}

BOOL Layer9x::GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
  return ::GetFileVersionInfoA(Narrow(file).get(), handle, size, data);
}

BOOL Layer9x::VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) {
  return ::VerQueryValueA(block, Narrow(sub_block).get(), value, length);
}

// ---- console and environment

BOOL Layer9x::WriteConsoleW(HANDLE console, const VOID* text, DWORD count, LPDWORD written, LPVOID reserved) {
  const auto* wide = static_cast<const wchar_t*>(text);
  const std::size_t capacity = static_cast<std::size_t>(count) * 2;
  NarrowBuffer buffer(capacity);
  int bytes = 0;
  if (wide != nullptr && count != 0)
    bytes = ::WideCharToMultiByte(::GetConsoleOutputCP(), 0, wide, static_cast<int>(count), buffer.get(),
                                  static_cast<int>(capacity), nullptr, nullptr);
  if (bytes == 0 && wide != nullptr && count != 0) return FALSE;
  return ::WriteConsoleA(console, buffer.get(), static_cast<DWORD>(bytes), written, reserved);
}

DWORD Layer9x::GetEnvironmentVariableW(LPCWSTR name, LPWSTR out, DWORD capacity) {
  const Narrow narrow(name);
  if (out == nullptr) return ::GetEnvironmentVariableA(narrow.get(), nullptr, 0);
  NarrowBuffer buffer(capacity);
  const DWORD result = ::GetEnvironmentVariableA(narrow.get(), buffer.get(), capacity);
  if (result != 0 && result < capacity) Widen(buffer.get(), capacity, out, capacity);
  return result;
}

BOOL Layer9x::SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  return ::SetEnvironmentVariableA(Narrow(name).get(), Narrow(value).get());
}

}  // namespace Windows
