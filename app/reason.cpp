/*
 * Formats as printf does, straight to standard error or, in two passes, into a string.
 */
#include "app/reason.h"

#include <cstdarg>
#include <cstdio>

void PrintReason(const char* format, ...) {
  std::fputs("wavlift: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

std::string ReasonText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring uses up args, so the writing pass needs this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // Without the + 1 for the terminating null, the last character would be cut.
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}
