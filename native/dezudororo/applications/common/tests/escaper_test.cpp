#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/buffer.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/path_builder.h"
#include "dezudororo/applications/include/common/string/escaper.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::TextField;
using native_testing::Thrown;

constexpr std::size_t npos = Escaper::npos;

// The pieces of a split as one text, "|" between them, or the code of the error it threw.
std::wstring Pieces(const Escaper& escaper, const std::wstring& text, wchar_t separator) {
  std::wstring joined;
  const Common::Error error = Thrown([&] {
    auto pieces = escaper.Split(text, separator);
    for (bool first = true; pieces->IsValid(); pieces->MoveNext(), first = false) {
      joined += (first ? L"" : L"|") + pieces->GetValue();
    }
    if (Common::Error::GetCode(Thrown([&] { pieces->GetValue(); })) != kInvalidEnumeratorCode)
      joined += L"<valid>";
  });
  return error ? L"error " + std::to_wstring(Common::Error::GetCode(error)) : joined;
}

std::wstring Unescaped(const Escaper& escaper, const std::wstring& text) {
  std::wstring result;
  const Common::Error error = Thrown([&] { result = escaper.Unescape(text); });
  return error ? L"error " + std::to_wstring(Common::Error::GetCode(error)) : result;
}

const std::wstring kEnd = L"error " + std::to_wstring(kEscapedStringEndCode);
const std::wstring kUnbalanced = L"error " + std::to_wstring(kUnbalancedEscapeCode);

TEST(Escaper, SlashAndBackslash) {
  const auto escaper = CreateStandardEscaper(L'/', L'\\');
  const struct {
    const wchar_t* text;
    const wchar_t* escaped;
    std::wstring unescaped;
  } round[] = {
      {L"a/b", L"a\\/b", L"a/b"}, {L"a\\b", L"a\\\\b", kUnbalanced}, {L"plain", L"plain", L"plain"},
      {L"xy\\", L"xy\\\\", kEnd}, {L"a\\/b", L"a\\\\\\/b", L"a/b"},
  };
  for (const auto& c : round) {
    EXPECT_EQ(escaper->Escape(c.text), c.escaped) << c.text;
    EXPECT_EQ(escaper->Unescape(c.escaped), c.text) << c.text;
    EXPECT_EQ(Unescaped(*escaper, c.text), c.unescaped) << c.text;
  }
  EXPECT_EQ(escaper->Escape(L"a/b/c", 2, 2), L"b\\/");
  EXPECT_EQ(escaper->Escape(L"a/b", 9), L"");
  EXPECT_EQ(escaper->Unescape(L"a\\/b\\/c", 1, 3), L"/b");

  const struct {
    const wchar_t* text;
    wchar_t separator;
    std::wstring pieces;
  } splits[] = {
      {L"a\\/b/c", L'/', L"a/b|c"}, {L"a/b/", L'/', L"a|b|"},
      {L"a//b", L'/', L"a||b"},     {L"", L'/', L""},
      {L"a\\\\/b", L'/', L"a\\|b"}, {L"x\\y\\/z", L'\\', L"x|y/z"},
      {L"a\\/b,c", L',', L"a/b|c"}, {L"a\\x,c", L',', kUnbalanced},
      {L"a/b\\", L'/', kEnd},
  };
  for (const auto& c : splits) EXPECT_EQ(Pieces(*escaper, c.text, c.separator), c.pieces) << c.text;

  std::wstring part = L"stale";
  EXPECT_EQ(escaper->FindLastUnescaped(L"a/b\\/c", L'/', &part), 1u);
  EXPECT_EQ(part, L"b/c");
  EXPECT_EQ(escaper->FindLastUnescaped(L"a\\/b", L'/', &part), npos);
  EXPECT_EQ(part, L"a/b");
  EXPECT_EQ(escaper->FindLastUnescaped(L"a\\\\/b", L'/'), 3u);
  EXPECT_EQ(escaper->FindLastUnescaped(L"a\\b", L'\\'), 1u);
  EXPECT_EQ(escaper->FindLastUnescaped(L"a\\\\b", L'\\'), npos);
  EXPECT_EQ(escaper->FindFirstUnescaped(L"a\\/b/c", L'/', &part), 4u);
  EXPECT_EQ(part, L"a/b");
  EXPECT_EQ(escaper->FindFirstUnescaped(L"a\\/b\\c", L'\\', &part), 4u);
  EXPECT_EQ(part, L"a/b");
  EXPECT_EQ(escaper->FindFirstUnescaped(L"a\\/b,c", L',', &part), 4u);
  EXPECT_EQ(part, L"a/b");
  EXPECT_EQ(escaper->FindFirstUnescaped(L"abc", L',', &part), npos);
  EXPECT_EQ(part, L"abc");
}

TEST(Escaper, NullEscaperChangesNothing) {
  const auto escaper = CreateNullEscaper();
  for (const wchar_t* text : {L"a/b", L"a\\b", L"xy\\", L"a\\x,c"}) {
    EXPECT_EQ(escaper->Escape(text), text);
    EXPECT_EQ(escaper->Unescape(text), text);
  }
  EXPECT_EQ(Pieces(*escaper, L"a,b,c", L','), L"a|b|c");
  EXPECT_EQ(Pieces(*escaper, L"a\\,b", L','), L"a\\|b");
  std::wstring part;
  EXPECT_EQ(escaper->FindFirstUnescaped(L"a\\,b", L',', &part), 2u);
  EXPECT_EQ(part, L"a\\");
  EXPECT_EQ(escaper->FindLastUnescaped(L"a,b\\,c", L',', &part), 4u);
  EXPECT_EQ(part, L"c");
}

