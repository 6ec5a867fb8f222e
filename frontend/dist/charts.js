// The report's pictures: plain SVG drawn from the report's JSON, each put in
// the section whose table it pictures, above that table. Colours are the
// theme's variables (style.css), so one drawing serves both themes. Every
// mark carries its figures in data-tip, shown in the picture's readout on
// hover or focus, and as its accessible name; each picture has a caption that
// says what it shows in words.
import { MD } from "./markdown.js";

const esc = MD.esc;
const W = 640;
const H = 200;
const PAD = { left: 44, right: 10, top: 10, bottom: 26 };
const HOUR_MS = 3600e3;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
// Timing: ten seconds a bar, the rest gathered at the edges.
const LAG_STEP = 10;
const LAG_EDGE = 120;
const STANDARD_PPM = 5;

const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const signed = (v, d = 2) => (v >= 0 ? "+" : "") + v.toFixed(d);

// Each report's pictures, drawn once: the view asks again on every redraw.
const drawn = new WeakMap();

// The picture for a section of the report, or "".
export function pictureFor(report, title) {
  const d = report?.data;
  if (!d || typeof d !== "object") return "";
  if (!drawn.has(report)) drawn.set(report, new Map());
  const mine = drawn.get(report);
  if (!mine.has(title)) mine.set(title, draw(report, title));
  return mine.get(title);
}

function draw(report, title) {
  const d = report.data;
  if (title === "Summary") return hoursPicture(d, report.window);
  if (title === "Spot fields (heard spots)") return bandsPicture(d) + timingPicture(d);
  if (title === "Compared with nearby nodes") return peersPicture(d);
  return "";
}

function figure(kind, caption, svg) {
  return (
    `<figure class="pic" data-pic="${kind}"><svg viewBox="0 0 ${W} ${H}" role="group" aria-label="${esc(caption)}">${svg}</svg>` +
    `<figcaption>${esc(caption)}</figcaption><div class="readout" aria-live="polite"></div></figure>`
  );
}

// A mark with its figures: the first of a picture is its one stop of Tab, the
// arrow keys go from mark to mark.
function mark(tag, attrs, tip, first) {
  return `<${tag} class="mark" ${attrs} tabindex="${first ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}"></${tag}>`;
}

function axisY(ticks, y, label) {
  return ticks
    .map((v) => {
      const yy = y(v).toFixed(1);
      return `<line class="grid" x1="${PAD.left}" x2="${W - PAD.right}" y1="${yy}" y2="${yy}"/><text class="tick" x="${PAD.left - 4}" y="${yy}" text-anchor="end" dominant-baseline="middle">${esc(label(v))}</text>`;
    })
    .join("");
}

function niceTicks(max, count = 4) {
  if (max <= 0) return [0, 1];
  const raw = max / count;
  const p = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw);
  const out = [];
  for (let v = 0; v <= max + step / 2; v += step) out.push(v);
  if (out[out.length - 1] < max) out.push(out[out.length - 1] + step);
  return out;
}

const HOUR_TEXT = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})Z$/;
function hourOf(t) {
  const m = HOUR_TEXT.exec(String(t ?? ""));
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4]) : NaN;
}
const hourLabel = (ms) => {
  const d = new Date(ms);
  return `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()} ${String(d.getUTCHours()).padStart(2, "0")}:00`;
};

// The hours of the report's window, when its text names them: whole days
// ("2026-12-14 …", "2026-12-10 to 2026-12-14 …") or hours to a time ("the 3
// hours to 2026-12-15 17:04 UTC").
export function windowHours(text) {
  const s = String(text ?? "");
  let m = /^the (\d+) hours? to (\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})/.exec(s);
  if (m) {
    const end = Date.UTC(+m[2], +m[3] - 1, +m[4], +m[5], +m[6]);
    return [Math.floor((end - +m[1] * HOUR_MS) / HOUR_MS) * HOUR_MS, Math.floor((end - 1) / HOUR_MS) * HOUR_MS];
  }
  m = /^(\d{4})-(\d{2})-(\d{2})(?: to (\d{4})-(\d{2})-(\d{2}))?/.exec(s);
  if (m) {
    const first = Date.UTC(+m[1], +m[2] - 1, +m[3]);
    const last = m[4] ? Date.UTC(+m[4], +m[5] - 1, +m[6]) : first;
    return [first, last + 23 * HOUR_MS];
  }
  return null;
}

