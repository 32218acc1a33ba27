#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "file/windows_dir.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;

std::string Narrow(const WideChar* text) {
  return text ? std::string(text, text + std::wcslen(text)) : "(null)";
}

// A file of both sides with nothing in it.
class EmptyFile final : public rio_file {
 public:
  void Read(void*, std::uint32_t, std::uint32_t& read) override { read = 0; }
  void Write(const void*, std::uint32_t, std::uint32_t& written) override { written = 0; }
  void Truncate(std::uint64_t) override {}
  std::int64_t Seek(std::int64_t) override { return 0; }
  std::int64_t SeekRel(std::int64_t) override { return 0; }
  std::int64_t SeekEnd(std::int64_t) override { return 0; }
};

// Reading side only: every abstract slot answers null, so what remains are the interface's own answers.
class BareInputDir final : public si_dir {
 public:
  si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  si_file* OpenI(iterator*, bool) override { return nullptr; }
  si_file* OpenI(const WideChar*, bool) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenDir(iterator*) override { return nullptr; }
  i_dir* OpenDir(const WideChar*) override { return new BareInputDir; }
  i_dir* OpenParentDir(const WideChar*&) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetIterator(const WideChar*) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int GetRelation(i_dir*) override { return relation_unrelated; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }
};

// Both sides; OpenDir and CreateO answer what the test sets, recording the names asked for.
class BareDir : public windows_dir {
 public:
  using windows_dir::OpenDir;

  si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  si_file* OpenI(iterator*, bool) override { return nullptr; }
  si_file* OpenI(const WideChar*, bool) override { return nullptr; }
  rio_dir* OpenDir(iterator*) override { return nullptr; }
  rio_dir* OpenDir(const WideChar* name) override {
    opened.push_back(name);
    if (fail_open) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40007));
      return nullptr;
    }
    return new BareDir;
  }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetIterator(const WideChar*) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int GetRelation(i_dir*) override { return relation_unrelated; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }
  o_file* OpenO(const WideChar*, bool) override { return nullptr; }
  void Remove(const WideChar*) override {}
  void Rename(const WideChar*, const WideChar*) override {}
  void CreateDir(const WideChar*, security_provider*) override {}
  void RemoveDir(const WideChar*) override {}
  o_file* OpenO(const file_identifier*, bool) override { return nullptr; }
  o_file* OpenO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
  rio_file* OpenIO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const WideChar*, bool) override { return nullptr; }
  rio_file* CreateO(const WideChar*, bool, security_provider*) override {
    return fail_open ? nullptr : new EmptyFile;
  }

  bool fail_open = false;
  std::vector<WideString> opened;
};

struct DefaultCase {
  const char* function;
  std::function<bool(BareDir&)> call;  // true when the failure value came back
};

