// Test helper: an in-memory directory behind Adsi::detail::g_adsi_calls as ADSI answers (Wine's ADSI cannot
// reach a Linux directory with secure authentication and misreads present attributes). Objects by DN with
// attributes as variants, ranged multi-valued strings (GetInfoEx with "name;range=a-b", then Get), children
// through IADsContainer and IEnumVARIANT, large integers, descriptors through a fake ADsSecurityUtility;
// scripted HRESULTs per call. Variants, arrays and BSTRs are oleaut32's.
//
//   app_backup_test::FakeDirectory directory;
//   directory.Add(L"CN=a,DC=x").strings[L"member"] = {...};
#pragma once

#include <windows.h>

#include <ole2.h>

#include <adserr.h>
#include <iads.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/fake_com.h"
#include "dezudororo/applications/include/common/ldap/adsi.h"
#include "testing/override.h"
#include "winex/com.h"

namespace app_backup_test {

// A 64-bit attribute value as ADSI returns it, in two signed 32-bit halves. The reader must treat
// the low half as unsigned: high 0 and low -1 mean 4294967295, and high 1 and low 0 mean
// 4294967296. Instances are not counted in DirectoryScript::alive.
class FakeLargeInteger final : public FakeCom<FakeLargeInteger, IADsLargeInteger> {
 public:
  FakeLargeInteger(long high, long low) : high_(high), low_(low) {}
  void* Query(REFIID iid) {
    return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADsLargeInteger
               ? static_cast<IADsLargeInteger*>(this)
               : nullptr;
  }
  HRESULT WINAPI get_HighPart(long* value) override {
    *value = high_;
    return S_OK;
  }
  HRESULT WINAPI put_HighPart(long) override { return E_NOTIMPL; }
  HRESULT WINAPI get_LowPart(long* value) override {
    *value = low_;
    return S_OK;
  }
  HRESULT WINAPI put_LowPart(long) override { return E_NOTIMPL; }

