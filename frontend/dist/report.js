// The report view: a report's JSON as the page's HTML, its e-mail form with
// inline styles only, the colour tones of status and verdict words, and the
// search of the shown report. Every text of a report goes through the Markdown
// renderer or the escaper: nothing from a report reaches the page as HTML.
import { MD, LONG_CELL } from "./markdown.js";

export { LONG_CELL };
export const RAW_SECTION = "Node feed entry";
export const VIEW_ROWS = 10;

const esc = MD.esc;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const STAMP = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/;

// A run stamp such as 20261020T132943Z as "20 Oct 2026, 13:29 UTC".
export function when(stamp) {
  const m = STAMP.exec(stamp ?? "");
  if (!m || +m[2] < 1 || +m[2] > 12) return stamp ?? "";
  return `${+m[3]} ${MONTHS[+m[2] - 1]} ${m[1]}, ${m[4]}:${m[5]} UTC`;
}

// The tone of a status or verdict word: "pass", "fail", "look" or "info".
export function kind(text) {
  const t = String(text ?? "").toLowerCase();
  const starts = (...words) => words.some((w) => t.startsWith(w));
  if (starts("does not", "fail", "junk risk") || t === "bust") return "fail";
  if (t.includes("to look at") || starts("look", "needs", "not enough", "not shown", "cancelled")) return "look";
  if (starts("pass", "meets", "quality")) return "pass";
  return "info";
}

// Each table keeps its header, its rule and VIEW_ROWS rows; the rest is counted.
export function cutTables(markdown) {
  const kept = [];
  let hidden = 0;
  let run = 0;
  for (const line of String(markdown ?? "").split("\n")) {
    if (line.startsWith("|")) {
      run++;
      if (run > VIEW_ROWS + 2) {
        hidden++;
        continue;
      }
    } else run = 0;
    kept.push(line);
  }
  return [kept.join("\n"), hidden];
}

// The Markdown without the raw feed section.
export function withoutRaw(markdown) {
  const text = String(markdown ?? "");
  const open = "\n## " + RAW_SECTION + "\n";
  let out = "";
  let at = 0;
  for (let i = text.indexOf(open); i >= 0; i = text.indexOf(open, at)) {
    out += text.slice(at, i) + "\n";
    const next = text.indexOf("\n## ", i + open.length - 1);
    at = next < 0 ? text.length : next;
  }
  return out + text.slice(at);
}

const sections = (r) => (Array.isArray(r?.sections) ? r.sections : []);
const list = (v) => (Array.isArray(v) ? v : []);
const chip = (status) => `<span class="chip tone-${kind(status)}">${esc(String(status).toUpperCase())}</span>`;

function banner(r) {
  const tiles = list(r.figures).map((f) => {
    const lead = f.kind === "verdict";
    const tone = f.tone ? ` tone-${kind(f.tone)}` : "";
    return (
      `<div class="tile${lead ? " lead" : ""}${lead ? tone : ""}">` +
      `<div class="cap">${esc(f.label)}</div>` +
      `<div class="val${tone}">${esc(f.value)}</div>` +
      (f.sub ? `<div class="sub">${esc(f.sub)}</div>` : "") +
      (f.hint ? `<div class="hint">${esc(f.hint)}</div>` : "") +
      `</div>`
    );
  });
  const items = [];
  if (r.reason) items.push(`<li><span class="lab">Findings</span> <span class="txt">${MD.inline(r.reason)}</span></li>`);
  for (const l of list(r.lines)) {
    const go = l.goto ? ` data-goto="${esc(l.goto)}"` : "";
    const label = l.goto ? `<a href="#" class="lab"${go}>${esc(l.label)}</a>` : `<span class="lab">${esc(l.label)}</span>`;
    const st = l.status ? (l.goto ? `<a href="#" class="chiplink"${go}>${chip(l.status)}</a>` : chip(l.status)) : "";
    items.push(`<li${l.strong ? ' class="strong"' : ""}>${label} ${st} <span class="txt">${MD.inline(l.text)}</span></li>`);
  }
  return (
    `<div class="banner tone-${kind(r.verdict)}">` +
    (tiles.length ? `<div class="tiles">${tiles.join("")}</div>` : `<div class="head">${esc(r.headline || r.verdict)}</div>`) +
    (items.length ? `<ul class="lines">${items.join("")}</ul>` : "") +
    `</div>`
  );
}

