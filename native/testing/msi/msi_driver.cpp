// The tests' installer driver: installs a package through MsiInstallProductW with its own outer user
// interface (a record handler, so that texts reach it unformatted), which prints each informational, progress and common-data message it receives as a line
// "INFO: ...", "PROGRESS: ..." or "COMMONDATA: ..." and answers it by the first matching rule (0 otherwise).
// The last line is "result: <full result code>", which is also the exit status.
//
//   native_testing_msi_driver [--answer KIND[~TEXT]=CODE]... [--log FILE] PACKAGE [PROPERTY=VALUE ...]
//
// KIND is INFO, PROGRESS or COMMONDATA; with ~TEXT the rule only answers messages that contain TEXT.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "testing/msi/installer_text.h"

namespace {

struct Rule {
  UINT kind;
  std::wstring text;
  int answer;
};

std::vector<Rule> g_rules;

void Print(const std::wstring& line) {
  std::string utf8;
  Common::EncodeUtf8(utf8, line.c_str());
  utf8 += '\n';
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

const wchar_t* KindName(UINT kind) {
  switch (kind) {
    case INSTALLMESSAGE_INFO:
      return L"INFO";
    case INSTALLMESSAGE_PROGRESS:
      return L"PROGRESS";
    case INSTALLMESSAGE_COMMONDATA:
      return L"COMMONDATA";
    default:
      return nullptr;
  }
}

UINT KindOf(const std::wstring& name) {
  for (const UINT kind : {INSTALLMESSAGE_INFO, INSTALLMESSAGE_PROGRESS, INSTALLMESSAGE_COMMONDATA}) {
    if (name == KindName(kind)) return kind;
  }
  return 0;
}

std::wstring FieldText(MSIHANDLE record, UINT field) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiRecordGetStringW(record, field, empty, &size) != ERROR_MORE_DATA) return {};
  std::vector<wchar_t> buffer(++size, L'\0');
  MsiRecordGetStringW(record, field, buffer.data(), &size);
  return buffer.data();
}

// A record with a template is formatted by the installer, its escapes "[\x]" read as the installer's own
// formatting reads them; one without shows its fields as the installer writes them, "1: x 2: y ".
std::wstring RecordText(MSIHANDLE record) {
  if (!MsiRecordIsNull(record, 0)) {
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiFormatRecordW(0, record, empty, &size) != ERROR_MORE_DATA) return {};
    std::vector<wchar_t> buffer(++size, L'\0');
    MsiFormatRecordW(0, record, buffer.data(), &size);
    return inst_supp_test::InstallerText(buffer.data());
  }
  std::wstring text;
  const UINT count = MsiRecordGetFieldCount(record);
  for (UINT field = 1; field <= count; ++field) {
    text += std::to_wstring(field) + L": " + inst_supp_test::InstallerText(FieldText(record, field)) + L" ";
  }
  return text;
}

int __stdcall Handler(void*, UINT type, MSIHANDLE record) {
  const UINT kind = type & 0xFF000000u;
  const wchar_t* name = KindName(kind);
  if (name == nullptr) return 0;
  const std::wstring text = RecordText(record);
  Print(std::wstring(name) + L": " + text);
  for (const Rule& rule : g_rules) {
    if (rule.kind == kind && text.find(rule.text) != std::wstring::npos) return rule.answer;
  }
  return 0;
}

// "KIND[~TEXT]=CODE"; false when it is no rule.
bool ParseRule(const std::wstring& argument, Rule& rule) {
  const std::size_t equals = argument.rfind(L'=');
  if (equals == std::wstring::npos) return false;
  std::wstring head = argument.substr(0, equals);
  const std::size_t tilde = head.find(L'~');
  if (tilde != std::wstring::npos) {
    rule.text = head.substr(tilde + 1);
    head.resize(tilde);
  }
  rule.kind = KindOf(head);
  rule.answer = _wtoi(argument.c_str() + equals + 1);
  return rule.kind != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring log;
  int index = 1;
  for (; index < argc; ++index) {
    const std::wstring argument = argv[index];
    if (argument == L"--answer" && index + 1 < argc) {
      Rule rule;
      if (!ParseRule(argv[++index], rule)) {
        std::fprintf(stderr, "native_testing_msi_driver: bad rule\n");
        return 2;
      }
      g_rules.push_back(rule);
    } else if (argument == L"--log" && index + 1 < argc) {
      log = argv[++index];
    } else {
      break;
    }
  }
  if (index >= argc) {
    std::fprintf(stderr,
                 "usage: native_testing_msi_driver [--answer KIND[~TEXT]=CODE]... [--log FILE] PACKAGE "
                 "[PROPERTY=VALUE ...]\n");
    return 2;
  }
  const std::wstring package = argv[index++];
  std::wstring properties;
  for (; index < argc; ++index) properties += std::wstring(properties.empty() ? L"" : L" ") + argv[index];
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MsiSetExternalUIRecord(&Handler, INSTALLLOGMODE_INFO | INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_COMMONDATA,
                         nullptr, nullptr);
  if (!log.empty()) MsiEnableLogW(INSTALLLOGMODE_VERBOSE | INSTALLLOGMODE_INFO, log.c_str(), 0);
  const UINT result = MsiInstallProductW(package.c_str(), properties.c_str());
  Print(L"result: " + std::to_wstring(result));
  return static_cast<int>(result);
}
