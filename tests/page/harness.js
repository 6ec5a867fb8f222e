// Opens the page in headless Chromium with a stand-in for the window's backend.
// The page's files are served from frontend/dist on an https origin (a secure
// context, as in the window); backend calls reach `handlers` in this process.
import { chromium } from "playwright-core";
import { readFile } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(here, "../../frontend/dist");
export const ORIGIN = "https://app.test";

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
  ".md": "text/markdown",
};

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export const emptyStatus = () => ({
  available: true,
  call: "N0CALL",
  running: false,
  always: false,
  last: "",
  events: [],
  version: "",
  outdated: false,
  folder: "/home/u/.cache/kdv/telnet",
  config: "/home/u/.config/kestrel-dude-vazadevori/config.json",
  started: "",
  uptimeS: 0,
  spots: 0,
  spotsToday: 0,
  oldest: "",
  newest: "",
  gaps: [],
  file: "/home/u/.cache/kdv/telnet/20261215.csv",
  fileBytes: 0,
});

// The default stand-in: a backend with no reports, no settings and an idle recorder.
export function standIn(over = {}) {
  const b = {
    calls: [],
    settings: {},
    history: [],
    reports: {},
    markdown: {},
    status: emptyStatus(),
    About: () => ({ version: "0.3.15", build: "", resultsFolder: "~/results", logFolder: "/home/u/lodestar/logs" }),
    LoadSettings: () => b.settings,
    SaveSettings: (s) => {
      b.settings = s;
      return null;
    },
    History: () => b.history,
    Report: (file) => {
      if (!(file in b.reports)) throw "no such report";
      return b.reports[file];
    },
    ReportMarkdown: (file) => {
      if (!(file in b.markdown)) throw "no such report";
      return b.markdown[file];
    },
    ListenerStatus: () => b.status,
    Help: () => "# Help\n\nSome help.",
    ShowWindow: () => null,
    CenterWindow: () => null,
    RestoreMaximised: () => null,
    SaveWindow: () => null,
    CopyText: () => null,
    Cancel: () => null,
    Quit: () => null,
    ...over,
  };
  return b;
}

// Opens the page; backend is a stand-in from standIn(). Returns { page, backend, emit, opened }.
export async function openPage(browser, backend, { richClipboard = true, viewport = { width: 1200, height: 800 }, init } = {}) {
  const context = await browser.newContext({ viewport, colorScheme: "dark" });
  if (richClipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
  await context.route(ORIGIN + "/**", async (route) => {
    const url = new URL(route.request().url());
    const rel = decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname);
    const file = path.join(DIST, rel);
    if (!file.startsWith(DIST + path.sep)) return route.fulfill({ status: 404, body: "" });
    try {
      const body = await readFile(file);
      await route.fulfill({ status: 200, body, contentType: TYPES[path.extname(file)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "not found" });
    }
  });
  // Anything else the page might reach for is refused, so a stray request shows up.
  const stray = [];
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => {
    stray.push(route.request().url());
    return route.abort();
  });
  const opened = [];
  await context.exposeFunction("__backendCall", async (method, args) => {
    backend.calls.push([method, ...args]);
    const fn = backend[method];
    if (typeof fn !== "function") return { error: "no method " + method };
    try {
      return { value: (await fn(...args)) ?? null };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  });
  await context.exposeFunction("__openURL", (url) => {
    opened.push(url);
  });
  await context.addInitScript(() => {
    const listeners = {};
    const held = [];
    window.__emit = (name, payload) => {
      if (listeners[name]) listeners[name].forEach((fn) => fn(payload));
      else held.push([name, payload]);
    };
    window.backend = {
      call: (method, ...args) =>
        window.__backendCall(method, args).then((r) => {
          if ("error" in r) throw r.error;
          return r.value;
        }),
      on: (name, fn) => {
        (listeners[name] ??= []).push(fn);
        for (const [n, p] of held.splice(0)) window.__emit(n, p);
      },
      openURL: (url) => window.__openURL(url),
    };
  });
  if (!richClipboard) await context.addInitScript(() => delete window.ClipboardItem);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(ORIGIN + "/index.html");
  await page.waitForFunction(() => document.getElementById("zoomHint").textContent !== "");
  const emit = (ev) => page.evaluate((e) => window.__emit("svc", e), ev);
  return { page, context, backend, emit, opened, errors, stray };
}

// ---- What every browser test of the page shares ----

export const DAY = "quality-KA6TMV-1-last1d-20261215T170400Z.json";
export const HOUR = "quality-KA6TMV-1-last1h-20261215T170406Z.json";
export const read = (name) => readFileSync(path.join(here, "fixtures", name), "utf8");
export const report = (name) => JSON.parse(read(name));

// One browser for a test file: launched before its first test, closed after its last.
export function useBrowser() {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return (backend, opts) => openPage(browser, backend, opts);
}

// Waits until fn (run in the page) gives a truthy value; fails with what it last gave.
export async function until(page, fn, arg, what) {
  let last;
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    await page.waitForTimeout(25);
  }
  assert.fail(`${what ?? fn}: gave ${JSON.stringify(last)}`);
}

export async function untilCalls(backend, method, n = 1) {
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    const c = backend.calls.filter((c) => c[0] === method);
    if (c.length >= n) return c;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`${method} was not called ${n} times: ${JSON.stringify(backend.calls.map((c) => c[0]))}`);
}

export const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
export const shown = (page, sel) => page.$eval(sel, (e) => !e.closest("[hidden]") && getComputedStyle(e).display !== "none");

// A stand-in with the two fixture reports in its results folder.
export function withReports(over = {}) {
  const b = standIn(over);
  for (const name of [DAY, HOUR]) {
    b.reports[name] = report(name);
    b.markdown[name] = read(name.replace(".json", ".md"));
  }
  const row = (name, window) => {
    const r = b.reports[name];
    return { file: name, title: r.title, subject: r.subject, verdict: r.verdict, when: r.when, window, referenceNode: "KA6TMV-2", matched: false };
  };
  b.history = [row(HOUR, "1 hour"), row(DAY, "1 day")];
  return b;
}