function checkTable(checks) {
  let group = null;
  const rows = [];
  for (const c of checks) {
    if (c.group !== group) {
      group = c.group;
      if (group) rows.push(`<tr class="group"><td colspan="5">${esc(String(group).toUpperCase())}</td></tr>`);
    }
    rows.push(
      `<tr><td>${esc(c.id)}</td><td>${esc(c.name)}</td><td>${chip(c.status)}</td>` +
        `<td>${MD.inline(c.found)}</td><td class="note">${esc(c.note)}</td></tr>`,
    );
  }
  return (
    `<div class="tbl checks" id="checks"><table><thead><tr><th>ID</th><th>Check</th><th>Status</th>` +
    `<th>Found</th><th>Note</th></tr></thead><tbody>${rows.join("")}</tbody></table></div>`
  );
}

// The report view's HTML. inputs: report, checks, file, running, rawOpen,
// openSecs (a Set of section titles whose long tables are opened), searching,
// and picture (optional): a section's title to the HTML of its picture.
export function reportHTML(inputs) {
  return reportParts(inputs).join("");
}

// The same HTML as a list of parts, each one element (the title, the run line,
// the banner, the check table, each section, the sources), so that the page
// can replace only the parts that changed.
export function reportParts(inputs) {
  const r = inputs.report ?? {};
  const checks = list(inputs.checks ?? r.checks);
  if (!r.title && !checks.length) {
    const msg = inputs.running ? "Running... results appear here when it's done." : "No report yet. Run one, or open one from History.";
    return [`<div class="empty">${msg}</div>`];
  }
  const out = [];
  out.push(
    `<div class="rhead"><h1>${esc(r.title)}: ${esc(r.subject)}</h1>` +
      `<span class="copied" hidden>Copied</span>` +
      `<button type="button" data-act="copy-report"${inputs.file ? "" : " disabled"}>Copy report</button></div>`,
  );
  if (r.when) out.push(`<div class="runline">Run ${esc(when(r.when))}${r.window ? " · Window: " + esc(r.window) : ""}</div>`);
  if (r.verdict) out.push(banner(r));
  if (checks.length) out.push(checkTable(checks));
  const open = inputs.openSecs ?? new Set();
  sections(r).forEach(([title, body], i) => {
    if (title === RAW_SECTION) {
      out.push(
        `<section class="sec raw" data-sec="${i}"><div class="shead"><span class="rawtitle">Raw node feed entry</span>` +
          `<button type="button" data-act="raw">${inputs.rawOpen ? "Hide" : "Show"}</button>` +
          (inputs.rawOpen
            ? `<button type="button" data-act="copy-sec" data-sec="${i}">Copy</button><span class="copied" hidden>Copied</span>`
            : "") +
          `</div>${inputs.rawOpen ? `<div class="body">${MD.render(body)}</div>` : ""}</section>`,
      );
      return;
    }
    const [cut, hidden] = cutTables(body);
    const opened = open.has(title);
    const whole = !hidden || inputs.searching || opened;
    const more =
      hidden && !inputs.searching
        ? `<button type="button" data-act="open" data-sec="${i}">${opened ? "Show fewer" : `Show all (${hidden} more)`}</button>`
        : "";
    out.push(
      `<section class="sec" data-sec="${i}" data-title="${esc(title)}"><div class="shead"><h2>${esc(title)}</h2>${more}` +
        `<button type="button" data-act="copy-sec" data-sec="${i}">Copy</button><span class="copied" hidden>Copied</span></div>` +
        `${inputs.picture?.(title) ?? ""}<div class="body">${MD.render(whole ? body : cut)}</div></section>`,
    );
  });
  const src = list(r.sources);
  if (src.length) out.push(`<section class="sec sources"><h2>Sources</h2><ul>${src.map((s) => `<li>${MD.inline(s)}</li>`).join("")}</ul></section>`);
  return out;
}

// ---- E-mail form: inline styles only ----

const TONES = {
  pass: ["#1f7a4d", "#e8f4ee"],
  fail: ["#c0392b", "#fbeceb"],
  look: ["#b55f00", "#fdf2e4"],
  info: ["#56636e", "#eef1f3"],
};
const LOOK = TONES.look[0];
const BLOCK = "font-family:Arial,Helvetica,sans-serif;font-size:14px;color:#16202a";

