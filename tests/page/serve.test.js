// The page served by the real program (`serve`) in headless Chromium, with
// the simulated network behind it: checks from the page end to end, two pages
// at once, a restart of the server, and the requests it refuses.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { existsSync, mkdirSync, readdirSync, readFileSync, copyFileSync } from "node:fs";
import path from "node:path";
import { launch, DIST } from "./harness.js";
import { World, ROOT } from "./serve-world.js";

const LONG = 240000; // a check of a day on a busy machine
const SHOTS = process.env.KDV_SHOTS || path.join(ROOT, "build/serve-shots");

let browser;
let world;
let server;
before(async () => {
  browser = await launch();
  world = await World.create();
  server = await world.serve();
});
after(async () => {
  await server?.stop();
  await browser?.close();
  await world?.close();
});

// Opens the served page at `address` (the printed one, with its token) in a
// context of its own; web addresses other than the server's are refused.
async function openServed(address, { theme = "dark" } = {}) {
  const origin = new URL(address).origin;
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: theme });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const outside = [];
  await context.route(
    (url) => !url.href.startsWith(origin),
    (route) => {
      outside.push(route.request().url());
      return route.abort();
    },
  );
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById("zoomHint").textContent !== "");
  return { page, context, errors, outside };
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const waitText = (page, sel, re, timeout = 30000) =>
  page.waitForFunction(([s, r]) => new RegExp(r).test(document.querySelector(s)?.textContent ?? ""), [sel, re.source], { timeout });
const resultsOf = (folder) => (existsSync(folder) ? readdirSync(folder).filter((f) => /\.(md|json)$/.test(f)).sort() : []);
// A report without what differs between two runs of it: the stamps.
const unstamped = (text) => text.replace(/\d{8}T\d{6}Z/g, "STAMP").replace(/^Run \d+ \w+ \d{4}, \d\d:\d\d UTC/m, "Run DATE");

