#include "alloc_count.h"

#include <cstdio>
#include <cstdlib>

// Under a sanitizer that owns the allocator (address, thread) allocations are
// counted through its hooks; elsewhere malloc itself is replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVAAC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVAAC_TEST_ASAN 1
#endif
#endif

namespace {
// Plain globals: the hooks run inside malloc, where nothing may allocate.
volatile bool g_counting = false;
volatile long g_count = 0;
}  // namespace

#ifdef KVAAC_TEST_ASAN

// From the sanitizer runtime's allocator interface (declared here: GCC ships
// the runtime without its headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void MallocHook(const volatile void*, size_t) {
  if (g_counting) g_count = g_count + 1;
}
void FreeHook(const volatile void*) {}
bool InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook) != 0;
  return installed;
}
}  // namespace

namespace kvaac_test {
const char* AllocationCountMethod() { return "sanitizer hooks"; }
}  // namespace kvaac_test

#else

// The executable's definitions take the place of the C library's for the
// whole process (libstdc++'s operator new included); each forwards to glibc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  if (g_counting) g_count = g_count + 1;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  if (g_counting) g_count = g_count + 1;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  if (g_counting) g_count = g_count + 1;
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  if (g_counting) g_count = g_count + 1;
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  if (g_counting) g_count = g_count + 1;
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  if (g_counting) g_count = g_count + 1;
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace {
bool InstallHooks() { return true; }
}  // namespace

namespace kvaac_test {
const char* AllocationCountMethod() { return "glibc interposition"; }
}  // namespace kvaac_test

#endif

namespace kvaac_test {

void BeginAllocationCount() {
  if (!InstallHooks()) {
    std::fprintf(stderr, "alloc_count: cannot install the sanitizer's malloc hooks\n");
    std::abort();
  }
  g_count = 0;
  g_counting = true;
}

long EndAllocationCount() {
  g_counting = false;
  return g_count;
}

}  // namespace kvaac_test
