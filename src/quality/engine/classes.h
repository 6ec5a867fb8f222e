// What the spot rule decides about a spot, as types: a misspelt class or gate
// does not compile, where a misspelt text would only miscount. Each prints as
// the name the report gives it, from one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kdv::quality {

// A judged spot's class.
enum class SpotClass : uint8_t { kConfirmed, kBust, kUnproven, kNotChecked };

// The gate an unconfirmed spot failed, in the order the gates rank; kNone when
// it passed them all.
enum class Gate : uint8_t { kNone, kReads, kCqOnly, kStrongest, kReSpot };

inline constexpr std::array<std::string_view, 4> kSpotClassNames = {"confirmed", "bust", "unproven",
                                                                    "not checked"};
inline constexpr std::array<std::string_view, 5> kGateNames = {"", "Reads", "CQ only", "Strongest",
                                                               "Re-spot"};

// "confirmed", "bust", "unproven", "not checked".
constexpr std::string_view Name(SpotClass c) { return kSpotClassNames[static_cast<size_t>(c)]; }
// "Reads", "CQ only", "Strongest", "Re-spot"; empty for kNone.
constexpr std::string_view Name(Gate g) { return kGateNames[static_cast<size_t>(g)]; }

// The gate's rank among the four, 0 to 3; kNone ranks like the first.
constexpr size_t Rank(Gate g) { return g == Gate::kNone ? 0 : static_cast<size_t>(g) - 1; }

}  // namespace kdv::quality
