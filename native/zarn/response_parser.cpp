#include "zarn/response_parser.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace zarn {
namespace {

bool is_control(unsigned char c) {
  return c < 32 || c == 127;
}
bool is_separator(unsigned char c) {
  switch (c) {
    case '\t':
    case ' ':
    case '"':
    case '@':
    case '(':
    case ')':
    case '<':
    case '>':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}
bool is_token(unsigned char c) {
  return c < 128 && !is_control(c) && !is_separator(c);
}
bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool equals_nocase(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Leading blanks, a sign and decimal digits, into a signed 32-bit value; no digits reads as 0.
int64_t read_decimal(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return v;
}

// Leading hexadecimal digits with an optional 0x; beyond the range, the largest value.
int64_t read_hex(const std::string& text) {
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 16);
  return v > INT32_MAX ? INT32_MAX : static_cast<int64_t>(v);
}

}  // namespace

bool ResponseParser::reserve(PipeResponse& response, int64_t more) {
  if (more < 0 || static_cast<uint64_t>(more) + response.content.size() > kMaxReply) return false;
  response.content.reserve(response.content.size() + static_cast<size_t>(more));
  return true;
}

bool ResponseParser::evaluate_header(const std::pair<std::string, std::string>& header) {
  if (equals_nocase(header.first, "Content-Length")) {
    content_length_ = read_decimal(header.second);
    return content_length_ >= 0 && static_cast<uint64_t>(content_length_) <= kMaxReply;
  }
  if (equals_nocase(header.first, "Transfer-Encoding") && equals_nocase(header.second, "chunked"))
    chunked_ = true;
  return true;
}

ResponseParser::Result ResponseParser::feed(std::string_view bytes, PipeResponse& response) {
  for (const char c : bytes) {
    if (state_ == State::done || state_ == State::failed) break;
    if (++seen_ > kMaxReply || !step(static_cast<unsigned char>(c), response)) state_ = State::failed;
  }
  if (state_ == State::done) return Result::complete;
  if (state_ == State::failed) return Result::error;
  return Result::incomplete;
}

bool ResponseParser::step(unsigned char c, PipeResponse& r) {
  auto go = [this](State next) {
    state_ = next;
    return true;
  };
  switch (state_) {
    case State::h:
      return c == 'H' && go(State::t1);
    case State::t1:
      return c == 'T' && go(State::t2);
    case State::t2:
      return c == 'T' && go(State::p);
    case State::p:
      return c == 'P' && go(State::slash);
    case State::slash:
      if (c != '/') return false;
      major_ = minor_ = 0;
      return go(State::major_first);
    case State::major_first:
      if (!is_digit(c)) return false;
      major_ = c - '0';
      return go(State::major);
    case State::major:
      if (c == '.') return go(State::minor_first);
      if (!is_digit(c) || major_ > 100000) return false;
      major_ = major_ * 10 + (c - '0');
      return true;
    case State::minor_first:
      if (!is_digit(c)) return false;
      minor_ = c - '0';
      return go(State::minor);
    case State::minor:
      if (c == ' ') {
        r.status_code = 0;
        return go(State::status_first);
      }
      if (!is_digit(c) || minor_ > 100000) return false;
      minor_ = minor_ * 10 + (c - '0');
      return true;
    case State::status_first:
      if (!is_digit(c)) return false;
      r.status_code = c - '0';
      return go(State::status);
    case State::status:
      if (is_digit(c)) {
        if (r.status_code > 100000) return false;
        r.status_code = r.status_code * 10 + (c - '0');
        return true;
      }
      return c == ' ' && r.status_code >= 100 && r.status_code <= 999 && go(State::reason_first);
    case State::reason_first:
      if (c >= 128) return false;
      reason_.push_back(static_cast<char>(c));
      return go(State::reason);
    case State::reason:
      if (c == '\r') return go(State::status_line_end);
      if (c >= 128) return false;
      reason_.push_back(static_cast<char>(c));
      return true;
    case State::status_line_end:
      return c == '\n' && go(State::line_start);
    case State::line_start:
      if (c == '\r') return go(State::headers_end);
      if ((c == ' ' || c == '\t') && !r.headers.empty()) return go(State::continuation);
      if (!is_token(c)) return false;
      r.headers.emplace_back(std::string(1, static_cast<char>(c)), std::string());
      return go(State::name);
    case State::continuation:
      if (c == '\r') return go(State::header_line_end);
      if (c == ' ' || c == '\t') return true;
      if (is_control(c)) return false;
      r.headers.back().second.push_back(static_cast<char>(c));
      return go(State::value);
    case State::name:
      if (c == ':') return go(State::before_value);
      if (!is_token(c)) return false;
      r.headers.back().first.push_back(static_cast<char>(c));
      return true;
    case State::before_value:
      return c == ' ' && go(State::value);
    case State::value:
      if (c == '\r') return evaluate_header(r.headers.back()) && go(State::header_line_end);
      if (is_control(c)) return false;
      r.headers.back().second.push_back(static_cast<char>(c));
      return true;
    case State::header_line_end:
      return c == '\n' && go(State::line_start);
    case State::headers_end:
      if (chunked_) return go(State::chunk_size);
      if (content_length_ != 0) return reserve(r, content_length_) && go(State::content);
      return c == '\n' && go(State::done);
    case State::content:
      r.content.push_back(static_cast<char>(c));
      if (--content_length_ == 0) return go(State::done);
      return true;
    case State::chunk_size:
      if (is_alnum(c)) {
        chunk_size_text_.push_back(static_cast<char>(c));
        return chunk_size_text_.size() <= 16;
      }
      if (c == ';') return go(State::extension_name);
      return c == '\r' && go(State::chunk_size_end);
    case State::extension_name:
      if (is_alnum(c) || c == ' ') return true;
      if (c == '=') return go(State::extension_value);
      return c == '\r' && go(State::chunk_size_end);
    case State::extension_value:
      if (is_alnum(c) || c == ' ') return true;
      return c == '\r' && go(State::chunk_size_end);
    case State::chunk_size_end: {
      if (c != '\n') return false;
      chunk_remaining_ = read_hex(chunk_size_text_);
      chunk_size_text_.clear();
      if (!reserve(r, chunk_remaining_)) return false;
      return go(chunk_remaining_ == 0 ? State::last_chunk_end : State::chunk_data);
    }
    case State::last_chunk_end:
      if (c == '\r') return go(State::final_lf);
      return is_alpha(c) && go(State::trailer_name);
    case State::final_lf:
      return c == '\n' && go(State::done);
    case State::trailer_name:
      if (is_alnum(c)) return true;
      return c == ':' && go(State::trailer_value);
    case State::trailer_value:
      if (is_alnum(c) || c == ' ') return true;
      return c == '\r' && go(State::chunk_size_end);
    case State::chunk_data:
      r.content.push_back(static_cast<char>(c));
      if (--chunk_remaining_ == 0) return go(State::chunk_data_end);
      return true;
    case State::chunk_data_end:
      return c == '\r' && go(State::chunk_data_lf);
    case State::chunk_data_lf:
      return c == '\n' && go(State::chunk_size);
    case State::done:
    case State::failed:
      return false;
  }
  return false;
}

}  // namespace zarn
