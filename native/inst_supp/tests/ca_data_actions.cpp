// The test custom-action DLL of the CustomActionData store: immediate actions that write two families,
// deferred and rollback actions that read them back, and a plain action that writes the component states.
// Values read are written as "TAVRIX:test: " lines with the value in brackets.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/module_startup.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/security.h"

namespace {

using namespace CustomActionFramework;

// {A1B2C3D4-E5F6-4789-ABCD-EF0123456789} and {0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}.
constexpr GUID kFamilyA = {0xA1B2C3D4, 0xE5F6, 0x4789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
constexpr GUID kFamilyB = {0x0F1E2D3C, 0x4B5A, 0x4978, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF9}};

void Line(const std::wstring& text) {
  msi_api::log(CreateContextForReading()->GetHandle(), L"TAVRIX:test: " + text);
}

class NoHidden final : public HiddenProperties {
 public:
  bool IsHidden(const std::wstring&) override { return false; }
  void Add(const std::wstring&) override {}
};

// The first store user of the installation: opens the store and does nothing else.
class OpenStore final : public Command {
 public:
  void Execute() override {
    std::shared_ptr<CustomActionData> data = OpenCustomActionData(kCommonFamily);
    Line(L"announced [" + msi_api::getprop(CreateContextForReading()->GetHandle(), ca_data::kAnnouncedProperty) +
         L"]");
  }
};

// The common branch's hidden list, then both families; family A is written first.
class WriteFamilies final : public Command {
 public:
  void Execute() override {
    CreateCommonBranchStorage()->SetProperty(kHiddenPropertiesName, L"SECRET;TOKEN;PIN");
    std::shared_ptr<HiddenProperties> hidden = CreateHiddenProperties();
    std::shared_ptr<CADataInput> a = CreateCADataInputWithHidden(kFamilyA, hidden);
    std::shared_ptr<CADataInput> b = CreateCADataInputWithHidden(kFamilyB, hidden);
    a->SetProperty(L"first", L"one");
    a->SetProperty(L"empty", L"");
    b->SetProperty(L"lines", L"x\ny");
    a->SetProperty(L"spaces", L" a  b ");
    a->RememberInputProperty(L"SECRET");
    a->SetProperty(L"token", L"visible");
    a->SetProperty(L"first", L"replaced");
    b->SetProperty(L"markup", L"<a & b>");
  }
};

class ReadFamilies final : public Command {
 public:
  void Execute() override {
    std::shared_ptr<CADataOutput> a = CreateCADataOutput(kFamilyA);
    std::shared_ptr<CADataOutput> b = CreateCADataOutput(kFamilyB);
    for (const wchar_t* name : {L"first", L"empty", L"spaces", L"SECRET", L"token"}) {
      Line(std::wstring(L"A ") + name + L" [" + a->GetProperty(name) + L"]");
    }
    for (const wchar_t* name : {L"lines", L"markup"}) {
      Line(std::wstring(L"B ") + name + L" [" + b->GetProperty(name) + L"]");
    }
    std::shared_ptr<CustomActionData> data = OpenCustomActionData(kFamilyA);
    std::wstring tail = L"none";
    data->GetTail(tail);
    Line(L"tail [" + tail + L"]");
  }
};

// A traced read of a family whose file is missing.
class ReadMissing final : public Command {
 public:
  void Execute() override {
    std::shared_ptr<CADataOutput> a = CreateCADataOutputWithHidden(kFamilyA, std::make_shared<NoHidden>());
    Line(L"opened");
    a->GetProperty(L"first");
  }
};

// A deferred step's write for later steps of the script, as a rollback step keeps what it must put back, then
// a second open of the same step that reads it (as the tray monitor's stop opens the store again).
class WriteInScript final : public Command {
 public:
  void Execute() override {
    if (!OpenCustomActionData(kFamilyB)->SetProperty(L"in_script", L"written")) Line(L"in-script write refused");
    std::wstring value;
    OpenCustomActionData(kFamilyB)->GetProperty(L"in_script", value);
    Line(L"same step in_script [" + value + L"]");
  }
};

// What a later step of the script reads: the in-script value and one of the immediate phase.
class ReadInScript final : public Command {
 public:
  void Execute() override {
    std::shared_ptr<CADataOutput> b = CreateCADataOutput(kFamilyB);
    for (const wchar_t* name : {L"in_script", L"lines"}) {
      Line(std::wstring(L"script ") + name + L" [" + b->GetProperty(name) + L"]");
    }
  }
};

// The owner that the script store's folder shows to this module's in-script opens (Wine keeps no owners).
const wchar_t* g_folder_owner = nullptr;

DWORD WINAPI OwnerAsGiven(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*, PACL*,
                          PSECURITY_DESCRIPTOR* descriptor) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(g_folder_owner, &sid)) return GetLastError();
  *owner = sid;
  *descriptor = sid;  // freed by the caller
  return 0;
}

