// The CustomActionData store, its traced access and the shared helpers in one process: the installer handle is
// a session of the test package opened by this program, whose store is this program's own. Cases that need a
// store of their own run in child processes of this program (the StoreChild cases).
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/xml_parser.h"
#include "file/file_object.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using namespace CustomActionFramework;
using Texts = std::vector<std::wstring>;

constexpr GUID kFamilyA = {0xA1B2C3D4, 0xE5F6, 0x4789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
constexpr GUID kFamilyB = {0x0F1E2D3C, 0x4B5A, 0x4978, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF9}};
constexpr wchar_t kBranchA[] = L"a1b2c3d4-e5f6-4789-abcd-ef0123456789";

std::string Narrow(const std::wstring& text) { return Core::ConvertToUtf8(text); }

// A session of the test package: the store's properties live in it.
class Session {
 public:
  Session() {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const std::wstring package = frame_test::ProgramFolder() + L"\\inst_supp_ca_data.msi";
    EXPECT_EQ(MsiOpenPackageW(package.c_str(), &handle_), static_cast<UINT>(ERROR_SUCCESS));
  }
  ~Session() { MsiCloseHandle(handle_); }
  MSIHANDLE handle() const { return handle_; }
  std::wstring Get(const wchar_t* name) const { return msi_api::getprop(handle_, name); }

 private:
  MSIHANDLE handle_ = 0;
};

std::shared_ptr<CustomActionData> Open(const Session& session, const GUID& family) {
  std::shared_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), family));
  EXPECT_NE(data, nullptr);
  return data;
}

// What the one security call of a new data file received.
struct AclCall {
  std::wstring path;
  long long size_then = -1;
  std::vector<std::pair<std::wstring, DWORD>> entries;  // SID text, access mask
  bool protect_called = false;
};
AclCall g_acl_call;

DWORD RecordAcl(const wchar_t* path, PACL acl) {
  g_acl_call.protect_called = true;
  g_acl_call.path = path;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) g_acl_call.size_then = attributes.nFileSizeLow;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t text[Windows::kSidTextCapacity] = {};
    Windows::SidToString(text, &allowed->SidStart);
    g_acl_call.entries.emplace_back(text, allowed->Mask);
  }
  return ERROR_SUCCESS;
}

std::wstring OwnSid() {
  const HANDLE token = Windows::OpenEffectiveToken(TOKEN_QUERY, true);
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, token));
  CloseHandle(token);
  wchar_t text[Windows::kSidTextCapacity] = {};
  Windows::SidToString(text, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
  return text;
}

const std::string kEmptyStore = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<custom_action_data>\r\n"
                                "</custom_action_data>\r\n";

// The whole life of this process's store: created protected, written, flushed by its rules, kept when a second
// file is asked for.
TEST(Store, CreatesProtectsAndFlushesOneFilePerProcess) {
  g_acl_call = {};
  Session session;
  std::shared_ptr<CustomActionData> a;
  {
    native_testing::Override recorded(ca_data::detail::g_file_acl_calls.set_file_acl, &RecordAcl);
    a = Open(session, kFamilyA);
  }

  // Announced at once, with the empty store's description.
  const std::wstring path = ca_data::ParseStoreText(session.Get(ca_data::kAnnouncedProperty)).path;
  ASSERT_EQ(path + L"|", session.Get(ca_data::kAnnouncedProperty));
  ASSERT_EQ(path, ca_data::LoadedPath());
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  EXPECT_TRUE(path.starts_with(temp)) << Narrow(path);
  const std::wstring name = path.substr(std::wstring(temp).size());
  EXPECT_TRUE(name.starts_with(L"tmp") && name.ends_with(L".tmp") && name.find(L';') == std::wstring::npos)
      << Narrow(name);
  EXPECT_EQ(g_acl_call.path, path);
  EXPECT_EQ(g_acl_call.size_then, 0);
  EXPECT_EQ(g_acl_call.entries, (std::vector<std::pair<std::wstring, DWORD>>{
                                    {OwnSid(), FILE_ALL_ACCESS}, {L"S-1-5-18", FILE_ALL_ACCESS},
                                    {L"S-1-5-32-544", FILE_ALL_ACCESS}}));
  std::wstring tail = L"untouched";
  EXPECT_FALSE(a->GetTail(tail));  // the property was empty: no tail
  EXPECT_EQ(tail, L"untouched");
  EXPECT_FALSE(a->Flush());
  EXPECT_TRUE(a->RemoveProperty(L"missing"));
  EXPECT_FALSE(a->Flush());

  std::shared_ptr<CustomActionData> b = Open(session, kFamilyB);
  EXPECT_TRUE(b->SetProperty(L"only_b", L"1"));
  std::wstring value = L"untouched";
  EXPECT_FALSE(a->GetProperty(L"only_b", value));
  EXPECT_EQ(value, L"untouched");
  EXPECT_TRUE(a->SetProperty(L"name", L"v"));
  EXPECT_TRUE(b->Flush());  // a flush by any object writes every branch
  EXPECT_FALSE(a->Flush());
  EXPECT_TRUE(a->RemoveProperty(L"name"));
  EXPECT_TRUE(a->Flush());
  EXPECT_FALSE(a->GetProperty(L"name", value));

  // A session that announces no file: the loaded file stays and is announced there; never a second file.
  Session second;
  std::shared_ptr<CustomActionData> again = Open(second, kFamilyA);
  EXPECT_EQ(ca_data::ParseStoreText(second.Get(ca_data::kAnnouncedProperty)).path, path);
  EXPECT_FALSE(again->GetProperty(L"first", value));
  // A session that names another file: the loaded document stays in use.
  Session other;
  MsiSetPropertyW(other.handle(), ca_data::kAnnouncedProperty, L"C:\\elsewhere.xml");
  EXPECT_TRUE(Open(other, kFamilyB)->GetProperty(L"only_b", value));
  EXPECT_EQ(value, L"1");
  EXPECT_EQ(ca_data::LoadedPath(), path);
  a.reset();
  b.reset();
  again.reset();
}

