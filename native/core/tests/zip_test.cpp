#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "file/file_object.h"
#include "file/zipfile.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;

std::string ReadWhole(const std::string& name) {
  std::ifstream in(std::string(DIRLINK_ZIP_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::shared_ptr<Common::MemoryFile> Stream(const std::string& bytes) {
  auto file = Common::CreateMemoryFile();
  file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Seek(0);
  return file;
}

struct Entry {
  std::string name;
  std::string data;
};

// What python's zipfile read from the archive, in central-directory order.
std::vector<Entry> Expected(const std::string& fixture) {
  const std::string bytes = ReadWhole(fixture + ".entries");
  std::vector<Entry> entries;
  std::size_t at = 0;
  const auto take = [&](std::string& out) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    out.assign(bytes, at + 4, length);
    at += 4 + length;
  };
  while (at < bytes.size()) {
    Entry entry;
    take(entry.name);
    take(entry.data);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::unique_ptr<i_dir> Open(const std::string& fixture, Error* error = nullptr) {
  Error ignored;
  return std::unique_ptr<i_dir>(OpenZipDir(Stream(ReadWhole(fixture + ".zip")), error ? *error : ignored));
}

std::string Bytes(const WideChar* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// Reads until a read gives nothing, in chunks of the given size.
std::string ReadAll(si_file& file, std::uint32_t chunk = 7000) {
  std::string data;
  std::vector<char> buffer(chunk);
  for (;;) {
    std::uint32_t read = 0;
    file.Read(buffer.data(), chunk, read);
    data.append(buffer.data(), read);
    if (read == 0 || file.HasError()) return data;
  }
}

std::uint32_t Code(file_object& object) {
  return Error::GetCode(object.TakeError());
}

TEST(ZipDir, EveryEntryReadsBackAsPythonReadsIt) {
  for (const char* fixture : {"main", "descriptors", "infozip", "piped", "comment65513", "zip64"}) {
    SCOPED_TRACE(fixture);
    Error error;
    std::unique_ptr<i_dir> archive = Open(fixture, &error);
    ASSERT_NE(archive, nullptr) << Common::FormatErrorChain(error).size();
    const std::vector<Entry> expected = Expected(fixture);
    ASSERT_FALSE(expected.empty());
    std::unique_ptr<i_dir::iterator> entries(archive->GetIterator());
    ASSERT_NE(entries, nullptr);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_FALSE(entries->HasError()) << i;
      EXPECT_EQ(Bytes(entries->GetName()), expected[i].name);
      std::unique_ptr<si_file> file(archive->OpenI(entries.get(), false));
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->Size(), expected[i].data.size()) << expected[i].name;
      EXPECT_EQ(ReadAll(*file), expected[i].data) << expected[i].name;
      EXPECT_EQ(Code(*file), 0u) << expected[i].name;
      entries->Next();
    }
    // Past the last entry: end of data, and the iterator stays there.
    EXPECT_EQ(Error::GetCode(entries->TakeError()), Common::kEndOfFileErrorCode);
    entries->AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode));
    entries->Next();
    EXPECT_EQ(entries->GetName(), nullptr);
  }
}

TEST(ZipDir, ExactReadOfAGoodEntryEndsWithoutError) {
  std::unique_ptr<i_dir> archive = Open("main");
  std::unique_ptr<si_file> file(archive->OpenI(L"Data/Mixed.Case.bin", false));
  ASSERT_NE(file, nullptr);
  std::vector<char> data(150000);
  file->Read(data.data(), 150000);
  EXPECT_EQ(Code(*file), 0u);
  EXPECT_EQ(std::string(data.data(), data.size()), Expected("main")[1].data);
}

TEST(ZipDir, LookupFoldsAsciiLettersAndBackslashOnly) {
  std::unique_ptr<i_dir> archive = Open("main");
  struct Case {
    const WideChar* wanted;
    const char* found;  // null: not found
  };
  const Case cases[] = {
      {L"README.TXT", "readme.txt"},
      {L"data\\mixed.case.BIN", "Data/Mixed.Case.bin"},
      {L"CAF\u00e9.TXT", "caf\xe9.txt"},
      {L"caf\u00c9.txt", nullptr},
      {L"dir", nullptr},
      {L"dir/", "dir/"},
      {L"dir\\INNER.txt", "dir/inner.txt"},
      {L"readme.txt ", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<i_dir::iterator> entry(archive->GetIterator(c.wanted));
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << Bytes(c.wanted);
      EXPECT_EQ(Code(*archive), Common::kEndOfFileErrorCode) << Bytes(c.wanted);
      EXPECT_EQ(archive->OpenI(c.wanted, false), nullptr);
    } else {
      ASSERT_NE(entry, nullptr) << Bytes(c.wanted);
      EXPECT_EQ(Bytes(entry->GetName()), c.found);
      EXPECT_FALSE(archive->HasError());
    }
  }
  std::unique_ptr<si_file> readme(archive->OpenI(L"readme.TXT", true));
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(ReadAll(*readme), "Stored text of the readme.\n");
  std::unique_ptr<i_dir::iterator> folder(archive->GetIterator(L"dir/"));
  EXPECT_EQ(folder->GetType(), kind_directory);
  std::unique_ptr<i_dir::iterator> file(archive->GetIterator(L"dir/inner.txt"));
  EXPECT_EQ(file->GetType(), kind_file);
  EXPECT_EQ(file->GetSize(), 70000u);
  EXPECT_LT(file->GetAllocatedSize(), 70000u);
}

TEST(ZipDir, ViewsIdentifiersAndRefusals) {
  std::unique_ptr<i_dir> archive = Open("main");
  std::unique_ptr<i_dir> view(archive->OpenDir(L"."));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(archive->GetRelation(archive.get()), relation_same);
  EXPECT_EQ(archive->GetRelation(view.get()), relation_unrelated);

  for (const WideChar* name : {L"dir", L"..", L"dir/"}) {
    EXPECT_EQ(archive->OpenDir(name), nullptr);
    EXPECT_EQ(Code(*archive), Common::kNotSupportedErrorCode);
  }
  const WideChar* path = L"dir/inner.txt";
  std::unique_ptr<i_dir> parent(archive->OpenParentDir(path));
  ASSERT_NE(parent, nullptr);
  EXPECT_STREQ(path, L"dir/inner.txt");
  EXPECT_EQ(archive->GetSelfIterator(), nullptr);
  EXPECT_EQ(Code(*archive), Common::kNotSupportedErrorCode);
  EXPECT_EQ(archive->GetPath(), nullptr);
  EXPECT_EQ(archive->OpenFileSystemDir(), nullptr);

  // Identifiers name entries across the views of one archive.
  std::unique_ptr<i_dir::iterator> inner(view->GetIterator(L"dir/inner.txt"));
  std::unique_ptr<file_identifier> id(inner->GetIdentifier());
  std::unique_ptr<file_identifier> same(id->Clone());
  std::unique_ptr<i_dir::iterator> first(archive->GetIterator());
  std::unique_ptr<file_identifier> other(first->GetIdentifier());
  EXPECT_EQ(archive->CompareIdentifiers(id.get(), same.get()), 0);
  EXPECT_EQ(archive->CompareIdentifiers(id.get(), other.get()), 1);
  std::unique_ptr<i_dir::iterator> again(archive->GetIterator(id.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Bytes(again->GetName()), "dir/inner.txt");
  again->Next();
  EXPECT_EQ(Bytes(again->GetName()), "caf\xe9.txt");
  std::unique_ptr<si_file> by_id(archive->OpenI(id.get(), false));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(ReadAll(*by_id).size(), 70000u);
  EXPECT_EQ(archive->OpenDir(id.get()), nullptr);
  EXPECT_EQ(Code(*archive), Common::kNotSupportedErrorCode);
  EXPECT_EQ(archive->OpenDir(first.get()), nullptr);
  EXPECT_EQ(Code(*archive), Common::kNotSupportedErrorCode);

  EXPECT_EQ(archive->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(Code(*archive), 0x40011u);
  EXPECT_EQ(archive->OpenI(static_cast<const file_identifier*>(nullptr), false), nullptr);
  EXPECT_EQ(Code(*archive), 0x40007u);
  // An identifier of another archive names nothing here.
  std::unique_ptr<i_dir> elsewhere = Open("main");
  EXPECT_EQ(elsewhere->OpenI(id.get(), false), nullptr);
  EXPECT_EQ(Code(*elsewhere), 0x40007u);
  first->AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40002));
  EXPECT_EQ(archive->OpenI(first.get(), false), nullptr);
  EXPECT_EQ(Code(*archive), 0x40007u);
}

TEST(ZipDir, EntriesAndViewsOutliveTheDirectory) {
  std::unique_ptr<i_dir> archive = Open("main");
  std::unique_ptr<si_file> inner(archive->OpenI(L"dir/inner.txt", false));
  std::unique_ptr<i_dir::iterator> entries(archive->GetIterator());
  std::unique_ptr<i_dir> view(archive->OpenDir(L"."));
  archive.reset();
  EXPECT_EQ(ReadAll(*inner), Expected("main")[4].data);
  entries->Next();
  EXPECT_EQ(Bytes(entries->GetName()), "Data/Mixed.Case.bin");
  std::unique_ptr<si_file> readme(view->OpenI(L"readme.txt", false));
  EXPECT_EQ(ReadAll(*readme), "Stored text of the readme.\n");
}

TEST(ZipDir, OpeningFailures) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"tiny", 0x4000D},
      {"end_at_zero", 0x4000D},
      {"zero_entries", 0x4000D},
      {"multi_disk", 0x4000D},
      {"count_mismatch", 0x4000D},
      {"no_locator", 0x4000D},
      {"comment65514", 0x4000D},
      {"too_many_records", 0x4000D},
      {"record_past_directory", 0x4000D},
      {"offset_before_start", 0x4000D},
  };
  for (const auto& [fixture, code] : cases) {
    Error error;
    EXPECT_EQ(Open(fixture, &error), nullptr) << fixture;
    EXPECT_EQ(Error::GetCode(error), code) << fixture;
    EXPECT_EQ(Error::ToString(error), WideString(L"The file is corrupted.")) << fixture;
  }
  Error error;
  EXPECT_EQ(OpenZipDir(Stream("")), nullptr);
  EXPECT_EQ(OpenZipDir(nullptr, error), nullptr);
  EXPECT_TRUE(error);
}

