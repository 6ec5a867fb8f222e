/*
 * Turns the head-to-head structs into JSON text from the inside out: HeadToHead gathers the text
 * of its bands, its left-out stretches and the two nodes' summaries, and fits them in unquoted as
 * finished JSON. Times of left-out stretches pass through RFC3339 first. The unpaired spots held
 * in a HeadToHead are not part of its text; each can write itself through its own method.
 */
#include "quality/engine/compare.h"

#include <cstdio>

#include "quality/engine/json_text.h"
#include "quality/engine/summary.h"

namespace kdv::quality {

std::string RFC3339(Time t) {
  Civil c = ToCivil(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.Year, c.Month, c.Day,
                        c.Hour, c.Minute, c.Second);
  std::string out(buf, static_cast<size_t>(n));
  // Nanos of 250000000 print as ".250000000" and are cut to ".25". Because Nanos is not zero here,
  // the trimming stops at a digit and never reaches the point.
  if (c.Nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(c.Nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

std::string Unpaired::JSON() const {
  JSONObject o;
  o.Str("t", T)
      .Str("band", Band)
      .Float("khz", Khz)
      .Str("call", Call)
      .Bool("heard_by_others", Others);
  if (!Decoded.empty()) o.Str("decoded", Decoded);
  if (NotChecked) o.Bool("not_checked", true);
  return o.Done();
}

std::string H2HBand::JSON() const {
  return JSONObject()
      .Str("band", Band)
      .Float("lo_khz", Lo)
      .Float("hi_khz", Hi)
      .Float("hours", Hours)
      .Done();
}

std::string LeftOut::JSON() const {
  return JSONObject().Str("what", What).Str("from", RFC3339(A)).Str("to", RFC3339(B)).Done();
}

std::string HeadToHead::JSON() const {
  JSONList bands, left;
  for (const H2HBand& b : Bands) bands.Raw(b.JSON());
  for (const LeftOut& l : Left) left.Raw(l.JSON());
  JSONObject o;
  o.Raw("bands", bands.Done()).Raw("left_out", left.Done());
  o.Int("node_spots", NodeSpots).Int("reference_spots", RefSpots);
  o.Int("shared_calls", Shared).Int("node_first", NodeFirst).Int("reference_first", RefFirst);
  o.Int("tie", Tie);
  // An absent median is written as null, so that it can't be read as a lead of 0 seconds.
  if (LeadS) {
    o.Float("median_lead_s", *LeadS);
  } else {
    o.Raw("median_lead_s", "null");
  }
  o.Bool("decodes", Decodes).Bool("lookup", Lookup);
  // Either summary pointer may be empty, and its key then holds null.
  o.Raw("node_scored", Node ? Node->JSON() : "null");
  o.Raw("reference_scored", Ref ? Ref->JSON() : "null");
  o.Int("not_judged", NotJudged);
  return o.Done();
}

}  // namespace kdv::quality
