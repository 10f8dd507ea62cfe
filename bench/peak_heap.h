// The peak of heap bytes live, for the benchmarks that report it: the
// replaced global operator new and delete keep a count of the bytes each
// allocation holds (malloc_usable_size) and its highest value. Exactly one
// source file of a benchmark program includes it; its target needs
// -Wno-mismatched-new-delete (g++ 12 takes the inlined pair for a mismatch).
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace zelvo::bench {

inline std::atomic<long long> live_heap{0};
inline std::atomic<long long> peak_heap{0};

// The bytes live now, and the peak starts again from them.
inline long long start_heap_peak() {
  const long long now = live_heap.load();
  peak_heap = now;
  return now;
}

}  // namespace zelvo::bench

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long long size = static_cast<long long>(malloc_usable_size(p));
  const long long now = zelvo::bench::live_heap.fetch_add(size) + size;
  long long seen = zelvo::bench::peak_heap.load();
  while (now > seen && !zelvo::bench::peak_heap.compare_exchange_weak(seen, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  zelvo::bench::live_heap.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