TEST(ZipDir, EntryFailures) {
  {
    // Unsupported method: the entry is handed out and reads nothing; a stored neighbour reads.
    std::unique_ptr<i_dir> archive = Open("method12");
    std::unique_ptr<si_file> packed(archive->OpenI(L"packed.txt", false));
    ASSERT_NE(packed, nullptr);
    EXPECT_FALSE(archive->HasError());
    char buffer[16];
    std::uint32_t read = 5;
    packed->Read(buffer, sizeof buffer, read);
    EXPECT_EQ(read, 0u);
    packed->Rewind();  // keeps the entry's own error
    EXPECT_EQ(Code(*packed), Common::kNotSupportedErrorCode);
    std::unique_ptr<si_file> plain(archive->OpenI(L"plain.txt", false));
    EXPECT_EQ(ReadAll(*plain), "plain");
  }
  {
    // A local header that would lie past the end of the stream.
    std::unique_ptr<i_dir> archive = Open("local_outside");
    std::unique_ptr<si_file> readme(archive->OpenI(L"readme.txt", false));
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(ReadAll(*readme), "");
    EXPECT_EQ(Code(*readme), Common::kFileCorruptedErrorCode);
    std::unique_ptr<si_file> inner(archive->OpenI(L"dir/inner.txt", false));
    EXPECT_EQ(ReadAll(*inner).size(), 70000u);
  }
  {
    std::unique_ptr<i_dir> archive = Open("changed_local_crc");
    std::unique_ptr<si_file> readme(archive->OpenI(L"readme.txt", false));
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(ReadAll(*readme), "");
    EXPECT_EQ(Code(*readme), Common::kFileCorruptedErrorCode);
  }
  {
    // The damaged entry's bytes come back with the error in the read that delivers the last of them.
    std::unique_ptr<i_dir> archive = Open("changed_data");
    std::unique_ptr<si_file> readme(archive->OpenI(L"readme.txt", false));
    char buffer[27];
    std::uint32_t read = 0;
    readme->Read(buffer, sizeof buffer, read);
    EXPECT_EQ(read, 27u);
    EXPECT_EQ(std::string(buffer, 3), "Sto");
    EXPECT_EQ(Code(*readme), Common::kFileCorruptedErrorCode);
    // Other entries are not affected.
    std::unique_ptr<si_file> inner(archive->OpenI(L"dir/inner.txt", false));
    EXPECT_EQ(ReadAll(*inner).size(), 70000u);
    EXPECT_EQ(Code(*inner), 0u);
  }
}

