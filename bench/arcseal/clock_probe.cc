// clock_probe: prints the core clock in Hz, measured as a chain of dependent integer adds
// (one retires per cycle), so throughput figures can be given in bytes per cycle on
// machines without cycle counters.
#include <chrono>
#include <cstdint>
#include <cstdio>

int main() {
  constexpr uint64_t kIterations = 100'000'000;  // 16 adds each
  uint64_t value = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kIterations; ++i) {
    asm volatile(
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
        "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
        : "+r"(value));
  }
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.0f\n", static_cast<double>(value) / seconds.count());
  return 0;
}
