#pragma once
// Reading the words of a step: numbers checked against the type they stand for, "key value"
// pairs, and the one error every step reports with.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// A step that cannot be played: one line saying what was expected, naming the word.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `word` as a number of type Integer, decimal or hexadecimal after "0x". A word that is no
// number, or one out of the type's range, is refused with a line naming it and the range:
// nothing wraps silently.
template <typename Integer>
Integer numberWord(const std::string& word, const std::string& what) {
  static_assert(std::is_integral_v<Integer>);
  using Limits = std::numeric_limits<Integer>;
  const std::string range =
      std::to_string(+Limits::min()) + " to " + std::to_string(+Limits::max());
  const bool negative = !word.empty() && word[0] == '-';
  const std::size_t digits = negative || (!word.empty() && word[0] == '+') ? 1 : 0;
  const bool hex = word.compare(digits, 2, "0x") == 0 || word.compare(digits, 2, "0X") == 0;
  const bool wellFormed = word.size() > digits + (hex ? 2 : 0) &&
                          word.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789",
                                                 digits + (hex ? 2 : 0)) == std::string::npos;
  if (!wellFormed)
    throw ScenarioError(what + ": expected a number from " + range + ", got \"" + word + "\"");
  const auto refuse = [&] {
    return ScenarioError(what + " " + word + " is out of range " + range);
  };
  errno = 0;
  if constexpr (std::is_signed_v<Integer>) {
    const long long value = std::strtoll(word.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value < Limits::min() || value > Limits::max()) throw refuse();
    return static_cast<Integer>(value);
  } else {
    if (negative) throw refuse();
    const unsigned long long value = std::strtoull(word.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value > Limits::max()) throw refuse();
    return static_cast<Integer>(value);
  }
}

// `word` as a decimal fraction, e.g. a player's volume.
inline double fractionWord(const std::string& word, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || errno != 0)
    throw ScenarioError(what + ": expected a number such as 0.5, got \"" + word + "\"");
  return value;
}
