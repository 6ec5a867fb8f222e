/*
 * Compares a node's spots with each other to count repeats, image pairs, SNR readings and spots of
 * its own call; a separate pass checks beacon spots against the index. OwnSpots groups the
 * time-sorted spots by band and base call, then slides a window over each group. It needs the
 * confirmed list already sorted by address, since the image test looks spots up in it by binary
 * search.
 */
#include "quality/engine/own.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "calls/calls.h"
#include "pyfmt/pyfmt.h"
#include "quality/engine/json_text.h"
#include "quality/engine/ptr_map.h"
#include "quality/rules.h"

namespace kdv::quality {
namespace {

// The caller passes an absolute difference: 49.2 kHz passes as 48 within 1.5, while 50 kHz matches
// no entry.
bool imageOffset(double diff) {
  for (const ImageOffset& o : kImageOffsets) {
    if (std::fabs(diff - o.Offset) <= o.Tolerance) return true;
  }
  return false;
}

Image image(const Spot& bad, const Spot& right, std::string_view call) {
  // The offset keeps its sign: bad at 14073.2 and right at 14025.0 give 48.2, and swapped they
  // give -48.2. The stored pointer lets Score find the bad spot's row.
  return {RowTime(bad.T),
          bad.Band.str(),
          std::string(call),
          bad.Khz,
          right.Khz,
          pyfmt::RoundTo(bad.Khz - right.Khz, 1),
          &bad};
}

}  // namespace

std::string RowTime(Time t) { return FormatDateTime(t) + "Z"; }

std::string Image::JSON() const {
  return JSONObject()
      .Str("t", T)
      .Str("band", Band)
      .Str("call", Call)
      .Float("khz", Khz)
      .Float("right_khz", RightKhz)
      .Float("offset", Offset)
      .Done();
}

std::string Beacon::JSON() const {
  return JSONObject()
      .Str("t", T)
      .Str("band", Band)
      .Float("khz", Khz)
      .Str("call", Call)
      .Str("kind", Kind)
      .Bool("confirmed", Confirmed)
      .Done();
}

Own OwnSpots(std::string_view node, std::span<const Spot* const> spots,
             std::span<const Spot* const> confirmed) {
  Own own;
  // Spots share their call texts: each text's base call is worked out once,
  // and its group looked up again only when its band text changes.
  struct CallText {
    std::string_view base;
    const char* band = nullptr;
    size_t group = 0;
  };
  PtrMap<CallText> texts;
  auto text_of = [&](const Spot& s) -> CallText& {
    bool fresh;
    CallText& t = texts.Slot(s.Dx.data(), fresh);
    if (fresh) t.base = calls::Base(s.Dx);
    return t;
  };
  // Groups of one call on one band, in the order first met, each in time order.
  std::vector<const Spot*> sorted = byTime(spots);
  std::map<std::pair<std::string_view, std::string_view>, size_t> group_of;
  std::vector<std::pair<std::string_view, std::vector<const Spot*>>> groups;
  for (const Spot* s : sorted) {
    CallText& t = text_of(*s);
    // Pointers are compared here, but group_of compares text, so equal bands stored apart cost an
    // extra lookup and still share a group.
    if (t.band != s->Band.data()) {
      auto [it, fresh] = group_of.try_emplace({s->Band.view(), t.base}, groups.size());
      if (fresh) groups.push_back({t.base, {}});
      t.band = s->Band.data();
      t.group = it->second;
    }
    groups[t.group].second.push_back(s);
  }
  for (const auto& [base, group] : groups) {
    // Only spots less than 540 s back can repeat or mirror spot j, so each
    // spot looks back over that stretch alone.
    size_t from = 0;
    for (size_t j = 0; j < group.size(); ++j) {
      // Times ascend within a group, so `from` never moves back, and it stops at j at the latest,
      // where the gap is zero.
      const Spot& sj = *group[j];
      while (sj.T - group[from]->T >= kRespot) ++from;
      // A spot counts as one repeat however many earlier spots it matches.
      bool repeat = false;
      for (size_t i = from; i < j; ++i) {
        const Spot& si = *group[i];
        double diff = std::fabs(sj.Khz - si.Khz);
        if (diff <= kConfirmKhz) repeat = true;
        if (sj.T - si.T > kImageGap || !imageOffset(diff)) continue;
        const bool heard_i =
            std::binary_search(confirmed.begin(), confirmed.end(), &si, std::less<>());
        const bool heard_j =
            std::binary_search(confirmed.begin(), confirmed.end(), &sj, std::less<>());
        // Only a pair with exactly one confirmed spot makes an image, whichever came first. A spot
        // can be listed several times; Score lets only the first such image change its row.
        if (heard_i && !heard_j) own.Images.push_back(image(sj, si, base));
        if (heard_j && !heard_i) own.Images.push_back(image(si, sj, base));
      }
      if (repeat) ++own.DupN;
    }
  }
  std::string_view own_base = calls::Base(node);
  for (const Spot* s : spots) {
    if (s->DB.OK) {
      ++own.SNRN;
      if (s->DB.V == 0) ++own.SNRZero;
      if (s->DB.V >= kHighSNR) ++own.SNRHigh;
    }
    if (text_of(*s).base == own_base) ++own.OwnCall;
  }
  return own;
}

std::vector<Beacon> Beacons(std::string_view node, std::string_view ref,
                            std::span<const Spot* const> spots, const Index& index) {
  std::vector<Beacon> out;
  for (const Spot* s : byTime(spots)) {
    std::string_view base = calls::Base(s->Dx);
    bool confirmed = false;
    // One confirming spotter is enough, so the search stops at the first; a beacon without one is
    // still listed, with confirmed false.
    for (const Entry& e :
         pick(index.BeaconGroup(base, s->Band), s->T, s->Khz, kConfirmKhz, kConfirmSeconds)) {
      if (Confirms(e.s->Spotter, node, ref)) {
        confirmed = true;
        break;
      }
    }
    out.push_back(
        {RowTime(s->T), s->Band.str(), s->Khz, std::string(base), s->Kind.str(), confirmed});
  }
  return out;
}

bool IsBeacon(const Spot& spot) { return spot.Kind == "NCDXF B" || spot.Kind == "BEACON"; }

}  // namespace kdv::quality
