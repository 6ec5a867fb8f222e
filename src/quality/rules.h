// The method's numbers: every window, distance, count and cap of the spot rule
// and of the report texts that describe it. The scorer and the texts read the
// same constant, and a text that shows one of these numbers prints it from
// here, so that the two cannot disagree.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/time.h"

namespace kdv::quality {

// ---- Confirmation: another skimmer's spot of the same base call and band

// Within this many kHz of the spot's frequency...
inline constexpr double kConfirmKhz = 1;
// ...and this many seconds either side of its time.
inline constexpr int kConfirmSeconds = 600;
inline constexpr Duration kConfirmWindow = std::chrono::seconds(kConfirmSeconds);
inline constexpr int kConfirmMinutes = kConfirmSeconds / 60;

// ---- Evidence around a spot not confirmed

// Another station this close in frequency sits on the spot (zero beat).
inline constexpr double kZeroBeatKhz = 0.15;
// Skimmers this close to the node are near it.
inline constexpr int kNearKm = 1000;
// Evidence counts when more than this many skimmers agree.
inline constexpr int kAgree = 2;

// ---- The node's own spots

// A spot of the same call and band less than this after an earlier one, and
// within kConfirmKhz of it, is a re-spot; it counts as a repeat too.
inline constexpr Duration kRespot = std::chrono::seconds(540);
// The repeats line of the report names that window in whole minutes.
inline constexpr int kRepeatMinutes = 10;
// An image or spur follows the spot it copies within this many seconds.
inline constexpr int kImageSeconds = 60;
inline constexpr Duration kImageGap = std::chrono::seconds(kImageSeconds);
// An SNR of this many dB and more is high.
inline constexpr int kHighSNR = 60;

// ---- Measurements of confirmed spots

// Offsets beyond this many kHz are another signal and stay out of the skew.
inline constexpr double kSkewKhz = 0.3;
// The network's frequency standard and the ideal, in ppm.
inline constexpr double kStandardPPM = 5;
inline constexpr double kIdealPPM = 3;
// Timing rests on spots with at least this many other reports within this
// many seconds.
inline constexpr int kLagReports = 2;
inline constexpr int kLagSeconds = 120;
inline constexpr Duration kLagWindow = std::chrono::seconds(kLagSeconds);
inline constexpr int kLagMinutes = kLagSeconds / 60;
// A spot more than this many seconds behind the others is late.
inline constexpr int kLateSeconds = 60;
// A delay of more than this many seconds reads as behind or ahead.
inline constexpr double kLevelSeconds = 0.5;
// Offsets within these count as agreeing.
inline constexpr int kAgreeWPM = 2;
inline constexpr int kAgreeSeconds = 60;
// A band's mean enters the band range from this many spots on.
inline constexpr int64_t kBandRangeSpots = 50;
// A nearby node's delay counts from this many spots on.
inline constexpr int64_t kPeerLagSpots = 100;

// ---- Reading days, runs and recordings

// Spots this many minutes before and after a window are read too, so that the
// spots at its edges have their whole confirmation window.
inline constexpr int kMarginMinutes = 10;
inline constexpr Duration kMargin = std::chrono::minutes(kMarginMinutes);

// ---- Comparing the node with its reference

// Two nodes' spots pair up within this window: the confirmation window.
inline constexpr double kPairKhz = kConfirmKhz;
inline constexpr int kPairSeconds = kConfirmSeconds;
inline constexpr int kPairMinutes = kConfirmMinutes;
// With matching, the others count within this much of the node's frequency
// range on a band and of its spots there.
inline constexpr double kMatchKhz = kConfirmKhz;
inline constexpr int kMatchMinutes = kConfirmMinutes;
inline constexpr Duration kMatchWindow = std::chrono::minutes(kMatchMinutes);
// A local run decoded a call when its decoder's text held it within these.
inline constexpr double kDecodeKhz = 0.5;
inline constexpr int kDecodeMinutes = 2;
// A reference's log counts as listening unless silent for longer than this
// many seconds (the Aggregator log reader finds those silences), and as
// decoding on a band within this many minutes.
inline constexpr int kSilentSeconds = 400;
inline constexpr int kDecodingMinutes = 30;
inline constexpr Duration kDecodingWindow = std::chrono::minutes(kDecodingMinutes);
inline constexpr Duration kDecodeWindow = std::chrono::minutes(kDecodeMinutes);
// An unproven spot of a local run is traced in the reference's log among the
// decodes this close to it.
inline constexpr double kTraceKhz = kConfirmKhz;
inline constexpr Duration kTraceWindow = kMargin;

// ---- The spot lookup

// The most spots one lookup query answers.
inline constexpr int kLookupCap = 100;
// How far back the lookup reaches: a local run older than this (from its
// start less the margin) waits for the archive.
inline constexpr int kLookupReachHours = 24;
inline constexpr Duration kLookupReach = std::chrono::hours(kLookupReachHours);

// ---- Tables of the report

// Rows shown of a long table; the rest are in the JSON report.
inline constexpr size_t kMaxTableRows = 60;

}  // namespace kdv::quality
