#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "file/utils.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;

// Each wide character is cut down to one char, so a path reads the same in the log and in the
// failure keys only while it is plain ASCII.
std::string Narrow(const WideString& text) {
  return std::string(text.begin(), text.end());
}

// An in-memory tree of entries by path ("a\b"; "" is the volume root, which always exists), with a log of the
// changes asked for and failures the test sets per operation and path ("CreateDir a\b", "Remove a\f",
// "RemoveDir a", "List a", "Break a": the listing of a fails after its first entry).
struct Tree {
  struct Entry {
    std::uint32_t kind;
    WideString target;                      // a link's: what listing it shows
    std::uint32_t attributes = 0xFFFFFFFF;  // unknown
  };
  // Being sorted by path, the map gives listings a fixed order: t\a comes before t\s. Tests with
  // more than one failure rely on this to know which comes first.
  std::map<WideString, Entry> entries;
  // Keyed by operation, a space and the full path, exactly as Failure builds it. The value is the
  // error code to give; for Break any nonzero value will do.
  std::map<std::string, std::uint32_t> failures;
  // Holds attempts, not results: an operation is logged before its failure is looked up, so a
  // refused removal is here too.
  std::vector<std::string> log;
  // ScriptedDir objects now alive. A test expects 1 while its own stack object exists, which shows
  // that each directory opened during the call was deleted again.
  int live_dirs = 0;

  static WideString Parent(const WideString& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == WideString::npos ? WideString() : path.substr(0, slash);
  }
  static WideString Join(const WideString& dir, const WideString& name) {
    return dir.empty() ? name : dir + L"\\" + name;
  }
  bool Exists(const WideString& path) const { return path.empty() || entries.count(path) != 0; }
  // Lists direct children by name relative to the directory. A link is followed one step: with
  // t\junction pointing to target, listing t\junction gives keep.txt, although no entry
  // t\junction\keep.txt exists.
  std::vector<std::pair<WideString, Entry>> Children(WideString path) const {
    if (auto it = entries.find(path); it != entries.end() && !it->second.target.empty())
      path = it->second.target;
    std::vector<std::pair<WideString, Entry>> children;
    for (const auto& [entry_path, entry] : entries) {
      // The second test matters for the root: Parent of an empty path is empty again, so an entry
      // stored under "" would otherwise be listed as its own child.
      if (Parent(entry_path) == path && entry_path != path) {
        // Cuts the directory and its backslash: for path t, the entry t\f1 gives f1. The root has
        // no backslash to skip, so there the cut starts at 0.
        children.emplace_back(entry_path.substr(path.empty() ? 0 : path.size() + 1), entry);
      }
    }
    return children;
  }
  // The failure set for the operation, or 0.
  std::uint32_t Failure(const std::string& operation, const WideString& path) const {
    auto it = failures.find(operation + " " + Narrow(path));
    return it == failures.end() ? 0 : it->second;
  }
  void Add(const WideString& path, std::uint32_t kind, const WideString& target = {},
           std::uint32_t attributes = 0xFFFFFFFF) {
    entries[path] = Entry{kind, target, attributes};
  }
};

// Code 0 makes a null error, so callers can pass their result code straight through AssignError
// for success as well as failure.
Error Fail(std::uint32_t code) {
  return Common::MakeError(COMMON_ERROR_SITE, code);
}

// Walks a copy of the entries taken when the listing began, so removing an entry during the walk
// shifts nothing. The end is signalled as an error with kEndOfFileErrorCode; a caller has to tell
// that code from a real failure.
class ScriptedIterator final : public i_dir::iterator {
 public:
  ScriptedIterator(std::vector<std::pair<WideString, Tree::Entry>> entries, std::size_t break_after)
      : entries_(std::move(entries)), break_after_(break_after) {
    // An empty listing is at its end from the start. Without this the getters would index
    // entries_[0] of an empty vector.
    if (entries_.empty()) AssignError(Fail(Common::kEndOfFileErrorCode));
  }
  void Next() override {
    if (HasError()) return;
    // Tested before the end of the entries, so a directory with one entry still breaks rather than
    // ending normally. A break_after of -1 converts to the largest size_t, which the position does
    // not reach.
    if (++position_ == break_after_) {
      AssignError(Fail(0x40001));
    } else if (position_ >= entries_.size()) {
      AssignError(Fail(Common::kEndOfFileErrorCode));
    }
  }
  file_identifier* GetIdentifier() override { return nullptr; }
  const WideChar* GetName() override { return HasError() ? nullptr : entries_[position_].first.c_str(); }
  std::uint64_t GetSize() override { return 0; }
  std::uint32_t GetType() override { return HasError() ? 0 : entries_[position_].second.kind; }
  std::uint32_t GetDOSAttributes() override {
    return HasError() ? 0xFFFFFFFF : entries_[position_].second.attributes;
  }

