// The report view: the report on screen, drawn part by part, its search,
// its copy buttons and the jumps from its banner.
import { call, errText } from "./bridge.js";
import { renderPanel } from "./panel.js";
import { reportParts, emailHTML, sectionEmailHTML, withoutRaw, Search } from "./report.js";
import { $, S } from "./state.js";

const SEARCH_DELAY_MS = 200;
const COPIED_MS = 1800;

let query = "";

export function showReport(report, file) {
  S.slot = { report: report ?? null, file: file ?? "", checks: Array.isArray(report?.checks) ? report.checks : [] };
  spare.clear();
  lazyRows.clear();
  toFill.clear();
  S.rawOpen = false;
  S.openSecs = new Set();
  renderReport();
  $("view0").scrollTop = 0;
}

// The parts of the report view now on screen, to replace only those that change,
// and parts set aside or made ahead (the whole tables a search shows), by HTML.
let shownParts = [];
let markedQuery = "";
const spare = new Map();
const SPARE_MAX = 64;
let aheadTimer = 0;

// The parts for the report shown, by the view's other inputs (a search changes
// only the marks, not the parts).
const partsMemo = new Map();
let memoReport = null;

function viewParts(searching) {
  if (memoReport !== S.slot.report) {
    partsMemo.clear();
    memoReport = S.slot.report;
  }
  const key = JSON.stringify([searching, S.running, S.rawOpen, S.slot.file, [...S.openSecs]]);
  let parts = partsMemo.get(key);
  if (!parts) {
    if (partsMemo.size >= SPARE_MAX) partsMemo.clear();
    parts = reportParts(reportInputs(searching));
    partsMemo.set(key, parts);
  }
  return parts;
}

function reportInputs(searching) {
  return {
    report: S.slot.report,
    checks: S.slot.checks,
    file: S.slot.file,
    running: S.running,
    rawOpen: S.rawOpen,
    openSecs: S.openSecs,
    searching,
  };
}

export function renderReport() {
  const root = $("report");
  const parts = viewParts(query !== "");
  // Nothing changed: the marks and the current match stay.
  if (parts === shownParts && query === markedQuery && root.children.length === parts.length) return;
  Search.clear();
  const kids = root.children;
  if (kids.length !== shownParts.length || parts.length !== shownParts.length) {
    root.replaceChildren(fragment(parts.join(""), query !== ""));
  } else {
    for (let i = parts.length - 1; i >= 0; i--) {
      if (parts[i] === shownParts[i]) continue;
      const old = kids[i];
      old.replaceWith(partNode(parts[i]));
      keep(shownParts[i], old);
    }
  }
  shownParts = parts;
  markedQuery = query;
  fillFound(root, query);
  const n = Search.apply(root, query);
  renderCount(n);
  if (query) fillSoon(root);
  else makeAhead();
}

function keep(html, el) {
  if (spare.size >= SPARE_MAX) spare.clear();
  spare.set(html, el);
}

function partNode(html) {
  const el = spare.get(html);
  if (!el) return fragment(html, query !== "");
  spare.delete(html);
  return el;
}

// A search shows every row of every table, but of a big table's blocks of rows
// only those that hold a match are parsed at once: the others stand empty at a
// block's usual height (their rows kept here by number, with their texts once
// searched) and are filled a few at a time right after, or at once when they
// come into view.
const lazyRows = new Map();
let lazyNext = 0;
const CHUNK = /<div class="chunk">([\s\S]*?)<\/div>/g;
const FILL_SLICE_MS = 8;

// Parsed in an inert template: quicker than innerHTML of the live page.
function fragment(html, lazy = false) {
  const t = document.createElement("template");
  if (lazy && html.includes('<div class="chunk">')) {
    // A block holds one table of plain cells: no <div> inside it.
    html = html.replace(CHUNK, (_, rows) => {
      const id = ++lazyNext;
      lazyRows.set(id, { rows, text: null });
      return `<div class="chunk" data-lazy="${id}"></div>`;
    });
  }
  t.innerHTML = html;
  for (const el of t.content.querySelectorAll(".chunk[data-lazy]")) seen.observe(el);
  return t.content;
}

function fillBlock(el) {
  const id = Number(el.dataset.lazy);
  seen.unobserve(el);
  el.removeAttribute("data-lazy");
  const lazy = lazyRows.get(id);
  lazyRows.delete(id);
  if (lazy) el.replaceChildren(fragment(lazy.rows));
}

// Fills the empty blocks of root where the search will find query.
function fillFound(root, q) {
  if (!q) return;
  for (const el of root.querySelectorAll(".chunk[data-lazy]")) {
    const lazy = lazyRows.get(Number(el.dataset.lazy));
    if (!lazy) continue;
    lazy.text ??= Search.textOf(lazy.rows);
    if (Search.finds(lazy.text, q)) fillBlock(el);
  }
}

// Fills the other empty blocks of root, a slice of time at a time.
const toFill = new Set();
let fillTimer = 0;
function fillSoon(root) {
  if (root) toFill.add(root);
  if (fillTimer || !toFill.size) return;
  fillTimer = setTimeout(() => {
    fillTimer = 0;
    const end = performance.now() + FILL_SLICE_MS;
    for (const r of toFill) {
      for (let el; (el = r.querySelector(".chunk[data-lazy]")); ) {
        fillBlock(el);
        if (performance.now() >= end) return fillSoon();
      }
      toFill.delete(r);
    }
  }, 0);
}