TEST(Store, BranchIdentifierIsLowerCaseWithoutBraces) {
  std::wstring identifier;
  ASSERT_TRUE(ca_data::BranchIdentifier(kFamilyA, identifier));
  EXPECT_EQ(identifier, kBranchA);
}

TEST(Store, SplitsAtTheFirstSemicolon) {
  const struct {
    const wchar_t* value;
    const wchar_t* file;
    const wchar_t* tail;
  } cases[] = {{L"C:\\t\\a.tmp;x;y", L"C:\\t\\a.tmp", L"x;y"}, {L"C:\\t\\a.tmp", L"C:\\t\\a.tmp", L"C:\\t\\a.tmp"},
               {L"", L"", L""}, {L";", L"", L""}};
  for (const auto& c : cases) {
    std::wstring file, tail;
    ca_data::SplitValue(c.value, file, tail);
    EXPECT_EQ(file, c.file) << Narrow(c.value);
    EXPECT_EQ(tail, c.tail) << Narrow(c.value);
  }
}

// A store document written by hand, with branches a store never writes (braces, upper-case digits).
std::wstring WriteHandMadeStore() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"ca_data_hand_made_" + std::to_wstring(GetCurrentProcessId()) +
                            L".xml";
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\"?>\n<custom_action_data>\n"
         "<branch id=\"{a1b2c3d4-e5f6-4789-abcd-ef0123456789}\"><property name=\"first\">braces</property></branch>\n"
         "<branch id=\"A1B2C3D4-E5F6-4789-ABCD-EF0123456789\"><property name=\"first\">upper</property></branch>\n"
         "<branch id=\"a1b2c3d4-e5f6-4789-abcd-ef0123456789\"><property name=\"first\">  hand  made </property>"
         "<property name=\"kept\">&#32;k&#32;</property></branch>\n"
         "</custom_action_data>\n";
  return path;
}

// A binary document whose one property's attribute name folds a whole property into it: its compact text is
// that of a store holding "first" and "empty", while a reader finds neither.
void WriteFoldedBinaryStore(const std::wstring& path) {
  xml_parser::tag root("custom_action_data");
  auto branch = std::make_unique<xml_parser::tag>("branch");
  branch->attributes["id"] = kBranchA;
  auto folded = std::make_unique<xml_parser::tag>("property");
  folded->attributes["name=\"first\">one</property><property name"] = L"empty";
  branch->AddChild(std::move(folded));
  root.AddChild(std::move(branch));
  const std::shared_ptr<Common::MemoryFile> bytes = Common::CreateMemoryFile();
  ASSERT_TRUE(xml_parser::WriteBinaryDocument(root, *bytes));
  bytes->Flush();
  std::ofstream(path.c_str(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->GetData()), static_cast<std::streamsize>(bytes->Size()));
}