TEST(DirDefaults, NotSupportedEachAtItsOwnSite) {
  const WideChar* name = L"n";
  const DefaultCase cases[] = {
      {"i_dir::OpenSpecialDir", [](BareDir& d) { return d.i_dir::OpenSpecialDir(special_temp) == nullptr; }},
      {"si_dir::OpenSpecialDir",
       [](BareDir& d) { return d.si_dir::OpenSpecialDir(special_temp) == nullptr; }},
      {"ri_dir::OpenSpecialDir",
       [](BareDir& d) { return d.ri_dir::OpenSpecialDir(special_temp) == nullptr; }},
      {"rio_dir::OpenSpecialDir", [](BareDir& d) { return d.OpenSpecialDir(special_desktop) == nullptr; }},
      {"i_dir::EnableNotification",
       [](BareDir& d) {
         d.EnableNotification(nullptr);
         return true;
       }},
      {"i_dir::IOCTL",
       [](BareDir& d) {
         d.i_dir::IOCTL(nullptr);
         return true;
       }},
      {"o_dir::IOCTL",
       [](BareDir& d) {
         d.o_dir::IOCTL(nullptr);
         return true;
       }},
      {"rio_dir::IOCTL",
       [](BareDir& d) {
         d.IOCTL(nullptr);
         return true;
       }},
      {"o_dir::CreateHardLink",
       [&](BareDir& d) {
         d.CreateHardLink(name, name);
         return true;
       }},
      {"o_dir::CreateSymLink",
       [&](BareDir& d) {
         d.CreateSymLink(name, name);
         return true;
       }},
      {"o_dir::SetAccessRights",
       [&](BareDir& d) {
         d.SetAccessRights(name, nullptr);
         return true;
       }},
      {"o_dir::SetDOSAttributes",
       [&](BareDir& d) {
         d.SetDOSAttributes(name, 1);
         return true;
       }},
      {"o_dir::SetUnixPermissions",
       [&](BareDir& d) {
         d.SetUnixPermissions(name, 0644);
         return true;
       }},
      {"o_dir::SetUnixOwner",
       [&](BareDir& d) {
         d.SetUnixOwner(name, 1, 1);
         return true;
       }},
      {"o_dir::CreateDeviceNode",
       [&](BareDir& d) {
         d.CreateDeviceNode(name, 1, 1);
         return true;
       }},
      {"i_dir::GetDriveSize",
       [](BareDir& d) {
         std::uint64_t a = 1, b = 2, c = 3;
         d.GetDriveSize(a, b, c);
         return a == 0 && b == 0 && c == 0;
       }},
      {"i_dir::GetVolumeLabel",
       [](BareDir& d) {
         WideChar label[4] = L"xyz";
         d.GetVolumeLabel(label, 4);
         return label[0] == 0 && label[1] == L'y';
       }},
  };
  for (const DefaultCase& c : cases) {
    BareDir dir;
    // A held failure is replaced, not kept.
    dir.AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
    EXPECT_TRUE(c.call(dir)) << c.function;
    const Error error = dir.TakeError();
    EXPECT_EQ(Error::GetCode(error), Common::kNotSupportedErrorCode) << c.function;
    ASSERT_NE(error.Record(), nullptr);
    EXPECT_STREQ(error.Record()->location.function, c.function);
    EXPECT_STREQ(error.Record()->location.file, "core/include/file/dir");
    EXPECT_EQ(Common::Error::ToString(error), WideString(L"The operation is not supported.")) << c.function;
    EXPECT_FALSE(Error::GetInner(error));
  }
}

TEST(DirDefaults, VolumeLabelOfSizeZeroWritesNothing) {
  BareDir dir;
  WideChar label[2] = L"x";
  dir.GetVolumeLabel(label, 0);
  EXPECT_EQ(label[0], L'x');
  EXPECT_EQ(Error::GetCode(dir.TakeError()), Common::kNotSupportedErrorCode);
}

TEST(DirDefaults, PlainAnswersLeaveTheState) {
  BareInputDir dir;
  const Error held = Common::MakeError(COMMON_ERROR_SITE, 0x40001);
  dir.AssignError(held);
  EXPECT_EQ(dir.OpenFileSystemDir(), nullptr);
  EXPECT_EQ(dir.GetPath(), nullptr);
  EXPECT_EQ(dir.GetVolumeType(), kind_unknown_drive);
  EXPECT_TRUE(dir.IsSeparator(L'/'));
  EXPECT_TRUE(dir.IsSeparator(L'\\'));
  EXPECT_FALSE(dir.IsSeparator(L':'));
  EXPECT_EQ(dir.GetSeparator(), L'\\');
  EXPECT_FALSE(dir.IsWindowsDir());
  dir.AcknowledgeNotification();
  EXPECT_EQ(dir.GetIDList(nullptr, true), nullptr);
  const i_dir::resolved_entry split = dir.SplitIDList(nullptr);
  EXPECT_EQ(split.first, nullptr);
  EXPECT_EQ(split.second, nullptr);
  EXPECT_EQ(dir.GetShellFolder(), nullptr);
  EXPECT_EQ(dir.TakeError().Record(), held.Record());
}

TEST(TheIdentifier, EmptyIdentifiersShareOneRecord) {
  std::unique_ptr<the_identifier> a(the_identifier::Create(L""));
  std::unique_ptr<the_identifier> b(the_identifier::Create(nullptr, "x", 0));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->SharesRecordWith(*b));
  EXPECT_STREQ(a->GetName(), L"");
  EXPECT_EQ(a->GetExtra(), nullptr);
  std::unique_ptr<the_identifier> c(a->Clone());
  a.reset();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->SharesRecordWith(*b));
}

