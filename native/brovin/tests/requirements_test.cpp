// The restriction-query framework and the required-products check in this process: queries on copies of the
// session package with a RequiredProducts table, through the real installer database access (counted by a
// wrapper) or a database access whose Close raises; the report cases with upgrade codes nothing is installed
// under; the detector over a product source whose language read fails.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brovin/tests/required_check.h"
#include "brovin/tests/sessions.h"
#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"
#include "inst_supp/Tavrix/source/customactions/msi_restrictions/impl/msi_restrictions_impl.h"
#include "testing/thrown.h"

namespace {

using namespace brovin_test;
using namespace MsiRestrictions;
using Lines = std::vector<std::string>;

std::string U8(const std::wstring& text) { return Common::WideToUtf8(text); }
std::string Diagnostic(const Common::Error& error) { return U8(Common::Error::ToDiagnosticText(error)); }

// The error's head names this function and line.
void ExpectSite(const Common::Error& error, const std::string& function, int line) {
  const std::string text = Diagnostic(error);
  EXPECT_NE(text.find("function:MsiRestrictions::" + function + ", line:" + std::to_string(line)), text.npos) << text;
}

// The real access, counting the installer queries.
class CountingAccess final : public MsiDbWrap {
 public:
  void Open(MSIHANDLE install) override { real_.Open(install); }
  void Close() override {
    if (close_raises_ == 1) throw Common::MakeError(COMMON_ERROR_SITE, 0x1234);
    if (close_raises_ == 2) throw std::runtime_error("close");
    real_.Close();
  }
  void Execute(const std::wstring& query, const std::vector<QueryParameter>& parameters, Rows& rows) override {
    ++executed;
    real_.Execute(query, parameters, rows);
  }
  int executed = 0;
  int close_raises_ = 0;

 private:
  MsiDbApi real_;
};

class Recorder final : public DataSourcesConsumer {
 public:
  void OnData(DataSourcePtr item) override {
    if (++calls == raise_at) throw Common::MakeError(COMMON_ERROR_SITE, 0x4321);
    items.push_back(std::move(item));
  }
  std::vector<DataSourcePtr> items;
  int calls = 0;
  int raise_at = 0;
};

class Framework : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    package_ = new std::wstring(NewPackage(
        {kRequiredTable, RequiredRow(L"{A}", L"P1", L"1033"), RequiredRow(L"{B}", L"P2", L"1031"),
         RequiredRow(L"{C}", L"P3", L"1049"), L"CREATE TABLE `Empty` (`Key` CHAR(10) PRIMARY KEY `Key`)"}));
  }
  static void TearDownTestSuite() { delete package_; }
  void SetUp() override { session_ = OpenSession(*package_); }

  std::unique_ptr<DataSources> Query(const std::wstring& sql) {
    MsiDataBase database(access_, std::make_shared<QueryResultFactory>(), errors_, session_->handle());
    return database.Query(sql);
  }

  static std::wstring* package_;
  std::unique_ptr<inst_supp_test::Session> session_;
  std::shared_ptr<CountingAccess> access_ = std::make_shared<CountingAccess>();
  std::shared_ptr<LastError> errors_ = std::make_shared<LastError>();
};
std::wstring* Framework::package_ = nullptr;

TEST_F(Framework, RowsAreFetchedOnceAndReplayedFromTheCache) {
  const std::unique_ptr<DataSources> result = Query(L"SELECT `UpgradeCode`, `Language` FROM `RequiredProducts`");
  Recorder first;
  Recorder second;
  result->Enumerate(first);
  result->Enumerate(second);
  EXPECT_EQ(access_->executed, 1);
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.items, second.items) << "the very data sources, in the same order";
  EXPECT_EQ(first.items[0]->GetDataAt(0), L"{A}");
  EXPECT_EQ(first.items[2]->GetDataAt(1), L"1049");
  ExpectSite(native_testing::Thrown([&] { first.items[0]->GetDataAt(2); }), "RowData::GetDataAt", 25);

  const std::unique_ptr<DataSources> empty = Query(L"SELECT `Key` FROM `Empty`");
  Recorder none;
  empty->Enumerate(none);
  empty->Enumerate(none);
  EXPECT_EQ(none.calls, 0);
}