// Only the store's own layout is a store: folded names, other elements or attributes, an identifier that
// would read as part of the announced text, or a name twice are refused by every open (the description
// shares the reading of the opens).
TEST(Store, OnlyTheStoresOwnLayoutIsRead) {
  const std::wstring path = native_testing::TempFolder() + L"\\ca_data_layout.xml";
  const std::string root = "<custom_action_data><branch id=\"a1b2c3d4-e5f6-4789-abcd-ef0123456789\">";
  const std::string end = "</branch></custom_action_data>";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"another element", root + "<value name=\"first\">x</value>" + end},
      {"a second attribute", root + "<property name=\"first\" more=\"1\">x</property>" + end},
      {"a child of a property", root + "<property name=\"first\"><b/></property>" + end},
      {"a name twice", root + "<property name=\"first\">x</property><property name=\"first\">y</property>" + end},
      {"a separator in an identifier", "<custom_action_data><branch id=\"a|b=c\"/></custom_action_data>"},
      {"another root", "<store><branch id=\"a\"/></store>"},
  };
  std::wstring value;
  for (const auto& one : cases) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << one.text;
    EXPECT_FALSE(ca_data::AnnouncedValueOfFile(path, value)) << one.what;
  }
  WriteFoldedBinaryStore(path);
  EXPECT_FALSE(ca_data::AnnouncedValueOfFile(path, value)) << "folded binary names";
  std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc)
      << root + "<property name=\"first\">one</property><property name=\"empty\"/>" + end;
  EXPECT_TRUE(ca_data::AnnouncedValueOfFile(path, value));
  DeleteFileW(path.c_str());
}

constexpr wchar_t kHolderLoaded[] = L"Local\\dirlink_ca_data_holder_loaded";
constexpr wchar_t kHolderRelease[] = L"Local\\dirlink_ca_data_holder_release";

std::wstring ChildCommand(const char* test) {
  return L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_ca_data_test.exe\" --gtest_filter=StoreChild." +
         std::wstring(test, test + strlen(test));
}

// A second process cannot load the file while one holds it; after the holder ends it can.
TEST(Store, OneProcessHoldsTheFile) {
  const std::wstring path = WriteHandMadeStore();
  SetEnvironmentVariableW(L"CA_DATA_CHILD_PATH", path.c_str());
  const struct ChildOnly {
    ~ChildOnly() { SetEnvironmentVariableW(L"CA_DATA_CHILD_PATH", nullptr); }
  } child_only;
  const HANDLE loaded = CreateEventW(nullptr, TRUE, FALSE, kHolderLoaded);
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kHolderRelease);
  const HANDLE holder = frame_test::Start(ChildCommand("Hold"));
  const HANDLE either[] = {loaded, holder};
  ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 60000), WAIT_OBJECT_0) << "the holder did not load the file";
  const frame_test::Finished refused = frame_test::Run(ChildCommand("Read"));
  EXPECT_NE(refused.output.find("child read 0"), std::string::npos) << refused.output;
  SetEvent(release);
  EXPECT_EQ(frame_test::Wait(holder, 60000), 0u);
  const frame_test::Finished read = frame_test::Run(ChildCommand("Read"));
  EXPECT_NE(read.output.find("child read 1 [hand made] [ k ]"), std::string::npos) << read.output;
  CloseHandle(loaded);
  CloseHandle(release);
  DeleteFileW(path.c_str());
}

// Runs only as a child of OneProcessHoldsTheFile.
class StoreChild : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"CA_DATA_CHILD_PATH", path, MAX_PATH) == 0) GTEST_SKIP();
    path_ = path;
  }
  std::shared_ptr<CustomActionData> OpenNamed(Session& session) {
    // A file another process holds cannot be described: the bare path, which the open refuses.
    std::wstring announced = path_;
    ca_data::AnnouncedValueOfFile(path_, announced);
    MsiSetPropertyW(session.handle(), ca_data::kAnnouncedProperty, announced.c_str());
    return Open(session, kFamilyA);
  }
  std::wstring path_;
};

TEST_F(StoreChild, Hold) {
  Session session;
  std::shared_ptr<CustomActionData> data = OpenNamed(session);
  std::wstring value;
  ASSERT_TRUE(data->GetProperty(L"first", value));
  const HANDLE loaded = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHolderLoaded);
  const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, kHolderRelease);
  SetEvent(loaded);
  WaitForSingleObject(release, 60000);
}

