/*
 * Keeps one process-wide Mersenne Twister in a function-local static, which Randomize reseeds in
 * place, so callers holding the reference go on with the new sequence.
 */
#include "Randomize.h"

#include <chrono>

std::mt19937& RandomGenerator() {
  static std::mt19937 Generator;
  return Generator;
}

void Randomize() {
  std::random_device Entropy;
  const auto Ticks = std::chrono::system_clock::now().time_since_epoch().count();
  std::seed_seq Seed{static_cast<uint32_t>(Ticks), static_cast<uint32_t>(static_cast<uint64_t>(Ticks) >> 32),
                     Entropy(), Entropy()};
  RandomGenerator().seed(Seed);
}

int DrawPIN(std::mt19937& Generator) { return std::uniform_int_distribution<int>(0, 65535)(Generator); }
