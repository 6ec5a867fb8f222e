// A report's long tables stop at 60 rows in its files, with a line saying how
// many more rows the JSON holds. wholeLists gives each such table of the spot
// lists back every row of its JSON list (in the report's own column layout),
// and calls swap(old body, new body) so the caller can do the same in the
// report's Markdown. Returns how many rows were put back.
const MORE = /\n\n(\d+) more in the JSON report\.(?=\n|$)/;
const cell = (s) => String(s ?? "").replace(/\|/g, "\\|").replace(/\n/g, " ");
const row = (cells) => "| " + cells.map(cell).join(" | ") + " |";
const ISSUE = { Reads: "busted call", "CQ only": "caller spotted as CQ", Strongest: "image or spur", "Re-spot": "re-spot" };

export function wholeLists(report, swap) {
  const data = report.data ?? {};
  const rowsOf = {
    "Potential Junk": () =>
      (data.rows ?? []).filter((r) => r.gate).map((r) => row([r.t, r.band, r.khz, r.call, 1, ISSUE[r.gate] ?? r.gate, r.why])),
    "Unique to Node": () => (data.rows ?? []).filter((r) => !r.gate).map((r) => row([r.t, r.band, r.khz, r.call, 1, r.why])),
    Image: () =>
      (data.images ?? []).map((i) => row([i.t, i.band, i.call, i.khz, i.right_khz, (i.offset > 0 ? "+" : "") + i.offset + " kHz"])),
  };
  let added = 0;
  report.sections = report.sections.map(([title, body]) => {
    const m = MORE.exec(body);
    const make = rowsOf[Object.keys(rowsOf).find((k) => title.startsWith(k))];
    if (!m || !make) return [title, body];
    const shown = body.slice(0, m.index).split("\n").filter((l) => l.startsWith("|")).length - 2;
    const extra = make().slice(shown, shown + Number(m[1]));
    added += extra.length;
    const whole = body.slice(0, m.index) + "\n" + extra.join("\n") + body.slice(m.index + m[0].length);
    swap(body, whole);
    return [title, whole];
  });
  return { added };
}