// A process's store closed: the file deleted and the property emptied; closing again changes nothing; the
// next immediate open makes a new file.
TEST_F(StoreChild, Close) {
  Session session;
  EXPECT_FALSE(CustomActionData::Close(session.handle()));
  MsiSetPropertyW(session.handle(), ca_data::kAnnouncedProperty, L"kept");
  EXPECT_FALSE(CustomActionData::Close(session.handle()));
  EXPECT_EQ(session.Get(ca_data::kAnnouncedProperty), L"kept");
  MsiSetPropertyW(session.handle(), ca_data::kAnnouncedProperty, L"");
  std::shared_ptr<CustomActionData> data = Open(session, kFamilyA);
  ASSERT_TRUE(data->SetProperty(L"unsaved", L"1"));
  const std::wstring first = ca_data::LoadedPath();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(CustomActionData::Close(session.handle()));
  EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(session.Get(ca_data::kAnnouncedProperty), L"");
  EXPECT_EQ(ca_data::LoadedPath(), L"");
  EXPECT_FALSE(CustomActionData::Close(session.handle()));
  data.reset();  // nothing loaded: its flush writes nothing back
  EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES);
  std::shared_ptr<CustomActionData> next = Open(session, kFamilyA);
  const std::wstring second = ca_data::LoadedPath();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  std::wstring value;
  EXPECT_FALSE(next->GetProperty(L"unsaved", value));
  next.reset();
  EXPECT_TRUE(CustomActionData::Close(session.handle()));
  std::printf("child closed\n");
  std::fflush(stdout);
}

TEST(Store, CloseEndsTheProcessStore) {
  SetEnvironmentVariableW(L"CA_DATA_CHILD_PATH", L"unused");
  const frame_test::Finished closed = frame_test::Run(ChildCommand("Close"));
  SetEnvironmentVariableW(L"CA_DATA_CHILD_PATH", nullptr);
  EXPECT_NE(closed.output.find("child closed"), std::string::npos) << closed.output;
  EXPECT_NE(closed.output.find("[  PASSED  ] 1 test"), std::string::npos) << closed.output;
}

TEST_F(StoreChild, Read) {
  Session session;
  std::shared_ptr<CustomActionData> data = OpenNamed(session);
  std::wstring first, kept;
  const bool read = data->GetProperty(L"first", first) && data->GetProperty(L"kept", kept);
  std::printf("child read %d [%s] [%s]\n", read ? 1 : 0, Narrow(first).c_str(), Narrow(kept).c_str());
  std::fflush(stdout);
}

// Lines of the running action without their stamps.
class CapturingTracer final : public TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override {
    const std::size_t stamp_end = line.find(L"]: ");
    lines.push_back(stamp_end == std::wstring::npos ? line : line.substr(stamp_end + 3));
  }
  Texts lines;
};

// The action context of a session of the test package, with a capturing tracer.
class Access : public testing::Test {
 protected:
  void SetUp() override {
    tracer_ = std::make_shared<CapturingTracer>();
    // The session announces this process's file, if one is loaded already.
    MsiSetPropertyW(session_.handle(), ca_data::kAnnouncedProperty, ca_data::LoadedPath().c_str());
    std::unique_ptr<ContextForWriting> context = CreateContextForWriting();
    context->SetHandle(session_.handle());
    context->SetTracer(tracer_);
    common_ = CreateCommonBranchStorage();
  }
  void TearDown() override { CreateContextForWriting()->SetTracer(nullptr); }

  Session session_;
  std::shared_ptr<CapturingTracer> tracer_;
  std::shared_ptr<PropertyStorageApi> common_;
};

std::uint32_t CodeOf(const std::function<void()>& call, std::wstring* text = nullptr) {
  try {
    call();
  } catch (const Common::Error& error) {
    if (text != nullptr) *text = Common::FormatErrorChain(error);
    return error.Record()->code;
  }
  return 0;
}

