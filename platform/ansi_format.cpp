// Stands in for the Win32 ANSI formatter (wsprintfA, wvsprintfA): the conversions
// %c %C %d %i %u %x %X %s %S with the size prefixes h and l (%ls, %lc: 16-bit wide
// text, converted through code page 1252), the flags '-', '0' and '#', a width and
// a precision, and any other character after '%' copied as it is (so "%%" gives
// "%"). Like the Windows formatter it writes at most 1024 bytes, terminator
// included, and returns the characters written without the terminator.
#include <cstdint>
#include <cstring>

#include "platform/code_page_1252.h"

namespace {

constexpr int kBufferSize = 1024;

// The caller's buffer, always leaving room for the terminator.
class Output {
 public:
  explicit Output(char* out) : out_(out) {}
  void Put(char c) {
    if (length_ < kBufferSize - 1) out_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    out_[length_] = '\0';
    return length_;
  }

 private:
  char* out_;
  int length_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  bool prefix = false;
  int width = 0;
  int precision = -1;  // -1: none given
  char size = 0;       // 'h', 'l' or 0
  char type = 0;
};

// A decimal field of the format; large values are capped, as no field can be
// wider than the buffer.
int ReadNumber(const char** at) {
  int value = 0;
  while (**at >= '0' && **at <= '9') {
    if (value < kBufferSize) value = value * 10 + (**at - '0');
    ++*at;
  }
  return value;
}

const char* ParseSpec(const char* at, Spec* spec) {
  for (;; ++at) {
    if (*at == '-')
      spec->left = true;
    else if (*at == '0')
      spec->zero = true;
    else if (*at == '#')
      spec->prefix = true;
    else
      break;
  }
  spec->width = ReadNumber(&at);
  if (*at == '.') {
    ++at;
    spec->precision = ReadNumber(&at);
  }
  if (*at == 'h' || *at == 'l') spec->size = *at++;
  spec->type = *at;
  return *at != '\0' ? at + 1 : at;
}

char AnsiOf(WCHAR unit) {
  char byte;
  return platform::AnsiFrom1252(unit, &byte) ? byte : '?';
}

// Text of either width (a null pointer shows as "(null)"), cut to the precision
// and padded with spaces to the width.
template <typename Unit>
void PutText(Output& out, const Spec& spec, const Unit* text) {
  if (text == nullptr) return PutText(out, spec, "(null)");
  int length = 0;
  while (text[length] != 0 && (spec.precision < 0 || length < spec.precision)) ++length;
  if (!spec.left) out.Repeat(' ', spec.width - length);
  for (int i = 0; i < length; ++i) {
    if constexpr (sizeof(Unit) == 1)
      out.Put(text[i]);
    else
      out.Put(AnsiOf(text[i]));
  }
  if (spec.left) out.Repeat(' ', spec.width - length);
}

// A number: sign, hex prefix, zeros up to the precision (or, with '0', up to the
// width) and the digits, padded with spaces to the width.
void PutNumber(Output& out, const Spec& spec, uint32_t magnitude, bool negative) {
  char digits[16];
  int count = 0;
  const bool hex = spec.type == 'x' || spec.type == 'X';
  const char* alphabet = spec.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const uint32_t base = hex ? 16 : 10;
  const bool zeroValue = magnitude == 0;
  do {
    digits[count++] = alphabet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);

  const char* lead = "";
  if (negative)
    lead = "-";
  else if (hex && spec.prefix && !zeroValue)
    lead = spec.type == 'X' ? "0X" : "0x";
  const int leadLength = static_cast<int>(std::strlen(lead));
  int zeros = spec.precision > count ? spec.precision - count : 0;
  if (spec.zero && !spec.left && spec.width > leadLength + count + zeros)
    zeros = spec.width - leadLength - count;
  const int length = leadLength + zeros + count;

  if (!spec.left) out.Repeat(' ', spec.width - length);
  for (const char* c = lead; *c != '\0'; ++c) out.Put(*c);
  out.Repeat('0', zeros);
  while (count > 0) out.Put(digits[--count]);
  if (spec.left) out.Repeat(' ', spec.width - length);
}

}  // namespace

extern "C" int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  Output text(out);
  const char* at = format;
  while (*at != '\0') {
    if (*at != '%') {
      text.Put(*at++);
      continue;
    }
    Spec spec;
    at = ParseSpec(at + 1, &spec);
    // The wide forms: an 'l' prefix, or the capital letters of the ANSI formatter.
    const bool wide = spec.size == 'l' || spec.type == 'C' || spec.type == 'S';
    switch (spec.type) {
      case 'c':
      case 'C': {
        int value = va_arg(args, int);
        const char one[2] = {wide ? AnsiOf(static_cast<WCHAR>(value)) : static_cast<char>(value),
                             '\0'};
        PutText(text, spec, one);
        break;
      }
      case 's':
      case 'S':
        if (wide)
          PutText(text, spec, va_arg(args, const WCHAR*));
        else
          PutText(text, spec, va_arg(args, const char*));
        break;
      case 'd':
      case 'i': {
        int64_t value = va_arg(args, int);
        if (spec.size == 'h') value = static_cast<short>(value);
        PutNumber(text, spec, static_cast<uint32_t>(value < 0 ? -value : value), value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t value = va_arg(args, unsigned int);
        if (spec.size == 'h') value = static_cast<unsigned short>(value);
        PutNumber(text, spec, value, false);
        break;
      }
      case '\0':
        break;
      default:
        text.Put(spec.type);
        break;
    }
  }
  return text.Finish();
}

extern "C" int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(out, format, args);
  va_end(args);
  return length;
}
