// The core's UTF-8 conversion beside the system's (CP_UTF8) on the same mixed texts, in one process: MB/s of
// each and their ratio. Run by hand; the figures vary with the machine's load, the ratio much less.
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

// Texts as the native code meets them: mostly ASCII paths and messages, some Latin and Cyrillic, a few CJK
// characters and emoji.
std::vector<std::wstring> MixedTexts() {
  std::mt19937 random(41198);
  const std::wstring pieces[] = {L"C:\\Program Files\\", L"settings.xml", L" failed: ", L"Caf\u00e9 ",
                                 L"\u041e\u0448\u0438\u0431\u043a\u0430 ", L"\u6587\u4ef6", L"\xD83D\xDE00",
                                 L"The operation is not supported. ", L"0x80070005 "};
  std::vector<std::wstring> texts(2000);
  for (std::wstring& text : texts) {
    const int count = 5 + random() % 40;
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
  }
  return texts;
}

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <typename Work>
double Time(int rounds, Work work) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int round = 0; round < rounds; ++round) work();
  QueryPerformanceCounter(&end);
  return Seconds(start, end);
}

}  // namespace

int main() {
  const std::vector<std::wstring> texts = MixedTexts();
  std::vector<std::string> utf8(texts.size());
  double wide_bytes = 0, utf8_bytes = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Common::EncodeUtf8(utf8[i], texts[i].c_str());
    wide_bytes += texts[i].size() * sizeof(wchar_t);
    utf8_bytes += utf8[i].size();
  }
  constexpr int kRounds = 40;
  std::string narrow;
  std::wstring wide;
  std::size_t sink = 0;

  const double ours_encode = Time(kRounds, [&] {
    for (const std::wstring& text : texts) {
      Common::EncodeUtf8(narrow, text.c_str());
      sink += narrow.size();
    }
  });
  const double system_encode = Time(kRounds, [&] {
    for (const std::wstring& text : texts) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
      narrow.resize(size);
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                          nullptr);
      sink += narrow.size();
    }
  });
  const double ours_decode = Time(kRounds, [&] {
    for (const std::string& text : utf8) {
      Common::DecodeUtf8(wide, text.c_str());
      sink += wide.size();
    }
  });
  const double system_decode = Time(kRounds, [&] {
    for (const std::string& text : utf8) {
      const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      wide.resize(size);
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
      sink += wide.size();
    }
  });

  const double mb = 1024.0 * 1024.0;
  std::printf("texts: %zu, %.1f KiB wide, %.1f KiB UTF-8, %d rounds\n", texts.size(), wide_bytes / 1024,
              utf8_bytes / 1024, kRounds);
  std::printf("encode  EncodeUtf8 %8.1f MB/s  WideCharToMultiByte %8.1f MB/s  ratio %.2f\n",
              kRounds * wide_bytes / mb / ours_encode, kRounds * wide_bytes / mb / system_encode,
              system_encode / ours_encode);
  std::printf("decode  DecodeUtf8 %8.1f MB/s  MultiByteToWideChar %8.1f MB/s  ratio %.2f\n",
              kRounds * utf8_bytes / mb / ours_decode, kRounds * utf8_bytes / mb / system_decode,
              system_decode / ours_decode);
  std::printf("(ratio: the core's speed over the system's; checksum %zu)\n", sink);
  return 0;
}