test("a check from the served page: progress, the report, the same files as the command line, History", async () => {
  const busy = world.truth.busy_node;
  const results = path.join(world.home, "results");
  const { page, context, errors, outside } = await openServed(server.address);
  // The token left the address bar, and stays for the tab.
  assert.equal(new URL(page.url()).hash, "");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("kdv-token")), server.token);

  await page.fill("#spotter", busy.toLowerCase());
  await page.click("#runBtn");
  await page.waitForFunction((b) => document.querySelector("#report h1")?.textContent === "Spot quality: " + b, busy, { timeout: LONG });
  await waitText(page, "#status", /^Done$/);
  await page.click("[data-tab='3']");
  const log = await text(page, "#log");
  assert.match(log, new RegExp(`--- quality ${busy.toUpperCase()} 1d\\n`));
  assert.match(log, /Reading Kestrel's node feed\n/);
  assert.match(log, /archive \(day 1 of 1\)\n/);

  // The same report files as the command line writes.
  const written = resultsOf(results);
  assert.equal(written.length, 2, written.join());
  const cli = path.join(world.dir, "cli");
  world.quality([busy, "--last", "1d"], { KESTREL_DUDE_VAZADEVORI_RESULTS: cli });
  const byCli = resultsOf(cli);
  assert.deepEqual(byCli.map(unstamped), written.map(unstamped));
  for (let i = 0; i < 2; i++) {
    assert.equal(unstamped(readFileSync(path.join(results, written[i]), "utf8")), unstamped(readFileSync(path.join(cli, byCli[i]), "utf8")), written[i]);
  }

  // History lists it beside an older report, and opens either.
  for (const f of ["quality-KA6TMV-1-last1h-20261215T170406Z.json", "quality-KA6TMV-1-last1h-20261215T170406Z.md"]) {
    copyFileSync(path.join(ROOT, "tests/page/fixtures", f), path.join(results, f));
  }
  await page.click("[data-tab='1']");
  await page.waitForFunction(() => document.querySelectorAll("#histBody tr").length === 2);
  const rows = await page.$$eval("#histBody tr", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => r[2]).sort(), ["1 day", "1 hour"]);
  await page.click("#histBody tr:has-text('1 hour')");
  await waitText(page, "#report", /15 Dec 2026/);
  assert.equal(await text(page, "#report h1"), "Spot quality: KA6TMV-1");

  // Both themes, for the eye.
  mkdirSync(SHOTS, { recursive: true });
  await page.click("[data-tab='1']");
  await page.click("#histBody tr:has-text('1 day')");
  await waitText(page, "#report", new RegExp(written[0].slice(-21, -13)));
  await page.screenshot({ path: path.join(SHOTS, "served-dark.png") });
  await page.keyboard.press("Control+d");
  await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
  await page.screenshot({ path: path.join(SHOTS, "served-light.png") });
  await page.keyboard.press("Control+d");

  // Copy puts the report on the browser's clipboard; a web link opens a new tab.
  await page.click("[data-act='copy-report']");
  await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("Spot quality"), null, { timeout: 10000 });
  const href = "https://example.org/kestrel";
  await page.evaluate((h) => {
    const a = document.createElement("a");
    a.href = h;
    a.id = "outsideLink";
    a.textContent = "elsewhere";
    document.getElementById("report").prepend(a);
  }, href);
  const here = page.url();
  await Promise.all([context.waitForEvent("page"), page.click("#outsideLink")]);
  await page.waitForTimeout(200);
  assert.deepEqual(outside, [href]);
  assert.equal(page.url(), here);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a local run: the run logs are uploaded, kept for the run and removed after it", async () => {
  const busy = world.truth.busy_node;
  const logs = world.runLogs();
  const uploads = path.join(world.home, "tmp");
  const { page, context, errors } = await openServed(server.address);
  await page.fill("#spotter", busy);
  await page.click("[data-source='1']");
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#chooseLogs")]);
  await chooser.setFiles(logs.paths);
  await page.waitForFunction((n) => document.querySelectorAll("#logList > *").length >= n || document.getElementById("logList").textContent.split(".log").length > n, logs.paths.length);
  const sent = readdirSync(uploads);
  assert.equal(sent.length, 1, "one folder for the batch");
  // The copies' folder is not remembered as the place to choose logs from.
  await page.waitForTimeout(600);
  const settings = path.join(world.home, "state/settings.json");
  assert.equal(JSON.parse(readFileSync(settings, "utf8")).lastLogFolder, "");
  assert.deepEqual(readdirSync(path.join(uploads, sent[0])).sort(), logs.paths.map((p) => path.basename(p)).sort());
  await page.click("#runBtn");
  await page.waitForFunction(() => /^Spot quality/.test(document.querySelector("#report h1")?.textContent ?? "") && document.getElementById("status").textContent === "Done", null, { timeout: LONG });
  assert.match(await text(page, "#report"), /[Ll]ocal run/);
  assert.deepEqual(readdirSync(uploads), []);
  // A second run of the same logs asks for them again.
  await page.click("#runBtn");
  await waitText(page, "#status", /choose the run logs again/);
  assert.deepEqual(errors, []);
  await context.close();
});

