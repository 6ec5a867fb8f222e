// The report view's speed in headless Chromium, beside the Markdown library
// `marked` turning the same report's Markdown into HTML.
//
//   node bench/page/bench.mjs REPORT.json [ROUNDS]
//
// REPORT.json is a report the program wrote (its .md beside it). Its long
// tables stop at 60 rows in the files, with a line saying how many more rows
// the JSON holds; here each such table is given back every row of its JSON
// list, in both the report and its Markdown, so both sides work on the whole.
//
// In one page and one run, each round times, in an order that alternates:
//   marked     marked.parse(the report's Markdown)
//   view       reportHTML of the report with every row shown (a search is active)
//   cut view   reportHTML of the report as first shown (long tables cut at 10 rows)
//   cold key   the search's first keystroke right after the report showed: the
//              view rendered again with every row, the matches marked and the
//              first one scrolled to (which lays out the part of the page it is in)
//   first key  the same once the page has been idle a moment after showing the
//              report (it makes the whole tables ahead then)
//   next key   a further keystroke, every row already shown: the same steps
// and, apart from the rounds, the time from a report's arrival until the view is
// laid out and painted.
import { chromium } from "playwright-core";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { wholeLists } from "./lists.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const DIST = path.resolve(here, "../../frontend/dist");
const MARKED = path.join(here, "node_modules/marked/lib/marked.esm.js");
const ORIGIN = "https://bench.test";

const [reportPath, roundsArg] = process.argv.slice(2);
if (!reportPath) {
  console.error("usage: node bench/page/bench.mjs REPORT.json [ROUNDS]");
  process.exit(2);
}
const ROUNDS = Number(roundsArg) || 30;

const report = JSON.parse(await readFile(reportPath, "utf8"));
let markdown = await readFile(reportPath.replace(/\.json$/, ".md"), "utf8");

const data = report.data ?? {};
const { added } = wholeLists(report, (from, to) => (markdown = markdown.replace(from, to)));
const tableRows = markdown.split("\n").filter((l) => l.startsWith("|")).length;

// ---- The page ----

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  chromiumSandbox: false,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
await context.route(ORIGIN + "/**", async (route) => {
  const p = new URL(route.request().url()).pathname;
  const file = p === "/marked.js" ? MARKED : path.join(DIST, decodeURIComponent(p));
  if (file !== MARKED && !file.startsWith(DIST + path.sep)) return route.fulfill({ status: 404, body: "" });
  try {
    await route.fulfill({ status: 200, body: await readFile(file), contentType: TYPES[path.extname(file)] ?? "text/plain" });
  } catch {
    await route.fulfill({ status: 404, body: "" });
  }
});
// A backend that has nothing: the report arrives as a run's events.
await context.addInitScript(() => {
  const listeners = {};
  window.__emit = (name, payload) => (listeners[name] ?? []).forEach((fn) => fn(payload));
  const answers = { History: [], LoadSettings: {}, About: { version: "", build: "", resultsFolder: "", logFolder: "" }, Run: "00000001" };
  window.backend = {
    call: async (method) => (method in answers ? answers[method] : null),
    on: (name, fn) => (listeners[name] ??= []).push(fn),
    openURL: () => {},
  };
});
const page = await context.newPage();
await page.goto(ORIGIN + "/index.html");
await page.waitForFunction(() => document.getElementById("zoomHint").textContent !== "");