TEST_F(Framework, AConsumerFailingOnTheThirdRowLeavesTheFirstPassInPlace) {
  const std::unique_ptr<DataSources> result = Query(L"SELECT `UpgradeCode` FROM `RequiredProducts`");
  Recorder failing;
  failing.raise_at = 3;
  const Common::Error error = native_testing::Thrown([&] { result->Enumerate(failing); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x4321u);
  EXPECT_EQ(Common::Error::GetInner(error).Record(), nullptr) << "passed on unchanged";
  Recorder again;
  result->Enumerate(again);
  ASSERT_GE(again.items.size(), 3u);
  EXPECT_NE(again.items[0], failing.items[0]) << "made afresh: the result had not switched";
}

TEST_F(Framework, FailingQueriesAndTheRelease) {
  const Common::Error error = native_testing::Thrown([&] { Query(L"SELECT `A` FROM `NoSuchTable`"); });
  EXPECT_EQ(Common::Error::GetCode(error), kQueryError);
  const std::string text = U8(Common::Error::ToString(error));
  EXPECT_EQ(text.rfind("ExecQuery: ", 0), 0u) << text;
  EXPECT_NE(text.find("MsiDatabaseOpenView"), text.npos) << text;
  ExpectSite(error, "MsiDbApi::Execute", 35);

  // A fresh LastError gives one empty error.
  struct Errors final : Consumer<Common::Error> {
    void OnData(const Common::Error& error) override { seen.push_back(error); }
    std::vector<Common::Error> seen;
  } seen;
  LastError fresh;
  fresh.Enumerate(seen);
  ASSERT_EQ(seen.seen.size(), 1u);
  EXPECT_FALSE(seen.seen[0]);

  // What Close raises never leaves the destructor: it is kept, with the cause of an error.
  for (int kind : {1, 2}) {
    access_->close_raises_ = kind;
    EXPECT_NO_THROW(Query(L"SELECT `Key` FROM `Empty`"));
    seen.seen.clear();
    errors_->Enumerate(seen);
    ASSERT_EQ(seen.seen.size(), 1u);
    ExpectSite(seen.seen[0], "MsiDataBase::~MsiDataBase", kind == 1 ? 44 : 48);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(seen.seen[0])), kind == 1 ? 0x1234u : 0u);
  }
  access_->close_raises_ = 0;
}

class NullConsumerFactory final : public DataSourcesConsumerFactory {
 public:
  std::unique_ptr<DataSourcesConsumer> Create(DataSourcesConsumer&) override { return nullptr; }
};

TEST_F(Framework, EmptyCollaboratorsAreRefusedAtTheirSites) {
  const auto factory = std::make_shared<QueryResultFactory>();
  const auto rows = std::make_shared<CachedQueryResult>();
  const auto source = std::static_pointer_cast<DataSources>(rows);
  const auto consumers = std::make_shared<DataSourcesProxiedConsumerFactory>(rows);
  const auto observer = std::make_shared<OneTimeDataSourcesSwitch>(source, source);
  const MSIHANDLE install = session_->handle();
  ExpectSite(native_testing::Thrown([&] { MsiDataBase(nullptr, factory, errors_, install); }), "MsiDataBase::MsiDataBase", 23);
  ExpectSite(native_testing::Thrown([&] { MsiDataBase(access_, nullptr, errors_, install); }), "MsiDataBase::MsiDataBase", 27);
  ExpectSite(native_testing::Thrown([&] { MsiDataBase(access_, factory, nullptr, install); }), "MsiDataBase::MsiDataBase", 31);
  ExpectSite(native_testing::Thrown([&] { NonCachedQueryResult({}, nullptr); }), "NonCachedQueryResult::NonCachedQueryResult", 22);
  ExpectSite(native_testing::Thrown([&] { DataSourcesWithProxiedConsumer(nullptr, consumers); }),
             "DataSourcesWithProxiedConsumer::DataSourcesWithProxiedConsumer", 22);
  ExpectSite(native_testing::Thrown([&] { DataSourcesWithProxiedConsumer(source, nullptr); }),
             "DataSourcesWithProxiedConsumer::DataSourcesWithProxiedConsumer", 27);
  ExpectSite(native_testing::Thrown([&] { OneTimeDataSourcesSwitch(nullptr, source); }),
             "OneTimeDataSourcesSwitch::OneTimeDataSourcesSwitch", 22);
  ExpectSite(native_testing::Thrown([&] { OneTimeDataSourcesSwitch(source, nullptr); }),
             "OneTimeDataSourcesSwitch::OneTimeDataSourcesSwitch", 26);
  ExpectSite(native_testing::Thrown([&] { QueryResult(nullptr, source); }), "QueryResult::QueryResult", 22);
  ExpectSite(native_testing::Thrown([&] { QueryResult(observer, nullptr); }), "QueryResult::QueryResult", 26);
  ExpectSite(native_testing::Thrown([&] { rows->Enumerate(*rows); }), "CachedQueryResult::Enumerate", 21);
  ExpectSite(native_testing::Thrown([&] { DataSourcesConsumerMultiplexor().AddConsumer(nullptr); }),
             "DataSourcesConsumerMultiplexor::AddConsumer", 20);
  DataSourcesWithProxiedConsumer no_consumer(source, std::make_shared<NullConsumerFactory>());
  Recorder recorder;
  ExpectSite(native_testing::Thrown([&] { no_consumer.Enumerate(recorder); }), "DataSourcesWithProxiedConsumer::Enumerate", 36);
}

