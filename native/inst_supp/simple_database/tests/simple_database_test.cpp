#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "testing/thrown.h"

namespace {

using native_testing::Thrown;
namespace Msi = SimpleDB::Msi;

// A fresh copy of the test package in the temporary folder, removed at the end.
class PackageCopy {
 public:
  explicit PackageCopy(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId()) + L".msi";
    EXPECT_TRUE(CopyFileW(SIMPLE_DATABASE_PACKAGE_W, path_.c_str(), FALSE)) << GetLastError();
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  ~PackageCopy() {
    if (keep_.empty()) DeleteFileW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  // Moves the copy where an outside reader finds it.
  void KeepAs(const std::wstring& path) {
    keep_ = path;
    MoveFileExW(path_.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  }

 private:
  std::wstring path_;
  std::wstring keep_;
};

std::wstring ValueOf(SimpleDB::QueriesFactory& factory, const std::wstring& property) {
  auto select = factory.CreateSelectQueryBuilder(L"Property");
  select->AddColumn(L"Value");
  select->AddCondition(L"Property", property);
  auto cursor = select->GetQuery()->Select();
  return cursor->HasRow() ? cursor->GetTextValue(0) : L"<none>";
}

TEST(SimpleDbBuilders, StatementTexts) {
  PackageCopy copy(L"sdb_texts");
  Msi::QueriesFactory factory(copy.path(), true);

  auto all = factory.CreateSelectQueryBuilder(L"T");
  EXPECT_EQ(all->GetSqlQuery(), L"SELECT * FROM T");
  auto select = factory.CreateSelectQueryBuilder(L"Component");
  select->AddColumn(L"ComponentId");
  select->AddColumn(L"Directory_");
  select->AddCondition(L"Component", L"x");
  select->AddCondition(L"Attributes", "");
  select->AddOrderColumn(L"ComponentId");
  select->AddOrderColumn(L"KeyPath");
  EXPECT_EQ(select->GetSqlQuery(),
            L"SELECT ComponentId, Directory_ FROM Component WHERE Component = 'x' AND Attributes = '' "
            L"ORDER BY ComponentId, KeyPath");

  auto insert = factory.CreateInsertQueryBuilder(L"T");
  insert->AddValue(L"A", L"x");
  insert->AddValue(L"B", std::uint64_t{12});
  insert->AddValue(L"C", std::uint64_t{18446744073709551615ull});
  EXPECT_EQ(insert->GetSqlQuery(), L"INSERT INTO T (A, B, C) VALUES('x', '12', '18446744073709551615')");

  auto update = factory.CreateUpdateQueryBuilder(L"T");
  update->Set(L"B", "1");
  update->Set(L"C", L"y");
  EXPECT_EQ(update->GetSqlQuery(), L"UPDATE T SET B = '1', C = 'y'");
  update->AddCondition(L"A", L"x");
  update->AddCondition(L"D", "z");
  EXPECT_EQ(update->GetSqlQuery(), L"UPDATE T SET B = '1', C = 'y' WHERE A = 'x' AND D = 'z'");

  auto remove = factory.CreateDeleteQueryBuilder(L"T");
  EXPECT_EQ(remove->GetSqlQuery(), L"DELETE FROM T");
  remove->AddCondition(L"A", "x");
  remove->AddCondition(L"B", L"");
  EXPECT_EQ(remove->GetSqlQuery(), L"DELETE FROM T WHERE A = 'x' AND B = ''");
}

TEST(SimpleDbBuilders, RefusalsWithTheirCodesAndTexts) {
  PackageCopy copy(L"sdb_refusals");
  Msi::QueriesFactory factory(copy.path(), true);
  auto insert = factory.CreateInsertQueryBuilder(L"T");
  auto update = factory.CreateUpdateQueryBuilder(L"T");
  update->AddCondition(L"A", L"x");

  // Nothing to write is found when the text is asked for, not before.
  auto no_values = Thrown([&] { insert->GetSqlQuery(); });
  EXPECT_EQ(Common::Error::GetCode(no_values), 0x022D0004u);
  EXPECT_EQ(Common::Error::ToString(no_values), L"There are no values in the INSERT query.");
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { insert->GetQuery(); })), 0x022D0004u);
  auto no_assignments = Thrown([&] { update->GetQuery(); });
  EXPECT_EQ(Common::Error::GetCode(no_assignments), 0x022D000Cu);
  EXPECT_EQ(Common::Error::ToString(no_assignments), L"There are no values in the UPDATE query.");

