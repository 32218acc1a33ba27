// The packet reader on any bytes, every element entered and read as a value type chosen from the input. It
// never crashes; it fails only with its own codes; bytes it cannot parse fail every read with "no data"; a
// walk whose enters and leaves pair up trips no assertion and no failed leave, and past the last child every
// read fails with "inconsistent meta".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/include/serialize/deserializer.h"

namespace {

int g_assertions = 0;

}  // namespace

// Off Windows nothing reports: assertions are counted, and an error handed to the trace hook (a failed leave
// of ScopedElementReader) is a finding.
int Common::AssertionFailed(const char*, const char*, int) {
  ++g_assertions;
  return 1;
}
void Common::TraceError(int, const Common::Error&) { std::abort(); }

namespace {

using Serialization::Deserializer;
using Serialization::ElementContext;

constexpr int kMaxDepth = 64;
// Elements entered per input: entering by name may walk an earlier element's subtree again.
constexpr int kMaxVisits = 20000;
int g_visits = 0;

// The walk's choices: a sequence drawn from a hash of the whole input, so that a change anywhere (a packet's
// texts are free to change, its tags are not) makes other choices.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3u;
  }
  unsigned Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<unsigned>(state_ >> 32);
  }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325u;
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

enum class Reach { kYes, kNo, kUnknown };

// Reads the element as the type: an element the reader can reach fails only in its conversion (with its own
// codes; never for texts, doubles and GUIDs), one it cannot reach with "inconsistent meta".
void ReadChecked(Deserializer& reader, const ElementContext& context, unsigned type, Reach reach) {
  const std::uint32_t code = ReadAs(reader, context, type);
  if (reach == Reach::kNo) {
    Check(code == Serialization::kInconsistentMetaCode);
    return;
  }
  const bool never_fails = type % 15 == 4 || type % 15 == 8 || type % 15 == 10 || type % 15 == 12;
  if (never_fails && reach == Reach::kYes) {
    Check(code == 0);
  } else {
    Check(code == 0 || code == Serialization::kInconsistentMetaCode || code == Serialization::kNoDataCode);
  }
}

// Whether a read of the name reaches an element: under the cursor in sequence, else anywhere among the
// current element's children unless the cursor is past the last one. An empty name under the cursor is the
// end or an element without a name, which binary XML can hold.
Reach Reachable(Deserializer& reader, const ElementContext& context) {
  const std::string next = reader.PeekNextElement().name;
  if (next.empty()) return Reach::kUnknown;
  return !context.sequential || next == context.name ? Reach::kYes : Reach::kNo;
}

// A name no element has.
ElementContext Missing(const std::string& name) {
  return {name + '\x01'};
}

void Walk(Deserializer& reader, Choices& choices, int depth);

// Enters the element, walks its children and leaves it; a mismatched leave on the way changes nothing.
void Visit(Deserializer& reader, Choices& choices, const ElementContext& context, int depth) {
  Serialization::ScopedElementReader element(reader, context);
  if (choices.Next() % 8 == 0) {
    const int before = g_assertions;
    Check(CodeOf([&] { reader.FinishReadMetaInfo(Missing(context.name)); }) ==
          Serialization::kInconsistentMetaCode);
    Check(g_assertions == before + 1);
    g_assertions = before;
  }
  if (++g_visits <= kMaxVisits) Walk(reader, choices, depth + 1);
}

// Every child of the current element is entered and walked, and read as a value type, one of the two under
// the cursor and the other by name (or strictly in sequence). Now and then a name no element has is read,
// which fails and moves the cursor on.
void Walk(Deserializer& reader, Choices& choices, int depth) {
  for (;;) {
    const ElementContext next = reader.PeekNextElement();
    if (next.name.empty()) break;
    Check(CodeOf([&] { reader.GetSubjectVersion(); }) == 0);
    const unsigned choice = choices.Next();
    ElementContext context{next.name};
    if (choice % 16 == 15) {
      ReadChecked(reader, Missing(next.name), choices.Next(), Reach::kNo);
    } else if (choice & 1) {
      ReadChecked(reader, context, choices.Next(), Reach::kYes);
      if (depth < kMaxDepth) {
        // By name: the first child of that name, unless the cursor is past the last child.
        const Reach reach = Reachable(reader, context);
        const std::uint32_t code = CodeOf([&] { Visit(reader, choices, context, depth); });
        const std::uint32_t expected = reach == Reach::kYes ? 0 : Serialization::kInconsistentMetaCode;
        Check(code == expected || (reach == Reach::kUnknown && code == 0));
      }
    } else {
      if (depth < kMaxDepth) {
        Visit(reader, choices, context, depth);
      } else {
        ReadChecked(reader, context, choices.Next(), Reach::kYes);
      }
      context.sequential = (choice & 2) != 0;
      ReadChecked(reader, context, choices.Next(), Reachable(reader, context));
    }
  }
  ReadChecked(reader, Missing("end"), choices.Next(), Reach::kNo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_assertions = 0;
  g_visits = 0;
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
