// Shared pieces of the fuzz targets: exactly sized heap copies (so that the
// sanitizers see any read past a buffer the decoder is given), a reader over
// the fuzz input, and a guard that fails the run when the decoder allocates
// while it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kvaacdec/kv_aac_dec.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVAAC_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVAAC_FUZZ_ASAN 1
#endif
#endif

#ifdef KVAAC_FUZZ_ASAN
// From the sanitizer runtime's allocator interface (declared here: GCC ships
// the runtime without its headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace kvaac_fuzz {

// A heap copy of exactly `size` bytes (a zero-byte block for size 0).
class HeapBytes {
 public:
  HeapBytes() = default;
  HeapBytes(const uint8_t* data, size_t size) : size_(size), bytes_(new uint8_t[size]) {
    if (size > 0) std::memcpy(bytes_.get(), data, size);
  }
  const uint8_t* data() const { return bytes_.get(); }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  int32_t length() const { return (int32_t)size_; }

 private:
  size_t size_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Consumes the fuzz input front to back; reads past the end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0u; }
  uint32_t Le16() {
    const uint32_t lo = Byte();
    return lo | (Byte() << 8);
  }
  // The next n bytes (fewer when the input ends first).
  HeapBytes Take(size_t n) {
    if (n > left()) n = left();
    HeapBytes b(data_ + pos_, n);
    pos_ += n;
    return b;
  }
  // Drops the last n bytes from what is left and returns them (zeros when the input is shorter).
  void TakeTail(uint8_t* out, size_t n) {
    for (size_t i = n; i-- > 0;) out[i] = size_ > pos_ ? data_[--size_] : 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Counts the heap calls made while a decode call runs: through the
// decoder's own allocator hooks everywhere, and through the sanitizer's
// malloc hooks (which see every allocation, operator new included) in
// AddressSanitizer builds.
class AllocationGuard {
 public:
  AllocationGuard() {
    static bool installed = [] {
      Kv_AAC_Dec_SetAllocator(&CountingAllocate, &std::free);
#ifdef KVAAC_FUZZ_ASAN
      // The runtime takes the pair only with both hooks present.
      if (__sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook) == 0) {
        std::fprintf(stderr, "kvaac fuzz: cannot install the malloc hooks\n");
        std::abort();
      }
#endif
      return true;
    }();
    (void)installed;
  }

  // What the decoder's allocations are filled with (to tell results that
  // depend on memory the decoder never wrote).
  static uint8_t& FillByte() {
    static uint8_t fill = 0xBE;
    return fill;
  }

  // Makes the decoder's next allocation fail.
  static bool& FailNext() {
    static bool fail = false;
    return fail;
  }

  // Runs f and aborts when it allocated.
  template <typename F>
  auto Watch(const char* what, F&& f) {
    Counter() = 0;
    Watching() = true;
    auto result = f();
    Watching() = false;
    if (Counter() != 0) {
      std::fprintf(stderr, "kvaac fuzz: %s allocated %d block(s) while decoding\n", what, Counter());
      std::abort();
    }
    return result;
  }

 private:
  // Per thread: only the decoding thread's heap calls count (libFuzzer's
  // own threads allocate at any time).
  static int& Counter() {
    static thread_local int n = 0;
    return n;
  }
  static bool& Watching() {
    static thread_local bool on = false;
    return on;
  }
  static void* CountingAllocate(size_t bytes) {
    if (Watching()) ++Counter();
    if (FailNext()) {
      FailNext() = false;
      return nullptr;
    }
    void* p = std::malloc(bytes);
    if (p != nullptr) std::memset(p, FillByte(), bytes);
    return p;
  }
#ifdef KVAAC_FUZZ_ASAN
  static void MallocHook(const volatile void*, size_t bytes) {
    if (!Watching()) return;
    // The first one tells where it came from.
    if (Counter()++ == 0) {
      std::fprintf(stderr, "kvaac fuzz: allocation of %zu bytes while decoding:\n", bytes);
      __sanitizer_print_stack_trace();
    }
  }
  static void FreeHook(const volatile void*) {}
#endif
};

// Aborts with a message when a documented property of a call does not hold.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kvaac fuzz: check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace kvaac_fuzz