  const std::wstring quoted = L"it's";
  const struct {
    const char* what;
    std::function<void()> call;
    std::uint32_t code;
  } cases[] = {
      {"empty insert value", [&] { insert->AddValue(L"A", L""); }, 0x022D000D},
      {"empty narrow insert value", [&] { insert->AddValue(L"A", std::string()); }, 0x022D000D},
      {"empty assignment", [&] { update->Set(L"A", ""); }, 0x022D000D},
      {"quoted insert value", [&] { insert->AddValue(L"A", quoted); }, 0x022D000E},
      {"quoted assignment", [&] { update->Set(L"A", "it's"); }, 0x022D000E},
      {"quoted update condition", [&] { update->AddCondition(L"A", quoted); }, 0x022D000E},
      {"quoted select condition", [&] { factory.CreateSelectQueryBuilder(L"T")->AddCondition(L"A", "'"); },
       0x022D000E},
      {"quoted delete condition", [&] { factory.CreateDeleteQueryBuilder(L"T")->AddCondition(L"A", quoted); },
       0x022D000E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::Error::GetCode(Thrown(c.call)), c.code) << c.what;
  }
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { insert->AddValue(L"A", L""); })),
            L"Rows in the MSI database cannot contain empty values. Either use NULL values when creating a row or "
            L"do not create the row.");
  // A refused value leaves the builder as it was.
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { insert->GetSqlQuery(); })), 0x022D0004u);
  update->Set(L"B", L"kept");
  EXPECT_EQ(update->GetSqlQuery(), L"UPDATE T SET B = 'kept' WHERE A = 'x'");
}

TEST(SimpleDbBuilders, NarrowSelectValuesWidenBytesOthersDecodeUtf8) {
  PackageCopy copy(L"sdb_narrow");
  auto factory = std::make_unique<Msi::QueriesFactory>(copy.path(), false);
  auto insert = factory->CreateInsertQueryBuilder(L"Property");
  insert->AddValue(L"Property", L"Caf\u00e9");
  insert->AddValue(L"Value", "d\xC3\xA9j\xC3\xA0");
  insert->GetQuery()->Execute();

  auto select = factory->CreateSelectQueryBuilder(L"Property");
  select->AddColumn(L"Value");
  select->AddCondition(L"Property", "Caf\xE9");
  EXPECT_EQ(select->GetSqlQuery(), L"SELECT Value FROM Property WHERE Property = 'Caf\u00e9'");
  auto cursor = select->GetQuery()->Select();
  ASSERT_TRUE(cursor->HasRow());
  EXPECT_EQ(cursor->GetTextValue(0), L"d\u00e9j\u00e0");

  auto update = factory->CreateUpdateQueryBuilder(L"Property");
  update->Set(L"Value", "\xE9t\xC3\xA9");  // a lone 0xE9 is no UTF-8
  update->AddCondition(L"Property", "Caf\xC3\xA9");
  EXPECT_EQ(update->GetSqlQuery(), L"UPDATE Property SET Value = '\ufffdt\u00e9' WHERE Property = 'Caf\u00e9'");
  update->GetQuery()->Execute();
  EXPECT_EQ(ValueOf(*factory, L"Caf\u00e9"), L"\ufffdt\u00e9");
}