TEST(ZipDir, NearestEndRecordWins) {
  std::unique_ptr<i_dir> archive = Open("two_signatures");
  ASSERT_NE(archive, nullptr);
  std::unique_ptr<i_dir::iterator> entries(archive->GetIterator());
  EXPECT_EQ(Bytes(entries->GetName()), "readme.txt");
  entries->Next();
  EXPECT_EQ(Code(*entries), Common::kEndOfFileErrorCode);
}

TEST(ZipDir, ReadsStopAtTheEntryEnd) {
  std::unique_ptr<i_dir> archive = Open("main");
  std::unique_ptr<si_file> readme(archive->OpenI(L"readme.txt", false));
  std::vector<char> buffer(1000);
  std::uint32_t read = 0;
  readme->Read(buffer.data(), 1000, read);
  EXPECT_EQ(read, 27u);
  readme->Read(buffer.data(), 1000, read);
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(readme->HasError());
  readme->Rewind();
  EXPECT_EQ(Code(*readme), Common::kNotSupportedErrorCode);

  std::unique_ptr<si_file> empty(archive->OpenI(L"empty.txt", false));
  empty->Read(buffer.data(), 1000, read);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(Code(*empty), 0u);
  EXPECT_EQ(empty->Size(), 0u);
}

TEST(ZipDir, TwoThreadsReadTwoEntriesOfOneArchive) {
  std::unique_ptr<i_dir> archive = Open("main");
  const std::vector<Entry> expected = Expected("main");
  std::unique_ptr<si_file> first(archive->OpenI(L"Data/Mixed.Case.bin", false));
  std::unique_ptr<si_file> second(archive->OpenI(L"dir/inner.txt", false));
  std::string first_data, second_data;
  std::thread a([&] { first_data = ReadAll(*first, 997); });
  std::thread b([&] { second_data = ReadAll(*second, 1013); });
  a.join();
  b.join();
  EXPECT_EQ(first_data, expected[1].data);
  EXPECT_EQ(second_data, expected[4].data);
  EXPECT_EQ(Code(*first), 0u);
  EXPECT_EQ(Code(*second), 0u);
}