// Blocks that come near the screen before their turn are filled at once.
const seen =
  typeof IntersectionObserver === "function"
    ? new IntersectionObserver((entries) => entries.forEach((e) => e.isIntersecting && e.target.dataset.lazy && fillBlock(e.target)), {
        root: $("view0"),
        rootMargin: "600px 0px",
      })
    : { observe() {}, unobserve() {} };

// While the page is idle, the sections a search would show whole are made
// ahead, their blocks of rows filled a slice at a time, so that the first
// keystroke of a search only swaps them in.
function makeAhead() {
  clearTimeout(aheadTimer);
  aheadTimer = setTimeout(() => {
    if (query) return;
    for (const html of viewParts(true)) {
      if (shownParts.includes(html) || spare.has(html)) continue;
      const el = document.adoptNode(fragment(html, true).firstElementChild);
      keep(html, el);
      fillSoon(el);
    }
  }, SEARCH_DELAY_MS);
}

function renderCount(n = Search.marks.length) {
  const count = $("matchCount");
  if (!query) count.textContent = "";
  else if (!n) count.textContent = "no matches";
  else count.textContent = Search.cur >= 0 ? `${Search.cur + 1} of ${n}` : `0 of ${n}`;
  count.classList.toggle("bad", !!query && !n);
  $("prevBtn").disabled = $("nextBtn").disabled = !n;
}

let searchTimer = 0;
function onSearchInput() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
}

function runSearch() {
  clearTimeout(searchTimer);
  query = $("search").value.trim();
  markedQuery = null;
  renderReport();
  if (Search.marks.length) step(1);
}

function step(n) {
  Search.go(n, $("view0"));
  renderCount();
}

function flashCopied(mark) {
  if (!mark) return;
  mark.hidden = false;
  clearTimeout(mark._t);
  mark._t = setTimeout(() => (mark.hidden = true), COPIED_MS);
}

// Puts HTML and its plain-text form on the clipboard; the backend's plain copy
// when the page cannot write rich content. `both` is a promise of [html, text]:
// the write starts at once, inside the click, as some engines ask.
async function copyBoth(both) {
  try {
    if (!navigator.clipboard?.write || typeof ClipboardItem === "undefined") throw new Error("no rich clipboard");
    const blob = (i, type) => both.then((v) => new Blob([v[i]], { type }));
    await navigator.clipboard.write([new ClipboardItem({ "text/html": blob(0, "text/html"), "text/plain": blob(1, "text/plain") })]);
  } catch {
    await call("CopyText", (await both)[1]);
  }
}

async function copyReport(btn) {
  const r = S.slot.report;
  if (!r?.title || !S.slot.file) return;
  const raw = S.rawOpen;
  const both = call("ReportMarkdown", S.slot.file)
    .catch(() => r.verdict ?? "")
    .then((md) => [emailHTML(r, raw), raw ? md : withoutRaw(md)]);
  try {
    await copyBoth(both);
    flashCopied(btn.parentElement.querySelector(".copied"));
  } catch (e) {
    S.status = S.error = "Copy failed: " + errText(e);
    renderPanel();
  }
}

async function copySection(i, btn) {
  const sec = S.slot.report?.sections?.[i];
  if (!sec) return;
  const [title, body] = sec;
  const md = title ? `## ${title}\n\n${body}` : body;
  try {
    await copyBoth(Promise.resolve([sectionEmailHTML(md), md]));
    flashCopied(btn.parentElement.querySelector(".copied"));
  } catch (e) {
    S.status = S.error = "Copy failed: " + errText(e);
    renderPanel();
  }
}

function onReportClick(e) {
  const goto = e.target.closest("[data-goto]");
  if (goto) {
    e.preventDefault();
    jumpTo(goto.dataset.goto);
    return;
  }
  const btn = e.target.closest("button[data-act]");
  if (!btn) return;
  const i = Number(btn.dataset.sec);
  switch (btn.dataset.act) {
    case "copy-report":
      copyReport(btn);
      break;
    case "copy-sec":
      copySection(i, btn);
      break;
    case "raw":
      S.rawOpen = !S.rawOpen;
      renderReport();
      break;
    case "open": {
      const title = S.slot.report.sections[i][0];
      if (S.openSecs.has(title)) S.openSecs.delete(title);
      else S.openSecs.add(title);
      renderReport();
      break;
    }
  }
}

function jumpTo(title) {
  const view = $("view0");
  let target = null;
  if (title === "#checks") target = $("checks");
  else target = [...$("report").querySelectorAll("section[data-title]")].find((s) => s.dataset.title === title);
  if (!target) return;
  const scale = view.offsetHeight ? view.getBoundingClientRect().height / view.offsetHeight : 1;
  view.scrollTop += (target.getBoundingClientRect().top - view.getBoundingClientRect().top) / scale - 8;
}

export function wireReport() {
  $("report").addEventListener("click", onReportClick);
  $("search").addEventListener("input", onSearchInput);
  $("search").addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if ($("search").value.trim() !== query) runSearch();
      else step(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      $("search").value = "";
      runSearch();
    }
  });
  $("prevBtn").addEventListener("click", () => step(-1));
  $("nextBtn").addEventListener("click", () => step(1));
}