TEST(SimpleDbCursor, RowsFieldsAndTheirEnd) {
  PackageCopy copy(L"sdb_cursor");
  Msi::QueriesFactory factory(copy.path(), false);

  auto none = factory.CreateSelectQueryBuilder(L"Component");
  none->AddCondition(L"Component", L"Missing");
  auto empty = none->GetQuery()->Select();
  EXPECT_FALSE(empty->HasRow());

  auto select = factory.CreateSelectQueryBuilder(L"Component");
  select->AddColumn(L"Component");
  select->AddColumn(L"ComponentId");
  select->AddColumn(L"Directory_");
  select->AddCondition(L"Component", L"Beta");
  auto cursor = select->GetQuery()->Select();
  ASSERT_TRUE(cursor->HasRow());
  EXPECT_EQ(cursor->GetTextValue(0), L"Beta");
  EXPECT_EQ(cursor->GetTextValue(1), L"{6B2C3D4E-5F60-4172-9384-A5B6C7D8E9FA}");
  EXPECT_EQ(cursor->GetTextValue(2), L"INSTALLDIR");
  cursor->Next();
  EXPECT_FALSE(cursor->HasRow());
  cursor->Next();
  EXPECT_FALSE(cursor->HasRow());
  auto no_text = Thrown([&] { cursor->GetTextValue(0); });
  EXPECT_EQ(Common::Error::GetCode(no_text), 0x022D000Au);
  EXPECT_NE(Common::Error::ToString(no_text).find(L"column '0' in query 'SELECT Component, ComponentId"),
            std::wstring::npos);
  EXPECT_TRUE(Common::Error::Find(no_text, 0x022D0000));

  // Integers, a null integer and the text of a number wider than its binary size.
  factory.CreateQuery("CREATE TABLE `Numbers` (`Label` CHAR(16) NOT NULL, `Amount` LONG PRIMARY KEY `Label`)")->Execute();
  factory.CreateQuery(L"INSERT INTO Numbers (Label) VALUES('null')")->Execute();
  auto insert = factory.CreateInsertQueryBuilder(L"Numbers");
  insert->AddValue(L"Label", "twelve");
  insert->AddValue(L"Amount", std::uint64_t{12});
  insert->GetQuery()->Execute();
  factory.CreateQuery(L"INSERT INTO Numbers (Label, Amount) VALUES('wide', -1234567890)")->Execute();

  auto numbers = factory.CreateSelectQueryBuilder(L"Numbers");
  numbers->AddColumn(L"Label");
  numbers->AddColumn(L"Amount");
  numbers->AddOrderColumn(L"Label");
  auto rows = numbers->GetQuery()->Select();
  ASSERT_TRUE(rows->HasRow());
  EXPECT_EQ(rows->GetTextValue(0), L"null");
  EXPECT_TRUE(rows->IsNull(1));
  EXPECT_EQ(rows->GetIntegerValue(1), MSI_NULL_INTEGER);
  EXPECT_EQ(rows->GetTextValue(1), L"");
  rows->Next();
  ASSERT_TRUE(rows->HasRow());
  EXPECT_EQ(rows->GetTextValue(0), L"twelve");
  EXPECT_FALSE(rows->IsNull(1));
  EXPECT_EQ(rows->GetIntegerValue(1), 12);
  EXPECT_EQ(rows->GetTextValue(1), L"12");
  rows->Next();
  ASSERT_TRUE(rows->HasRow());
  EXPECT_EQ(rows->GetIntegerValue(1), -1234567890);
  EXPECT_EQ(rows->GetTextValue(1), L"-1234567890");
}

TEST(SimpleDbGate, FailuresCarryTheInstallerCause) {
  PackageCopy copy(L"sdb_fail");
  Msi::QueriesFactory factory(copy.path(), true);
  auto open = Thrown([&] { factory.CreateSelectQueryBuilder(L"NoSuchTable")->GetQuery()->Select(); });
  EXPECT_EQ(Common::Error::GetCode(open), 0x022D0007u);
  EXPECT_EQ(Common::Error::ToString(open), L"Cannot open the MSI view. Query: SELECT * FROM NoSuchTable");
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(open)), 0x022D0000u);
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { factory.CreateQuery(L"DELETE FROM")->Execute(); })), 0x022D0007u);

  auto missing = Thrown([] { Msi::QueriesFactory(L"C:\\no\\such\\package.msi", true); });
  EXPECT_EQ(Common::Error::GetCode(missing), 0x022D0006u);
  EXPECT_EQ(Common::Error::ToString(missing), L"Cannot open MSI database 'C:\\no\\such\\package.msi'");
}