// The report cases: upgrade codes nothing is installed under.
const wchar_t kNobodyA[] = L"{6C1D9E42-8A3B-4F57-B2E0-9D4A7C1F3E85}";
const wchar_t kNobodyB[] = L"{2F8B4D16-5C9A-4E73-A1D8-7B3E0C6F9A42}";

TEST(RequiredProducts, TheReport) {
  const Check nothing = Detect({}, {});
  EXPECT_EQ(nothing.result, 0u);
  EXPECT_EQ(nothing.details, L"untouched");
  EXPECT_EQ(nothing.lines, (Lines{"DetectRequiredProducts::Detect: started",
                                  "DetectRequiredProducts::Detect: completed successfully. Requires nothing."}));

  const Check missing = Detect({RequiredRow(kNobodyA, L"DESC_A", L"1033"), RequiredRow(kNobodyB, L"DESC_B", L"1033")},
                             {{L"DESC_A", L"A"}, {L"DESC_B", L"B"}, {L"CheckRequiredProductsDetails", L"H"}});
  EXPECT_EQ(missing.result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
  // Fetch order decides which comes first.
  EXPECT_TRUE(missing.details == L"H\n      A\n      B" || missing.details == L"H\n      B\n      A")
      << U8(missing.details);
  EXPECT_TRUE(inst_supp_test::HasLine(missing.lines, "DetectRequiredProducts::Detect: completed successfully. Requires: " +
                                                         U8(missing.details)))
      << Joined(missing.lines);
}

TEST(RequiredProducts, BadRowsFailTheAction) {
  struct Case {
    std::wstring row;
    const char* unit;
  };
  for (const Case& c : {Case{RequiredRow(kNobodyA, L"DESC_A", L""), "required_product"},
                        Case{RequiredRow(kNobodyA, L"NO_SUCH_PROPERTY", L"1033"), "products_description_collector"}}) {
    const Check run = Detect({c.row}, {{L"DESC_A", L"A"}});
    EXPECT_EQ(run.result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(run.details, L"untouched");
    ASSERT_FALSE(run.lines.empty());
    const std::string& last = run.lines.back();
    EXPECT_EQ(last.rfind("DetectRequiredProducts::Detect: failed with error: ", 0), 0u) << last;
    EXPECT_NE(last.find(std::string("detect_required_products/") + c.unit), std::string::npos) << last;
  }
}

// A source with one related product whose language cannot be read.
class UnreadableLanguage final : public DetectRequiredProducts::ProductInfoSource {
 public:
  std::wstring FindInstalledProduct(MSIHANDLE, const std::wstring&, DWORD index) override {
    return index == 0 ? L"{00000000-0000-0000-0000-000000000001}" : L"";
  }
  UINT GetProductInfo(const std::wstring&, const std::wstring&, wchar_t*, DWORD*) override {
    return ERROR_UNKNOWN_PROPERTY;
  }
};

TEST(RequiredProducts, AnUnreadableLanguageFailsTheCheck) {
  using namespace DetectRequiredProducts;
  auto collected = std::make_shared<ProductsDescriptionCollector>(
      std::make_shared<CustomAction::MsiProperties>(std::make_shared<CustomAction::CMDProperties>(0),
                                                    std::make_shared<CustomAction::MsiPropertyFactory>()),
      kSeparator);
  NotInstalledProductsDetector detector(
      collected, std::make_shared<ProductInfoSourceWrapImpl>(std::make_shared<UnreadableLanguage>(), 0), L"Language");
  const Common::Error error = native_testing::Thrown([&] { detector.OnData(RequiredProduct(kNobodyA, L"DESC_A", L"1033")); });
  EXPECT_EQ(Common::Error::GetCode(error), kDetectorError);
  const Common::Error cause = Common::Error::GetInner(error);
  EXPECT_EQ(Common::Error::GetCode(cause), kLanguageError);
  EXPECT_NE(U8(Common::FormatErrorChain(error)).find("detect_required_products/product_info_source_wrap_impl"),
            std::string::npos);
  EXPECT_EQ(collected->collected(), L"");
}

}  // namespace