// The node's spots per hour, confirmed below and not confirmed above; the
// hours it sent nothing stand out as gaps.
function hoursPicture(d, windowText) {
  const given = Array.isArray(d.hours) ? d.hours.filter((h) => Number.isFinite(hourOf(h?.t))) : [];
  if (!given.length) return "";
  const byHour = new Map(given.map((h) => [hourOf(h.t), h]));
  const known = [...byHour.keys()].sort((a, b) => a - b);
  let [from, to] = windowHours(windowText) ?? [known[0], known[known.length - 1]];
  from = Math.min(from, known[0]);
  to = Math.max(to, known[known.length - 1]);
  const n = Math.round((to - from) / HOUR_MS) + 1;
  const max = Math.max(...given.map((h) => num(h.spots) ?? 0));
  const ticks = niceTicks(max);
  const top = PAD.top;
  const bottom = H - PAD.bottom;
  const y = (v) => bottom - (v / ticks[ticks.length - 1]) * (bottom - top);
  const slot = (W - PAD.left - PAD.right) / n;
  const bar = Math.max(1, slot * 0.8);
  let svg = axisY(ticks, y, String);
  const gaps = [];
  let total = 0;
  let confirmedAll = 0;
  const labelEvery = Math.ceil(n / 12);
  for (let i = 0; i < n; i++) {
    const at = from + i * HOUR_MS;
    const h = byHour.get(at);
    const x = PAD.left + i * slot + (slot - bar) / 2;
    const spots = num(h?.spots) ?? 0;
    const confirmed = Math.min(spots, num(h?.confirmed) ?? 0);
    if (!spots) {
      gaps.push(hourLabel(at));
      svg += mark("rect", `data-kind="gap" x="${x.toFixed(1)}" y="${top}" width="${bar.toFixed(1)}" height="${bottom - top}"`, `${hourLabel(at)} UTC: not heard`, i === 0);
    } else {
      total += spots;
      confirmedAll += confirmed;
      const tip = `${hourLabel(at)} UTC: ${spots} spots, ${confirmed} confirmed, ${spots - confirmed} not confirmed`;
      svg +=
        `<g class="mark" data-kind="hour" tabindex="${i === 0 ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}">` +
        `<rect class="confirmed" x="${x.toFixed(1)}" y="${y(confirmed).toFixed(1)}" width="${bar.toFixed(1)}" height="${(bottom - y(confirmed)).toFixed(1)}"/>` +
        `<rect class="unconfirmed" x="${x.toFixed(1)}" y="${y(spots).toFixed(1)}" width="${bar.toFixed(1)}" height="${(y(confirmed) - y(spots)).toFixed(1)}"/></g>`;
    }
    if (i % labelEvery === 0) {
      const hh = new Date(at).getUTCHours();
      const label = hh === 0 || i === 0 ? hourLabel(at).replace(" 00:00", "") : String(hh).padStart(2, "0");
      svg += `<text class="tick" x="${(x + bar / 2).toFixed(1)}" y="${H - 8}" text-anchor="middle">${esc(label)}</text>`;
    }
  }
  svg += legend([["confirmed", "Confirmed"], ["unconfirmed", "Not confirmed"], ["gap", "Not heard"]]);
  const caption =
    `Spots per hour, ${hourLabel(from)} to ${hourLabel(to)} UTC: ${total} spots, ${confirmedAll} confirmed` +
    (gaps.length ? `; not heard in ${gaps.length} hour${gaps.length === 1 ? "" : "s"}.` : "; heard every hour.");
  return figure("hours", caption, svg);
}

