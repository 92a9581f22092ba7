/*
 * Checks that BlockList prints zero-based block indices counted from one, in the order given and
 * with repeats kept, and that a ninth entry turns into an ellipsis.
 */
#include "app/block_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(BlockList, TheFirstEightCountedFromOneThenAnEllipsis) {
  struct Case {
    std::vector<std::uint32_t> blocks;
    std::string list;
  };
  // The last index is the largest whose number still fits 32 bits.
  const Case cases[] = {
      {{}, ""},
      {{0}, "1"},
      {{2, 2, 5}, "3, 3, 6"},
      {{0, 1, 2, 3, 4, 5, 6, 7}, "1, 2, 3, 4, 5, 6, 7, 8"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, "1, 2, 3, 4, 5, 6, 7, 8, ..."},
      {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, "10, 10, 10, 10, 10, 10, 10, 10, ..."},
      {{4294967294u}, "4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(BlockList(c.blocks), c.list) << c.list;
}

}  // namespace
