// -g's value: which samples to ask the sampler for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// -g's value read: one number (the file argument is the wave file), or a
// list of numbers and ascending ranges joined by commas, or all (the file
// argument is a folder, even for a list of one).
struct TGetList {
  bool folder = false;
  bool all = false;                   // 0 up to the first number that gets no dump
  std::vector<std::uint8_t> numbers;  // in the order given, each once; all: 0 to 127
};

// False, with the reason naming -g, when the value is none of these.
bool ReadGetList(const std::string& value, TGetList* list, std::string* reason);

// What the file argument is for a -g value (nullptr: no -g): the wave file,
// a folder, or nothing, as the value is refused before it is looked at.
enum class TGetTarget { kWaveFile, kFolder, kRefused };
TGetTarget GetTarget(const char* value);

// Numbers as -g takes them, runs of two or more as ranges: "0-3,7".
std::string GetListText(const std::vector<std::uint8_t>& numbers);
