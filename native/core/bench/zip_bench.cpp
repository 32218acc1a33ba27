// Reading every entry of a 50 MiB deflated archive held in a memory file through the ZIP directory, beside
// zlib's own raw inflate of the same compressed bytes in memory, in one process: MB/s of each and their
// ratio. Run by hand; the figures vary with the machine's load, the ratio much less.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/file_object.h"
#include "file/zipfile.h"

namespace {

struct Compressed {
  std::string name;
  std::string data;  // raw deflate
  std::uint32_t crc;
  std::uint32_t size;
};

std::string Content(std::mt19937& random, std::size_t size) {
  static const char* words[] = {"directory ",          "backup ", "setting ", "0x4000E ",
                                "C:\\Program Files\\", "\n",      "agent ",   "certificate ",
                                "<entry name=\"",      "\"/>"};
  std::string text;
  while (text.size() < size) {
    text += words[random() % std::size(words)];
    if (random() % 7 == 0) text += static_cast<char>('A' + random() % 26);
  }
  text.resize(size);
  return text;
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void Put16(std::string& out, std::uint16_t v) {
  out.append({static_cast<char>(v), static_cast<char>(v >> 8)});
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A plain archive of deflated entries: local headers and data, the central directory, the end record.
std::string Archive(const std::vector<Compressed>& entries) {
  std::string archive, central;
  for (const Compressed& entry : entries) {
    const auto offset = static_cast<std::uint32_t>(archive.size());
    for (std::string* out : {&archive, &central}) {
      const bool is_central = out == &central;
      Put32(*out, is_central ? 0x02014b50 : 0x04034b50);
      if (is_central) Put16(*out, 20);
      for (std::uint16_t v : {20, 0, 8, 0, 0}) Put16(*out, v);
      Put32(*out, entry.crc);
      Put32(*out, static_cast<std::uint32_t>(entry.data.size()));
      Put32(*out, entry.size);
      Put16(*out, static_cast<std::uint16_t>(entry.name.size()));
      Put16(*out, 0);
      if (is_central) {
        for (std::uint16_t v : {0, 0, 0}) Put16(*out, v);
        Put32(*out, 0);
        Put32(*out, offset);
      }
      *out += entry.name;
    }
    archive += entry.data;
  }
  const auto central_offset = static_cast<std::uint32_t>(archive.size());
  archive += central;
  Put32(archive, 0x06054b50);
  for (std::uint16_t v : {0, 0}) Put16(archive, v);
  Put16(archive, static_cast<std::uint16_t>(entries.size()));
  Put16(archive, static_cast<std::uint16_t>(entries.size()));
  Put32(archive, static_cast<std::uint32_t>(central.size()));
  Put32(archive, central_offset);
  Put16(archive, 0);
  return archive;
}

double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  std::mt19937 random(73);
  std::vector<Compressed> entries;
  std::size_t archive_size = 0, total = 0;
  while (archive_size < 50u << 20) {
    const std::string data = Content(random, 256 * 1024 + random() % (1 << 20));
    Compressed entry{"data/entry" + std::to_string(entries.size()) + ".txt", RawDeflate(data),
                     static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                      static_cast<uInt>(data.size()))),
                     static_cast<std::uint32_t>(data.size())};
    archive_size += entry.data.size() + 80;
    total += data.size();
    entries.push_back(std::move(entry));
  }
  const std::string archive = Archive(entries);
  auto memory = Common::CreateMemoryFile();
  memory->Write(archive.data(), static_cast<std::uint32_t>(archive.size()));
  std::vector<char> buffer(64 * 1024);
  std::vector<char> output(2 << 20);
  constexpr int kRounds = 3;

  double ours = 1e30, theirs = 1e30;
  std::size_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    double start = Now();
    std::unique_ptr<i_dir> dir(OpenZipDir(memory));
    if (!dir) return 2;
    std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
    for (; !it->HasError(); it->Next()) {
      std::unique_ptr<si_file> file(dir->OpenI(it.get(), false));
      for (std::uint32_t read = 1; read != 0;) {
        file->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), read);
        sink += read;
      }
      if (file->HasError()) return 3;
    }
    ours = std::min(ours, Now() - start);

    start = Now();
    for (const Compressed& entry : entries) {
      z_stream stream{};
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.data.data()));
      stream.avail_in = static_cast<uInt>(entry.data.size());
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      if (inflate(&stream, Z_FINISH) != Z_STREAM_END) return 4;
      sink += stream.total_out;
      if (crc32(0, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(stream.total_out)) !=
          entry.crc) {
        return 5;
      }
      inflateEnd(&stream);
    }
    theirs = std::min(theirs, Now() - start);
  }
  const double megabytes = static_cast<double>(total) / (1 << 20);
  std::printf("archive %.1f MiB, %zu entries, %.1f MiB inflated (%zu)\n", archive.size() / 1048576.0,
              entries.size(), megabytes, sink);
  std::printf("file_in_zip: %.1f MB/s\nzlib inflate in memory: %.1f MB/s\nratio (file_in_zip / zlib): %.2f\n",
              megabytes / ours, megabytes / theirs, theirs / ours);
  return 0;
}