function mailHead(r) {
  let head = r.headline || "";
  let reason = r.reason || "";
  if (!head && r.verdict) {
    head = r.verdict;
    for (const cut of [":", " ("]) {
      const at = head.indexOf(cut);
      if (at >= 0) head = head.slice(0, at);
    }
    head = head.replace(/\.+$/, "");
  }
  if (!reason && r.verdict && r.verdict.includes(":")) reason = r.verdict.slice(r.verdict.indexOf(":") + 1).trim();
  return [head, reason];
}

function mailBanner(r, head, reason) {
  const [colour, tint] = TONES[kind(head)];
  let top;
  const figs = list(r.figures);
  if (figs.length) {
    const boxes = figs.map((f) => {
      const tone = f.tone ? TONES[kind(f.tone)] : null;
      const lead = f.kind === "verdict" && tone;
      const box = lead ? `background:${tone[1]};border:1px solid ${tone[0]}` : "background:#ffffff;border:1px solid #c4ccd2";
      return (
        `<td style="vertical-align:top;padding:0 8px 8px 0"><div style="min-width:110px;padding:8px 10px;${box}">` +
        `<div style="font-size:10px;text-transform:uppercase;color:#56636e">${esc(f.label)}</div>` +
        `<div style="font-size:20px;font-weight:bold;font-family:Consolas,Menlo,monospace;color:${tone ? tone[0] : "#16202a"}">${esc(f.value)}</div>` +
        (f.sub ? `<div style="font-size:11px;color:#56636e">${esc(f.sub)}</div>` : "") +
        (f.hint ? `<div style="font-size:11px;font-weight:bold;color:${LOOK}">${esc(f.hint)}</div>` : "") +
        `</div></td>`
      );
    });
    top = `<table style="border-collapse:collapse"><tr>${boxes.join("")}</tr></table>`;
  } else top = `<div style="font-size:20px;font-weight:bold;color:${colour}">${esc(head)}</div>`;
  const items = [];
  if (reason) items.push(`<li><b>Findings:</b> ${MD.inline(reason, true)}</li>`);
  for (const l of list(r.lines)) {
    const lab = `<b${l.strong ? ` style="color:${LOOK}"` : ""}>${esc(l.label)}:</b>`;
    const st = l.status ? ` <b style="color:${TONES[kind(l.status)][0]}">${esc(l.status)}.</b>` : "";
    items.push(`<li>${lab}${st} ${MD.inline(l.text, true)}</li>`);
  }
  return (
    `<div style="background:${tint};border-left:5px solid ${colour};padding:10px 12px;margin:0 0 14px">${top}` +
    (items.length ? `<ul style="font-size:12px;margin:6px 0 0;padding-left:18px">${items.join("")}</ul>` : "") +
    `</div>`
  );
}

function mailChecks(checks) {
  const cell = "border:1px solid #98a3ab;padding:4px 6px;text-align:left;vertical-align:top";
  const head = ["ID", "Check", "Status", "Found", "Note"].map((h) => `<th style="${cell};background:#eef1f3">${h}</th>`).join("");
  const rows = checks.map((c) => {
    const tone = TONES[kind(c.status)][0];
    return (
      `<tr><td style="${cell}">${esc(c.id)}</td><td style="${cell}">${esc(c.name)}</td>` +
      `<td style="${cell};color:${tone};font-weight:bold">${esc(c.status)}</td>` +
      `<td style="${cell}">${MD.inline(c.found, true)}</td><td style="${cell}">${esc(c.note)}</td></tr>`
    );
  });
  return `<table style="border-collapse:collapse;font-size:13px;margin:0 0 14px"><tr>${head}</tr>${rows.join("")}</table>`;
}

const mailBlock = (inner) => `<div style="${BLOCK}">${inner}</div>`;

// The whole report as HTML for an e-mail; the raw feed section only when asked.
export function emailHTML(r, includeRaw) {
  const out = [`<div style="font-size:22px;font-weight:bold;margin:0 0 4px">${esc(r.title)}: ${esc(r.subject)}</div>`];
  out.push(
    `<div style="font-size:12px;color:#56636e;margin:0 0 12px">Run ${esc(when(r.when))}${r.window ? " · Window: " + esc(r.window) : ""}</div>`,
  );
  const [head, reason] = mailHead(r);
  if (head) out.push(mailBanner(r, head, reason));
  const checks = list(r.checks);
  if (checks.length) out.push(mailChecks(checks));
  const md = sections(r)
    .filter(([title]) => includeRaw || title !== RAW_SECTION)
    .map(([title, body]) => `## ${title}\n\n${body}`);
  const src = list(r.sources);
  if (src.length) md.push("## Sources\n\n" + src.map((s) => "- " + s).join("\n"));
  out.push(MD.render(md.join("\n\n"), "email"));
  return mailBlock(out.join(""));
}

