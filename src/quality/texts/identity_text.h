// The "Node identity" section: how the node identifies itself to the network,
// as the node feed shows it now. Facts only; nothing is judged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pyfmt/pyfmt.h"

namespace kdv::quality {

// The section body for `spotter` (upper case) with its feed `entry`, or one
// sentence naming the feed's `count` of nodes when `entry` is null.
std::string identityText(std::string_view spotter, const pyfmt::Value* entry, size_t count);

}  // namespace kdv::quality
