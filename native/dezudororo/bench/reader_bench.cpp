// A packet of 10,000 numbered values read back by the packet reader, in write order and in reverse order
// (each value then found by its name), beside parsing the same bytes into a tree alone, in one process:
// milliseconds per packet of each and the ratios to the parse. Run by hand; the ratios vary less than the
// figures.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/xml_parser.h"
#include "file/buf_file.h"
#include "dezudororo/include/serialize/deserializer.h"
#include "dezudororo/include/serialize/serializer.h"

namespace {

constexpr int kValues = 10000;

std::vector<unsigned char> Packet() {
  auto writer = Serialization::CreateXMLPacketSerializer(2, 0);
  {
    Serialization::ScopedElementWriter record(*writer, {"record"});
    for (int i = 0; i < kValues; ++i) writer->Write({"v" + std::to_string(i)}, std::int64_t{i} * 7919);
  }
  std::vector<unsigned char> bytes;
  writer->FinishToBytes(bytes);
  return bytes;
}

template <typename Run>
double MillisecondsPer(Run run) {
  run();  // warm-up
  int rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double, std::milli> spent{};
  do {
    run();
    ++rounds;
    spent = std::chrono::steady_clock::now() - start;
  } while (spent.count() < 1500);
  return spent.count() / rounds;
}

std::int64_t ReadAll(const std::vector<unsigned char>& packet, bool reverse) {
  auto reader = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
  Serialization::ScopedElementReader record(*reader, {"record"});
  std::int64_t sum = 0;
  for (int k = 0; k < kValues; ++k) {
    const int i = reverse ? kValues - 1 - k : k;
    std::int64_t value = 0;
    reader->Read({"v" + std::to_string(i)}, value);
    sum += value;
  }
  return sum;
}

}  // namespace

int main() {
  const std::vector<unsigned char> packet = Packet();
  volatile std::int64_t sink = 0;
  const double parse = MillisecondsPer([&] {
    buf_ifile file(packet.data(), packet.size(), false);
    std::unique_ptr<xml_parser::tag> root;
    std::uint32_t line = 0, column = 0;
    sink = xml_parser::ParseDocument(root, file, line, column) ? 1 : 0;
  });
  const double in_order = MillisecondsPer([&] { sink = ReadAll(packet, false); });
  const double reverse = MillisecondsPer([&] { sink = ReadAll(packet, true); });
  std::printf("packet of %d values, %zu bytes\n", kValues, packet.size());
  std::printf("ParseDocument alone: %.3f ms\n", parse);
  std::printf("read in write order: %.3f ms, ratio %.2f\n", in_order, in_order / parse);
  std::printf("read in reverse order: %.3f ms, ratio %.2f\n", reverse, reverse / parse);
  std::printf("reverse order / write order: %.2f (goal <= 1.5)\n", reverse / in_order);
  return 0;
}