TEST_F(Access, HiddenValuesAreMaskedByExactName) {
  ASSERT_TRUE(common_->SetProperty(kHiddenPropertiesName, L"PIN;SECRET;TOKEN"));
  MsiSetPropertyW(session_.handle(), L"SECRET", L"hunter2");
  std::shared_ptr<CADataInput> input = CreateCADataInput(kFamilyA);
  input->SetProperty(L"secret", L"lower case");
  input->RememberInputProperty(L"SECRET");
  const std::wstring set = L"CADataInputTraced::SetProperty: ";
  const std::wstring remember = L"CADataInputTraced::RememberInputProperty: ";
  EXPECT_EQ(tracer_->lines, (Texts{set + L"propertyName = secret, value = lower case",
                                   remember + L"propertyName = SECRET",
                                   remember + set + L"propertyName = SECRET, value = ******"}));
  tracer_->lines.clear();

  std::shared_ptr<CADataOutput> output = CreateCADataOutput(kFamilyA);
  EXPECT_EQ(output->GetProperty(L"SECRET"), L"hunter2");
  EXPECT_EQ(tracer_->lines,
            Texts{L"CADataOutputTraced::GetProperty: propertyName = SECRET, value = ******"});
  tracer_->lines.clear();
  std::wstring text;
  EXPECT_EQ(CodeOf([&] { output->GetProperty(L"never_set"); }, &text), kGetPropertyErrorCode);
  EXPECT_NE(text.find(L"Failed to get property 'never_set'."), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"CustomActionFramework::CADataOutputTraced::GetProperty"), std::wstring::npos);
  EXPECT_TRUE(tracer_->lines.empty());
}

// A store that refuses every change, as one without a document does.
class RefusingStore final : public CustomActionData {
 public:
  bool GetProperty(const std::wstring&, std::wstring&) override { return false; }
  bool SetProperty(const std::wstring&, const std::wstring&) override { return false; }
  bool RemoveProperty(const std::wstring&) override { return false; }
  bool Flush() override { return false; }
  bool GetTail(std::wstring&) override { return false; }
};

TEST_F(Access, RefusedWritesAndUnreadablePropertiesFail) {
  ASSERT_TRUE(common_->SetProperty(kHiddenPropertiesName, L"PIN"));
  CADataInputTraced input(tracer_, std::make_shared<RefusingStore>(), CreateCMDProperties(), CreateHiddenProperties());
  std::wstring text;
  EXPECT_EQ(CodeOf([&] { input.SetProperty(L"PIN", L"1234"); }, &text), kSetPropertyErrorCode);
  EXPECT_NE(text.find(L"Failed to set property 'PIN'."), std::wstring::npos) << Narrow(text);
  EXPECT_EQ(tracer_->lines, Texts{L"CADataInputTraced::SetProperty: propertyName = PIN, value = ******"});
}

TEST_F(Access, AnEmptyListHidesNothing) {
  ASSERT_TRUE(common_->SetProperty(kHiddenPropertiesName, L""));
  CreateCADataInput(kFamilyA)->SetProperty(L"SECRET", L"shown");
  EXPECT_EQ(tracer_->lines, Texts{L"CADataInputTraced::SetProperty: propertyName = SECRET, value = shown"});
}

std::unique_ptr<Command> MakeWithoutHiddenList() {
  CreateCADataInput(kFamilyA);
  return nullptr;
}

TEST_F(Access, WithoutTheHiddenListEveryFactoryFails) {
  ASSERT_TRUE(common_->SetProperty(kHiddenPropertiesName, L"X"));
  ASSERT_TRUE(CreateCADataInput(kFamilyA) != nullptr);
  ASSERT_TRUE(std::shared_ptr<CustomActionData>(CustomActionData::Open(session_.handle(), kCommonFamily))
                  ->RemoveProperty(kHiddenPropertiesName));
  const std::function<void()> factories[] = {[] { CreateHiddenProperties(); }, [] { CreateCADataInput(kFamilyA); },
                                             [] { CreateCADataOutput(kFamilyB); }};
  for (const auto& factory : factories) {
    std::wstring text;
    EXPECT_EQ(CodeOf(factory, &text), kGetPropertyErrorCode);
    EXPECT_NE(text.find(L"Failed to get property 'MsiHiddenProperties'."), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"CustomActionFramework::CADHiddenProperties::CADHiddenProperties"), std::wstring::npos);
  }
  EXPECT_EQ(ExecuteCustomAction(session_.handle(), "CaNoHidden", &MakeWithoutHiddenList),
            static_cast<UINT>(ERROR_INSTALL_FAILURE));
}

