// logging.dll loaded by name, as its users load it: the entries it exports, a record it cannot build, and the
// installed formatters rendering error records and fields.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "logging/logging_api.h"
#include "temp_folder.h"

namespace {

// Loads logging.dll for the length of a test and finds its entries by name, typed from the
// declarations in logging_api.h. The tests tune channels through those entries, log to them and
// read the files back. A channel is tuned to the null type before its file is read, which closes
// the file. Pointers from Get are good only while the Library lives, and a failed load leaves
// module null, which the destructor passes over.
struct Library {
  Library() : module(LoadLibraryW(L"logging.dll")) {}
  ~Library() {
    if (module != nullptr) FreeLibrary(module);
  }
  template <typename Function>
  Function Get(const char* name) const {
    // The step through void* lets GetProcAddress's generic pointer become any function type. A
    // name that isn't exported gives null, which callers here don't test for.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module;
};

// The error "record" of these tests: a code and a text.
struct FakeError {
  // The library sees the record only as an untyped pointer; FormatError casts it back, so whatever
  // is logged with LogRecord here has to be a FakeError.
  std::uint16_t module;
  std::uint16_t code;
  const char* text;
};

char* Copy(decltype(&Logging_Malloc) allocate, const std::string& text) {
  // The block comes from the library's allocator because the text is handed over to the library.
  // One extra byte holds the terminating zero: "with" takes 5.
  auto* block = static_cast<char*>(allocate(static_cast<std::uint32_t>(text.size() + 1)));
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

// The formatter callbacks have no parameter for user data, so the allocator reaches them through
// this global. It must be set before a formatter is installed.
decltype(&Logging_Malloc) g_malloc = nullptr;

void FormatError(const char*, std::int32_t, const void* record, char** text, std::uint8_t short_form,
                 std::uint16_t* module, std::uint16_t* code) {
  const auto* error = static_cast<const FakeError*>(record);
  // Each output may be null: a caller can ask for the module and code without having the text
  // built.
  if (module != nullptr) *module = error->module;
  if (code != nullptr) *code = error->code;
  if (text != nullptr) *text = Copy(g_malloc, std::string(short_form ? "short " : "long ") + error->text);
}

void FormatFields(const Common::WideChar* text, const void* fields, std::uint32_t count, char** out) {
  std::string rendered;
  for (; *text != 0; ++text) rendered += static_cast<char>(*text);
  // These tests pass an array of C strings as fields, so "with" and {"a=1", "b=2"} become "with
  // a=1 b=2".
  for (std::uint32_t i = 0; i < count; ++i) rendered += std::string(" ") + static_cast<const char* const*>(fields)[i];
  *out = Copy(g_malloc, rendered);
}

TEST(LoggingDll, ExportsTheEntriesItsUsersLoad) {
  Library library;
  ASSERT_NE(library.module, nullptr);
  // The names are spelled out as strings, so renaming an export fails here even if the header is
  // changed along with it.
  for (const char* name : {"Logging_BuildLineTag", "Logging_CheckLevel", "Logging_GetTracer", "Logging_Log",
                           "Logging_LogWithTag", "Logging_LogBuffer", "Logging_Malloc", "Logging_SetDefaultChannel",
                           "Logging_TuneChannel", "Logging_Initialize", "Logging_Deinitialize",
                           "Logging_FreeChannelConfig", "Logging_LinkChannel", "Logging_SetErrorFormatter",
                           "Logging_SetFieldFormatter"})
    EXPECT_NE(GetProcAddress(library.module, name), nullptr) << name;

  auto build = library.Get<decltype(&Logging_BuildLineTag)>("Logging_BuildLineTag");
  _log_line_tag tag{};
  // The entry fills the caller's tag and returns that same pointer.
  EXPECT_EQ(build(&tag, "f.cpp", "F", 12), &tag);
  EXPECT_STREQ(tag.function, "F");
  EXPECT_EQ(tag.line, 12);

  auto deinitialize = library.Get<decltype(&Logging_Deinitialize)>("Logging_Deinitialize");
  // No Logging_Initialize came before, so the cookie 1 was never handed out and is refused.
  EXPECT_FALSE(deinitialize(1));
}

TEST(LoggingDll, ARecordOfAnUnknownTypeIsRefused) {
  Library library;
  auto allocate = library.Get<decltype(&Logging_Malloc)>("Logging_Malloc");
  auto tune = library.Get<decltype(&Logging_TuneChannel)>("Logging_TuneChannel");
  auto release = library.Get<decltype(&Logging_FreeChannelConfig)>("Logging_FreeChannelConfig");
  auto set_default = library.Get<decltype(&Logging_SetDefaultChannel)>("Logging_SetDefaultChannel");
  // Taken from the library's allocator because Logging_FreeChannelConfig gives it back at the end.
  auto* record = static_cast<_log_channel_config*>(allocate(32));
  std::memset(record, 0, 32);
  record->size = 32;
  record->type = 12;
  record->enabled = 1;
  record->level = 2;
  EXPECT_EQ(tune("unknown", record), 12u);
  EXPECT_EQ(set_default("unknown"), 6u);  // no such channel was made
  // Only the type changes and the same block is now accepted, so the type alone caused the
  // refusal.
  record->type = 2;
  EXPECT_EQ(tune("known", record), 0u);
  EXPECT_EQ(set_default("known"), 0u);
  // The default channel is moved back off the test's own "known".
  EXPECT_EQ(set_default("debugger"), 0u);
  release(record);
}

TEST(LoggingDll, FormattersRenderErrorRecordsAndFields) {
  Library library;
  g_malloc = library.Get<decltype(&Logging_Malloc)>("Logging_Malloc");
  auto tune = library.Get<decltype(&Logging_TuneChannel)>("Logging_TuneChannel");
  auto tracer = library.Get<decltype(&Logging_GetTracer)>("Logging_GetTracer")();
  auto set_error = library.Get<decltype(&Logging_SetErrorFormatter)>("Logging_SetErrorFormatter");
  auto set_fields = library.Get<decltype(&Logging_SetFieldFormatter)>("Logging_SetFieldFormatter");
  auto check = library.Get<decltype(&Logging_CheckLevel)>("Logging_CheckLevel");
  auto buffer = library.Get<decltype(&Logging_LogBuffer)>("Logging_LogBuffer");

  logging_testing::TempFolder folder;
  const std::string path = folder / "formatted.log";
  _log_file_channel_config file{};
  file.head.size = sizeof file;
  file.head.type = 4;
  file.head.enabled = 1;
  file.head.level = 2;
  file.head.flags = 0;
  file.append = 1;
  file.maxSize = 1 << 20;
  file.file = path.c_str();
  ASSERT_EQ(tune("fmt", &file.head), 0u);
  // The channel stands at level 2: a record of level 2 would pass, one of level 1 would not.
  EXPECT_EQ(check("fmt", 2), 1);
  EXPECT_EQ(check("fmt", 1), 0);

  const FakeError error{7, 9, "disk gone"};
  const char* fields[] = {"a=1", "b=2"};
  tracer->LogRecord(tracer, "fmt", 4, &error);  // no formatter yet: an empty text
  // Without a field formatter the two fields are left out and only "plain" is written.
  tracer->LogEx(tracer, "fmt", 2, 1, 2, L"plain", fields, 2);
  set_error(FormatError);
  set_fields(FormatFields);
  tracer->LogRecord(tracer, "fmt", 4, &error);
  tracer->LogEx(tracer, "fmt", 2, 1, 2, L"with", fields, 2);
  // The length decides, not the terminator: 8 characters of "buffered-and-cut" are "buffered".
  buffer("fmt", 2, "buffered-and-cut", 8);
  // Both formatters are taken out before the library is released, since they allocate through a
  // pointer into it.
  set_error(nullptr);
  set_fields(nullptr);
  file.head.type = 0;
  // The size has to go with the type, so the file record is reused with the null record's size.
  file.head.size = sizeof(_log_null_channel_config);
  ASSERT_EQ(tune("fmt", &file.head), 0u);  // closes the file

  // The first line is empty because that record had no formatter. With flags 0 the lines hold only
  // the text and a line feed.
  EXPECT_EQ(logging_testing::ReadAll(path), "\nplain\nshort disk gone\nwith a=1 b=2\nbuffered\n");
}

// A channel folder that does not exist is made, with the folders above it; one that cannot be made (a file
// stands in its path) fails the open, and the channel writes nothing.
TEST(LoggingDll, MissingChannelFoldersAreMadeOrTheOpenFails) {
  Library library;
  auto tune = library.Get<decltype(&Logging_TuneChannel)>("Logging_TuneChannel");
  auto buffer = library.Get<decltype(&Logging_LogBuffer)>("Logging_LogBuffer");
  logging_testing::TempFolder folder;
  // The temporary stream closes at the end of the statement, so the file is in place before a
  // folder is asked for beneath it.
  std::ofstream(folder / "plain.txt") << "a file";
  const std::string blocked = folder / "plain.txt\\logs";
  for (const bool makeable : {true, false}) {
    // The folder strings are named variables because the records keep only their c_str() pointers,
    // which must stay good through both tune calls. One path uses a backslash and the other a
    // slash, so both separators are tried.
    const std::string scope_folder = makeable ? folder / "scope\\deeper" : blocked;
    const std::string per_job_folder = makeable ? folder / "jobs/deeper" : blocked;
    _log_logscope_config scope{};
    scope.head.size = sizeof scope;
    scope.head.type = 7;
    scope.head.enabled = 1;
    scope.head.level = 2;
    scope.head.flags = 0;
    scope.folder = scope_folder.c_str();
    scope.prefix = "scoped";
    scope.extension = "log";
    scope.maxSize = 1 << 20;
    scope.MaxFiles = 2;
    scope.compress = 0;
    _log_file_folder_channel_config jobs{};
    jobs.head.size = sizeof jobs;
    jobs.head.type = 9;
    jobs.head.enabled = 1;
    jobs.head.level = 2;
    jobs.head.flags = 0;
    jobs.maxSize = jobs.maxFiles = jobs.maxAge = 0xFFFFFFFF;
    jobs.scanPeriod = 1800000;
    jobs.folder = per_job_folder.c_str();
    jobs.prefix = "job_";
    jobs.extension = "log";
    // A folder that can't be made shows in tune's own answer, 2 in place of 0.
    EXPECT_EQ(tune("scoped", &scope.head), makeable ? 0u : 2u);
    EXPECT_EQ(tune("jobs", &jobs.head), makeable ? 0u : 2u);
    buffer("scoped", 5, "kept", 4);
    // The part after # picks the file within the folder channel: prefix "job_", then "17", then
    // the extension give job_17.log.
    buffer("jobs#17", 2, "job line", 8);
    // Zeroed, so its type is 0, the null channel.
    _log_channel_config none{};
    none.size = sizeof(_log_null_channel_config);
    none.enabled = 1;
    none.level = 2;
    ASSERT_EQ(tune("scoped", &none), 0u);
    ASSERT_EQ(tune("jobs", &none), 0u);
    // In the blocked round there is no folder to read from, so the round ends with the two
    // channels closed.
    if (!makeable) continue;
    // The log-scope channel numbers its files, and the first is 0: "scoped", "0" and "log" joined
    // by dots.
    EXPECT_EQ(logging_testing::ReadAll(folder / "scope\\deeper\\scoped.0.log"), "kept\n");
    EXPECT_EQ(logging_testing::ReadAll(folder / "jobs\\deeper\\job_17.log"), "job line\n");
  }
}

}  // namespace
