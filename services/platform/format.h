// Printf-style formatting with the verbs the service programs' texts use, and Errorf on top of it.
//
//   %v  a value in its default form       %s  a text                 %d  a decimal integer
//   %t  true or false                     %q  a double-quoted text with backslash escapes
//   %x  hexadecimal (integers, text)      %f %e %g  floating point    %c  a character
//   %w  like %v, and Errorf keeps that argument (an Error) as the wrapped cause
//   %%  a percent sign
// Flags '+', '-', '0', ' ', '#', a width and a precision are honoured as in C's printf. A verb without an
// argument prints "%!v(MISSING)". Types format themselves through a member String() or a fmt formatter.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/error.h"

namespace platform {

struct FormatSpec {
  char verb = 'v';
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  int precision = -1;
};

std::string FormatDuration(std::chrono::nanoseconds d);

namespace format_detail {

struct Arg {
  const void* value;
  void (*append)(std::string& out, const void* value, const FormatSpec& spec);
  const Error* error;  // the argument when it is an Error
};

void AppendText(std::string& out, std::string_view s, const FormatSpec& spec);
void AppendSigned(std::string& out, long long v, const FormatSpec& spec);
void AppendUnsigned(std::string& out, unsigned long long v, const FormatSpec& spec);
void AppendFloat(std::string& out, double v, const FormatSpec& spec);
void AppendBool(std::string& out, bool v, const FormatSpec& spec);
void AppendTime(std::string& out, std::chrono::system_clock::time_point t, const FormatSpec& spec);
void AppendPointer(std::string& out, const void* p, const FormatSpec& spec);

template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

template <class T>
void Append(std::string& out, const T& v, const FormatSpec& spec);

template <class T>
void AppendRange(std::string& out, const T& r, const FormatSpec& spec) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : r) {
    if (!first) out.push_back(' ');
    first = false;
    Append(out, e, spec);
  }
  out.push_back(']');
}

template <class T>
void Append(std::string& out, const T& v, const FormatSpec& spec) {
  if constexpr (std::is_same_v<T, bool>) {
    AppendBool(out, v, spec);
  } else if constexpr (std::is_same_v<T, char>) {
    if (spec.verb == 'd' || spec.verb == 'x' || spec.verb == 'X') {
      AppendSigned(out, v, spec);
    } else {
      AppendText(out, std::string_view(&v, 1), spec);
    }
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendSigned(out, v, spec);
  } else if constexpr (std::is_integral_v<T>) {
    AppendUnsigned(out, v, spec);
  } else if constexpr (std::is_enum_v<T>) {
    AppendSigned(out, static_cast<long long>(v), spec);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, v, spec);
  } else if constexpr (std::is_same_v<T, Error>) {
    AppendText(out, v.Message(), spec);
  } else if constexpr (TextLike<T>) {
    AppendText(out, std::string_view(v), spec);
  } else if constexpr (requires { typename T::rep; typename T::period; }) {
    AppendText(out, FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v)), spec);
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    AppendTime(out, v, spec);
  } else if constexpr (HasString<T>) {
    AppendText(out, v.String(), spec);
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v.has_value()) {
      Append(out, *v, spec);
    } else {
      AppendText(out, "<nil>", spec);
    }
  } else if constexpr (std::is_pointer_v<T>) {
    AppendPointer(out, static_cast<const void*>(v), spec);
  } else if constexpr (std::ranges::input_range<T>) {
    AppendRange(out, v, spec);
  } else {
    AppendText(out, fmt::format("{}", v), spec);
  }
}

template <class T>
Arg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  const Error* err = nullptr;
  if constexpr (std::is_same_v<D, Error>) err = &v;
  if constexpr (std::is_array_v<T>) {
    return Arg{static_cast<const void*>(v),
               [](std::string& out, const void* p, const FormatSpec& spec) {
                 AppendText(out, static_cast<const char*>(p), spec);
               },
               nullptr};
  } else {
    return Arg{static_cast<const void*>(&v),
               [](std::string& out, const void* p, const FormatSpec& spec) {
                 Append(out, *static_cast<const D*>(p), spec);
               },
               err};
  }
}

// Formats f with args; sets *wrapped to the first %w argument that is an Error.
std::string VFormat(std::string_view f, std::span<const Arg> args, const Error** wrapped);

}  // namespace format_detail

template <class... A>
std::string Sprintf(std::string_view f, const A&... args) {
  const format_detail::Arg list[] = {format_detail::MakeArg(args)..., format_detail::Arg{}};
  return format_detail::VFormat(f, std::span(list, sizeof...(A)), nullptr);
}

// An error from a format; a %w argument becomes the wrapped cause.
template <class... A>
Error Errorf(std::string_view f, const A&... args) {
  const format_detail::Arg list[] = {format_detail::MakeArg(args)..., format_detail::Arg{}};
  const Error* cause = nullptr;
  std::string text = format_detail::VFormat(f, std::span(list, sizeof...(A)), &cause);
  if (cause != nullptr) return Error::Wrap(std::move(text), *cause);
  return Error::New(std::move(text));
}

// Errorf wrapped for returning from a function that gives a Result.
template <class... A>
std::unexpected<Error> Failf(std::string_view f, const A&... args) {
  return Fail(Errorf(f, args...));
}

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