 private:
  std::vector<std::pair<WideString, Tree::Entry>> entries_;
  std::size_t position_ = 0;
  std::size_t break_after_;
};

// A directory is just a path into the shared Tree and need not exist there: that is how a test
// hands over a directory still to be created. Methods returning null or doing nothing are the
// parts of the interface these tests give no behaviour.
class ScriptedDir final : public rio_dir {
 public:
  ScriptedDir(Tree& tree, WideString path) : tree_(tree), path_(std::move(path)) { ++tree_.live_dirs; }
  ~ScriptedDir() override { --tree_.live_dirs; }

  si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  si_file* OpenI(iterator*, bool) override { return nullptr; }
  si_file* OpenI(const WideChar*, bool) override { return nullptr; }
  rio_dir* OpenDir(const file_identifier*) override { return nullptr; }
  rio_dir* OpenDir(iterator* iter) override { return OpenDir(iter->GetName()); }
  // Returns a new object the caller must delete. Existence is not checked, so opening a missing
  // child succeeds; going up from the root is the one failure, with 0x40011.
  rio_dir* OpenDir(const WideChar* name) override {
    const WideString wanted = name;
    if (wanted == L".") return new ScriptedDir(tree_, path_);
    if (wanted == L"..") {
      if (path_.empty()) {
        AssignError(Fail(0x40011));
        return nullptr;
      }
      return new ScriptedDir(tree_, Tree::Parent(path_));
    }
    return new ScriptedDir(tree_, Tree::Join(path_, wanted));
  }
  rio_dir* OpenParentDir(const WideChar*&) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetIterator(const WideChar*) override { return nullptr; }
  // A List failure returns null and leaves the error on the directory, while a Break failure
  // returns a working iterator that fails on the first Next. A path with no entry lists as empty.
  iterator* GetIterator() override {
    if (const std::uint32_t code = tree_.Failure("List", path_)) {
      AssignError(Fail(code));
      return nullptr;
    }
    const std::size_t break_after = tree_.Failure("Break", path_) ? 1 : static_cast<std::size_t>(-1);
    return new ScriptedIterator(tree_.Children(path_), break_after);
  }
  // The existence check: one entry for a path in the Tree, or null and 0x40011. The entry's name
  // is the whole path and its kind is reported as a directory whatever is stored.
  iterator* GetSelfIterator() override {
    if (!tree_.Exists(path_)) {
      AssignError(Fail(0x40011));
      return nullptr;
    }
    return new ScriptedIterator({{path_, {kind_directory, {}}}}, static_cast<std::size_t>(-1));
  }
  const WideChar* GetPath() override { return path_.c_str(); }
  int GetRelation(i_dir* other) override {
    const WideString theirs = other->GetPath();
    if (theirs == path_) return relation_same;
    // The backslash is added before comparing so that a contains a\b but not ab. The root contains
    // every path that is not itself.
    if (path_.empty() || theirs.rfind(path_ + L"\\", 0) == 0) return relation_inside;
    return relation_unrelated;
  }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }

  o_file* OpenO(const WideChar*, bool) override { return nullptr; }
  o_file* OpenO(const file_identifier*, bool) override { return nullptr; }
  o_file* OpenO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
  rio_file* OpenIO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const WideChar*, bool) override { return nullptr; }
  rio_file* CreateO(const WideChar*, bool, security_provider*) override { return nullptr; }
  void Rename(const WideChar*, const WideChar*) override {}

  // Creates the directory the object stands for, so the name has to be ".". A scripted failure
  // comes first, then an existing entry, then a missing parent (0x4002D); with a alone present,
  // creating a\b\c gives 0x4002D and creating a\b succeeds.
  void CreateDir(const WideChar* name, security_provider*) override {
    EXPECT_EQ(WideString(name), L".");
    tree_.log.push_back("CreateDir " + Narrow(path_));
    std::uint32_t code = tree_.Failure("CreateDir", path_);
    // A scripted already-exists stands for another process that has just created it.
    if (code == Common::kFileExistsErrorCode) tree_.Add(path_, kind_directory);
    if (code == 0 && tree_.Exists(path_)) code = Common::kFileExistsErrorCode;
    if (code == 0 && !tree_.Exists(Tree::Parent(path_))) code = 0x4002D;
    if (code == 0) tree_.Add(path_, kind_directory);
    // The already-exists record lies below the head, as a Windows error mapping would put it.
    Error error;
    // The head carries 0x4000A here, so a caller comparing just the head's code would take an
    // existing directory for a failure; it has to search the chain.
    if (code == Common::kFileExistsErrorCode) {
      error = Fail(0x4000A);
      Error::SetCause(error, Fail(code));
    } else {
      error = Fail(code);
    }
    AssignError(error);
  }
  void Remove(const WideChar* name) override {
    const WideString path = Tree::Join(path_, name);
    tree_.log.push_back("Remove " + Narrow(path));
    std::uint32_t code = tree_.Failure("Remove", path);
    // The path must be an entry under its own name. A file reached through a link, such as
    // t\link\keep.txt, is stored below the target, so removing it here gives 0x40011.
    if (code == 0 && tree_.entries.count(path) == 0) code = 0x40011;
    if (code == 0) tree_.entries.erase(path);
    AssignError(Fail(code));
  }
  void RemoveDir(const WideChar* name) override {
    EXPECT_EQ(WideString(name), L".");
    tree_.log.push_back("RemoveDir " + Narrow(path_));
    std::uint32_t code = tree_.Failure("RemoveDir", path_);
    auto it = tree_.entries.find(path_);
    const bool link = it != tree_.entries.end() && !it->second.target.empty();
    // A link goes even when its listing shows entries, since those belong to the target. A real
    // directory must be empty, otherwise 0x40008, so contents have to be removed first.
    if (code == 0 && !link && !tree_.Children(path_).empty()) code = 0x40008;
    if (code == 0) tree_.entries.erase(path_);
    AssignError(Fail(code));
  }

 private:
  Tree& tree_;
  WideString path_;
};