function legend(items) {
  let x = W - PAD.right;
  let out = "";
  for (const [cls, label] of items.slice().reverse()) {
    x -= label.length * 6.2;
    out += `<text class="tick" x="${x.toFixed(1)}" y="${PAD.top + 4}" dominant-baseline="middle">${esc(label)}</text>`;
    x -= 13;
    out += `<rect class="key ${cls}" x="${x.toFixed(1)}" y="${PAD.top}" width="9" height="9"/>`;
    x -= 12;
  }
  return `<g class="legend">${out}</g>`;
}

// Each band's frequency skew: the mean and its 95 % margin as the report's
// tables give them, in two passes over the pairs rather than a list per band: a contest day has a
// hundred thousand.
export function bandSkews(d) {
  const pairs = Array.isArray(d.fields?.ppm_band) ? d.fields.ppm_band : [];
  const bands = new Map();
  // Each pair's band, by its place in the list; -1 for a pair that is none.
  const of = new Int32Array(pairs.length);
  const list = [];
  let last = null;
  let lastAt = -1;
  for (let i = 0; i < pairs.length; i++) {
    const p = pairs[i];
    if (!Array.isArray(p) || typeof p[1] !== "number" || !Number.isFinite(p[1])) {
      of[i] = -1;
      continue;
    }
    if (p[0] !== last) {
      last = p[0];
      lastAt = bands.get(last) ?? -1;
      if (lastAt < 0) {
        lastAt = list.length;
        bands.set(last, lastAt);
        list.push({ band: last, n: 0, sum: 0, sq: 0 });
      }
    }
    of[i] = lastAt;
    list[lastAt].n++;
    list[lastAt].sum += p[1];
  }
  for (const b of list) b.mean = b.sum / b.n;
  for (let i = 0; i < pairs.length; i++) {
    if (of[i] < 0) continue;
    const b = list[of[i]];
    b.sq += (pairs[i][1] - b.mean) ** 2;
  }
  const rows = list.map((b) => ({ band: b.band, n: b.n, mean: b.mean, ci: b.n > 1 ? (1.96 * Math.sqrt(b.sq / (b.n - 1))) / Math.sqrt(b.n) : 0 }));
  // As the table: most heard spots first, ties in the order first met.
  return rows.map((r, i) => [r, i]).sort((a, b) => b[0].n - a[0].n || a[1] - b[1]).map(([r]) => r);
}

function bandsPicture(d) {
  const rows = bandSkews(d);
  if (rows.length < 2) return "";
  const reach = Math.max(STANDARD_PPM + 1, ...rows.map((r) => Math.abs(r.mean) + r.ci));
  const ticks = niceTicks(reach, 3);
  const lim = ticks[ticks.length - 1];
  const top = PAD.top + 14;
  const bottom = H - PAD.bottom;
  const y = (v) => top + ((lim - v) / (2 * lim)) * (bottom - top);
  const all = [...ticks.slice(1).map((v) => -v).reverse(), ...ticks];
  let svg = axisY(all, y, (v) => (v > 0 ? "+" : "") + v);
  for (const s of [STANDARD_PPM, -STANDARD_PPM])
    svg += `<line class="limit" x1="${PAD.left}" x2="${W - PAD.right}" y1="${y(s).toFixed(1)}" y2="${y(s).toFixed(1)}"/>`;
  const slot = (W - PAD.left - PAD.right) / rows.length;
  rows.forEach((r, i) => {
    const x = PAD.left + slot * (i + 0.5);
    const tip = `${r.band}: ${signed(r.mean)} ppm${r.n > 1 ? " ±" + r.ci.toFixed(2) : ""} over ${r.n} heard spots`;
    svg +=
      `<g class="mark" data-kind="band" tabindex="${i === 0 ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}">` +
      `<rect class="hit" x="${(x - slot / 2).toFixed(1)}" y="${top}" width="${slot.toFixed(1)}" height="${bottom - top}"/>` +
      `<line class="spread" x1="${x.toFixed(1)}" x2="${x.toFixed(1)}" y1="${y(r.mean + r.ci).toFixed(1)}" y2="${y(r.mean - r.ci).toFixed(1)}"/>` +
      `<circle class="${Math.abs(r.mean) > STANDARD_PPM ? "over" : "dot"}" cx="${x.toFixed(1)}" cy="${y(r.mean).toFixed(1)}" r="4"/></g>` +
      `<text class="tick" x="${x.toFixed(1)}" y="${H - 8}" text-anchor="middle">${esc(r.band)}</text>`;
  });
  svg += `<text class="tick" x="${PAD.left}" y="${PAD.top + 4}" dominant-baseline="middle">ppm, the mean and its 95% margin; dashed: Kestrel's ${STANDARD_PPM} ppm standard</text>`;
  const over = rows.filter((r) => Math.abs(r.mean) > STANDARD_PPM).map((r) => r.band);
  const caption =
    `Frequency skew per band: ${rows.map((r) => `${r.band} ${signed(r.mean)} ppm`).join(", ")}` +
    (over.length ? `; beyond ${STANDARD_PPM} ppm on ${over.join(", ")}.` : `; every band within ${STANDARD_PPM} ppm.`);
  return figure("bands", caption, svg);
}

