// A packet of 10,000 mixed values (escaped strings, numbers, base64 blocks) written by the serializer beside
// appending the same finished element bytes piece by piece to a string, in one process: packets per second of
// each and their ratio. Run by hand; the figures vary with the machine's load, the ratio much less.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dezudororo/include/serialize/serializer.h"

namespace {

using Serialization::Serializer;
using Value = std::function<void(Serializer&)>;

std::vector<Value> MixedValues() {
  std::mt19937 random(41198);
  const std::string texts[] = {"C:\\Program Files\\App", "  two  spaces ", "a < b & c", "line one\nline two",
                               "Caf\xE9", "plain"};
  std::vector<Value> values;
  for (int i = 0; i < 10000; ++i) {
    switch (random() % 4) {
      case 0:
        values.push_back([text = texts[random() % std::size(texts)]](Serializer& s) { s.Write({"text"}, text); });
        break;
      case 1:
        values.push_back([n = static_cast<std::int64_t>(random())](Serializer& s) { s.Write({"number"}, n); });
        break;
      case 2:
        values.push_back([d = random() / 7.0](Serializer& s) { s.Write({"ratio"}, d); });
        break;
      default: {
        std::vector<unsigned char> block(16 + random() % 64);
        for (unsigned char& byte : block) byte = static_cast<unsigned char>(random());
        values.push_back([block](Serializer& s) { s.Write({"block"}, block); });
      }
    }
  }
  return values;
}

double Time(int rounds, const std::function<void()>& work) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int round = 0; round < rounds; ++round) work();
  QueryPerformanceCounter(&end);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  const std::vector<Value> values = MixedValues();
  // The finished bytes of each value: its packet without the root tags.
  std::vector<std::string> pieces;
  for (const Value& value : values) {
    auto serializer = Serialization::CreateXMLPacketSerializer(2, 0);
    value(*serializer);
    std::vector<unsigned char> bytes;
    serializer->FinishToBytes(bytes);
    pieces.emplace_back(bytes.begin() + 19, bytes.end() - 17);
  }
  constexpr int kRounds = 20;
  std::size_t sink = 0;
  const double serializer = Time(kRounds, [&] {
    auto packet = Serialization::CreateXMLPacketSerializer(2, 0);
    for (const Value& value : values) value(*packet);
    std::vector<unsigned char> bytes;
    packet->FinishToBytes(bytes);
    sink += bytes.size();
  });
  const double appending = Time(kRounds, [&] {
    std::string packet = "\xEF\xBB\xBF<XML_SERIALIZER>";
    for (const std::string& piece : pieces) packet += piece;
    packet += "</XML_SERIALIZER>";
    sink += packet.size();
  });
  std::printf("serializer: %.1f packets/s\nappending:  %.1f packets/s\nratio (appending time / serializer time): "
              "%.3f (goal >= 0.6)\n(%zu bytes)\n",
              kRounds / serializer, kRounds / appending, appending / serializer, sink / (2 * kRounds));
  return 0;
}