bool Has(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(CreateDirRecursive, ExistingDirectoryCreatesNothing) {
  Tree tree;
  tree.Add(L"a", kind_directory);
  {
    ScriptedDir dir(tree, L"a");
    EXPECT_FALSE(CreateDirRecursive(dir));
    EXPECT_EQ(tree.live_dirs, 1);
  }
  // An empty log means no creation was even attempted: existence is found out beforehand, not from
  // an already-exists failure.
  EXPECT_TRUE(tree.log.empty());
}

TEST(CreateDirRecursive, MissingParentsAreCreatedTopDown) {
  Tree tree;
  tree.Add(L"a", kind_directory);
  ScriptedDir dir(tree, L"a\\b\\c\\d");
  EXPECT_FALSE(CreateDirRecursive(dir));
  // The deepest directory is tried first. d and c fail with 0x4002D for want of a parent, b
  // succeeds because a exists, and then c and d are tried again on the way down.
  EXPECT_EQ(tree.log, (std::vector<std::string>{"CreateDir a\\b\\c\\d", "CreateDir a\\b\\c", "CreateDir a\\b",
                                                "CreateDir a\\b\\c", "CreateDir a\\b\\c\\d"}));
  EXPECT_TRUE(tree.Exists(L"a\\b\\c\\d"));
  EXPECT_EQ(tree.live_dirs, 1);
}

TEST(CreateDirRecursive, AlreadyExistsCountsAsSuccessAtEveryLevel) {
  // Another process creates the directory in between: each creation that says so counts as done.
  for (const char* racing : {"CreateDir a\\b\\c", "CreateDir a\\b"}) {
    Tree tree;
    tree.Add(L"a", kind_directory);
    tree.failures[racing] = Common::kFileExistsErrorCode;
    ScriptedDir dir(tree, L"a\\b\\c");
    EXPECT_FALSE(CreateDirRecursive(dir)) << racing;
    EXPECT_EQ(tree.live_dirs, 1);
  }
}

TEST(CreateDirRecursive, FailuresGiveTheLastCreationTried) {
  {
    // The top is reached: nothing above x can be created.
    Tree tree;
    tree.failures["CreateDir x"] = 0x40014;
    ScriptedDir dir(tree, L"x\\y");
    // Creating x\y failed first, with 0x4002D, but the result is the later 0x40014 from x.
    EXPECT_EQ(Error::GetCode(CreateDirRecursive(dir)), 0x40014u);
    EXPECT_EQ(tree.log, (std::vector<std::string>{"CreateDir x\\y", "CreateDir x"}));
    EXPECT_EQ(tree.live_dirs, 1);
  }
  {
    // A directory of the chain cannot be created: the ones above it stay.
    Tree tree;
    tree.Add(L"a", kind_directory);
    tree.failures["CreateDir a\\b\\c"] = 0x40014;
    ScriptedDir dir(tree, L"a\\b\\c\\d");
    EXPECT_EQ(Error::GetCode(CreateDirRecursive(dir)), 0x40014u);
    // a\b was missing at the start, so the climb went on past the refusal of a\b\c; the second
    // refusal, on the way back down, is the one returned.
    EXPECT_TRUE(tree.Exists(L"a\\b"));
    EXPECT_FALSE(tree.Exists(L"a\\b\\c"));
    EXPECT_FALSE(tree.Exists(L"a\\b\\c\\d"));
    EXPECT_EQ(tree.live_dirs, 1);
  }
}

// t: f1, f2, sub (g, deep (h)), junction and symlink to "target" (keep.txt), drive.
void AddTree(Tree& tree) {
  for (const wchar_t* path : {L"t", L"t\\sub", L"t\\sub\\deep", L"target"}) tree.Add(path, kind_directory);
  for (const wchar_t* path : {L"t\\f1", L"t\\f2", L"t\\sub\\g", L"t\\sub\\deep\\h", L"target\\keep.txt"}) {
    tree.Add(path, kind_file);
  }
  tree.Add(L"t\\junction", kind_mount_point, L"target");
  tree.Add(L"t\\symlink", kind_symlink_dir, L"target");
}

std::vector<WideString> Paths(const Tree& tree) {
  std::vector<WideString> paths;
  for (const auto& [path, entry] : tree.entries) paths.push_back(path);
  return paths;
}

TEST(RemoveDirRecursive, RemovesTheTreeAndOnlyTheLinksThemselves) {
  for (const bool keep : {false, true}) {
    Tree tree;
    AddTree(tree);
    {
      ScriptedDir dir(tree, L"t");
      EXPECT_FALSE(RemoveDirRecursive(dir, keep)) << keep;
      EXPECT_EQ(tree.live_dirs, 1);
    }
    std::vector<WideString> expected{L"target", L"target\\keep.txt"};
    // With keep set, t is emptied but stays. The sort below puts it back into map order, where t
    // comes before target.
    if (keep) expected.push_back(L"t");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Paths(tree), expected) << keep;
    // The links were removed without being entered: nothing was attempted on the target's file
    // under its own path.
    EXPECT_FALSE(Has(tree.log, "Remove target\\keep.txt"));
    EXPECT_EQ(Has(tree.log, "RemoveDir t"), !keep);
    // Contents before their directory.
    const auto at = [&](const std::string& line) {
      return std::find(tree.log.begin(), tree.log.end(), line);
    };
    EXPECT_LT(at("Remove t\\sub\\deep\\h"), at("RemoveDir t\\sub\\deep"));
    EXPECT_LT(at("RemoveDir t\\sub\\deep"), at("RemoveDir t\\sub"));
  }
}