TEST(TheIdentifier, CopiesShareTheRecordAndOutliveTheOriginal) {
  WideChar name[] = L"entry.txt";
  unsigned char extra[] = {'C', ':', 0};
  std::unique_ptr<the_identifier> original(the_identifier::Create(name, extra, sizeof extra));
  ASSERT_TRUE(original);
  name[0] = L'X';
  extra[0] = 'D';
  EXPECT_STREQ(original->GetName(), L"entry.txt");
  ASSERT_EQ(original->GetExtraSize(), 3u);
  EXPECT_EQ(std::memcmp(original->GetExtra(), "C:", 3), 0);

  std::unique_ptr<file_identifier> clone(original->Clone());
  the_identifier copy(*original);
  EXPECT_TRUE(copy.SharesRecordWith(*original));
  original.reset();
  const auto* cloned = dynamic_cast<the_identifier*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_TRUE(cloned->SharesRecordWith(copy));
  EXPECT_STREQ(cloned->GetName(), L"entry.txt");
  EXPECT_EQ(std::memcmp(cloned->GetExtra(), "C:", 3), 0);

  std::unique_ptr<the_identifier> other(the_identifier::Create(L"other"));
  copy = *other;
  EXPECT_STREQ(copy.GetName(), L"other");
  EXPECT_STREQ(cloned->GetName(), L"entry.txt");
}

TEST(ResolveSymLinks, DefaultPairsTheDirectoryItselfWithACopy) {
  BareDir dir;
  std::unique_ptr<the_identifier> id(the_identifier::Create(L"e"));
  i_dir::resolved_entry entry = dir.ResolveSymLinks(id.get(), 1);
  std::unique_ptr<i_dir> found(entry.first);
  std::unique_ptr<file_identifier> found_id(entry.second);
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found_id, nullptr);
  EXPECT_EQ(dir.opened, std::vector<WideString>{L"."});
  EXPECT_TRUE(dynamic_cast<the_identifier&>(*found_id).SharesRecordWith(*id));
  EXPECT_FALSE(dir.HasError());
  // The objects it returned outlive a directory that is gone.
  found.reset();
  EXPECT_STREQ(dynamic_cast<the_identifier&>(*found_id).GetName(), L"e");

  entry = dir.ResolveSymLinks(nullptr, 0);
  found.reset(entry.first);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(entry.second, nullptr);

  dir.fail_open = true;
  entry = dir.ResolveSymLinks(id.get(), 0);
  EXPECT_EQ(entry.first, nullptr);
  EXPECT_EQ(entry.second, nullptr);
  EXPECT_EQ(Error::GetCode(dir.TakeError()), 0x40007u);
}

