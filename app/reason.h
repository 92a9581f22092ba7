// The lines on standard error: why a run did not do what was asked, and
// warnings.
#pragma once

#include <string>

// One line on standard error, "wavlift: " and the formatted text: why a run
// did not do what was asked, or a warning. Standard output stays as it is.
void PrintReason(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// printf's formatting, into a reason line.
std::string ReasonText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