// A reparse point whose tag names no link kind (a Linux symbolic link as Wine lists it) is a plain directory
// to the listing: entered unless the caller refuses to enter reparse points.
TEST(RemoveDirRecursive, ReparsePointsOfAnyKindStayClosedWhenAsked) {
  for (const bool enter : {true, false}) {
    Tree tree;
    for (const wchar_t* path : {L"t", L"target"}) tree.Add(path, kind_directory);
    tree.Add(L"target\\keep.txt", kind_file);
    tree.Add(L"t\\link", kind_directory, L"target", 0x410 /* directory, reparse point */);
    tree.Add(L"t\\plain", kind_directory, {}, 0x10 /* directory */);
    ScriptedDir dir(tree, L"t");
    // The result is not compared because it differs by case: when entered, the removal of
    // t\link\keep.txt fails with 0x40011, as no entry has that path. The log still shows whether
    // the link was entered, and RemoveDir takes the link away either way.
    RemoveDirRecursive(dir, false, enter);
    EXPECT_EQ(Has(tree.log, "Remove t\\link\\keep.txt"), enter) << enter;
    EXPECT_TRUE(Has(tree.log, "RemoveDir t\\plain"));
    EXPECT_TRUE(Has(tree.log, "RemoveDir t\\link"));
  }
}

