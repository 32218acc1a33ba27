// The XML serializer on a 50,000-element settings tree, in one process: WriteDocument into a file beside one
// WriteFile of the same bytes prepared in memory, and ParseDocument of that file beside one ReadFile of its
// bytes and beside libxml2's pull reader (one ReadFile of the file, then every node with its name, attributes
// and value). Prints the time of each, the ratios and the reader's goal. Run by hand; the ratios vary less
// than the times.
#include <libxml/xmlreader.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "common/unique_handle.h"
#include "common/xml_parser.h"

namespace {

constexpr int kGroups = 500;
constexpr int kEntries = 99;  // with the groups and the root: 50,001 elements
constexpr int kRounds = 5;

// A file over a handle: every Read and Write is one system call, as a plain file object makes them.
class HandleFile final : public i_file, public o_file {
 public:
  explicit HandleFile(HANDLE handle) : handle_(handle) {}
  using i_file::Read;
  using o_file::Write;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    DWORD done = 0;
    if (!ReadFile(handle_.get(), buffer, count, &done, nullptr))
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40001));
    read = done;
  }
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
    DWORD done = 0;
    if (!WriteFile(handle_.get(), buffer, count, &done, nullptr))
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40003));
    written = done;
  }

 private:
  Common::KernelHandle handle_;
};

HANDLE Open(const std::wstring& path, bool write) {
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::unique_ptr<xml_parser::tag> SettingsTree() {
  auto root = std::make_unique<xml_parser::tag>("settings");
  for (int group = 0; group < kGroups; ++group) {
    xml_parser::tag* section = root->AddChild(std::make_unique<xml_parser::tag>("section"));
    section->attributes["name"] = L"component " + std::to_wstring(group);
    for (int entry = 0; entry < kEntries; ++entry) {
      xml_parser::tag* value = section->AddChild(std::make_unique<xml_parser::tag>("value"));
      value->attributes["key"] = L"Key" + std::to_wstring(entry);
      value->attributes["type"] = L"string";
      value->SetValue(L"C:\\Program Files\\Quenlor\\data " + std::to_wstring(group * kEntries + entry));
    }
  }
  return root;
}

// Walks the document with libxml2's reader as a tree builder would: each element's name, its attributes' names
// and values, each text's value. The count of elements; -1 when the reader fails.
long WalkWithLibxml2(const std::string& bytes) {
  xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
  if (reader == nullptr) return -1;
  long elements = 0;
  std::size_t touched = 0;
  int status;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT:
        ++elements;
        touched += xmlStrlen(xmlTextReaderConstName(reader));
        while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
          touched += xmlStrlen(xmlTextReaderConstName(reader)) + xmlStrlen(xmlTextReaderConstValue(reader));
        }
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        touched += xmlStrlen(xmlTextReaderConstValue(reader));
        break;
      default:
        break;
    }
  }
  xmlFreeTextReader(reader);
  return status == 0 && touched != 0 ? elements : -1;
}

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The fastest of the rounds.
template <typename Work>
double Best(Work work) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    best = std::min(best, Seconds(start, end));
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::uint32_t kFlags = xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark;
  const std::unique_ptr<xml_parser::tag> root = SettingsTree();
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"xml_bench_" + std::to_wstring(GetCurrentProcessId()) + L".xml";

  auto memory = Common::CreateMemoryFile();
  xml_parser::WriteDocument(root.get(), *memory, kFlags);
  const auto size = static_cast<DWORD>(memory->Size());
  bool failed = false;

  const double serialize = Best([&] {
    HandleFile file(Open(path, true));
    xml_parser::WriteDocument(root.get(), file, kFlags);
    failed |= file.HasError();
  });
  const double write_file = Best([&] {
    const Common::KernelHandle handle(Open(path, true));
    DWORD done = 0;
    failed |= !WriteFile(handle.get(), memory->GetData(), size, &done, nullptr) || done != size;
  });
  const double parse = Best([&] {
    HandleFile file(Open(path, false));
    std::unique_ptr<xml_parser::tag> read;
    std::uint32_t line = 0, column = 0;
    failed |= !xml_parser::ParseDocument(read, file, line, column) || read->children.size() != kGroups;
  });
  std::string bytes(size, '\0');
  const double read_file = Best([&] {
    const Common::KernelHandle handle(Open(path, false));
    DWORD done = 0;
    failed |= !ReadFile(handle.get(), bytes.data(), size, &done, nullptr) || done != size;
  });
  xmlInitParser();
  const double libxml2 = Best([&] {
    const Common::KernelHandle handle(Open(path, false));
    DWORD done = 0;
    failed |= !ReadFile(handle.get(), bytes.data(), size, &done, nullptr) || done != size;
    failed |= WalkWithLibxml2(bytes) != 1 + kGroups * (1 + kEntries);
  });
  DeleteFileW(path.c_str());
  if (failed) {
    std::printf("a write or read failed\n");
    return 1;
  }

  std::printf("document: %lu bytes, %d elements\n", static_cast<unsigned long>(size), 1 + kGroups * (1 + kEntries));
  std::printf("WriteDocument %.2f ms, one WriteFile %.2f ms: ratio %.1f\n", serialize * 1e3, write_file * 1e3,
              serialize / write_file);
  std::printf("ParseDocument %.2f ms, one ReadFile %.2f ms: ratio %.1f\n", parse * 1e3, read_file * 1e3,
              parse / read_file);
  std::printf("ParseDocument %.2f ms, libxml2's reader %.2f ms: ratio %.2f (goal <= 2)\n", parse * 1e3,
              libxml2 * 1e3, parse / libxml2);
  return 0;
}
