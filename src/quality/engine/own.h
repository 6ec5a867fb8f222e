// Checks of a node's own spots side by side: repeats, images and spurs of a
// heard spot, SNR readings and spots of the node's own call; and the beacon
// check, which judges beacon spots apart from the score.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quality/engine/index.h"

namespace kdv::quality {

// One image or spur: an unheard copy of a heard spot of the same call.
struct Image {
  std::string T;     // "t": the unheard spot's time, YYYY-MM-DD HH:MM:SSZ
  std::string Band;  // "band"
  std::string Call;  // "call": the base call
  double Khz = 0;       // "khz": the unheard spot's frequency
  double RightKhz = 0;  // "right_khz": the heard spot's frequency
  double Offset = 0;    // "offset": Khz - RightKhz to one decimal
  const Spot* bad = nullptr;  // the unheard spot (not written)

  std::string JSON() const;
};

// The own-spot counts of one scored set of spots.
struct Own {
  std::vector<Image> Images;
  int64_t DupN = 0;     // repeats of a spot less than 540 s before, within 1 kHz
  int64_t SNRN = 0;     // spots that carry an SNR
  int64_t SNRZero = 0;  // of these, SNR exactly 0 dB
  int64_t SNRHigh = 0;  // of these, SNR of 60 dB or more
  int64_t OwnCall = 0;  // spots of the node's own base call
};

// One beacon spot of the node.
struct Beacon {
  std::string T;     // "t": YYYY-MM-DD HH:MM:SSZ
  std::string Band;  // "band"
  double Khz = 0;    // "khz"
  std::string Call;  // "call": the base call
  std::string Kind;  // "kind": "NCDXF B" or "BEACON"
  bool Confirmed = false;  // "confirmed": another skimmer spotted it as a beacon

  std::string JSON() const;
};

// The image offsets in kHz with their tolerances, tried in this order.
struct ImageOffset {
  double Offset;
  double Tolerance;
};
inline constexpr ImageOffset kImageOffsets[] = {{48, 1.5}, {96, 1.5}, {192, 1.5}, {20, 2.0}};

// A spot time as the rows and images write it: YYYY-MM-DD HH:MM:SSZ.
std::string RowTime(Time t);

// The own-spot checks of `spots` (the spots Score judges) of node `node`;
// `confirmed` holds the spots Score found confirmed, sorted by address.
Own OwnSpots(std::string_view node, std::span<const Spot* const> spots,
             std::span<const Spot* const> confirmed);

// One Beacon per beacon spot of the node, in time order: confirmed when a
// skimmer that Confirms spotted the same base call as a beacon on the band
// within 600 s and 1 kHz.
std::vector<Beacon> Beacons(std::string_view node, std::string_view ref,
                            std::span<const Spot* const> spots, const Index& index);

// The spot's kind is exactly "NCDXF B" or "BEACON".
bool IsBeacon(const Spot& spot);

}  // namespace kdv::quality
