#include "mulvet/include/mulvet/binding.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Mulvet {
namespace {

int g_binding_count = 0;

Common::WideString Widen(const char* text) {
  Common::WideString wide;
  for (; text != nullptr && *text != 0; ++text) wide.push_back(static_cast<unsigned char>(*text));
  return wide;
}

// Hands text to the library as a zero-terminated UTF-8 block of its heap; none when the block is missing.
void HandOver(const Common::WideString& text, char** place) {
  std::string utf8;
  Common::EncodeUtf8(utf8, text.c_str());
  auto* block = static_cast<char*>(Logging_Malloc(static_cast<std::uint32_t>(utf8.size() + 1)));
  *place = block;
  if (block != nullptr) std::memcpy(block, utf8.c_str(), utf8.size() + 1);
}

}  // namespace

Common::WideString FieldValueToText(const FieldRecord& field) {
  char text[64] = {};
  switch (field.kind) {
    case 0:
      std::snprintf(text, sizeof text, "%lli", static_cast<long long>(field.value.i32));
      break;
    case 1:
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(field.value.u32));
      break;
    case 2:
    case 3:
      std::snprintf(text, sizeof text, "%g", field.value.real);
      break;
    case 4:
      return field.value.wide != nullptr ? Common::WideString(field.value.wide) : Common::WideString();
    case 5:
      std::snprintf(text, sizeof text, "%lli", static_cast<long long>(field.value.i64));
      break;
    case 6:
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(field.value.u64));
      break;
    case 7:
      return Widen(field.value.narrow);
    case 8:
      return Widen(field.value.flag != 0 ? "1" : "0");
    default:
      break;
  }
  return Widen(text);
}

void ErrorFormatter::FormatError(const char* channel, std::int32_t level, const void* error, char** text,
                                 std::uint8_t short_form, std::uint16_t* module, std::uint16_t* code) {
  if (error == nullptr) return;
  const Common::Error& head = *static_cast<const Common::Error*>(error);
  if (text != nullptr) {
    Common::WideString out;
    if (short_form != 0) {
      out = Common::Error::ToString(head);
    } else {
      out = Common::Error::GetRecordText(head, true, level, channel);
      for (Common::Error inner = Common::Error::GetInner(head); inner; inner = Common::Error::GetInner(inner))
        out += Widen("\n|") + Common::Error::GetRecordText(inner, false, Common::kNoTraceLevel, nullptr);
    }
    HandOver(out, text);
  }
  const std::uint32_t value = Common::Error::GetCode(head);
  if (module != nullptr) *module = static_cast<std::uint16_t>(value >> 16);
  if (code != nullptr) *code = static_cast<std::uint16_t>(value & 0xFFFF);
}

void FieldFormatter::FormatFields(const Common::WideChar* text, const void* fields, std::uint32_t count,
                                  char** out) {
  if (out == nullptr) return;
  Common::WideString line = text != nullptr ? Common::WideString(text) : Common::WideString();
  if (fields != nullptr && count != 0) {
    const auto* field = static_cast<const FieldRecord*>(fields);
    line += Widen("; ");
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i != 0) line += Widen(", ");
      line += Widen(field[i].name) + Widen("=\"") + FieldValueToText(field[i]) + Widen("\"");
    }
  }
  HandOver(line, out);
}

void AssertionToTracer(int level, std::uint32_t module, std::uint32_t code, const char* text) {
  const Common::WideString wide = Widen(text);
  _log_tracer* tracer = Logging_GetTracer();
  tracer->Log(tracer, nullptr, level, static_cast<std::uint16_t>(module), static_cast<std::uint16_t>(code),
              wide.c_str());
}

LoggingBinding::LoggingBinding() : Logging::Bind(&Logging_GetTracer, true) {
  try {
    Logging_SetErrorFormatter(&ErrorFormatter::FormatError);
    Logging_SetFieldFormatter(&FieldFormatter::FormatFields);
  } catch (...) {
    return;  // the delayed binding has written its line
  }
  bound_ = true;
  if (g_binding_count++ == 0) Register();
  cookie_ = Logging_Initialize();
  if (cookie_ == 0) Common::AssertionFailed("Cookie", __FILE__, __LINE__);
  Common::SetAssertEventHandler(&AssertionToTracer);
}

LoggingBinding::~LoggingBinding() {
  if (!bound_) return;
  if (cookie_ != 0 && !Logging_Deinitialize(cookie_))
    Common::AssertionFailed("f", __FILE__, __LINE__);
  if (registered()) Unregister();
}

}  // namespace Mulvet