// When the node's spots came against the confirming reports, ten seconds a bar.
function timingPicture(d) {
  const given = Array.isArray(d.fields?.lag) ? d.fields.lag : [];
  const bins = [];
  for (let lo = -LAG_EDGE - LAG_STEP; lo <= LAG_EDGE; lo += LAG_STEP) bins.push({ lo, n: 0 });
  const counts = new Float64Array(bins.length);
  let measured = 0;
  let late = 0;
  for (let k = 0; k < given.length; k++) {
    const v = given[k];
    if (typeof v !== "number" || !Number.isFinite(v)) continue;
    measured++;
    if (v > 60) late++;
    counts[v < -LAG_EDGE ? 0 : v >= LAG_EDGE ? bins.length - 1 : Math.floor((v + LAG_EDGE) / LAG_STEP) + 1]++;
  }
  if (!measured) return "";
  bins.forEach((b, i) => (b.n = counts[i]));
  const ticks = niceTicks(Math.max(...bins.map((b) => b.n)));
  const top = PAD.top + 14;
  const bottom = H - PAD.bottom;
  const y = (v) => bottom - (v / ticks[ticks.length - 1]) * (bottom - top);
  const slot = (W - PAD.left - PAD.right) / bins.length;
  let svg = axisY(ticks, y, String);
  bins.forEach((b, i) => {
    const x = PAD.left + i * slot + slot * 0.1;
    const range =
      i === 0 ? `more than ${LAG_EDGE} s ahead` : i === bins.length - 1 ? `${LAG_EDGE} s or more later` : `${b.lo} to ${b.lo + LAG_STEP} s`;
    const tip = `${range}: ${b.n} spot${b.n === 1 ? "" : "s"}`;
    svg +=
      `<g class="mark" data-kind="lag" tabindex="${i === 0 ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}">` +
      `<rect class="hit" x="${(x - slot * 0.1).toFixed(1)}" y="${top}" width="${slot.toFixed(1)}" height="${bottom - top}"/>` +
      `<rect class="${b.lo < 0 ? "ahead" : "later"}" x="${x.toFixed(1)}" y="${y(b.n).toFixed(1)}" width="${(slot * 0.8).toFixed(1)}" height="${(bottom - y(b.n)).toFixed(1)}"/></g>`;
    if (((b.lo + LAG_EDGE + LAG_STEP) % 60 === 0 && b.lo + LAG_STEP < LAG_EDGE) || i === bins.length - 1)
      svg += `<text class="tick" x="${(PAD.left + (i + (i === bins.length - 1 ? 0.5 : 1)) * slot).toFixed(1)}" y="${H - 8}" text-anchor="middle">${i === bins.length - 1 ? "≥" + LAG_EDGE : b.lo + LAG_STEP} s</text>`;
  });
  svg += `<text class="tick" x="${PAD.left}" y="${PAD.top + 4}" dominant-baseline="middle">spots by seconds after the confirming reports' median time (negative: ahead)</text>`;
  const caption = `Timing of ${measured} spots against the confirming reports: ${((100 * late) / measured).toFixed(1)}% over 60 s later.`;
  return figure("timing", caption, svg);
}