 private:
  long high_;
  long low_;
};

// A descriptor as the directory hands it out: an IDispatch whose bytes the security utility converts.
class FakeDescriptor final : public FakeCom<FakeDescriptor, IDispatch> {
 public:
  explicit FakeDescriptor(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  void* Query(REFIID iid) {
    // Answers just the two base interfaces, so the bytes can be reached through
    // ConvertSecurityDescriptor but not through COM.
    return iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
  }
  std::vector<std::uint8_t> bytes;
};

// The scripted content of one directory object. Fake COM objects refer to it and do not copy it,
// so changes made by a test are seen by objects already bound.
struct FakeObject {
  std::map<std::wstring, std::vector<std::wstring>> strings;  // multi-valued strings, read in ranges too
  // Plain VARIANTs without a destructor. The directory owns what they hold and clears them at its
  // end.
  std::map<std::wstring, VARIANT> values;                     // other attributes, copied out by Get
  std::vector<std::wstring> children;                         // DNs
  std::map<std::string, HRESULT> failures;                    // call name to its HRESULT
  std::vector<VARIANT> extra_items;                           // enumerated after the children
};

// What the tests set and what the fakes record, kept apart from FakeDirectory so that the COM
// classes defined before it can reach the data through g_directory.
struct DirectoryScript {
  // A std::map keeps its elements in place when others are added, so the references held by bound
  // objects stay valid. Erasing an entry while an object is bound to it would leave that reference
  // dangling.
  std::map<std::wstring, FakeObject> objects;
  std::map<std::wstring, HRESULT> open_failures;  // DN to the bind's HRESULT
  std::vector<std::wstring> opened;               // paths bound, in order
  std::vector<std::wstring> users;                // user names of the binds ("(none)" for null)
  std::vector<std::wstring> ranges;               // GetInfoEx requests
  HRESULT utility_failure = S_OK;
  std::map<std::wstring, std::vector<std::wstring>> search_results;  // filter to the DNs found
  bool search_wrong_type = false;                  // columns of type ADSTYPE_CASE_IGNORE_STRING
  std::map<std::string, HRESULT> search_failures;  // search call to its HRESULT
  std::vector<std::wstring> searches;              // "base|filter|scope|limit|attributes" of each search
  std::vector<std::wstring> created;               // "class|relative name" of each IADsContainer::Create
  int open_searches = 0;
  // The CoCreateInstance entry that was in the table before the fake, used for classes the fake
  // does not provide.
  HRESULT(WINAPI* previous_create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) = nullptr;
  // Counts directory objects, enumerators and search columns not yet freed; it is back at 0 once
  // the code under test has released what it took.
  int alive = 0;  // fake objects not released
};
// Set while a FakeDirectory lives. The fake objects use it in their constructors and destructors,
// so references to them must be released before the directory goes out of scope.
inline DirectoryScript* g_directory = nullptr;

// Looks up the scripted result of a call on one object, S_OK when there is none. Callers test it
// with FAILED, so a scripted success code such as S_FALSE has no effect.
inline HRESULT Failure(const FakeObject& object, const char* call) {
  const auto found = object.failures.find(call);
  return found == object.failures.end() ? S_OK : found->second;
}

// Enumerates the children of an object and then its extra items. It refers to the object's script,
// so the lists must not shrink while an enumeration is running.
class FakeEnum final : public FakeCom<FakeEnum, IEnumVARIANT> {
 public:
  FakeEnum(const FakeObject& object) : object_(object) { ++g_directory->alive; }
  ~FakeEnum() override { --g_directory->alive; }
  void* Query(REFIID iid) {
    return iid == IID_IUnknown || iid == IID_IEnumVARIANT ? static_cast<IEnumVARIANT*>(this) : nullptr;
  }
  HRESULT WINAPI Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  HRESULT WINAPI Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT WINAPI Reset() override { return E_NOTIMPL; }
  HRESULT WINAPI Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  const FakeObject& object_;
  std::size_t next_ = 0;
};

// One directory object with its attribute, container and search interfaces. Reading a long
// attribute takes two calls: GetInfoEx puts the requested range into cache_, and Get then returns
// it under the plain attribute name. A search runs from SetSearchPreference through ExecuteSearch
// and the row calls to CloseSearchHandle.
class FakeAdsObject final : public FakeCom<FakeAdsObject, IADs, IADsContainer, IDirectorySearch> {
 public:
  FakeAdsObject(std::wstring dn, FakeObject& object) : dn_(std::move(dn)), object_(object) {
    ++g_directory->alive;
  }
  ~FakeAdsObject() override {
    --g_directory->alive;
    VariantClear(&cache_);
  }
  void* Query(REFIID iid) {
    // The interfaces are separate base classes with their own vtables, so each needs its exact
    // cast before it becomes a void pointer. IUnknown is taken from IADs every time, because COM
    // requires one identity pointer per object.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADs) return static_cast<IADs*>(this);
    if (iid == IID_IADsContainer) return static_cast<IADsContainer*>(this);
    if (iid == IID_IDirectorySearch) return static_cast<IDirectorySearch*>(this);
    return nullptr;
  }
  // IADs
  HRESULT WINAPI get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI get_Class(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI get_GUID(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI get_ADsPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI get_Parent(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI get_Schema(BSTR*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetInfo() override { return E_NOTIMPL; }
  HRESULT WINAPI SetInfo() override { return E_NOTIMPL; }
  HRESULT WINAPI Get(BSTR name, VARIANT* value) override {
    if (const HRESULT failed = Failure(object_, "Get"); FAILED(failed)) return failed;
    const std::wstring key(name, SysStringLen(name));
    // Answered from the object's own DN, so tests need not script this attribute.
    if (key == L"distinguishedName") {
      value->vt = VT_BSTR;
      value->bstrVal = Bstr(dn_);
      return S_OK;
    }
    // The range loaded last goes before the full lists. VariantCopy clears its target first, so
    // callers must pass an initialized VARIANT.
    if (key == ranged_name_) return VariantCopy(value, &cache_);
    // Has to come before the lookup in strings, which would otherwise return the whole list for a
    // range past its end and keep a reading loop going.
    if (key == absent_) return E_ADS_PROPERTY_NOT_FOUND;
    if (const auto found = object_.values.find(key); found != object_.values.end()) {
      return VariantCopy(value, &found->second);
    }
    if (const auto found = object_.strings.find(key); found != object_.strings.end()) {
      SetStrings(found->second, 0, found->second.size(), value);
      return S_OK;
    }
    return E_ADS_PROPERTY_NOT_FOUND;
  }
  HRESULT WINAPI Put(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI GetEx(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI PutEx(long, BSTR, VARIANT) override { return E_NOTIMPL; }
  // Accepts one request of the form name;range=a-b with numeric ends. With three values, 0-1
  // caches an array of two, 2-3 caches the single remaining value as a string, and 4-5 marks the
  // attribute as absent.
  HRESULT WINAPI GetInfoEx(VARIANT names, long reserved) override {
    if (const HRESULT failed = Failure(object_, "GetInfoEx"); FAILED(failed)) return failed;
    if (reserved != 0 || names.vt != (VT_ARRAY | VT_VARIANT)) return E_INVALIDARG;
    long index = 0;
    VARIANT request;
    VariantInit(&request);
    if (FAILED(SafeArrayGetElement(names.parray, &index, &request)) || request.vt != VT_BSTR)
      return E_INVALIDARG;
    // Copied with its stored length before the clear below frees the BSTR, which belongs to the
    // element copy made by SafeArrayGetElement.
    const std::wstring text(request.bstrVal, SysStringLen(request.bstrVal));
    VariantClear(&request);
    g_directory->ranges.push_back(text);
    const std::size_t mark = text.find(L";range=");
    // Searched from the range mark onward, so hyphens in the attribute name are not taken for the
    // one between the numbers.
    const std::size_t dash = text.find(L'-', mark);
    const std::wstring name = text.substr(0, mark);
    // The mark is 7 characters long. In member;range=0-1 it starts at 6 and the dash is at 14, so
    // one character is read from position 13.
    const std::size_t first = std::stoul(text.substr(mark + 7, dash - mark - 7));
    const std::size_t last = std::stoul(text.substr(dash + 1));
    // Frees the previous range first, because SetStrings overwrites its target without clearing
    // it.
    VariantClear(&cache_);
    ranged_name_ = name;
    const auto found = object_.strings.find(name);
    if (found == object_.strings.end()) {
      ranged_name_.clear();  // a single-valued attribute or none: Get answers as without a range
      absent_.clear();
      return S_OK;
    }
    // Also true for an attribute with an empty list, where even a range starting at 0 lies past
    // the end.
    if (first >= found->second.size()) {
      ranged_name_.clear();  // Get answers E_ADS_PROPERTY_NOT_FOUND
      absent_ = name;
      return S_OK;
    }
    absent_.clear();
    // The end of a range is inclusive in the request and exclusive here, hence last + 1, cut to
    // the number of values.
    SetStrings(found->second, first, std::min(last + 1, found->second.size()), &cache_);
    return S_OK;
  }
  // IADsContainer
  HRESULT WINAPI get_Count(long*) override { return E_NOTIMPL; }
  // The new enumerator starts with a count of 1, and that reference passes to the caller.
  HRESULT WINAPI get__NewEnum(IUnknown** enumerator) override {
    if (const HRESULT failed = Failure(object_, "get__NewEnum"); FAILED(failed)) return failed;
    *enumerator = static_cast<IEnumVARIANT*>(new FakeEnum(object_));
    return S_OK;
  }
  HRESULT WINAPI get_Filter(VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI put_Filter(VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI get_Hints(VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI put_Hints(VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI GetObject(BSTR, BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT WINAPI Create(BSTR class_name, BSTR relative, IDispatch** made) override {
    if (const HRESULT failed = Failure(object_, "Create"); FAILED(failed)) return failed;
    g_directory->created.push_back(std::wstring(class_name) + L"|" + relative);
    // Created objects share this empty script. It is static because the new object keeps a
    // reference that must outlive the call.
    static FakeObject fresh;
    *made = static_cast<IADs*>(new FakeAdsObject(std::wstring(relative) + L"," + dn_, fresh));
    return S_OK;
  }
  // IDirectorySearch over the script's results by filter.
  struct Search {
    std::vector<std::wstring> dns;
    std::size_t at = 0;
  };
  // Rebuilds the recorded text on each call, while limit_ keeps its value until another size limit
  // is passed.
  HRESULT WINAPI SetSearchPreference(PADS_SEARCHPREF_INFO preferences, DWORD count) override {
    if (const HRESULT failed = SearchFailure("SetSearchPreference"); FAILED(failed)) return failed;
    preferences_.clear();
    for (DWORD i = 0; i < count; ++i) {
      preferences_ += std::to_wstring(preferences[i].dwSearchPref) + L"=" +
                      std::to_wstring(preferences[i].vValue.Integer) + L";";
      if (preferences[i].dwSearchPref == ADS_SEARCHPREF_SIZE_LIMIT) limit_ = preferences[i].vValue.Integer;
    }
    return S_OK;
  }
  HRESULT WINAPI ExecuteSearch(LPWSTR filter, LPWSTR* attributes, DWORD count,
                               PADS_SEARCH_HANDLE handle) override {
    if (const HRESULT failed = SearchFailure("ExecuteSearch"); FAILED(failed)) return failed;
    std::wstring names;
    for (DWORD i = 0; i < count; ++i) names += std::wstring(attributes[i]) + L";";
    g_directory->searches.push_back(dn_ + L"|" + filter + L"|" + preferences_ + L"|" + names);
    // The filter is compared as text and not evaluated; an unknown one gives an empty list. The
    // names are copied, so later changes to the script do not touch a running search. The handle
    // is this pointer and must go back through CloseSearchHandle.
    auto* search = new Search{g_directory->search_results[filter]};
    // A limit of 0 means none. With seven results and a limit of 5, the first five remain.
    if (limit_ != 0 && search->dns.size() > limit_) search->dns.resize(limit_);
    ++g_directory->open_searches;
    *handle = search;
    return S_OK;
  }
  HRESULT WINAPI AbandonSearch(ADS_SEARCH_HANDLE) override { return E_NOTIMPL; }
  // Rows start here: GetNextRow advances before it looks, so calling it first would skip row 0.
  // S_ADS_NOMORE_ROWS is a success code, so a loop must compare for it and cannot rely on FAILED.
  HRESULT WINAPI GetFirstRow(ADS_SEARCH_HANDLE handle) override {
    static_cast<Search*>(handle)->at = 0;
    return static_cast<Search*>(handle)->dns.empty() ? S_ADS_NOMORE_ROWS : S_OK;
  }
  HRESULT WINAPI GetNextRow(ADS_SEARCH_HANDLE handle) override {
    if (const HRESULT failed = SearchFailure("GetNextRow"); FAILED(failed)) return failed;
    auto* search = static_cast<Search*>(handle);
    return ++search->at < search->dns.size() ? S_OK : S_ADS_NOMORE_ROWS;
  }
  HRESULT WINAPI GetPreviousRow(ADS_SEARCH_HANDLE) override { return E_NOTIMPL; }
  HRESULT WINAPI GetNextColumnName(ADS_SEARCH_HANDLE, LPWSTR*) override { return E_NOTIMPL; }
  // The handle must stand on a valid row, since the index is used unchecked. The column allocates
  // its value and text, and alive counts it until FreeColumn.
  HRESULT WINAPI GetColumn(ADS_SEARCH_HANDLE handle, LPWSTR name, PADS_SEARCH_COLUMN column) override {
    const auto* search = static_cast<Search*>(handle);
    if (std::wstring(name) != L"distinguishedName") return E_ADS_COLUMN_NOT_SET;
    auto* value = new ADSVALUE{};
    // Changes the type tag alone; the text is stored the same way, so a reader that ignores the
    // type would not notice.
    value->dwType = g_directory->search_wrong_type ? ADSTYPE_CASE_IGNORE_STRING : ADSTYPE_DN_STRING;
    value->DNString = Bstr(search->dns[search->at]);
    column->pszAttrName = nullptr;
    column->dwADsType = value->dwType;
    column->pADsValues = value;
    column->dwNumValues = 1;
    ++g_directory->alive;
    return S_OK;
  }
  HRESULT WINAPI FreeColumn(PADS_SEARCH_COLUMN column) override {
    // The pointer is set to null afterwards, so freeing a column twice neither deletes twice nor
    // lowers the count twice.
    if (column->pADsValues != nullptr) {
      SysFreeString(column->pADsValues->DNString);
      delete column->pADsValues;
      --g_directory->alive;
    }
    column->pADsValues = nullptr;
    return S_OK;
  }
  HRESULT WINAPI CloseSearchHandle(ADS_SEARCH_HANDLE handle) override {
    delete static_cast<Search*>(handle);
    --g_directory->open_searches;
    return S_OK;
  }
  HRESULT WINAPI Delete(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT WINAPI CopyHere(BSTR, BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT WINAPI MoveHere(BSTR, BSTR, IDispatch**) override { return E_NOTIMPL; }

  // One value as a string, more as an array of string variants.
  static void SetStrings(const std::vector<std::wstring>& all, std::size_t first, std::size_t end,
                         VARIANT* out) {
    // ADSI returns a single value as a bare string and not as an array of one, so readers have to
    // handle both shapes. An empty span goes on to give an empty array.
    if (end - first == 1) {
      out->vt = VT_BSTR;
      out->bstrVal = Bstr(all[first]);
      return;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(end - first));
    for (std::size_t at = first; at < end; ++at) {
      VARIANT item;
      item.vt = VT_BSTR;
      item.bstrVal = Bstr(all[at]);
      // Array positions count from 0 whatever the range: values 2 to 4 land at 0, 1 and 2.
      long index = static_cast<long>(at - first);
      SafeArrayPutElement(array, &index, &item);
      // SafeArrayPutElement stored its own copy of the string, so this one has to be freed.
      VariantClear(&item);
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
  }

 private:
  std::wstring dn_;
  FakeObject& object_;
  VARIANT cache_{};
  std::wstring ranged_name_;  // the attribute whose last range is in cache_
  std::wstring absent_;       // the attribute whose last range lies past its values
  std::wstring preferences_;  // "preference=value;" of the last SetSearchPreference
  std::uint32_t limit_ = 0;

  static HRESULT SearchFailure(const char* call) {
    const auto found = g_directory->search_failures.find(call);
    return found == g_directory->search_failures.end() ? S_OK : found->second;
  }
};

// Hands out one item per call. With two children and one extra item, calls 1 and 2 give objects,
// call 3 gives extra_items[0], and call 4 returns S_FALSE with a fetched count of 0. The position
// moves on after an item has been delivered; a scripted failure leaves it where it was.
inline HRESULT WINAPI FakeEnum::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (const HRESULT failed = Failure(object_, "Next"); FAILED(failed)) return failed;
  if (count != 1) return E_INVALIDARG;
  *fetched = 0;
  const std::size_t total = object_.children.size() + object_.extra_items.size();
  if (next_ >= total) return S_FALSE;
  if (next_ < object_.children.size()) {
    const std::wstring& dn = object_.children[next_];
    auto found = g_directory->objects.find(dn);
    // A child listed without an object of its own still appears, with a DN and no attributes.
    // Children made here are not recorded in opened, as no path is bound.
    static FakeObject missing;
    items->vt = VT_DISPATCH;
    items->pdispVal = static_cast<IADs*>(
        new FakeAdsObject(dn, found != g_directory->objects.end() ? found->second : missing));
  } else {
    VariantCopy(items, const_cast<VARIANT*>(&object_.extra_items[next_ - object_.children.size()]));
  }
  ++next_;
  *fetched = 1;
  return S_OK;
}

class FakeSecurityUtility final : public FakeCom<FakeSecurityUtility, IADsSecurityUtility> {
 public:
  void* Query(REFIID iid) {
    return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADsSecurityUtility
               ? static_cast<IADsSecurityUtility*>(this)
               : nullptr;
  }
  HRESULT WINAPI GetSecurityDescriptor(VARIANT, long, long, VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetSecurityDescriptor(VARIANT, long, VARIANT, long) override { return E_NOTIMPL; }
  HRESULT WINAPI ConvertSecurityDescriptor(VARIANT descriptor, long from, long to, VARIANT* out) override {
    // Supports the one conversion from a descriptor object to raw bytes.
    if (from != ADS_SD_FORMAT_IID || to != ADS_SD_FORMAT_RAW || descriptor.vt != VT_DISPATCH)
      return E_INVALIDARG;
    // Unchecked cast: an IDispatch passed here must be a FakeDescriptor. The VARIANT still belongs
    // to the caller, so no reference is released.
    const auto* held = static_cast<FakeDescriptor*>(descriptor.pdispVal);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(held->bytes.size()));
    // The array has one dimension of single bytes, so pvData can be filled in one copy. The caller
    // owns the new array.
    std::memcpy(array->pvData, held->bytes.data(), held->bytes.size());
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
  }
  HRESULT WINAPI get_SecurityMask(long*) override { return E_NOTIMPL; }
  HRESULT WINAPI put_SecurityMask(long) override { return E_NOTIMPL; }
};

// The directory in Adsi::detail::g_adsi_calls and Windows::detail::g_com_calls while the scope lives.
struct FakeDirectory : DirectoryScript {
  // Runs after the overrides below are built, so create already holds the replaced entry.
  FakeDirectory() { previous_create = create.saved(); }
  FakeObject& Add(const std::wstring& dn) { return objects[dn]; }
  ~FakeDirectory() {
    // VARIANTs do not free their contents by themselves. This runs before the overrides are undone
    // and before the maps are destroyed.
    for (auto& [dn, object] : objects) {
      for (auto& [name, value] : object.values) VariantClear(&value);
      for (VARIANT& item : object.extra_items) VariantClear(&item);
    }
  }

  // Resolves a path to an object by its DN. The server part is recorded but not compared, so any
  // host reaches the same objects; the DN must match exactly, including case.
  static HRESULT WINAPI Open(LPCWSTR path, LPCWSTR user, LPCWSTR, DWORD flags, REFIID iid, void** object) {
    *object = nullptr;
    const std::wstring text = path;
    // Recorded before the checks, so failed binds appear in the lists too.
    g_directory->opened.push_back(text);
    g_directory->users.push_back(user != nullptr ? user : L"(none)");
    if (flags != ADS_SECURE_AUTHENTICATION) return E_INVALIDARG;
    const std::size_t slash = text.find(L'/', 7);
    std::wstring dn;
    for (std::size_t at = slash + 1; at < text.size(); ++at) {
      // Drops the backslash of an escaped slash and keeps other escapes: Exchange\/Org becomes
      // Exchange/Org, while New\, Box stays as it is.
      if (text[at] == L'\\' && at + 1 < text.size() && text[at + 1] == L'/') continue;
      dn.push_back(text[at]);
    }
    // Checked before the object lookup, so a DN that exists can be made to fail.
    if (const auto failure = g_directory->open_failures.find(dn);
        failure != g_directory->open_failures.end()) {
      return failure->second;
    }
    const auto found = g_directory->objects.find(dn);
    if (found == g_directory->objects.end()) return static_cast<HRESULT>(0x80072030);
    auto* made = new FakeAdsObject(dn, found->second);
    // The new object starts with one reference and a successful query adds a second. The Release
    // below drops the first, leaving the caller's, or deletes the object when the interface was
    // refused.
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  static HRESULT WINAPI Create(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    // Other classes go to the saved entry; calling through the table would come straight back
    // here.
    if (clsid != CLSID_ADsSecurityUtility)
      return g_directory->previous_create(clsid, outer, context, iid, object);
    if (FAILED(g_directory->utility_failure)) return g_directory->utility_failure;
    auto* made = new FakeSecurityUtility();
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }

  // Declared before the hooks, so g_directory is set before they are installed and restored after
  // they are removed.
  native_testing::Override<DirectoryScript*> current{g_directory, this};
  native_testing::Override<decltype(AppBackup::Adsi::detail::g_adsi_calls.ADsOpenObject)> open{
      AppBackup::Adsi::detail::g_adsi_calls.ADsOpenObject, &Open};
  native_testing::Override<decltype(AppBackup::Adsi::detail::g_adsi_calls.ADsBuildVarArrayStr)> build{
      AppBackup::Adsi::detail::g_adsi_calls.ADsBuildVarArrayStr,
      [](LPWSTR* texts, DWORD count, VARIANT* out) -> HRESULT {
        // Builds the array of string variants that GetInfoEx expects for its names.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
        for (DWORD at = 0; at < count; ++at) {
          VARIANT item;
          item.vt = VT_BSTR;
          item.bstrVal = SysAllocString(texts[at]);
          long index = static_cast<long>(at);
          SafeArrayPutElement(array, &index, &item);
          VariantClear(&item);
        }
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = array;
        return S_OK;
      }};
  native_testing::Override<decltype(Windows::detail::g_com_calls.CoCreateInstance)> create{
      Windows::detail::g_com_calls.CoCreateInstance, &Create};
};

}  // namespace app_backup_test