TEST(RemoveDirRecursive, OtherContainersAreLeftAlone) {
  Tree tree;
  tree.Add(L"t", kind_directory);
  tree.Add(L"t\\c", kind_fixed);
  tree.Add(L"t\\f", kind_file);
  ScriptedDir dir(tree, L"t");
  // An entry of kind kind_fixed is neither deleted nor entered, and gives no error of its own. The
  // error arises later, when t is found not empty; the file beside it is gone by then.
  EXPECT_EQ(Error::GetCode(RemoveDirRecursive(dir, false)), 0x40008u);
  EXPECT_EQ(Paths(tree), (std::vector<WideString>{L"t", L"t\\c"}));
}

TEST(RemoveDirRecursive, FirstFailureWinsAndTheRestIsRemoved) {
  Tree tree;
  AddTree(tree);
  tree.Add(L"t\\sub\\ro.txt", kind_file);
  tree.Add(L"t\\other", kind_directory);
  tree.Add(L"t\\other\\x", kind_file);
  tree.failures["Remove t\\sub\\ro.txt"] = 0x40014;
  ScriptedDir dir(tree, L"t");
  const Error result = RemoveDirRecursive(dir, false);
  // Its parents then fail to go too, without replacing it.
  EXPECT_EQ(Error::GetCode(result), 0x40014u);
  EXPECT_EQ(Paths(tree),
            (std::vector<WideString>{L"t", L"t\\sub", L"t\\sub\\ro.txt", L"target", L"target\\keep.txt"}));
  // A failed child does not stop the attempts on its parents: t\sub and then t each give 0x40008,
  // while 0x40014 from ro.txt stays the result.
  EXPECT_TRUE(Has(tree.log, "RemoveDir t\\sub"));
  EXPECT_TRUE(Has(tree.log, "RemoveDir t"));
  EXPECT_EQ(tree.live_dirs, 1);
}

TEST(RemoveDirRecursive, UnlistableDirectoryIsRecordedAndStillRemoved) {
  Tree tree;
  tree.Add(L"t", kind_directory);
  tree.Add(L"t\\a", kind_directory);
  tree.Add(L"t\\b", kind_file);
  tree.failures["List t\\a"] = 0x40014;
  ScriptedDir dir(tree, L"t");
  // The listing error is kept as the result, yet the removal of t\a is still tried and works
  // because t\a is empty, so t can go as well.
  EXPECT_EQ(Error::GetCode(RemoveDirRecursive(dir, false)), 0x40014u);
  EXPECT_TRUE(Has(tree.log, "RemoveDir t\\a"));
  EXPECT_TRUE(tree.entries.empty());
}

TEST(RemoveDirRecursive, BrokenListingIsInvalidFileObjectWithItsCause) {
  Tree tree;
  tree.Add(L"t", kind_directory);
  tree.Add(L"t\\a", kind_file);
  tree.Add(L"t\\s", kind_directory);
  tree.Add(L"t\\s\\x", kind_file);
  tree.Add(L"t\\s\\y", kind_file);
  tree.failures["Remove t\\a"] = 0x40014;  // an earlier failure, which the broken listing replaces
  tree.failures["Break t\\s"] = 1;
  ScriptedDir dir(tree, L"t");
  const Error result = RemoveDirRecursive(dir, false);
  // Unlike other failures, a break in the listing takes the place of the earlier 0x40014. The new
  // record is made in RemoveDirRecursive and has the iterator's 0x40001 as its cause.
  EXPECT_EQ(Error::GetCode(result), 0x40031u);
  EXPECT_EQ(Error::ToString(result), WideString(L"Invalid file object."));
  EXPECT_STREQ(result.Record()->location.function, "RemoveDirRecursive");
  EXPECT_EQ(Error::GetCode(Error::GetInner(result)), 0x40001u);
  EXPECT_TRUE(Has(tree.log, "Remove t\\a"));
  // What was listed before the break was still worked.
  EXPECT_TRUE(Has(tree.log, "Remove t\\s\\x"));
  EXPECT_FALSE(Has(tree.log, "Remove t\\s\\y"));
  EXPECT_EQ(tree.live_dirs, 1);
}