test("two pages at once: the scheduled check and the recorder switched on and off reach both", async () => {
  const busy = world.truth.busy_node;
  const a = await openServed(server.address);
  const b = await openServed(server.address, { theme: "light" });
  for (const { page } of [a, b]) {
    await page.fill("#spotter", busy);
    await page.click("[data-tab='2']");
  }
  // The recorder: started from one page, both see it running, then stopped.
  await a.page.click("#recBtn");
  for (const { page } of [a, b]) await waitText(page, "#recState", /^Running \(/, 150000);
  assert.equal(await text(b.page, "#recBtn"), "Stop");

  // The scheduled check, started in one page, shows in both; stopped from the other.
  await a.page.click("#monWindowSwitch >> text=1h");
  await a.page.fill("#monEvery", "15");
  await a.page.click("#monBtn");
  for (const { page } of [a, b]) {
    await waitText(page, "#monStatus", /^Next check in 15 minutes$/, LONG);
    assert.equal(await text(page, "#monBtn"), "Stop");
    assert.equal(await page.$$eval("#pointsBody tr", (r) => r.length), 1);
  }
  const point = await a.page.$eval("#pointsBody tr", (tr) => tr.textContent);
  assert.equal(await b.page.$eval("#pointsBody tr", (tr) => tr.textContent), point);
  await b.page.click("#monBtn");
  for (const { page } of [a, b]) await waitText(page, "#monStatus", /^Monitor stopped$/);

  await b.page.click("#recBtn");
  for (const { page } of [a, b]) await waitText(page, "#recState", /^Not Running$/, 60000);
  await a.page.screenshot({ path: path.join(SHOTS, "served-monitor-dark.png") });
  await b.page.screenshot({ path: path.join(SHOTS, "served-monitor-light.png") });
  for (const p of [a, b]) {
    assert.deepEqual(p.errors, []);
    await p.context.close();
  }
});

test("a page reconnects after the server restarts, and learns of the check it lost", async (t) => {
  const port = await new Promise((resolve) => {
    const s = http.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const args = ["--listen", `127.0.0.1:${port}`, "--keep-token"];
  let s = await world.serve(args);
  t.after(() => s.stop());
  const { page, context, errors } = await openServed(s.address);
  await page.fill("#spotter", world.truth.busy_node);
  await page.click("[data-tab='2']");
  const startMonitor = async () => {
    await page.click("#monBtn");
    await waitText(page, "#monStatus", /^Next check in 30 minutes$/, LONG);
  };
  await startMonitor();

  // Stopped in order: the page hears the check end, then waits for the server.
  await s.stop("SIGTERM");
  await waitText(page, "#monStatus", /^Monitor stopped$/);
  await page.waitForSelector("[role=alert]");
  assert.match(await text(page, "[role=alert]"), /does not answer/);
  s = await world.serve(args);
  await page.waitForSelector("[role=alert]", { state: "detached", timeout: 30000 });
  await startMonitor();

  // Killed outright: nothing tells the page, until the server is back with no check running.
  await s.stop("SIGKILL");
  s = await world.serve(args);
  await waitText(page, "#monStatus", /^Monitor stopped$/, 30000);
  assert.equal(await text(page, "#monBtn"), "Start");
  assert.deepEqual(errors, []);
  await context.close();
});

// One request to the served program, as any client may send it.
function request(s, { method = "POST", path: p = "/api/call/About", headers = {}, body = "[]" } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: s.port, method, path: p, headers: { "Content-Type": "application/json", ...headers } }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("the requests the server refuses", async () => {
  const token = { Authorization: "Bearer " + server.token };
  const cases = [
    ["no token", {}, 401],
    ["a wrong token", { headers: { Authorization: "Bearer " + "0".repeat(64) } }, 401],
    ["a foreign Host", { headers: { ...token, Host: `evil.example:${server.port}` } }, 403],
    ["a cross-origin Origin", { headers: { ...token, Origin: "http://evil.example" } }, 403],
    ["an oversized body", { headers: token, path: "/api/call/SaveSettings", body: JSON.stringify(["x".repeat(2 << 20)]) }, 413],
    ["a path outside the results folder", { headers: token, path: "/api/call/Report", body: JSON.stringify(["../state/settings.json"]) }, 422, "no such report"],
    ["an absolute path", { headers: token, path: "/api/call/ReportMarkdown", body: JSON.stringify([path.join(world.home, "results", "x.json")]) }, 422, "no such report"],
    ["run logs that were not uploaded", { headers: token, path: "/api/call/Run", body: JSON.stringify([{ spotter: "K1ABC", logs: ["/var/log/x.log"] }]) }, 422, "Not an uploaded run log: /var/log/x.log (choose the run logs again)"],
    ["the page under a foreign name", { method: "GET", path: "/", headers: { Host: "evil.example" }, body: "" }, 403],
  ];
  for (const [what, req, status, body] of cases) {
    const res = await request(server, req);
    assert.equal(res.status, status, `${what}: ${res.text}`);
    if (body) assert.equal(res.text, body, what);
  }
  // The page itself needs no token and holds no data; a call does.
  assert.equal((await request(server, { method: "GET", path: "/", body: "" })).status, 200);
  assert.equal((await request(server, { headers: token })).status, 200);

  // A page of another site in the same browser cannot call it either.
  const other = http.createServer((q, r) => r.end("<!doctype html><title>elsewhere</title>")).listen(0, "127.0.0.1");
  await new Promise((r) => other.once("listening", r));
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${other.address().port}/`);
  const answer = await page.evaluate(
    ({ origin, t }) =>
      fetch(origin + "/api/call/About", { method: "POST", headers: { Authorization: "Bearer " + t, "Content-Type": "application/json" }, body: "[]" }).then(
        (r) => "status " + r.status,
        (e) => "refused: " + e.message,
      ),
    { origin: server.origin, t: server.token },
  );
  assert.match(answer, /^refused/);
  await context.close();
  other.close();
  // The page's files are the program's own.
  assert.equal((await request(server, { method: "GET", path: "/http-bridge.js", body: "" })).text, readFileSync(path.join(DIST, "http-bridge.js"), "utf8"));
});
