// -g's value: one number, a list of numbers and ranges, or all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/get_list.h"

namespace {

using Numbers = std::vector<std::uint8_t>;

// Both ends count, so Span(0, 31) gives 32 numbers and Span(3, 3) one; a from above to gives none.
// The counter is an int and is narrowed at the push, so an upper end of 255 would still end the
// loop.
Numbers Span(int from, int to) {
  Numbers n;
  for (int i = from; i <= to; ++i) n.push_back(static_cast<std::uint8_t>(i));
  return n;
}

// Each value goes through both ReadGetList and GetTarget, which have to agree. What decides is the
// form of the value, not how many numbers come out: "5" and "3-3" each give one number, but the
// first targets a wave file and the second a folder.
TEST(GetList, TakesANumberAListOrAll) {
  struct Case {
    const char* value;
    bool folder;
    bool all;
    // Compared as a vector, so order counts: "9,3,0-1" must give 9, 3, 0, 1 and not a sorted list.
    Numbers numbers;
  } cases[] = {
      {"5", false, false, {5}},
      {"0", false, false, {0}},
      {"127", false, false, {127}},
      {"0007", false, false, {7}},  // leading zeros, as -g has always read them
      {"0-31", true, false, Span(0, 31)},
      {"3,5,9", true, false, {3, 5, 9}},
      {"0-3,7", true, false, {0, 1, 2, 3, 7}},
      {"9,3,0-1", true, false, {9, 3, 0, 1}},  // in the order given
      {"3-3", true, false, {3}},               // a list of one still takes a folder
      {"0-127", true, false, Span(0, 127)},
      {"all", true, true, Span(0, 127)},
      {"ALL", true, true, Span(0, 127)},
  };
  for (const Case& c : cases) {
    TGetList list;
    std::string reason;
    // Stops the test at a refused value, since the checks below need a filled list.
    ASSERT_TRUE(ReadGetList(c.value, &list, &reason)) << c.value << ": " << reason;
    EXPECT_EQ(list.folder, c.folder) << c.value;
    EXPECT_EQ(list.all, c.all) << c.value;
    EXPECT_EQ(list.numbers, c.numbers) << c.value;
    EXPECT_EQ(GetTarget(c.value), c.folder ? TGetTarget::kFolder : TGetTarget::kWaveFile) << c.value;
  }
}

TEST(GetList, RefusesAValueThatIsNoneOfThemWithItsReason) {
  // The reason for a value that has neither a comma nor a dash after its first character. "-1"
  // gets this one, while "1-" is taken as a range without an end.
  const std::string number =
      "the sample's place in the sampler's memory is a number from 0 (the first) to 127";
  struct Case {
    const char* value;
    std::string reason;  // after "-g VALUE: "
  } cases[] = {
      {"5-2", "the range 5-2 runs downward; ranges go up, as 2-5"},
      {",,", "an empty item in the list: numbers or ranges joined by commas"},
      {"3,", "an empty item in the list: numbers or ranges joined by commas"},
      {",3", "an empty item in the list: numbers or ranges joined by commas"},
      {"1-x", "\"x\" is no sample number (0 to 127) in the list"},
      {"0-128", "\"128\" is no sample number (0 to 127) in the list"},
      {"1-2-3", "\"2-3\" is no sample number (0 to 127) in the list"},
      {"1-", "the range 1- lacks a number at one end"},
      {"3,3", "sample 3 is in the list twice"},
      {"0-3,2", "sample 2 is in the list twice"},
      {"200", number},
      {"128", number},
      {"x", number},
      {"-1", number},
      {"", number},
      {"al", number},
  };
  for (const Case& c : cases) {
    TGetList list;
    // A marker that none of the refused values contains, so a partial write would show. In "0-3,2"
    // the fault comes only with the last item, and the list must still be {99} afterwards.
    list.numbers = {99};
    std::string reason;
    EXPECT_FALSE(ReadGetList(c.value, &list, &reason)) << c.value;
    EXPECT_EQ(reason, "-g " + std::string(c.value) + ": " + c.reason) << c.value;
    EXPECT_EQ(list.numbers, Numbers{99}) << c.value << ": a refused value leaves the list";
    EXPECT_EQ(GetTarget(c.value), TGetTarget::kRefused) << c.value;
  }
  // No value at all differs from an empty one: null means a wave file, while "" is refused in the
  // table above.
  EXPECT_EQ(GetTarget(nullptr), TGetTarget::kWaveFile);
}

TEST(GetList, WritesNumbersWithRangesForRuns) {
  struct Case {
    Numbers numbers;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{5}, "5"},
      {{4, 5}, "4-5"},
      {Span(0, 11), "0-11"},
      {{0, 1, 2, 3, 7}, "0-3,7"},
      {{9, 3, 4, 5, 0}, "9,3-5,0"},
      {{5, 4}, "5,4"},  // a run goes up
      {{0, 2, 4}, "0,2,4"},
  };
  // Two neighbours already make a range, and a run ends where the next number is not one higher:
  // 9, 3, 4, 5, 0 becomes "9,3-5,0".
  for (const Case& c : cases) EXPECT_EQ(GetListText(c.numbers), c.text) << c.text;
}

}  // namespace