// The node among its nearby nodes and the reference: confirmed share across,
// frequency skew up and down.
function peersPicture(d) {
  const peers = Array.isArray(d.peers) ? d.peers.filter((p) => p && typeof p === "object") : [];
  if (!peers.length) return "";
  const nodes = [{ ...d, role: "node" }, ...peers.map((p) => ({ ...p, role: p.spotter === d.reference_node ? "reference" : "peer" }))].filter(
    (p) => num(p.spots_heard_pct) !== null,
  );
  const skews = nodes.map((p) => num(p.ppm_median)).filter((v) => v !== null);
  const reach = niceTicks(Math.max(1, ...skews.map(Math.abs)), 2);
  const lim = reach[reach.length - 1];
  const shares = nodes.map((p) => p.spots_heard_pct);
  const lo = Math.max(0, Math.floor(Math.min(...shares) / 5) * 5 - 5);
  const top = PAD.top + 14;
  const bottom = H - PAD.bottom;
  const x = (v) => PAD.left + ((v - lo) / (100 - lo)) * (W - PAD.left - PAD.right - 60);
  const y = (v) => top + ((lim - v) / (2 * lim)) * (bottom - top);
  let svg = axisY([...reach.slice(1).map((v) => -v).reverse(), ...reach], y, (v) => (v > 0 ? "+" : "") + v);
  for (let v = lo; v <= 100; v += 5)
    svg += `<text class="tick" x="${x(v).toFixed(1)}" y="${H - 8}" text-anchor="middle">${v}%</text>`;
  // The node last, over the others.
  const order = [...nodes.filter((p) => p.role !== "node"), nodes[0]];
  order.forEach((p, i) => {
    const skew = num(p.ppm_median);
    const cx = x(p.spots_heard_pct).toFixed(1);
    const cy = y(skew ?? 0).toFixed(1);
    const who = p.role === "node" ? " (this node)" : p.role === "reference" ? " (reference)" : "";
    const tip = `${p.spotter}${who}: ${p.spots_heard_pct.toFixed(1)}% confirmed, ${skew === null ? "no skew" : signed(skew) + " ppm skew"}${num(p.km) !== null && p.role !== "node" ? `, ${p.km} km` : ""}`;
    const shape =
      p.role === "reference"
        ? `<rect class="reference" x="${(cx - 5).toFixed(1)}" y="${(cy - 5).toFixed(1)}" width="10" height="10"/>`
        : `<circle class="${p.role}" cx="${cx}" cy="${cy}" r="${p.role === "node" ? 7 : 5}"/>`;
    svg += `<g class="mark" data-kind="${p.role}" tabindex="${i === 0 ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}">${shape}</g>`;
    if (p.role !== "peer") svg += `<text class="name" x="${(+cx + 10).toFixed(1)}" y="${cy}" dominant-baseline="middle">${esc(p.spotter)}</text>`;
  });
  svg += `<text class="tick" x="${PAD.left}" y="${PAD.top + 4}" dominant-baseline="middle">confirmed share across, frequency skew (ppm) up; circle: nearby node, square: reference</text>`;
  const me = nodes[0];
  const better = nodes.filter((p) => p.role !== "node" && p.spots_heard_pct > me.spots_heard_pct).length;
  const caption = `${me.spotter} against ${nodes.length - 1} other nodes: ${me.spots_heard_pct.toFixed(1)}% confirmed (${better} of them higher), ${num(me.ppm_median) === null ? "no skew" : signed(me.ppm_median) + " ppm skew"}.`;
  return figure("peers", caption, svg);
}

