// Counting heap allocations made while a piece of code runs, to show that the
// decode path allocates nothing. Every allocation of the process is seen: the
// malloc family (and so operator new) through the sanitizer's malloc hooks in
// AddressSanitizer builds, and through interposed glibc entry points elsewhere.
// Single-threaded use only.
#pragma once

#include <cstddef>

namespace kvaac_test {

// Starts counting (resets the count).
void BeginAllocationCount();
// Stops counting; returns the allocations made since BeginAllocationCount.
long EndAllocationCount();
// How the counting works in this build ("sanitizer hooks", "glibc interposition").
const char* AllocationCountMethod();

}  // namespace kvaac_test
