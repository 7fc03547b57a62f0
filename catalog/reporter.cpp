/*
 * Counts each finding under its severity and, when the reporter has a stream, writes it there as
 * one line. The two report overloads differ only in where the path and position come from; both
 * start a va_list and hand it to reportAt, which reads it at most once.
 */
#include "catalog/reporter.h"

#include <cstdarg>

namespace zumar::catalog {

namespace {

// Indexed by the value of Severity, so the names must keep the enumerators' order.
constexpr const char* kSeverityNames[] = {"note", "warning", "error"};

void reportAt(Reporter& reporter, const char* path, long line, int column, Severity severity,
              const char* format, va_list arguments) {
  if (severity == Severity::error) ++reporter.errors;
  if (severity == Severity::warning) ++reporter.warnings;
  if (severity == Severity::note) ++reporter.notes;
  if (!reporter.out) return;
  std::fprintf(reporter.out, "%s:%ld:%d: %s: ", path, line, column,
               kSeverityNames[static_cast<int>(severity)]);
  std::vfprintf(reporter.out, format, arguments);
  std::fputc('\n', reporter.out);
}

}  // namespace

void report(Reporter& reporter, long line, int column, Severity severity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reportAt(reporter, reporter.path, line, column, severity, format, arguments);
  va_end(arguments);
}

void report(Reporter& reporter, const Where& where, Severity severity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reportAt(reporter, where.input, where.line, static_cast<int>(where.column), severity, format,
           arguments);
  va_end(arguments);
}

}  // namespace zumar::catalog
