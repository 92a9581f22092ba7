// -g's value: which samples to ask the sampler for.
#include "app/get_list.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/settings.h"

namespace {

// A sample number: digits only (leading zeros too), 0 to 127; -1 otherwise.
int SampleNumber(const std::string& text) {
  // Without this an empty text would read as 0.
  if (text.empty()) return -1;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    // Held at one above the limit, so that a long row of digits cannot overflow: 1299 goes 1, 12,
    // 128, 128 and is refused.
    n = std::min(n * 10 + (c - '0'), kMaxGetNumber + 1);
  }
  return n <= kMaxGetNumber ? n : -1;
}

// Upper and lower case both do. The size is checked first, so the index stays inside the value.
bool IsAll(const std::string& value) {
  if (value.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != "all"[i]) return false;
  return true;
}

// Gives false each time, so that a caller can set the reason and return in one statement.
bool Refuse(const std::string& value, const std::string& why, std::string* reason) {
  *reason = "-g " + value + ": " + why;
  return false;
}

}  // namespace

// The result is built in read and copied to *list only at a success, so a refused value leaves
// *list as it was.
bool ReadGetList(const std::string& value, TGetList* list, std::string* reason) {
  TGetList read;
  if (IsAll(value)) {
    read.folder = read.all = true;
    for (int n = 0; n <= kMaxGetNumber; ++n) read.numbers.push_back(static_cast<std::uint8_t>(n));
    *list = read;
    return true;
  }
  // A value without a comma or a range is one number, as -g has always taken it.
  read.folder = value.find(',') != std::string::npos || value.find('-', 1) != std::string::npos;
  // The search for a dash starts at the second character, so "-5" is refused as a single number
  // and not as a range.
  if (!read.folder) {
    const int n = SampleNumber(value);
    if (n < 0)
      return Refuse(value, "the sample's place in the sampler's memory is a number from 0 (the first) to 127",
                    reason);
    read.numbers.push_back(static_cast<std::uint8_t>(n));
    *list = read;
    return true;
  }
  // Marks the numbers taken so far, which also finds overlapping ranges: "1-3,2" is refused at 2.
  bool asked[kMaxGetNumber + 1] = {};
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = value.find(',', at);
    // After a trailing comma, at equals the value's size and substr gives an empty item, refused
    // next.
    const std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.empty())
      return Refuse(value, "an empty item in the list: numbers or ranges joined by commas", reason);
    // Only the first dash splits: "1-2-3" leaves "2-3" as the last number, which is refused.
    // Without a dash both ends are the same number.
    const std::size_t dash = item.find('-');
    const std::string first = item.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
    for (const std::string& end : {first, last})
      if (end.empty())
        return Refuse(value, "the range " + item + " lacks a number at one end", reason);
      else if (SampleNumber(end) < 0)
        return Refuse(value, "\"" + end + "\" is no sample number (0 to 127) in the list", reason);
    // Both ends have passed the check above, so they are valid indexes into asked.
    const int from = SampleNumber(first);
    const int to = SampleNumber(last);
    if (to < from)
      return Refuse(value, "the range " + item + " runs downward; ranges go up, as " + last + "-" + first,
                    reason);
    for (int n = from; n <= to; ++n) {
      if (asked[n]) return Refuse(value, "sample " + std::to_string(n) + " is in the list twice", reason);
      asked[n] = true;
      read.numbers.push_back(static_cast<std::uint8_t>(n));
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *list = read;
  return true;
}

TGetTarget GetTarget(const char* value) {
  if (value == nullptr) return TGetTarget::kWaveFile;
  TGetList list;
  std::string reason;
  // The reason is dropped here; only the kind of target counts.
  if (!ReadGetList(value, &list, &reason)) return TGetTarget::kRefused;
  return list.folder ? TGetTarget::kFolder : TGetTarget::kWaveFile;
}

// Only neighbours that go up by one join, and the order is kept: 0, 1, 2, 3, 7 gives "0-3,7", but
// 3, 2 gives "3,2".
std::string GetListText(const std::vector<std::uint8_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    // j moves to the last number of the run that starts at i.
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}