// Input from a text, counting reads, failing at the read the test sets.
class ScriptedInput final : public i_file {
 public:
  ScriptedInput(std::string data, int fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    // Calls count from 1, so a fail_at of 0 never fires. The failed call is counted in reads but
    // moves no data.
    if (++reads == fail_at_) {
      AssignError(Fail(0x40001));
      return;
    }
    // Gives what is left when less than count remains, and 0 at the end without an error, so the
    // end shows as a short or empty read.
    read = static_cast<std::uint32_t>(std::min<std::size_t>(count, data_.size() - position_));
    std::memcpy(buffer, data_.data() + position_, read);
    position_ += read;
  }
  int reads = 0;

 private:
  std::string data_;
  std::size_t position_ = 0;
  int fail_at_;
};

// Takes each block whole or fails at the chosen call, counted from 1; a failed write adds nothing
// to data.
class ScriptedOutput final : public o_file {
 public:
  explicit ScriptedOutput(int fail_at) : fail_at_(fail_at) {}
  using o_file::Write;
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
    written = 0;
    if (++writes_ == fail_at_) {
      AssignError(Fail(0x40004));
      return;
    }
    data.append(static_cast<const char*>(buffer), count);
    written = count;
  }
  std::string data;

 private:
  int writes_ = 0;
  int fail_at_;
};

TEST(SimpleCopyFile, CopiesToTheEnd) {
  struct Case {
    std::string data;
    int reads;
  };
  // Buffer of 4: an exact multiple reads once more and stops on the empty read.
  for (const Case& c : {Case{"", 1}, Case{"abcdefgh", 3}, Case{"abcdefghij", 3}, Case{"ab", 1}}) {
    ScriptedInput input(c.data, 0);
    ScriptedOutput output(0);
    std::uint64_t copied = 99;
    EXPECT_FALSE(SimpleCopyFile(&input, &output, copied, 4)) << c.data;
    EXPECT_EQ(copied, c.data.size());
    EXPECT_EQ(output.data, c.data);
    EXPECT_EQ(input.reads, c.reads) << c.data;
  }
}

TEST(SimpleCopyFile, FailuresKeepTheCountSoFar) {
  {
    ScriptedInput input("abcdefghij", 2);
    ScriptedOutput output(0);
    std::uint64_t copied = 0;
    // The first block of 4 was written before the second read failed, so 4 is reported. The input
    // no longer has an error afterwards: it was taken off the object into the result.
    EXPECT_EQ(Error::GetCode(SimpleCopyFile(&input, &output, copied, 4)), 0x40001u);
    EXPECT_EQ(copied, 4u);
    EXPECT_FALSE(input.HasError());
  }
  {
    ScriptedInput input("abcdefghij", 0);
    ScriptedOutput output(2);
    std::uint64_t copied = 0;
    EXPECT_EQ(Error::GetCode(SimpleCopyFile(&input, &output, copied, 4)), 0x40004u);
    // The second block was read but not written; the count covers written bytes only.
    EXPECT_EQ(copied, 4u);
    EXPECT_FALSE(output.HasError());
  }
  std::uint64_t copied = 5;
  ScriptedInput input("x", 0);
  ScriptedOutput output(0);
  const Error no_input = SimpleCopyFile(nullptr, &output, copied, 4);
  EXPECT_EQ(Error::GetCode(no_input), 0x40001u);
  EXPECT_EQ(Error::ToString(no_input), WideString(L"Error occurred while reading the file."));
  // The count is reset from 5 even though the call fails for lack of an input.
  EXPECT_EQ(copied, 0u);
  const Error no_output = SimpleCopyFile(&input, nullptr, copied, 4);
  EXPECT_EQ(Error::GetCode(no_output), 0x40003u);
  EXPECT_STREQ(no_output.Record()->location.function, "SimpleCopyFile");
}

}  // namespace
