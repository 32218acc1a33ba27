#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

#include "common/tls.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace CustomActionFramework {
namespace {

// What the tracers of the process keep for one thread.
struct ThreadRecord {
  std::wstring prefix;
  const ScopeTrace* mark = nullptr;
};

void DeleteRecord(void* record) { delete static_cast<ThreadRecord*>(record); }

ThreadRecord& CurrentRecord() {
  static Common::TlsObject slot(&DeleteRecord, nullptr);
  auto* record = static_cast<ThreadRecord*>(slot.Get());
  if (record == nullptr) {
    record = new ThreadRecord;
    slot.Set(record);
  }
  return *record;
}

void AppendPadded(std::wstring& out, unsigned value, int width) {
  std::wstring digits = std::to_wstring(value);
  if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), L'0');
  out += digits;
}

}  // namespace

std::wstring FormatTraceStamp(unsigned hours, unsigned minutes, unsigned seconds, unsigned milliseconds) {
  std::wstring stamp = L"[";
  AppendPadded(stamp, hours, 2);
  stamp += L':';
  AppendPadded(stamp, minutes, 2);
  stamp += L':';
  AppendPadded(stamp, seconds, 2);
  stamp += L':';
  AppendPadded(stamp, milliseconds, 3);
  stamp += L"]: ";
  return stamp;
}

void TracerImpl::Write(const std::wstring& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring line = FormatTraceStamp(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const ThreadRecord& record = CurrentRecord();
  line += record.prefix;
  if (record.mark != nullptr) line += record.mark->ChainText();
  line += text;
  WriteLine(line);
}

void TracerImpl::SetThreadMark(const ScopeTrace* mark) { CurrentRecord().mark = mark; }

const ScopeTrace* TracerImpl::GetThreadMark() { return CurrentRecord().mark; }

void TracerImpl::SetThreadPrefix(const std::wstring& text) {
  CurrentRecord().prefix = text.empty() ? std::wstring() : L"(" + text + L") ";
}

void MsiTracer::WriteLine(const std::wstring& line) { msi_api::log(install_, line); }

std::wstring ScopePrefix(const std::wstring& name) {
  const std::size_t last = name.rfind(L"::");
  if (last != std::wstring::npos && last > 0) {
    const std::size_t before = name.rfind(L"::", last - 1);
    if (before != std::wstring::npos) return name.substr(before + 2) + L": ";
  }
  return name + L": ";
}

ScopeTrace::ScopeTrace(TracerPtr tracer, const std::wstring& name, bool print)
    : tracer_(std::move(tracer)), prefix_(ScopePrefix(name)), previous_(tracer_->GetThreadMark()), print_(print) {
  tracer_->SetThreadMark(this);
  if (print_) tracer_->Write(L"started.");
}

ScopeTrace::~ScopeTrace() {
  if (print_) {
    try {
      tracer_->Write(L"completed.");
    } catch (...) {
      // A line that cannot be written is lost; the scope still closes.
    }
  }
  tracer_->SetThreadMark(previous_);
}

std::wstring ScopeTrace::ChainText() const {
  return previous_ != nullptr ? previous_->ChainText() + prefix_ : prefix_;
}

ThreadMark::ThreadMark(TracerPtr tracer, const std::wstring& text) : tracer_(std::move(tracer)) {
  tracer_->SetThreadPrefix(text);
}

ThreadMark::~ThreadMark() { tracer_->SetThreadPrefix(std::wstring()); }

TraceBuffer::~TraceBuffer() {
  try {
    tracer_.Write(text);
  } catch (...) {
    // Out of memory while building the line: the entry is lost, the caller goes on.
  }
}

TraceLine& TraceLine::operator<<(const char* utf8) {
  if (utf8 != nullptr) buffer_->text += Common::Utf8ToWide(utf8);
  return *this;
}

TraceLine& TraceLine::operator<<(const std::string& utf8) { return *this << utf8.c_str(); }

TraceLine& TraceLine::operator<<(const wchar_t* text) {
  if (text != nullptr) buffer_->text += text;
  return *this;
}

TraceLine& TraceLine::operator<<(const std::wstring& text) {
  buffer_->text += text;
  return *this;
}

TraceLine& TraceLine::operator<<(bool value) {
  buffer_->text += value ? L"1" : L"0";
  return *this;
}

TraceLine& TraceLine::operator<<(const Common::Error& error) {
  buffer_->text += Common::FormatErrorChain(error);
  return *this;
}

}  // namespace CustomActionFramework
