// Runs golvane_probe beside the test program as a child and collects its exit code, its two streams apart and
// the JSON it wrote.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

struct ProbeRun {
  unsigned code = 0;
  std::string out;
  std::string err;
  Json::Value record;
};

// The words after the program path of the utility's command line.
ProbeRun RunOptionsProbe(const std::vector<std::wstring>& words);
// A status, the raw flag and a body through the result printer.
ProbeRun RunResultProbe(int status, bool raw, const std::string& body);

// A file in the temporary folder with the given bytes, removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& bytes);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Line feeds as the text-mode streams put them on the wire.
std::string OnTheWire(const std::string& text);
