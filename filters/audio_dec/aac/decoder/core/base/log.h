// Messages of the library: one line at a time to the caller's log function
// (Kv_AAC_Dec_SetLogFunction), by default to the standard error stream. The
// library never writes to a stream of its own choosing otherwise.
#pragma once

namespace kvaac {

// Where the lines go: fn(context, line), line without its end-of-line. A null
// fn restores the default (standard error, one line each).
using LogFunction = void (*)(void* context, const char* line);
void SetLogFunction(LogFunction fn, void* context);

// Hands one line to the log function.
void LogLine(const char* line);

}  // namespace kvaac
