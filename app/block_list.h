// The blocks a reason line lists, as sending and receiving both write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The first eight of the blocks (numbered from 0), counted from 1 and
// separated by ", ", then ", ..." when there are more: "2, 3, 3".
std::string BlockList(const std::vector<std::uint32_t>& blocks);
