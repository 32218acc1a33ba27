/*
 * Expands printf-like formats over type-erased arguments. VFormat scans the format, collects
 * flags, width, precision and verb into a FormatSpec, and calls the append function carried by the
 * next argument. The typed Append functions render a body for the verb and hand it to Pad, or to
 * BadVerb when the verb does not suit the type. Mistakes in a format do not fail the call; they
 * show up as "%!" markers in the output.
 */
#include "platform/format.h"

#include <cstdio>

#include "platform/text.h"
#include "platform/time.h"

namespace platform::format_detail {
namespace {

void Pad(std::string& out, std::string_view body, const FormatSpec& spec, bool numeric) {
  // Width counts bytes, not characters. Text that already fills it is written whole, never cut.
  const int pad = spec.width - static_cast<int>(body.size());
  if (pad <= 0) {
    out.append(body);
    return;
  }
  // Left alignment wins over zero padding when both flags are set.
  if (spec.minus) {
    out.append(body);
    out.append(pad, ' ');
  } else if (spec.zero && numeric) {
    // Zeros go between sign and digits: -42 with "%05d" has pad 2 and becomes "-0042".
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(pad, '0');
    out.append(body.substr(sign));
  } else {
    out.append(pad, ' ');
    out.append(body);
  }
}

// Keeps the value visible beside the mistake: verb d on the string abc gives "%!d(string=abc)".
void BadVerb(std::string& out, char verb, std::string_view type, std::string_view value) {
  out += "%!";
  out.push_back(verb);
  out += "(";
  out += type;
  out += "=";
  out += value;
  out += ")";
}

}  // namespace

void AppendText(std::string& out, std::string_view s, const FormatSpec& spec) {
  switch (spec.verb) {
    case 'v': case 's': case 'w': {
      std::string_view body = s;
      // Precision is a byte count here and shortens the text before padding; the q and x verbs
      // ignore it.
      if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < body.size()) {
        body = body.substr(0, spec.precision);
      }
      Pad(out, body, spec, false);
      return;
    }
    case 'q':
      Pad(out, text::Quote(s), spec, false);
      return;
    case 'x': case 'X': {
      std::string body;
      // Each byte gives two digits, and the unsigned char keeps bytes from 0x80 up from turning
      // negative.
      for (unsigned char c : s) body += spec.verb == 'x' ? fmt::format("{:02x}", c) : fmt::format("{:02X}", c);
      Pad(out, body, spec, false);
      return;
    }
    default:
      BadVerb(out, spec.verb, "string", s);
  }
}

void AppendSigned(std::string& out, long long v, const FormatSpec& spec) {
  std::string body;
  switch (spec.verb) {
    case 'v': case 'd': case 's': case 'w':
      body = spec.plus ? fmt::format("{:+d}", v) : (spec.space ? fmt::format("{: d}", v) : fmt::format("{}", v));
      break;
    case 'x': body = spec.sharp ? fmt::format("{:#x}", v) : fmt::format("{:x}", v); break;
    case 'X': body = spec.sharp ? fmt::format("{:#X}", v) : fmt::format("{:X}", v); break;
    case 'o': body = fmt::format("{:o}", v); break;
    case 'b': body = fmt::format("{:b}", v); break;
    // The number is taken as a code point and written as UTF-8.
    case 'c': text::AppendRune(body, static_cast<char32_t>(v)); break;
    case 'q': {
      std::string r;
      text::AppendRune(r, static_cast<char32_t>(v));
      body = "'" + r + "'";
      break;
    }
    case 'f': case 'e': case 'g':
      // Returns at once because AppendFloat does its own padding.
      AppendFloat(out, static_cast<double>(v), spec);
      return;
    default:
      BadVerb(out, spec.verb, "int", fmt::format("{}", v));
      return;
  }
  Pad(out, body, spec, true);
}

void AppendUnsigned(std::string& out, unsigned long long v, const FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 'd' || spec.verb == 's' || spec.verb == 'w') {
    Pad(out, spec.plus ? "+" + fmt::format("{}", v) : fmt::format("{}", v), spec, true);
    return;
  }
  // Values that fit a signed integer share the signed code, and so its verbs; larger ones are
  // handled below, where a cast would turn them negative.
  if (v <= static_cast<unsigned long long>(INT64_MAX)) {
    AppendSigned(out, static_cast<long long>(v), spec);
    return;
  }
  switch (spec.verb) {
    case 'x': Pad(out, fmt::format("{:x}", v), spec, true); return;
    case 'X': Pad(out, fmt::format("{:X}", v), spec, true); return;
    default: BadVerb(out, spec.verb, "uint", fmt::format("{}", v));
  }
}

