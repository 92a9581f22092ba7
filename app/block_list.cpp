/*
 * Writes block numbers for a reason line, kept short however many there are.
 */
#include "app/block_list.h"

namespace {
constexpr std::size_t kListed = 8;
}  // namespace

std::string BlockList(const std::vector<std::uint32_t>& blocks) {
  std::string list;
  for (std::size_t i = 0; i < blocks.size() && i < kListed; ++i)
    list += (i > 0 ? ", " : "") + std::to_string(blocks[i] + 1);
  // Exactly eight are listed whole.
  if (blocks.size() > kListed) list += ", ...";
  return list;
}
