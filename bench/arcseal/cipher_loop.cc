// cipher_loop MIB: times ArcSeal's encrypt and decrypt loops alone over MIB MiB held in
// buffers that are already mapped, and prints "encrypt SECONDS" and "decrypt SECONDS"
// (the best of three), the reference for what the module adds.
#include "zip/arcseal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double timeOnce(bool encrypt, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  arcseal::ArcSeal seal("bench password");
  auto start = std::chrono::steady_clock::now();
  if (encrypt) {
    seal.encrypt(in.data(), out.data(), in.size());
  } else {
    seal.decrypt(in.data(), out.data(), in.size());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = static_cast<size_t>(argc > 1 ? std::atoi(argv[1]) : 64) << 20;
  std::vector<uint8_t> in(size), out(size);
  for (size_t i = 0; i < size; ++i) in[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (bool encrypt : {true, false}) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) best = std::min(best, timeOnce(encrypt, in, out));
    std::printf("%s %.6f\n", encrypt ? "encrypt" : "decrypt", best);
  }
  return 0;
}