void AppendFloat(std::string& out, double v, const FormatSpec& spec) {
  std::string body;
  const int prec = spec.precision;
  switch (spec.verb) {
    case 'v': case 'g': case 's': case 'w':
      // Without a precision, fmt prints the shortest digits that read back as the same value.
      body = prec >= 0 ? fmt::format("{:.{}g}", v, prec) : fmt::format("{}", v);
      break;
    case 'f': case 'F': body = fmt::format("{:.{}f}", v, prec >= 0 ? prec : 6); break;
    case 'e': body = fmt::format("{:.{}e}", v, prec >= 0 ? prec : 6); break;
    case 'd': body = fmt::format("{}", v); BadVerb(out, 'd', "float64", body); return;
    default: BadVerb(out, spec.verb, "float64", fmt::format("{}", v)); return;
  }
  if (spec.plus && v >= 0) body.insert(body.begin(), '+');
  Pad(out, body, spec, true);
}

void AppendBool(std::string& out, bool v, const FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 't' || spec.verb == 's' || spec.verb == 'w') {
    Pad(out, v ? "true" : "false", spec, false);
  } else {
    BadVerb(out, spec.verb, "bool", v ? "true" : "false");
  }
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point t, const FormatSpec& spec) {
  // Goes through AppendText, so width, precision and text verbs apply to the formatted time, and
  // an unsuitable verb is reported as for a string.
  AppendText(out, FormatRFC3339(t, 9, true, Zone::kLocal), spec);
}

void AppendPointer(std::string& out, const void* p, const FormatSpec& spec) {
  if (p == nullptr) {
    AppendText(out, "<nil>", spec);
    return;
  }
  // Any verb prints a non-null address the same way.
  Pad(out, fmt::format("{}", p), spec, false);
}

// Returns the expanded text and, when wrapped is given, stores the address of the first error
// passed to %w. The caller must set *wrapped to null beforehand, and the pointer is good only as
// long as the argument's error.
std::string VFormat(std::string_view f, std::span<const Arg> args, const Error** wrapped) {
  std::string out;
  // Only a guess at the final size, to save reallocations.
  out.reserve(f.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c != '%') {
      const std::size_t end = f.find('%', i);
      const std::size_t stop = end == std::string_view::npos ? f.size() : end;
      out.append(f.substr(i, stop - i));
      i = stop;
      continue;
    }
    ++i;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FormatSpec spec;
    // Flags may come in any order. A leading 0 is taken here, so "%05d" sets zero and leaves 5 as
    // the width.
    for (; i < f.size(); ++i) {
      const char flag = f[i];
      if (flag == '+') spec.plus = true;
      else if (flag == '-') spec.minus = true;
      else if (flag == '#') spec.sharp = true;
      else if (flag == '0') spec.zero = true;
      else if (flag == ' ') spec.space = true;
      else break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      // A negative width counts as not given and restarts at 0; "12" goes to 1, then to 1 * 10 +
      // 2.
      spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (f[i] - '0');
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A dot without digits therefore means precision 0, not an absent one.
      spec.precision = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        spec.precision = spec.precision * 10 + (f[i] - '0');
        ++i;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = f[i++];
    // Checked before an argument is taken, so "%%" uses none up.
    if (spec.verb == '%') {
      out.push_back('%');
      continue;
    }
    // The scan goes on after a missing argument, so later literal text still appears.
    if (next >= args.size()) {
      out += "%!";
      out.push_back(spec.verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next++];
    // Only the first %w is recorded; later ones still print their text.
    if (spec.verb == 'w' && wrapped != nullptr && *wrapped == nullptr && arg.error != nullptr) {
      *wrapped = arg.error;
    }
    arg.append(out, arg.value, spec);
  }
  // Leftover arguments are appended with a default spec, separated by commas, so none is dropped
  // silently.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      args[k].append(out, args[k].value, FormatSpec{});
    }
    out += ")";
  }
  return out;
}

}  // namespace platform::format_detail