TEST(RioDir, BothSidesSeeOneResultAndNullStaysNull) {
  BareDir dir;
  o_dir& output_side = dir;
  std::unique_ptr<o_dir> sub(output_side.OpenDir(L"sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(dynamic_cast<BareDir*>(sub.get()), nullptr);
  const WideChar* path = L"a\\b";
  std::unique_ptr<o_dir> parent(output_side.OpenParentDir(path));
  ASSERT_NE(parent, nullptr);
  EXPECT_STREQ(path, L"b");
  std::unique_ptr<o_file> file(output_side.CreateO(L"f", false, nullptr));
  EXPECT_NE(dynamic_cast<EmptyFile*>(file.get()), nullptr);
  EXPECT_EQ(dir.opened, (std::vector<WideString>{L"sub", L"a\\"}));

  // The file-system view of a directory that lies in the file system is itself.
  std::unique_ptr<i_dir> view(dir.OpenFileSystemDir());
  EXPECT_NE(dynamic_cast<BareDir*>(view.get()), nullptr);
  EXPECT_EQ(dir.opened.back(), L".");

  dir.fail_open = true;
  EXPECT_EQ(output_side.OpenDir(L"sub"), nullptr);
  path = L"a\\b";
  EXPECT_EQ(output_side.OpenParentDir(path), nullptr);
  EXPECT_STREQ(path, L"a\\b");
  EXPECT_EQ(output_side.CreateO(L"f", false, nullptr), nullptr);
}

TEST(WindowsDir, OpenDirByIdentifierOpensItsName) {
  BareDir dir;
  std::unique_ptr<the_identifier> id(the_identifier::Create(L"child"));
  std::unique_ptr<rio_dir> child(dir.OpenDir(id.get()));
  EXPECT_NE(child, nullptr);
  EXPECT_EQ(dir.opened, std::vector<WideString>{L"child"});

  EXPECT_EQ(dir.OpenDir(static_cast<const file_identifier*>(nullptr)), nullptr);
  const Error error = dir.TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40007u);
  EXPECT_STREQ(error.Record()->location.function, "windows_dir::OpenDir");
  EXPECT_STREQ(error.Record()->location.file, "core/file/windows_dir");
  EXPECT_EQ(Error::ToString(error), WideString(L"Error occurred while opening the file."));
}

TEST(WindowsDir, OpenParentDirSplitsAtTheLastSeparator) {
  struct Case {
    const WideChar* path;
    const WideChar* opened;
    std::size_t advance;
  };
  const Case cases[] = {
      {L"a\\b/c", L"a\\b/", 4}, {L"x:", L"x:", 2}, {L"\\c", L"\\", 1}, {L"c", L".", 0}, {L"", L".", 0},
  };
  for (const Case& c : cases) {
    BareDir dir;
    const WideChar* path = c.path;
    std::unique_ptr<rio_dir> parent(dir.OpenParentDir(path));
    EXPECT_NE(parent, nullptr) << Narrow(c.path);
    ASSERT_EQ(dir.opened.size(), 1u);
    EXPECT_EQ(Narrow(dir.opened[0].c_str()), Narrow(c.opened)) << Narrow(c.path);
    EXPECT_EQ(path, c.path + c.advance) << Narrow(c.path);
  }
}

// An iterator that fills only the abstract slots.
class BareIterator final : public i_dir::iterator {
 public:
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  const WideChar* GetName() override { return L"name"; }
  std::uint64_t GetSize() override { return 42; }
  std::uint32_t GetType() override { return kind_file; }
};

TEST(DirIterator, Defaults) {
  BareIterator entry;
  EXPECT_EQ(entry.GetShortName(), nullptr);
  EXPECT_STREQ(entry.GetDisplayName(), L"name");
  EXPECT_EQ(entry.Reserved5(), nullptr);
  EXPECT_EQ(entry.GetAllocatedSize(), 42u);
  EXPECT_EQ(entry.GetModificationTime(), 0);
  EXPECT_EQ(entry.GetChangeTime(), 0);
  EXPECT_EQ(entry.GetCreationTime(), 0);
  EXPECT_EQ(entry.GetAccessTime(), 0);
  EXPECT_EQ(entry.GetDOSAttributes(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetUnixPermissions(), 0xFFFFFFFFu);
  EXPECT_FALSE(entry.IsHidden());
  EXPECT_EQ(entry.GetUnixOwner(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetUnixGroup(), 0xFFFFFFFFu);
  EXPECT_EQ(entry.GetOwnerSid(), nullptr);
  EXPECT_EQ(entry.GetHardlinkCount(), 1u);
  EXPECT_EQ(entry.Reserved20(), 0u);
  EXPECT_EQ(entry.Reserved21(), 0u);
  EXPECT_EQ(entry.GetChildrenHint(), children_maybe);
  EXPECT_EQ(entry.InodeId(), 0u);
  EXPECT_EQ(entry.GetLinkTarget(), nullptr);
  EXPECT_FALSE(entry.HasError());
}

class CountedNotifier final : public change_notifier {
 public:
  explicit CountedNotifier(int& destroyed) : destroyed_(destroyed) {}
  ~CountedNotifier() override { ++destroyed_; }
  void OnChange(i_dir*) override {}

 private:
  int& destroyed_;
};

TEST(ChangeNotifier, DeletedAtTheLastRelease) {
  int destroyed = 0;
  auto* notifier = new CountedNotifier(destroyed);
  notifier->AddRef();
  notifier->Release();
  EXPECT_EQ(destroyed, 0);
  notifier->Release();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
