// A custom action over the running installation's database: it reads the Component table through the
// session's factory and adds a temporary Property row, read back, writing "simple-database: " lines into the
// log.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <string>

#include "common/error.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace {

void Log(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 1, (L"simple-database: " + text).c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

std::wstring Code(const Common::Error& error) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", Common::Error::GetCode(error));
  return text;
}

}  // namespace

extern "C" UINT __stdcall SimpleDbImmediate(MSIHANDLE install) {
  try {
    SimpleDB::Msi::QueriesFactory factory(install);
    auto select = factory.CreateSelectQueryBuilder(L"Component");
    select->AddColumn(L"Component");
    select->AddOrderColumn(L"Component");
    std::wstring components;
    for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
      components += L" " + cursor->GetTextValue(0);
    }
    Log(install, L"components" + components);
    factory.CreateQuery(L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('SIMPLE_DB_ROW', 'added') TEMPORARY")
        ->Execute();
    auto added = factory.CreateSelectQueryBuilder(L"Property");
    added->AddColumn(L"Value");
    added->AddCondition(L"Property", L"SIMPLE_DB_ROW");
    auto row = added->GetQuery()->Select();
    Log(install, L"added row reads " + (row->HasRow() ? row->GetTextValue(0) : std::wstring(L"nothing")));
  } catch (const Common::Error& error) {
    Log(install, L"immediate failed with " + Code(error) + L": " + Common::Error::ToString(error));
  }
  return ERROR_SUCCESS;
}
