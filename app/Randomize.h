// The application's pseudo-random generator, from which PINs are drawn.
// Main (GUI) thread only.
#pragma once

#include <random>

std::mt19937& RandomGenerator();

// A number from 0 to 65535, drawn from Generator: a pairing PIN.
int DrawPIN(std::mt19937& Generator);

// Seeds the generator from the clock, mixed with the system's entropy source
// so that two starts in the same clock tick still differ. Call once at start.
void Randomize();
