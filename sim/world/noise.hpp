// Simulated robot: seeded noise that is a function of what it is drawn for, not of when or
// how often it is asked: a draw is named by the run's seed, a stream (which quantity: the
// right wheel's travel, the ultrasonic unit's channel 2, ...) and an index within the stream
// (the millisecond of model time, the request's number). Two runs with the same seed see the
// same noise for the same event, however the threads of either were scheduled.
//
//   const double n = sim::noise_normal(seed, sim::noise_stream::compass, query_number);
#pragma once

#include <cmath>
#include <cstdint>

namespace sim {

namespace noise_stream {
inline constexpr std::uint64_t wheel_right = 1;
inline constexpr std::uint64_t wheel_left = 2;
inline constexpr std::uint64_t compass = 3;
// The ultrasonic unit: sonar_spread + channel for the range, sonar_lost + channel for a lost echo.
inline constexpr std::uint64_t sonar_spread = 0x100;
inline constexpr std::uint64_t sonar_lost = 0x200;
} // namespace noise_stream

// A 64-bit mix with every input bit reaching every output bit (the SplitMix64 finaliser).
constexpr std::uint64_t noise_mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Uniform on [0, 1).
constexpr double noise_uniform(std::uint64_t seed, std::uint64_t stream, std::uint64_t index)
{
    const std::uint64_t bits = noise_mix(noise_mix(noise_mix(seed) ^ stream) ^ index);
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Standard normal: the Box-Muller transform of two uniform draws of the same name.
inline double noise_normal(std::uint64_t seed, std::uint64_t stream, std::uint64_t index)
{
    const double u1 = noise_uniform(seed, stream, 2 * index);
    const double u2 = noise_uniform(seed, stream, 2 * index + 1);
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * M_PI * u2);
}

} // namespace sim