// A stream whose reads fail from the given one on.
class FailingStream final : public ri_file {
 public:
  FailingStream(std::shared_ptr<Common::MemoryFile> inner, int fail_from)
      : inner_(inner), fail_from_(fail_from) {}
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (++reads_ >= fail_from_) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x4000B));
      return;
    }
    inner_->Read(buffer, count, read);
  }
  std::int64_t Seek(std::int64_t position) override { return inner_->Seek(position); }
  std::int64_t SeekRel(std::int64_t distance) override { return inner_->SeekRel(distance); }
  std::int64_t SeekEnd(std::int64_t distance) override { return inner_->SeekEnd(distance); }
  std::uint64_t Size() override { return inner_->Size(); }

 private:
  std::shared_ptr<Common::MemoryFile> inner_;
  int reads_ = 0;
  int fail_from_;
};

TEST(ZipDir, StreamFailuresCarryTheStreamErrorAsCause) {
  const std::string bytes = ReadWhole("main.zip");
  for (int fail_from : {1, 2, 3}) {
    auto stream = std::make_shared<FailingStream>(Stream(bytes), fail_from);
    Error error;
    EXPECT_EQ(OpenZipDir(stream, error), nullptr);
    EXPECT_EQ(Error::GetCode(error), Common::kFileReadErrorCode) << fail_from;
    EXPECT_EQ(Error::GetCode(Error::GetInner(error)), 0x4000Bu) << fail_from;
    EXPECT_FALSE(stream->HasError());
  }
  // Opened, then the entry's data cannot be read.
  auto stream = std::make_shared<FailingStream>(Stream(bytes), 5);
  std::unique_ptr<i_dir> archive(OpenZipDir(stream));
  ASSERT_NE(archive, nullptr);
  std::unique_ptr<si_file> readme(archive->OpenI(L"readme.txt", false));
  char buffer[8];
  std::uint32_t read = 0;
  readme->Read(buffer, sizeof buffer, read);
  EXPECT_EQ(read, 0u);
  const Error error = readme->TakeError();
  EXPECT_EQ(Error::GetCode(error), Common::kFileReadErrorCode);
  EXPECT_EQ(Error::GetCode(Error::GetInner(error)), 0x4000Bu);
}

}  // namespace
