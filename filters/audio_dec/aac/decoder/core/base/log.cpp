/*
 * Routes each line through a process-wide function pointer that is never null, so LogLine needs no
 * check, and a reset drops the context.
 */
#include "log.h"

#include <cstdio>

namespace kvaac {

namespace {

void WriteToStandardError(void*, const char* line) { std::fprintf(stderr, "%s\n", line); }

LogFunction g_log = WriteToStandardError;
void* g_logContext = nullptr;

}  // namespace

void SetLogFunction(LogFunction fn, void* context) {
  g_log = fn != nullptr ? fn : WriteToStandardError;
  g_logContext = fn != nullptr ? context : nullptr;
}

void LogLine(const char* line) { g_log(g_logContext, line); }

}  // namespace kvaac
