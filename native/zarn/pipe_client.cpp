/*
 * Fetches one path over a named pipe with a hand-written HTTP request. The constructor opens the
 * pipe or throws; get then writes the request, and read_pipe_response feeds each chunk from
 * read_pipe_available to the parser until the reply is whole. Failures leave as exceptions, the
 * Windows ones with their error code in the text.
 */
#include "zarn/pipe_client.h"

#include <windows.h>

#include <stdexcept>

#include "zarn/errors.h"
#include "zarn/response_parser.h"

namespace zarn {
namespace {

std::string with_code(const std::string& text, DWORD code) {
  return text + std::to_string(code);
}

}  // namespace

PipeClient::PipeClient(const std::string& path) : handle_(INVALID_HANDLE_VALUE) {
  DWORD error = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      return;
    }
    error = ::GetLastError();
    // Only a busy pipe is waited for, and not after the fifth attempt, so a pipe that stays busy
    // costs about four seconds; other errors are retried at once.
    if (error == ERROR_PIPE_BUSY && attempt < 5) ::Sleep(1000);
  }
  const std::string message = with_code("can't open pipe '" + path + "', err code = ", error);
  if (error == ERROR_FILE_NOT_FOUND) throw ZarnErrorException(kConnectionError, message);
  throw std::runtime_error(message);
}

PipeClient::~PipeClient() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

uint32_t PipeClient::get(const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  DWORD written = 0;
  if (!::WriteFile(handle_, request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
    throw std::runtime_error(with_code("writing to pipe failed, err code = ", ::GetLastError()));
  PipeResponse response = read_pipe_response();
  // Reached only after a whole reply, so a failed get leaves the earlier body in place.
  body_ = std::move(response.content);
  return response.status_code;
}

// The peek takes nothing out of the pipe and does not block, which lets the loop time out;
// ReadFile on an empty pipe would wait. The time limit starts anew with each call, so it bounds
// the gap between chunks and not the whole reply.
std::string PipeClient::read_pipe_available() {
  const ULONGLONG start = ::GetTickCount64();
  DWORD available = 0;
  for (;;) {
    if (!::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr))
      throw std::runtime_error(with_code("reading from pipe failed, err code = ", ::GetLastError()));
    if (available > 0) break;
    if (::GetTickCount64() - start >= 5000)
      throw std::runtime_error("failed to read response from pipe: timeout");
    ::Sleep(100);
  }
  std::string bytes(available, '\0');
  DWORD got = 0;
  if (!::ReadFile(handle_, bytes.data(), available, &got, nullptr))
    throw std::runtime_error(with_code("reading from pipe failed, err code = ", ::GetLastError()));
  bytes.resize(got);
  return bytes;
}

PipeResponse PipeClient::read_pipe_response() {
  std::string received;
  PipeResponse response;
  // The parser keeps its state between feeds and so gets only the new bytes; received is kept for
  // the error text.
  ResponseParser parser;
  for (;;) {
    const std::string more = read_pipe_available();
    received += more;
    switch (parser.feed(more, response)) {
      case ResponseParser::Result::complete:
        return response;
      case ResponseParser::Result::error:
        throw std::runtime_error("parsing error: " + received);
      case ResponseParser::Result::incomplete:
        break;
    }
  }
}

}  // namespace zarn