TEST(PathBuilder, BothFlavours) {
  const auto registry = CreateBackslashPathBuilder(L"A\\B");
  EXPECT_EQ(registry->AddChild(L"C D")->GetPath(), L"A\\B\\C D");
  EXPECT_EQ(registry->AddChild(L"x\\y")->GetPath(), L"A\\B\\x\\y");
  EXPECT_EQ(CreateBackslashPathBuilder(L"A\\")->AddChild(L"C")->GetPath(), L"A\\\\C");

  const auto slash = CreateSlashPathBuilder(L"");
  const auto child = slash->AddChild(L"a/b");
  EXPECT_EQ(child->GetPath(), L"a\\/b");
  EXPECT_EQ(child->AddChild(L"c")->GetPath(), L"a\\/b/c");
  EXPECT_EQ(child->AddChild(L"d\\e")->GetPath(), L"a\\/b/d\\\\e");
  EXPECT_EQ(CreateSlashPathBuilder(L"root/")->AddChild(L"c")->GetPath(), L"root//c");

  const Common::Error empty = Thrown([&] { child->AddChild(L""); });
  EXPECT_EQ(Common::Error::GetCode(empty), kEmptyChildNameCode);
  EXPECT_EQ(Common::Error::ToString(empty), L"An empty child name is not allowed for the path builder.");
  EXPECT_STREQ(empty.Record()->location.function, "AppBackup::PathBuilder::AddChild");
  EXPECT_EQ(child->GetPath(), L"a\\/b");
  EXPECT_EQ(child->AddChild(L"f")->GetPath(), L"a\\/b/f");
}

TEST(PathBuilder, SlashToolsMadeOnceAcrossThreads) {
  std::vector<std::wstring> paths(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back(
        [&paths, i] { paths[i] = CreateSlashPathBuilder(L"r")->AddChild(L"x/y")->GetPath(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::wstring& path : paths) EXPECT_EQ(path, L"r/x\\/y");
}

// Counts its destruction.
class CountedBuffer final : public Buffer {
 public:
  CountedBuffer(std::uint64_t size, int& destroyed) : data_(size), destroyed_(destroyed) {}
  ~CountedBuffer() override { ++destroyed_; }
  std::uint8_t* GetData() const override { return const_cast<std::uint8_t*>(data_.data()); }
  std::uint64_t GetDataSize() const override { return data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
  int& destroyed_;
};

TEST(Buffers, Regions) {
  const std::unique_ptr<Buffer> source = CreateUninitializedBuffer(10);
  ASSERT_EQ(source->GetDataSize(), 10u);
  std::memset(source->GetData(), 'a', 10);
  const auto Borrowed = [&] { return PtrHolder<Buffer>::Borrow(source.get()); };

  const struct {
    std::uint64_t start;
    std::uint64_t size;
    const char* failed;  // null: valid
  } cases[] = {
      {4, 6, nullptr},  {4, 7, "Size <= (Source->GetDataSize() - StartPosition)"},
      {10, 0, nullptr}, {11, 0, "StartPosition <= Source->GetDataSize()"},
      {0, 10, nullptr}, {3, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<BufferRegion> region;
    const Common::Error error =
        Thrown([&] { region = std::make_unique<BufferRegion>(Borrowed(), c.start, c.size); });
    if (c.failed == nullptr) {
      ASSERT_FALSE(error) << c.start << "+" << c.size;
      EXPECT_EQ(region->GetDataSize(), c.size);
      EXPECT_EQ(region->GetData(), c.size == 0 ? nullptr : source->GetData() + c.start);
    } else {
      ASSERT_EQ(Common::Error::GetCode(error), kExpressionTestCode);
      EXPECT_STREQ(TextField(error, "Expression"), c.failed);
    }
  }

  const auto view = std::make_unique<BufferRegion>(Borrowed(), 4, 6);
  source->GetData()[5] = 'z';
  EXPECT_EQ(view->GetData()[1], 'z');

  int destroyed = 0;
  EXPECT_EQ(Common::Error::GetCode(
                Thrown([&] { BufferRegion(std::make_unique<CountedBuffer>(4, destroyed), 0, 5); })),
            kExpressionTestCode);
  EXPECT_EQ(destroyed, 1);
  auto owning = CreateBufferRegion(std::make_unique<CountedBuffer>(4, destroyed), 2);
  EXPECT_EQ(owning->GetDataSize(), 2u);
  owning.reset();
  EXPECT_EQ(destroyed, 2);
  auto shared = std::make_shared<CountedBuffer>(4, destroyed);
  CreateBufferRegion(shared, 4).reset();
  EXPECT_EQ(destroyed, 2);

  const auto empty = CreateEmptyBuffer();
  EXPECT_EQ(empty->GetData(), nullptr);
  EXPECT_EQ(empty->GetDataSize(), 0u);
}

}  // namespace
}  // namespace AppBackup