TEST(SimpleDbGate, InstallationWithoutActiveDatabaseFailsEveryStatement) {
  // A deferred action's handle has no active database; neither has the null handle.
  Msi::QueriesFactory factory(MSIHANDLE{0});
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { factory.CreateSelectQueryBuilder(L"Component")->GetQuery()->Select(); },
           [&] { factory.CreateQuery(L"DELETE FROM Property")->Execute(); }}) {
    const Common::Error error = Thrown(call);
    EXPECT_EQ(Common::Error::GetCode(error), 0x022D0007u);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x022D0000u);
  }
}

TEST(SimpleDbGate, FileIsCommittedUnlessAStatementFailed) {
  PackageCopy good(L"sdb_good");
  PackageCopy failed(L"sdb_failed");
  for (const auto* copy : {&good, &failed}) {
    Msi::QueriesFactory factory(copy->path(), false);
    auto insert = factory.CreateInsertQueryBuilder(L"Property");
    insert->AddValue(L"Property", L"Added");
    insert->AddValue(L"Value", L"yes");
    insert->GetQuery()->Execute();
    auto update = factory.CreateUpdateQueryBuilder(L"Property");
    update->Set(L"Value", L"changed");
    update->AddCondition(L"Property", L"FirstProperty");
    update->GetQuery()->Execute();
    if (copy == &failed) {
      EXPECT_TRUE(Thrown([&] { factory.CreateQuery(L"SELECT * FROM NoSuchTable")->Select(); }));
    }
  }
  Msi::QueriesFactory committed(good.path(), true);
  EXPECT_EQ(ValueOf(committed, L"Added"), L"yes");
  EXPECT_EQ(ValueOf(committed, L"FirstProperty"), L"changed");
  Msi::QueriesFactory kept(failed.path(), true);
  EXPECT_EQ(ValueOf(kept, L"Added"), L"<none>");
  EXPECT_EQ(ValueOf(kept, L"FirstProperty"), L"one");
}

TEST(SimpleDbGate, BuildersKeepTheGateAfterTheFactory) {
  PackageCopy copy(L"sdb_shared");
  std::unique_ptr<SimpleDB::DeleteQueryBuilder> remove;
  {
    Msi::QueriesFactory factory(copy.path(), false);
    remove = factory.CreateDeleteQueryBuilder(L"Property");
  }
  remove->AddCondition(L"Property", L"SecondProperty");
  remove->GetQuery()->Execute();
  remove.reset();  // the last user of the gate commits
  Msi::QueriesFactory reader(copy.path(), true);
  EXPECT_EQ(ValueOf(reader, L"SecondProperty"), L"<none>");
  EXPECT_EQ(ValueOf(reader, L"FirstProperty"), L"one");
}

// Leaves a committed copy for msiinfo (msiinfo_peer.sh) in the folder the script names.
TEST(SimpleDbPeer, CommittedCopyForAnOutsideReader) {
  const char* folder = std::getenv("SIMPLE_DATABASE_PEER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by msiinfo_peer.sh";
  PackageCopy copy(L"sdb_peer");
  {
    Msi::QueriesFactory factory(copy.path(), false);
    auto insert = factory.CreateInsertQueryBuilder(L"Property");
    insert->AddValue(L"Property", "PeerProperty");
    insert->AddValue(L"Value", "caf\xC3\xA9 42");
    insert->GetQuery()->Execute();
    auto remove = factory.CreateDeleteQueryBuilder(L"Property");
    remove->AddCondition(L"Property", L"SecondProperty");
    remove->GetQuery()->Execute();
  }
  copy.KeepAs(std::wstring(folder, folder + std::strlen(folder)) + L"\\committed.msi");
}

}  // namespace
