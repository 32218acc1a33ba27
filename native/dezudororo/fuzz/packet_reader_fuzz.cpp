// The packet reader on any bytes, walked element by element with reads of every value type, chosen by the
// input's own bytes. It never crashes; it fails only with its own codes; bytes it cannot parse fail every read
// with "no data"; a walk whose enters and leaves pair up trips no assertion and no failed leave, and past the
// last child every read fails with "inconsistent meta".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/assert.h"
#include "serialize/deserializer.h"

namespace {

int g_assertions = 0;

}  // namespace

// Off Windows nothing reports: assertions are counted, and an error handed to the trace hook (a failed leave of
// ScopedElementReader) is a finding.
int Common::AssertionFailed(const char*, const char*, int) {
  ++g_assertions;
  return 1;
}
void Common::TraceError(int, const Common::Error&) { std::abort(); }

namespace {

using Serialization::Deserializer;
using Serialization::ElementContext;

constexpr int kMaxDepth = 64;

// The input's bytes, round and round, as the walk's choices.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Next() { return size_ == 0 ? 0 : data_[at_++ % size_]; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <typename Action>
std::uint32_t CodeOf(Action action) {
  try {
    action();
  } catch (const Common::Error& error) {
    return Common::Error::GetCode(error);
  }
  return 0;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void ReadOne(Deserializer& reader, const ElementContext& context) {
  T value{};
  reader.Read(context, value);
}

// Reads the element as one of the fifteen value types; 0 or the code it failed with.
std::uint32_t ReadAs(Deserializer& reader, const ElementContext& context, unsigned type) {
  using Read = void (*)(Deserializer&, const ElementContext&);
  static constexpr Read kReads[] = {
      ReadOne<Common::SharedBuffer>, ReadOne<std::vector<unsigned char>>, ReadOne<std::uint16_t>,
      ReadOne<std::int16_t>,         ReadOne<std::string>,                ReadOne<std::int64_t>,
      ReadOne<std::int32_t>,         ReadOne<std::uint64_t>,              ReadOne<double>,
      ReadOne<std::uint32_t>,        ReadOne<Common::WideString>,         ReadOne<Common::Error>,
      ReadOne<Common::Guid>,         ReadOne<std::uint8_t>,               ReadOne<bool>};
  return CodeOf([&] { kReads[type % std::size(kReads)](reader, context); });
}

bool ReadFailure(std::uint32_t code) {
  return code == 0 || code == Serialization::kInconsistentMetaCode || code == Serialization::kNoDataCode;
}

// The current element's children, each read, read again by name, entered or looked up under a missing name.
void Walk(Deserializer& reader, Choices& choices, int depth) {
  for (;;) {
    const ElementContext next = reader.PeekNextElement();
    if (next.name.empty()) break;
    Check(CodeOf([&] { reader.GetSubjectVersion(); }) == 0);
    ElementContext context{next.name};
    const unsigned choice = choices.Next();
    context.sequential = (choice & 0x80) != 0;
    switch (choice % 4) {
      case 0:
        Check(ReadFailure(ReadAs(reader, context, choices.Next())));
        break;
      case 1:  // the cursor's element, then the first of that name
        Check(ReadFailure(ReadAs(reader, context, choices.Next())));
        context.sequential = false;
        Check(ReadFailure(ReadAs(reader, context, choices.Next())));
        break;
      case 2: {
        if (depth >= kMaxDepth) {
          Check(ReadFailure(ReadAs(reader, context, choices.Next())));
          break;
        }
        Serialization::ScopedElementReader element(reader, context);
        if (choices.Next() % 8 == 0) {  // a mismatched leave changes nothing
          const int before = g_assertions;
          Check(CodeOf([&] { reader.FinishReadMetaInfo({next.name + '\x01'}); }) ==
                Serialization::kInconsistentMetaCode);
          Check(g_assertions == before + 1);
          g_assertions = before;
        }
        Walk(reader, choices, depth + 1);
        break;
      }
      default:  // no element has this name; the cursor still moves on
        Check(ReadAs(reader, {next.name + '\x01'}, choices.Next()) == Serialization::kInconsistentMetaCode);
        break;
    }
  }
  Check(ReadAs(reader, {"end"}, choices.Next()) == Serialization::kInconsistentMetaCode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_assertions = 0;
  auto reader = Serialization::CreateXMLPacketDeserializer(data, size, size % 7);
  const bool unreadable = g_assertions != 0;
  g_assertions = 0;
  Choices choices(data, size);
  if (unreadable) {
    Check(reader->PeekNextElement().name.empty());
    Check(ReadAs(*reader, {"value"}, choices.Next()) == Serialization::kNoDataCode);
    Check(CodeOf([&] { reader->GetSubjectVersion(); }) == Serialization::kInconsistentMetaCode);
    return 0;
  }
  Check(reader->GetSubjectVersion() == size % 7);
  Walk(*reader, choices, 0);
  Check(g_assertions == 0);
  return 0;
}