// A node's trend across its reports kept in History (rows newest first, as
// History lists them): confirmed and Potential Junk shares above, frequency
// skew below, one mark per report, which opens it.
export function trendPicture(rows, whenText) {
  const pts = rows
    .filter((r) => num(r.trend?.confirmedPct) !== null)
    .reverse()
    .sort((a, b) => String(a.when ?? "").localeCompare(String(b.when ?? "")));
  if (pts.length < 2) return "";
  const node = pts[0].subject;
  const split = 112;
  const shareY = (v) => PAD.top + 16 + ((100 - v) / 100) * (split - PAD.top - 16);
  const skews = pts.map((p) => num(p.trend.skewPpm)).filter((v) => v !== null);
  const reach = niceTicks(Math.max(1, ...skews.map(Math.abs)), 1);
  const lim = reach[reach.length - 1];
  const skewY = (v) => split + 22 + ((lim - v) / (2 * lim)) * (H - PAD.bottom - split - 22);
  const slot = (W - PAD.left - PAD.right) / pts.length;
  const x = (i) => PAD.left + slot * (i + 0.5);
  let svg = axisY([0, 50, 100], shareY, (v) => v + "%") + axisY([-lim, 0, lim], skewY, (v) => (v > 0 ? "+" : "") + v);
  const line = (cls, y, key) => {
    const at = pts.map((p, i) => [i, num(p.trend[key])]).filter(([, v]) => v !== null);
    return at.length ? `<polyline class="line ${cls}" points="${at.map(([i, v]) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(" ")}"/>` : "";
  };
  svg += line("confirmed", shareY, "confirmedPct") + line("unconfirmed", shareY, "junkPct") + line("skew", skewY, "skewPpm");
  pts.forEach((p, i) => {
    const t = p.trend;
    const tip =
      `${whenText(p.when)}${p.window ? " (" + p.window + ")" : ""}: ${t.confirmedPct.toFixed(1)}% confirmed, ` +
      `${num(t.junkPct) === null ? "Potential Junk not judged" : t.junkPct.toFixed(1) + "% Potential Junk"}, ` +
      `${num(t.skewPpm) === null ? "no skew" : signed(t.skewPpm) + " ppm skew"}`;
    let dots = `<rect class="hit" x="${(x(i) - slot / 2).toFixed(1)}" y="${PAD.top}" width="${slot.toFixed(1)}" height="${H - PAD.bottom - PAD.top}"/>`;
    dots += `<circle class="confirmed" cx="${x(i).toFixed(1)}" cy="${shareY(t.confirmedPct).toFixed(1)}" r="4"/>`;
    if (num(t.junkPct) !== null) dots += `<circle class="unconfirmed" cx="${x(i).toFixed(1)}" cy="${shareY(t.junkPct).toFixed(1)}" r="4"/>`;
    if (num(t.skewPpm) !== null) dots += `<circle class="skew" cx="${x(i).toFixed(1)}" cy="${skewY(t.skewPpm).toFixed(1)}" r="4"/>`;
    svg += `<g class="mark" data-kind="report" data-file="${esc(p.file)}" tabindex="${i === 0 ? 0 : -1}" role="img" aria-label="${esc(tip)}" data-tip="${esc(tip)}">${dots}</g>`;
  });
  svg += legend([["confirmed", "Confirmed"], ["unconfirmed", "Potential Junk"], ["skew", "Skew (ppm, below)"]]);
  const last = pts[pts.length - 1].trend;
  const caption =
    `${node} over its last ${pts.length} reports: confirmed from ${pts[0].trend.confirmedPct.toFixed(1)}% to ${last.confirmedPct.toFixed(1)}%` +
    (num(last.skewPpm) !== null ? `, skew now ${signed(last.skewPpm)} ppm.` : ".");
  return figure("trend", caption, svg);
}

// Hover and focus show a mark's figures in its picture's readout; the arrow
// keys move among a picture's marks.
export function wirePictures(root) {
  const show = (e) => {
    const m = e.target.closest?.(".pic .mark");
    if (m) m.closest(".pic").querySelector(".readout").textContent = m.dataset.tip;
  };
  root.addEventListener("mouseover", show);
  root.addEventListener("focusin", show);
  root.addEventListener("keydown", (e) => {
    const m = e.target.closest?.(".pic .mark");
    if (!m || !["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) return;
    const marks = [...m.closest(".pic").querySelectorAll(".mark")];
    const i = marks.indexOf(m);
    const next = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: marks.length - 1 }[e.key];
    const to = marks[Math.max(0, Math.min(marks.length - 1, next))];
    e.preventDefault();
    m.tabIndex = -1;
    to.tabIndex = 0;
    to.focus();
  });
}