// One section's Markdown as HTML for an e-mail.
export function sectionEmailHTML(markdown) {
  return mailBlock(MD.render(markdown, "email"));
}

// ---- Search ----

const SKIP = "button, .copied, script, style, .pic";
const ENTITY = { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" };

// The query as the search matches it: literally, ignoring case.
const pattern = (query) => new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");

export const Search = {
  marks: [],
  cur: -1,

  // The texts of HTML as the page would hold them once parsed, one per line
  // (tags cut out, entities read), so that, as in the page, no match runs from
  // one text into the next. For rows of the report view's tables, which hold
  // no buttons: finds(textOf(html), query) tells whether a search would mark
  // anything in them without parsing them.
  textOf(html) {
    return html.replace(/<[^>]*>/g, "\n").replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ENTITY[e]);
  },
  finds(text, query) {
    return !!query && pattern(query).test(text);
  },

  // Takes the marks of the last search out again, leaving the text as it was.
  clear() {
    const parents = new Set();
    for (const m of this.marks) {
      if (!m.isConnected) continue;
      parents.add(m.parentNode);
      m.replaceWith(m.textContent);
    }
    for (const p of parents) p.normalize();
    this.marks = [];
    this.cur = -1;
  },

  // Marks every match of query (ignoring case) in root's text; returns how many.
  apply(root, query) {
    this.clear();
    if (!query) return 0;
    const re = pattern(query);
    // Few texts match: the walk itself stays native, and only a match asks
    // whether it lies in a button or a "Copied" mark.
    const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let n; (n = walker.nextNode()); ) {
      re.lastIndex = 0;
      if (re.test(n.data) && !n.parentElement.closest(SKIP)) found.push(n);
    }
    const doc = root.ownerDocument;
    for (const node of found) {
      const text = node.data;
      const frag = doc.createDocumentFragment();
      let at = 0;
      re.lastIndex = 0;
      for (let m; (m = re.exec(text)); ) {
        if (m.index > at) frag.append(text.slice(at, m.index));
        const mark = doc.createElement("mark");
        mark.className = "hit";
        mark.textContent = m[0];
        frag.append(mark);
        this.marks.push(mark);
        at = m.index + m[0].length;
      }
      if (at < text.length) frag.append(text.slice(at));
      node.replaceWith(frag);
    }
    return this.marks.length;
  },

  // Moves the current match by step, wrapping around, and scrolls it into view.
  go(step, scroller) {
    const n = this.marks.length;
    if (!n) return;
    if (this.cur >= 0) this.marks[this.cur].classList.remove("cur");
    if (this.cur < 0) this.cur = step > 0 ? 0 : n - 1;
    else this.cur = (((this.cur + step) % n) + n) % n;
    const mark = this.marks[this.cur];
    mark.classList.add("cur");
    if (scroller) reveal(mark, scroller);
  },
};

// Puts the mark a third down the scroller, and a third in from the left of a
// wide table. Parts of the report that come into view are laid out only then
// and may move the mark: it is put in place again over the next frames.
function reveal(mark, scroller, again = 4) {
  // The blocks that hold the mark are laid out for good, so that it has its real place.
  for (const el of mark.ownerDocument.querySelectorAll(".pinned")) if (!el.contains(mark)) el.classList.remove("pinned");
  for (let el = mark.closest(".chunk, .sec"); el; el = el.parentElement?.closest(".chunk, .sec")) el.classList.add("pinned");
  const box = scroller.getBoundingClientRect();
  const scale = scroller.offsetHeight ? box.height / scroller.offsetHeight : 1;
  const m = mark.getBoundingClientRect();
  const wide = mark.closest(".tbl");
  if (wide && wide.scrollWidth > wide.clientWidth) {
    const w = wide.getBoundingClientRect();
    wide.scrollLeft += (m.left - w.left) / scale - wide.clientWidth / 3;
  }
  const top = mark.getBoundingClientRect().top;
  const by = (top - box.top) / scale - scroller.clientHeight / 3;
  if (Math.abs(by) >= 1) scroller.scrollTop += by;
  if (again > 0 && typeof requestAnimationFrame === "function")
    requestAnimationFrame(() => mark.isConnected && mark.classList.contains("cur") && reveal(mark, scroller, again - 1));
}
