#include "dezudororo/installer/applications/common/logic/execute_unelevated.h"

#include <new>

#include "common/error.h"
#include "common/translate.h"
#include "ruskel/message_keys.h"
#include "winex/com.h"

namespace HalbrinInstaller {
namespace {

using Windows::ComRef;

constexpr GUID kShellWindowsClass = {0x9ba05972, 0xf6a8, 0x11cf, {0xa4, 0x42, 0x00, 0xa0, 0xc9, 0x0a, 0x8f, 0x39}};
constexpr GUID kTopLevelBrowserService = {
    0x4c96be40, 0x915c, 0x11cf, {0x99, 0xd3, 0x00, 0xaa, 0x00, 0x4a, 0xe8, 0x37}};

HRESULT CreateShellWindows(IShellWindows** windows) {
  return CoCreateInstance(kShellWindowsClass, nullptr, CLSCTX_ALL, __uuidof(IShellWindows),
                          reinterpret_cast<void**>(windows));
}

HRESULT FindDesktop(IShellWindows* windows, IDispatch** desktop) {
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = 0;  // CSIDL_DESKTOP
  VARIANT root;
  VariantInit(&root);
  long window = 0;
  return windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop);
}

HRESULT QueryObject(IUnknown* object, REFIID iid, void** result) { return object->QueryInterface(iid, result); }

HRESULT QueryTopLevelBrowser(IServiceProvider* provider, IShellBrowser** browser) {
  return provider->QueryService(kTopLevelBrowserService, __uuidof(IShellBrowser),
                                reinterpret_cast<void**>(browser));
}

HRESULT QueryActiveView(IShellBrowser* browser, IShellView** view) { return browser->QueryActiveShellView(view); }

HRESULT GetBackground(IShellView* view, IDispatch** background) {
  return view->GetItemObject(SVGIO_BACKGROUND, __uuidof(IDispatch), reinterpret_cast<void**>(background));
}

HRESULT GetApplication(IShellFolderViewDual* folder_view, IDispatch** application) {
  return folder_view->get_Application(application);
}

HRESULT ShellExecuteCall(IShellDispatch2* shell, BSTR file, VARIANT parameters, VARIANT directory,
                         VARIANT operation, VARIANT show) {
  return shell->ShellExecute(file, parameters, directory, operation, show);
}

// Raises kOpenApplicationErrorCode over the step's HRESULT for a failed step, and for one that succeeded
// without an object (FindWindowSW answers S_FALSE when there is no desktop).
void Check(HRESULT result, const void* object) {
  if (SUCCEEDED(result) && object != nullptr) return;
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kOpenApplicationErrorCode,
                                                     Common::TranslateText(Ruskel::Msg::OpenApplicationFailed));
  throw Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
}

// The object a step puts into its slot, checked.
template <typename Interface, typename Step>
ComRef<Interface> Obtain(Step step) {
  ComRef<Interface> object;
  const HRESULT result = step(object.put());
  Check(result, object.get());
  return object;
}

template <typename Interface>
ComRef<Interface> Query(IUnknown* object) {
  return Obtain<Interface>([object](Interface** slot) {
    return detail::g_shell_calls.query_interface(object, __uuidof(Interface), reinterpret_cast<void**>(slot));
  });
}

// The desktop's active shell view, as the interface asked for.
template <typename Interface>
ComRef<Interface> GetDesktopFolderView() {
  const detail::ShellCalls& steps = detail::g_shell_calls;
  ComRef<IShellWindows> windows = Obtain<IShellWindows>(steps.create_shell_windows);
  ComRef<IDispatch> desktop =
      Obtain<IDispatch>([&](IDispatch** slot) { return steps.find_desktop(windows.get(), slot); });
  ComRef<IServiceProvider> provider = Query<IServiceProvider>(desktop.get());
  ComRef<IShellBrowser> browser = Obtain<IShellBrowser>(
      [&](IShellBrowser** slot) { return steps.query_top_level_browser(provider.get(), slot); });
  ComRef<IShellView> view =
      Obtain<IShellView>([&](IShellView** slot) { return steps.query_active_view(browser.get(), slot); });
  return Query<Interface>(view.get());
}

// The automation object of the desktop view's background, as the interface asked for.
template <typename Interface>
ComRef<Interface> GetDesktopAutomationObject() {
  ComRef<IShellView> view = GetDesktopFolderView<IShellView>();
  ComRef<IDispatch> background = Obtain<IDispatch>(
      [&](IDispatch** slot) { return detail::g_shell_calls.get_background(view.get(), slot); });
  return Query<Interface>(background.get());
}

// A VARIANT that clears itself.
struct Variant {
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT value;
};

BSTR Copy(const std::wstring& text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace

namespace detail {
ShellCalls g_shell_calls{CreateShellWindows, FindDesktop,   QueryObject,    QueryTopLevelBrowser,
                         QueryActiveView,    GetBackground, GetApplication, ShellExecuteCall};
}  // namespace detail

void ExecuteUnelevated(const std::wstring& file, const std::wstring& parameters, const std::wstring& directory) {
  ComRef<IShellFolderViewDual> folder_view = GetDesktopAutomationObject<IShellFolderViewDual>();
  ComRef<IDispatch> application = Obtain<IDispatch>(
      [&](IDispatch** slot) { return detail::g_shell_calls.get_application(folder_view.get(), slot); });

  Variant show;
  show.value.vt = VT_I4;
  show.value.lVal = SW_SHOWNORMAL;
  Variant operation;
  operation.value.vt = VT_BSTR;
  operation.value.bstrVal = Copy(std::wstring());
  Variant folder;
  folder.value.vt = VT_BSTR;
  folder.value.bstrVal = Copy(directory);
  Variant arguments;
  arguments.value.vt = VT_BSTR;
  arguments.value.bstrVal = Copy(parameters);
  Windows::ComBstr name(file);
  if (!name.ok()) throw std::bad_alloc();

  ComRef<IShellDispatch2> shell = Query<IShellDispatch2>(application.get());
  const HRESULT result = detail::g_shell_calls.shell_execute(shell.get(), name.get(), arguments.value,
                                                             folder.value, operation.value, show.value);
  Check(result, shell.get());
}

}  // namespace HalbrinInstaller