// ReadInScript with the folder's owner read as the given account.
UINT ReadInScriptOwnedBy(MSIHANDLE install, const char* name, const wchar_t* owner);

std::unique_ptr<Command> MakeOpenStore() { return std::make_unique<OpenStore>(); }
std::unique_ptr<Command> MakeWriteFamilies() { return std::make_unique<WriteFamilies>(); }
std::unique_ptr<Command> MakeReadFamilies() { return std::make_unique<ReadFamilies>(); }
std::unique_ptr<Command> MakeReadMissing() { return std::make_unique<ReadMissing>(); }
std::unique_ptr<Command> MakeWriteInScript() { return std::make_unique<WriteInScript>(); }
std::unique_ptr<Command> MakeReadInScript() { return std::make_unique<ReadInScript>(); }

UINT ReadInScriptOwnedBy(MSIHANDLE install, const char* name, const wchar_t* owner) {
  g_folder_owner = owner;
  Windows::detail::g_acl_calls.GetSecurityInfo = &OwnerAsGiven;
  return ExecuteCustomAction(install, name, MakeReadInScript);
}

}  // namespace

extern "C" BOOL WINAPI CaDataActionsEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}

CUSTOM_ACTION_FRAMEWORK_EXPORT(CaOpenStore, MakeOpenStore)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaWriteFamilies, MakeWriteFamilies)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaReadFamilies, MakeReadFamilies)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaReadRollback, MakeReadFamilies)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaReadMissing, MakeReadMissing)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaWriteInScript, MakeWriteInScript)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CaReadInScript, MakeReadInScript)

// The module is loaded afresh for each action: the replaced call lasts for this one.
extern "C" UINT __stdcall CaReadOwnedByOther(MSIHANDLE install) {
  return ReadInScriptOwnedBy(install, "CaReadOwnedByOther", L"S-1-5-21-1004336348-1177238915-682003330-1001");
}
extern "C" UINT __stdcall CaReadOwnedByAdministrators(MSIHANDLE install) {
  return ReadInScriptOwnedBy(install, "CaReadOwnedByAdministrators", L"S-1-5-32-544");
}

extern "C" UINT __stdcall CaFail(MSIHANDLE) { return ERROR_INSTALL_FAILURE; }

// The installing user's edit of the store file between two immediate actions: family A's "first" value
// replaced in the file as it lies in the user's temporary folder, the store itself not used.
extern "C" UINT __stdcall CaEditStore(MSIHANDLE install) {
  const std::wstring announced = msi_api::getprop(install, ca_data::kAnnouncedProperty);
  const std::wstring path = announced.substr(0, announced.find(L'|'));
  std::string bytes;
  {
    std::ifstream in(path.c_str(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t at = bytes.find(">replaced<");
  if (at == std::string::npos) return ERROR_INSTALL_FAILURE;
  bytes.replace(at, 10, ">edited!!<");
  std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
  msi_api::log(install, L"TAVRIX:test: edited");
  return ERROR_SUCCESS;
}

// Each component's current state, action and answers, then the set answers, as "TAVRIX:test: " lines.
extern "C" UINT __stdcall CaComponents(MSIHANDLE install) {
  auto line = [install](const std::wstring& text) { msi_api::log(install, L"TAVRIX:test: " + text); };
  try {
    const ComponentSet components = {L"ActionsFile", L"Second"};
    for (const std::wstring& component : components) {
      line(component + L" state " + std::to_wstring(detail::GetComponentCurrentState(install, component)) +
           L" action " + std::to_wstring(detail::GetComponentAction(install, component)) + L" present " +
           std::to_wstring(IsComponentPresentAfterInstall(install, component)) + L" removed " +
           std::to_wstring(IsComponentRemoved(install, component)));
    }
    line(L"all removed " + std::to_wstring(AreAllComponentsRemoved(install, components)) + L" installing " +
         std::to_wstring(IsAnyComponentInstalling(install, components)) + L" present " +
         std::to_wstring(IsAnyComponentPresentAfterInstall(install, components)));
    detail::GetComponentAction(install, L"NoSuchComponent");
  } catch (const Common::Error& error) {
    line(L"error " + Common::FormatErrorChain(error));
  }
  return ERROR_SUCCESS;
}