TEST(SplitList, OrderedUniqueTokens) {
  EXPECT_EQ(SplitList(L"b;a;b", L";"), (std::set<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(SplitList(L"a", L";"), (std::set<std::wstring>{L"a"}));
}

TEST(Utilities, JoinList) {
  const struct {
    std::set<std::wstring> items;
    const wchar_t* joined;
  } cases[] = {{{}, L""}, {{L"a"}, L"'a'"}, {{L"c", L"a", L"b"}, L"'a','b','c'"}};
  for (const auto& c : cases) EXPECT_EQ(JoinList(c.items, L",", L"'"), c.joined);
  EXPECT_EQ(JoinList({L"x", L"y"}, L";", L""), L"x;y");
}

TEST(Utilities, PlaceholderTemplateParse) {
  const struct {
    const wchar_t* text;
    const wchar_t* kind;
    const wchar_t* location;
    std::set<std::wstring> options;
  } cases[] = {
      {L"sqlite-v2://C:\\data\\db.sqlite", L"sqlite-v2", L"C:\\data\\db.sqlite", {}},
      {L"sqlite-v2://C:\\db#a#{b#c}", L"sqlite-v2", L"C:\\db", {L"a", L"b#c"}},
      {L"C:\\plain\\path", L"", L"C:\\plain\\path", {}},
      {L"config://x#a##a", L"config", L"x", {L"a"}},
      {L"k://l#{}#b", L"k", L"l", {L"", L"b"}},
      {L"k://l#a}b#{c}d#e", L"k", L"l", {L"a}b", L"cd#e"}},
      {L"k://l#x{y", L"k", L"l", {L"xy"}},
  };
  for (const auto& c : cases) {
    const Common::StorageLocation parsed = Common::PlaceholderTemplate::Parse(c.text);
    EXPECT_EQ(parsed.kind, c.kind) << Narrow(c.text);
    EXPECT_EQ(parsed.location, c.location) << Narrow(c.text);
    EXPECT_EQ(parsed.options, c.options) << Narrow(c.text);
  }
}

TEST(Utilities, Base64Encode) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const wchar_t* text;
  } cases[] = {{{}, L""}, {{0xFF}, L"/w=="}, {{0xFB, 0xEF}, L"++8="}, {{'a', 'b', 'c'}, L"YWJj"},
               {{0, 0, 0, 0}, L"AAAAAA=="}};
  for (const auto& c : cases) EXPECT_EQ(Common::Base64Encode(c.bytes), c.text);
}

TEST(Utilities, OptionalValues) {
  const struct {
    std::function<void()> get;
    const char* site;
  } cases[] = {
      {[] { Core::Optional<unsigned long>().Get(); }, "Core::Optional<unsigned long>::Get"},
      {[] { Core::Optional<bool>().Get(); }, "Core::Optional<bool>::Get"},
      {[] { Core::Optional<GUID>().Get(); }, "Core::Optional<struct _GUID>::Get"},
  };
  for (const auto& c : cases) {
    std::wstring text;
    EXPECT_EQ(CodeOf(c.get, &text), Core::kOptionalNullErrorCode);
    EXPECT_NE(text.find(L"The optional value is null."), std::wstring::npos) << Narrow(text);
    EXPECT_NE(Narrow(text).find(c.site), std::string::npos) << Narrow(text);
  }
  EXPECT_EQ(Core::Optional<unsigned long long>(7).Get(), 7u);
  Common::Optional<std::wstring> name(L"x");
  name.Reset();
  EXPECT_TRUE(name.IsPresent());
  EXPECT_EQ(name.Value(), L"");
}

TEST(Components, EmptySetAsksNothing) {
  EXPECT_TRUE(AreAllComponentsRemoved(0, {}));
  EXPECT_FALSE(IsAnyComponentInstalling(0, {}));
  EXPECT_FALSE(IsAnyComponentPresentAfterInstall(0, {}));
}

class Step final : public Command {
 public:
  Step(std::vector<int>& ran, int id) : ran_(ran), id_(id) {}
  void Execute() override {
    ran_.push_back(id_);
    if (id_ == 2) throw MakeFrameworkError(COMMON_ERROR_SITE, kInternalErrorCode);
  }

 private:
  std::vector<int>& ran_;
  int id_;
};

TEST(Components, MultiCommandStopsAtTheFirstFailure) {
  std::vector<int> ran;
  MultiCommand all;
  for (int id : {1, 2, 3}) all.Add(std::make_shared<Step>(ran, id));
  EXPECT_EQ(CodeOf([&] { all.Execute(); }), kInternalErrorCode);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