const results = await page.evaluate(
  async ({ report, markdown, rounds, calls }) => {
    const { marked } = await import("/marked.js");
    const { reportHTML } = await import("/report.js");
    const now = () => performance.now();
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const inputs = (searching) => ({ report, checks: report.checks, file: "r.json", running: false, rawOpen: false, openSecs: new Set(), searching });
    const search = document.getElementById("search");
    const key = (query) => {
      search.value = query;
      // Enter runs the search at once instead of after the typing pause.
      search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };

    // The report arrives as a run's result; time until it is laid out and painted.
    document.getElementById("spotter").value = report.subject;
    document.getElementById("spotter").dispatchEvent(new Event("input"));
    document.getElementById("runBtn").click();
    await new Promise((r) => setTimeout(r, 50));
    window.__emit("svc", { type: "started", job: "00000001", monitor: false });
    const arrive = (r) => window.__emit("svc", { type: "done", job: "00000001", file: "r.json", report: r });
    const shown = [];
    for (let i = 0; i < 5; i++) {
      const fresh = structuredClone(report);
      const t0 = now();
      arrive(fresh);
      document.body.offsetHeight;
      const t1 = now();
      await frame();
      shown.push([t1 - t0, now() - t0]);
    }
    // A search shows every row: the same, from the keystroke on.
    const searched = [];
    for (let i = 0; i < 5; i++) {
      key("");
      arrive(structuredClone(report));
      await frame();
      const t0 = now();
      key(calls[i % calls.length]);
      const t1 = now();
      await frame();
      searched.push([t1 - t0, now() - t0]);
    }
    // And once the page has made the whole tables ahead, as it does in the pause
    // that a typed search waits anyway.
    const warm = [];
    for (let i = 0; i < 5; i++) {
      key("");
      arrive(structuredClone(report));
      await new Promise((r) => setTimeout(r, 400));
      const t0 = now();
      key(calls[i % calls.length]);
      const t1 = now();
      await frame();
      warm.push([t1 - t0, now() - t0]);
    }
    key("");
    await frame();

    const times = { marked: [], view: [], cut: [], "cold key": [], "first key": [], "next key": [] };
    const steps = {
      marked: () => marked.parse(markdown),
      view: () => reportHTML(inputs(true)),
      cut: () => reportHTML(inputs(false)),
      "cold key": (i) => key(calls[i % calls.length]),
      "first key": (i) => key(calls[i % calls.length]),
      "next key": (i) => key(calls[(i + 1) % calls.length]),
    };
    // What the screen shows before each keystroke: the cut view, or another search.
    // The page makes the whole tables ahead while idle: the first key comes some time after the report shows.
    const before = {
      "cold key": () => {
        key("");
        arrive(structuredClone(report));
      },
      "first key": async () => {
        key("");
        await new Promise((r) => setTimeout(r, 400));
      },
      "next key": (i) => key(calls[i % calls.length]),
    };
    const names = Object.keys(steps);
    for (let w = 0; w < 3; w++) for (const n of names) steps[n](w);
    let sink = 0;
    for (let i = 0; i < rounds; i++) {
      const order = i % 2 ? names.slice().reverse() : names;
      for (const n of order) {
        if (before[n]) {
          await before[n](i);
          await frame();
        }
        const t0 = now();
        const out = steps[n](i);
        times[n].push(now() - t0);
        sink += typeof out === "string" ? out.length : 0;
        if (before[n]) await frame();
      }
    }
    const marks = document.querySelectorAll("#report mark.hit").length;
    return { times, shown, searched, warm, sink, htmlBytes: reportHTML(inputs(true)).length, markedBytes: marked.parse(markdown).length, marks };
  },
  {
    report,
    markdown,
    rounds: ROUNDS,
    // Each keystroke a different call of the report: a realistic search with a few matches.
    calls: (data.rows ?? []).slice(0, 40).map((r) => r.call.toLowerCase()),
  },
);
await browser.close();

// ---- Figures ----

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => x.toFixed(2).padStart(8) + " ms";
const { times } = results;
const ratios = (name) => times[name].map((t, i) => t / times.marked[i]);
console.log(`report: ${path.basename(reportPath)}`);
console.log(`  ${report.sections.length} sections, ${added} table rows put back from the JSON, ${tableRows} table lines in all`);
console.log(`  Markdown ${(markdown.length / 1024).toFixed(0)} KiB; view HTML ${(results.htmlBytes / 1024).toFixed(0)} KiB; marked's HTML ${(results.markedBytes / 1024).toFixed(0)} KiB`);
console.log(`  Chromium headless, ${ROUNDS} rounds, order alternating each round; median (min .. max)`);
for (const name of Object.keys(times)) {
  const t = times[name];
  const r = name === "marked" ? "" : `   ratio to marked: median of the rounds ${median(ratios(name)).toFixed(2)}`;
  console.log(`  ${name.padEnd(10)} ${ms(median(t))} (${Math.min(...t).toFixed(2)} .. ${Math.max(...t).toFixed(2)})${r}`);
}
const pair = (xs) => `${ms(median(xs.map((x) => x[0])))} scripted and laid out, ${ms(median(xs.map((x) => x[1])))} painted`;
console.log(`  report arrives (cut view):    ${pair(results.shown)}`);
console.log(`  cold key (every row shown):   ${pair(results.searched)}`);
console.log(`  first key (every row shown):  ${pair(results.warm)}`);
