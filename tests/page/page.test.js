// The page in headless Chromium against a stand-in backend.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launch, openPage, standIn, emptyStatus } from "./harness.js";

const DAY = "quality-KA6TMV-1-last1d-20261215T170400Z.json";
const HOUR = "quality-KA6TMV-1-last1h-20261215T170406Z.json";
const read = (name) => readFileSync(new URL("./fixtures/" + name, import.meta.url), "utf8");
const report = (name) => JSON.parse(read(name));

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Waits until fn (run in the page) gives a truthy value; fails with what it last gave.
async function until(page, fn, arg, what) {
  let last;
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    await page.waitForTimeout(25);
  }
  assert.fail(`${what ?? fn}: gave ${JSON.stringify(last)}`);
}

async function untilCalls(backend, method, n = 1) {
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    const c = backend.calls.filter((c) => c[0] === method);
    if (c.length >= n) return c;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`${method} was not called ${n} times: ${JSON.stringify(backend.calls.map((c) => c[0]))}`);
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shown = (page, sel) => page.$eval(sel, (e) => !e.closest("[hidden]") && getComputedStyle(e).display !== "none");

// A stand-in with the two fixture reports in its results folder.
function withReports(over = {}) {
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

async function open(backend, opts) {
  const o = await openPage(browser, backend, opts);
  return o;
}

test("start-up shows the newest spot quality report and the facts of About", async () => {
  const b = withReports();
  b.settings = { spotter: "ka6tmv-1", reference: "KA6TMV-2" };
  const { page, context, errors, stray } = await open(b);
  await until(page, () => document.querySelector("#report h1")?.textContent, null, "report title");
  assert.equal(await text(page, "#report h1"), "Spot quality: KA6TMV-1");
  assert.deepEqual(b.calls.filter((c) => c[0] === "Report").map((c) => c[1]), [HOUR]);
  assert.equal(await text(page, "#version"), "0.3.15");
  assert.equal(await shown(page, "#buildBox"), false);
  assert.equal(await page.inputValue("#spotter"), "ka6tmv-1");
  assert.equal(await text(page, "#savedIn"), "Saved in ~/results. Copy report to paste it into an email.");
  assert.equal(await page.$eval("#spotter", (e) => e.classList.contains("invalid")), false);
  const order = b.calls.map((c) => c[0]);
  assert.ok(order.indexOf("About") < order.indexOf("LoadSettings") && order.indexOf("LoadSettings") < order.indexOf("ShowWindow"), order.join());
  assert.deepEqual(errors, []);
  assert.deepEqual(stray, []);
  await context.close();
});

test("a run with its events in any order", async (t) => {
  const orders = [
    ["the answer before started", false],
    ["started before the answer", true],
  ];
  for (const [name, startedFirst] of orders)
    await t.test(name, async () => {
      let answer;
      const b = withReports({
        Run: () =>
          new Promise((resolve) => {
            answer = resolve;
          }),
      });
      b.settings = { spotter: "ka6tmv-1" };
      const { page, context, emit } = await open(b);
      await until(page, () => document.querySelector("#report h1"));
      await page.click("#runBtn");
      const [[, req]] = await untilCalls(b, "Run");
      assert.deepEqual(req, {
        test: "quality", spotter: "ka6tmv-1", window: "1d", peers: true, reference: "", grid: "",
        logs: [], match: false, excludeExperimental: false,
      });
      assert.equal(await text(page, "#report"), "Running... results appear here when it's done.");
      assert.equal(await text(page, "#status"), "Starting the validation for KA6TMV-1");
      assert.equal(await page.isDisabled("#cancelBtn"), true);
      assert.equal(await page.isDisabled("#runBtn"), true);
      if (startedFirst) {
        await emit({ type: "started", job: "a1b2c3d4", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
        answer("ffffffff");
      } else {
        answer("a1b2c3d4");
        await page.waitForTimeout(50);
        await emit({ type: "started", job: "a1b2c3d4", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
      }
      await until(page, () => !document.getElementById("cancelBtn").disabled, null, "Cancel enabled");
      await emit({ type: "progress", job: "a1b2c3d4", text: "Reading Kestrel's node feed" });
      await emit({ type: "progress", job: "0000beef", text: "someone else's line" });
      await emit({ type: "fraction", job: "a1b2c3d4", value: 0.5 });
      assert.equal(await text(page, "#status"), "Reading Kestrel's node feed");
      assert.match(await page.$eval("#progressFill", (e) => e.style.width), /^50%$/);
      const histBefore = b.calls.filter((c) => c[0] === "History").length;
      await emit({ type: "done", job: "a1b2c3d4", file: DAY, report: b.reports[DAY] });
      await emit({ type: "finished", job: "a1b2c3d4" });
      assert.equal(await text(page, "#report h1"), "Spot quality: KA6TMV-1");
      assert.match(await text(page, "#report .runline"), /2026-12-14 \(the last archive day\)/);
      assert.equal(await text(page, "#status"), "Done");
      assert.equal(await shown(page, "#progress"), false);
      assert.equal(await page.isDisabled("#runBtn"), false);
      await untilCalls(b, "History", histBefore + 1);
      // The later answer did not take over: a cancel goes to the started job.
      const log = await text(page, "#log");
      assert.match(log, /--- quality KA6TMV-1 1d\nReading Kestrel's node feed\n/);
      assert.doesNotMatch(log, /someone else/);
      await context.close();
    });
});

test("cancel ends the run through its events", async () => {
  const b = withReports({ Run: () => "00c0ffee" });
  b.settings = { spotter: "KA6TMV-1" };
  const { page, context, emit } = await open(b);
  await page.click("#runBtn");
  await emit({ type: "started", job: "00c0ffee", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
  await until(page, () => !document.getElementById("cancelBtn").disabled);
  await page.click("#cancelBtn");
  const [[, id]] = await untilCalls(b, "Cancel");
  assert.equal(id, "00c0ffee");
  await emit({ type: "error", job: "00c0ffee", text: "Cancelled" });
  await emit({ type: "finished", job: "00c0ffee" });
  assert.equal(await text(page, "#status"), "Cancelled");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("bad")), true);
  assert.equal(await page.isDisabled("#runBtn"), false);
  assert.equal(await page.isDisabled("#cancelBtn"), true);
  assert.match(await text(page, "#log"), /Error: Cancelled\n/);
  await context.close();
});

test("an error event without a job shows in the status line", async () => {
  const { page, context, emit } = await open(withReports());
  await emit({ type: "error", text: "the results folder can't be read" });
  assert.equal(await text(page, "#status"), "the results folder can't be read");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("bad")), true);
  await context.close();
});

test("a rejected run restores the report with its opened tables and raw section", async () => {
  const msg = "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2";
  const b = withReports({
    Run: () => {
      throw msg;
    },
  });
  b.history = b.history.slice(1);
  b.settings = { spotter: "K1ABC/123" };
  const { page, context } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  await page.click("text=Show all (");
  await page.click("#report [data-act=raw]");
  const before = await page.$eval("#report", (e) => e.innerHTML);
  assert.match(before, /Show fewer/);
  assert.match(before, /data-act="raw">Hide/);
  assert.equal(await page.$eval("#spotter", (e) => e.classList.contains("invalid")), true);
  await page.press("#spotter", "Enter");
  await until(page, (m) => document.getElementById("status").textContent === m, msg, "status");
  assert.equal(await page.$eval("#report", (e) => e.innerHTML), before);
  assert.equal(await page.isDisabled("#runBtn"), false);
  assert.equal(await shown(page, "#progress"), false);
  assert.match(await text(page, "#log"), new RegExp(`Error: ${msg.replace(/[/]/g, "\\/")}\\n`));
  await context.close();
});

test("the run panel", async (t) => {
  await t.test("an hour window hides the nearby nodes; a local run shows them", async () => {
    const { page, context } = await open(withReports());
    assert.equal(await shown(page, "#peersBox"), true);
    assert.equal(await text(page, "#windowHint"), "Last published archive days.");
    await page.click("#windowSwitch >> text=3h");
    assert.equal(await shown(page, "#peersBox"), false);
    assert.equal(await text(page, "#windowHint"), "Hours to now.");
    await page.click("text=Local run");
    assert.equal(await shown(page, "#peersBox"), true);
    assert.equal(await shown(page, "#networkBox"), false);
    assert.equal(await text(page, "#spotterCap"), "Spot as");
    await page.click("text=Compare with nearby nodes");
    assert.equal(await shown(page, "#gridBox"), false);
    await context.close();
  });
  await t.test("field marks", async () => {
    const { page, context } = await open(withReports());
    const cases = [
      ["#spotter", "k1abc/5", false],
      ["#spotter", "K1ABC-12", false],
      ["#spotter", "K1ABC/123", true],
      ["#spotter", "", false],
      ["#grid", "", false],
      ["#grid", "fn42ab", false],
      ["#grid", "FN42AB12", false],
      ["#grid", "FN42Z", true],
      ["#grid", "ZZ42", true],
    ];
    for (const [sel, value, invalid] of cases) {
      await page.fill(sel, value);
      assert.equal(await page.$eval(sel, (e) => e.classList.contains("invalid")), invalid, `${sel} ${value}`);
    }
    await context.close();
  });
  await t.test("a local run with chosen logs, refused by the backend", async () => {
    const refusal = "Not a run log: /home/u/lodestar/logs/run.LOG";
    const b = withReports({
      ChooseLogs: () => ["/home/u/lodestar/logs/run-20m.log", "/home/u/lodestar/logs/run.LOG"],
      Run: () => {
        throw refusal;
      },
    });
    b.settings = { spotter: "KA6TMV-1", excludeExperimental: true };
    const { page, context } = await open(b);
    await page.click("text=Local run");
    assert.equal(await page.isDisabled("#runBtn"), true);
    assert.equal(await text(page, "#logList"), "No logs chosen (one per band)");
    await page.click("#chooseLogs");
    await until(page, () => document.getElementById("chooseLogs").textContent === "Change run logs…");
    assert.deepEqual(b.calls.find((c) => c[0] === "ChooseLogs"), ["ChooseLogs", "/home/u/lodestar/logs"]);
    assert.equal(await text(page, "#logList"), "run-20m.log\nrun.LOG");
    await page.click("#runBtn");
    const [[, req]] = await untilCalls(b, "Run");
    assert.deepEqual(req, {
      test: "quality", spotter: "KA6TMV-1", window: "", peers: true, reference: "", grid: "",
      logs: ["/home/u/lodestar/logs/run-20m.log", "/home/u/lodestar/logs/run.LOG"], match: false, excludeExperimental: true,
    });
    await until(page, (m) => document.getElementById("status").textContent === m, refusal);
    assert.match(await text(page, "#log"), /--- quality KA6TMV-1 local run: run-20m.log, run.LOG\nError: Not a run log/);
    await until(page, () => document.querySelector("#report h1"), null, "the report back");
    await page.waitForTimeout(500);
    assert.equal(b.settings.lastLogFolder, "/home/u/lodestar/logs");
    await context.close();
  });
});

test("History: filter and open", async () => {
  const b = withReports();
  b.history.push({ file: "quality-W1AW-20261019-20261021-20261022T101010Z.json", title: "Spot quality", subject: "W1AW", verdict: "v", when: "20261022T101010Z", window: "Oct 19 to Oct 21", referenceNode: "", matched: true });
  const { page, context } = await open(b);
  await page.click("[data-tab='1']");
  await until(page, () => document.querySelectorAll("#histBody tr").length === 3);
  const cells = await page.$$eval("#histBody tr:last-child td", (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(cells, ["W1AW", "Spot quality", "Oct 19 to Oct 21", "", "Yes", "22 Oct 2026, 10:10 UTC"]);
  const cases = [
    ["w1aw", ["W1AW"]],
    ["ka6", ["KA6TMV-1", "KA6TMV-1"]],
    ["SPOT Q", ["KA6TMV-1", "KA6TMV-1", "W1AW"]],
    ["nothing like it", []],
  ];
  for (const [filter, nodes] of cases) {
    await page.fill("#histFilter", filter);
    assert.deepEqual(await page.$$eval("#histBody tr", (trs) => trs.map((tr) => tr.cells[0].textContent)), nodes, filter);
    assert.equal(await shown(page, "#histEmpty"), nodes.length === 0, filter);
  }
  await page.fill("#histFilter", "");
  await page.click(`#histBody tr[data-file='${DAY}']`);
  await until(page, () => !document.getElementById("view0").hidden);
  assert.match(await text(page, "#report .runline"), /the last archive day/);
  await page.click("[data-tab='1']");
  await page.click("#histBody tr[data-file^='quality-W1AW']");
  await until(page, () => document.getElementById("status").textContent === "no such report");
  await context.close();
});

test("search across cut tables", async () => {
  const b = withReports();
  b.history = b.history.slice(1);
  const r = b.reports[DAY];
  const junk = r.sections.find(([t]) => t === "Potential Junk")[1].split("\n").filter((l) => l.startsWith("|"));
  // Calls that show only in the rows beyond the first ten: the cut view lacks them.
  const callOf = (row) => row.split("|")[4].trim();
  const late = [...new Set(junk.slice(12).map(callOf))];
  const { page, context, emit } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  assert.equal(await page.$$eval("#report mark", (m) => m.length), 0);
  const hiddenCall = await page.evaluate(
    (calls) => calls.find((c) => !document.getElementById("report").textContent.toLowerCase().includes(c.toLowerCase())),
    late,
  );
  assert.ok(hiddenCall, "a call only in the cut rows");
  await page.keyboard.press("Control+f");
  assert.equal(await page.evaluate(() => document.activeElement.id), "search");
  await page.keyboard.type(hiddenCall.toLowerCase());
  await until(page, () => document.querySelectorAll("#report mark.hit").length > 0, null, "marks");
  const n = await page.$$eval("#report mark.hit", (m) => m.length);
  const rawText = await page.$eval("#report", (e) => e.textContent.toLowerCase());
  assert.equal(n, rawText.split(hiddenCall.toLowerCase()).length - 1);
  assert.equal(await text(page, "#matchCount"), `1 of ${n}`);
  assert.equal(await page.$$eval("#report mark.cur", (m) => m.length), 1);
  assert.equal(await page.$$eval("#report [data-act=open]", (b) => b.length), 0);
  assert.equal(await page.$eval("#report mark.cur", (m) => m.textContent), hiddenCall);
  // The current match stands inside the visible report.
  const inView = () => {
    const m = document.querySelector("#report mark.cur").getBoundingClientRect();
    const v = document.getElementById("view0").getBoundingClientRect();
    return m.top >= v.top && m.bottom <= v.bottom;
  };
  assert.equal(await page.evaluate(inView), true);
  await page.press("#search", "Shift+Enter");
  assert.equal(await text(page, "#matchCount"), `${n} of ${n}`);
  // Events that redraw the page keep the current match.
  await emit({ type: "progress", job: "someone", text: "x" });
  await emit({ type: "point", job: "someone", point: { t: "10:00Z" } });
  assert.equal(await text(page, "#matchCount"), `${n} of ${n}`);
  await page.press("#search", "Enter");
  assert.equal(await text(page, "#matchCount"), `1 of ${n}`);
  await page.click("#prevBtn");
  assert.equal(await text(page, "#matchCount"), `${n} of ${n}`);
  await page.click("#nextBtn");
  assert.equal(await text(page, "#matchCount"), `1 of ${n}`);
  await page.press("#search", "Escape");
  assert.equal(await page.inputValue("#search"), "");
  assert.equal(await page.$$eval("#report mark", (m) => m.length), 0);
  assert.ok((await page.$$eval("#report [data-act=open]", (b) => b.length)) > 0);
  assert.equal(await page.isDisabled("#nextBtn"), true);
  await page.fill("#search", "zzzzqqq");
  await until(page, () => document.getElementById("matchCount").textContent === "no matches");
  assert.equal(await page.$eval("#matchCount", (e) => e.classList.contains("bad")), true);
  // Button texts and Copied marks are not searched.
  await page.fill("#search", "copied");
  await until(page, () => document.getElementById("matchCount").textContent === "no matches", null, "no matches for Copied");
  await page.fill("#search", "copy");
  await until(page, () => document.querySelectorAll("#report mark.hit").length > 0, null, "copy in the text");
  assert.equal(await page.$$eval("#report button mark, #report .copied mark", (m) => m.length), 0);
  await context.close();
});

test("copying a report and a section", async (t) => {
  const cases = [
    ["rich clipboard, raw section hidden", true, false],
    ["rich clipboard, raw section shown", true, true],
    ["plain text through the backend", false, false],
  ];
  for (const [name, rich, raw] of cases)
    await t.test(name, async () => {
      const b = withReports();
      b.history = b.history.slice(1);
      const { page, context } = await open(b, { richClipboard: rich });
      await until(page, () => document.querySelector("#report h1"));
      if (raw) await page.click("#report [data-act=raw]");
      await page.click("[data-act=copy-report]");
      await until(page, () => !document.querySelector(".rhead .copied").hidden, null, "Copied mark");
      const md = b.markdown[DAY];
      let html, plain;
      if (rich) {
        ({ html, plain } = await page.evaluate(async () => {
          const [item] = await navigator.clipboard.read();
          return { html: await (await item.getType("text/html")).text(), plain: await (await item.getType("text/plain")).text() };
        }));
        assert.doesNotMatch(html, /class=|<style/);
        assert.match(html, /Spot quality: KA6TMV-1/);
        assert.equal(html.includes("Node feed entry"), raw);
      } else {
        const copies = b.calls.filter((c) => c[0] === "CopyText");
        assert.equal(copies.length, 1);
        plain = copies[0][1];
      }
      assert.equal(plain.includes("## Node feed entry"), raw);
      assert.ok(plain.startsWith("# Spot quality: KA6TMV-1\n"));
      assert.ok(plain.includes(md.split("\n## Potential Junk\n")[1].split("\n## ")[0]), "every junk row");
      // One section.
      await page.click("section[data-title='Potential Junk'] [data-act=copy-sec]");
      await until(page, () => !document.querySelector("section[data-title='Potential Junk'] .copied").hidden);
      const body = b.reports[DAY].sections.find(([t]) => t === "Potential Junk")[1];
      const want = `## Potential Junk\n\n${body}`;
      if (rich) {
        const got = await page.evaluate(async () => {
          const [item] = await navigator.clipboard.read();
          return { html: await (await item.getType("text/html")).text(), plain: await (await item.getType("text/plain")).text() };
        });
        assert.equal(got.plain, want);
        assert.match(got.html, /<h2 style=/);
        assert.equal((got.html.match(/<tr>/g) ?? []).length, body.split("\n").filter((l) => l.startsWith("|")).length - 1);
      } else assert.equal(b.calls.filter((c) => c[0] === "CopyText")[1][1], want);
      await context.close();
    });
  await t.test("a failed copy shows in the status line", async () => {
    const b = withReports({
      CopyText: () => {
        throw "no clipboard";
      },
    });
    b.history = b.history.slice(1);
    const { page, context } = await open(b, { richClipboard: false });
    await until(page, () => document.querySelector("#report h1"));
    await page.click("[data-act=copy-report]");
    await until(page, () => document.getElementById("status").textContent === "Copy failed: no clipboard");
    assert.equal(await page.$eval(".rhead .copied", (e) => e.hidden), true);
    await context.close();
  });
});

test("jumps from the banner", async () => {
  const b = withReports();
  b.history = b.history.slice(1);
  const { page, context } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  await page.click("#report .lines a.lab >> text=Potential Junk");
  const gap = await page.evaluate(() => {
    const s = document.querySelector("section[data-title='Potential Junk']").getBoundingClientRect();
    return s.top - document.getElementById("view0").getBoundingClientRect().top;
  });
  assert.ok(Math.abs(gap - 8) <= 1, String(gap));
  await context.close();
});

test("links open only web addresses, in the system browser; licence texts in the help card", async () => {
  const b = withReports({
    Help: () =>
      "# Help\n\n## Methodology\n\nSee [the site](https://example.org/kestrel) and javascript:alert(1).\n\n" +
      "## Licenses\n\nFonts: [OFL](fonts/OFL.txt); missing: [gone](licenses/GONE.txt).",
  });
  b.history = [];
  const { page, context, opened } = await open(b);
  const url = page.url();
  await page.click("#helpBtn");
  await until(page, () => document.querySelector("#help h1")?.textContent === "Help");
  await page.click("#help >> text=the site");
  await until(page, () => true);
  await page.waitForTimeout(100);
  assert.deepEqual(opened, ["https://example.org/kestrel"]);
  assert.equal(await page.$$eval("#help a", (as) => as.filter((a) => a.textContent.includes("javascript")).length), 0);
  await page.click("#help >> text=OFL");
  await until(page, () => document.querySelector("#help pre.licence")?.textContent.includes("SIL OPEN FONT LICENSE"));
  await page.click("text=Back to help");
  await until(page, () => document.querySelector("#help h2")?.textContent === "Methodology");
  await page.click("#help >> text=gone");
  await until(page, () => document.querySelector("#help pre.licence")?.textContent === "licenses/GONE.txt: HTTP 404");
  assert.equal(page.url(), url);
  // Esc closes Help and returns to the tab it was opened from.
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "#view0"), true);
  await context.close();
});

test("zoom limits and Ctrl+0", async () => {
  const b = withReports();
  const { page, context } = await open(b);
  const state = () =>
    page.evaluate(() => ({
      hint: document.getElementById("zoomHint").textContent,
      transform: document.documentElement.style.transform,
      width: document.documentElement.style.width,
    }));
  for (let i = 0; i < 25; i++) await page.keyboard.press("Control+Equal");
  let s = await state();
  assert.equal(s.hint, "Ctrl = / Ctrl − to zoom, Ctrl 0 to reset (300%)");
  assert.equal(s.transform, "scale(3)");
  assert.equal(s.width, Math.floor(1200 / 3) + "px");
  // 400 page pixels across: one column that scrolls, nothing cut off at the side.
  const fit = await page.evaluate(() => ({
    sideways: document.body.scrollWidth - document.body.clientWidth,
    scrolls: document.body.scrollHeight > document.body.clientHeight,
    views: document.querySelector(".views").getBoundingClientRect().height / 3,
  }));
  assert.equal(fit.sideways, 0);
  assert.equal(fit.scrolls, true);
  assert.ok(Math.abs(fit.views - (800 / 3 - 24)) < 1, String(fit.views));
  for (let i = 0; i < 30; i++) await page.keyboard.press("Control+Minus");
  s = await state();
  assert.equal(s.hint, "Ctrl = / Ctrl − to zoom, Ctrl 0 to reset (50%)");
  assert.equal(s.transform, "scale(0.5)");
  assert.equal(s.width, "2400px");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("narrow")), false);
  // The scaled page fills the window exactly.
  const box = await page.evaluate(() => document.documentElement.getBoundingClientRect().toJSON());
  assert.deepEqual([box.width, box.height], [1200, 800]);
  await page.keyboard.press("Control+0");
  s = await state();
  assert.deepEqual(s, { hint: "Ctrl = / Ctrl − to zoom, Ctrl 0 to reset (100%)", transform: "", width: "" });
  await page.mouse.move(600, 400);
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  await until(page, () => document.getElementById("zoomHint").textContent.endsWith("(110%)"), null, "wheel zoom");
  await page.waitForTimeout(500);
  assert.equal(b.settings.zoom, 1.1);
  await context.close();
});

const theme = (page) => page.evaluate(() => [...document.documentElement.classList].filter((c) => c === "dark" || c === "light").join(" "));

test("a saved zoom and theme apply at start; the theme switches", async () => {
  const b = withReports();
  b.settings = { zoom: 1.5, dark: false };
  const { page, context } = await open(b);
  assert.equal(await theme(page), "light");
  assert.equal(await page.evaluate(() => document.documentElement.style.transform), "scale(1.5)");
  assert.equal(await page.getAttribute("#themeBtn", "title"), "Dark mode (Ctrl+D)");
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), "rgb(238, 241, 243)");
  await page.keyboard.press("Control+d");
  assert.equal(await theme(page), "dark");
  assert.equal(await page.getAttribute("#themeBtn", "title"), "Light mode (Ctrl+D)");
  assert.equal(await bg(), "rgb(11, 15, 19)");
  await page.keyboard.press("Control+Shift+D");
  assert.equal(await theme(page), "dark");
  await page.click("#themeBtn");
  assert.equal(await theme(page), "light");
  await page.waitForTimeout(600);
  assert.equal(b.settings.dark, false);
  assert.equal(b.settings.zoom, 1.5);
  await context.close();
});

// Records the texts the chart writes.
const recordCanvas = () => {
  window.__texts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
    window.__texts.push(String(t));
    return fill.call(this, t, ...rest);
  };
};

test("the scheduled check: start, points, chart and stop", async () => {
  const b = withReports({ StartMonitor: () => "0000aaaa" });
  b.settings = { spotter: "ka6tmv-1" };
  const { page, context, emit } = await open(b, { init: recordCanvas });
  await page.click("[data-tab='2']");
  assert.equal(await text(page, "#monNode"), "KA6TMV-1");
  await until(page, () => window.__texts.includes("No checks yet"));
  await page.fill("#monEvery", "");
  await page.click("#monWindowSwitch >> text=6h");
  await page.click("#monBtn");
  const [[, spotter, window, minutes]] = await untilCalls(b, "StartMonitor");
  assert.deepEqual([spotter, window, minutes], ["KA6TMV-1", "6h", 30]);
  await emit({ type: "started", job: "0000aaaa", test: "quality", spotter: "KA6TMV-1", window: "6h", monitor: true });
  assert.equal(await text(page, "#monStatus"), "Monitoring KA6TMV-1, the last 6h");
  assert.equal(await text(page, "#monBtn"), "Stop");
  const times = [];
  for (let i = 0; i < 25; i++) {
    const t = `${String(10 + Math.floor(i / 4)).padStart(2, "0")}:${String((i % 4) * 15).padStart(2, "0")}Z`;
    times.push(t);
    await emit({ type: "point", job: "0000aaaa", point: { t, spots: 100 + i, calls: 40, confirmed: 90 + (i % 10) / 2, unique: 10 - (i % 10) / 2, file: i === 24 ? DAY : "" } });
  }
  await emit({ type: "progress", job: "0000aaaa", text: "Next check in 30 minutes" });
  assert.equal(await text(page, "#monStatus"), "Next check in 30 minutes");
  await page.evaluate(() => (window.__texts = []));
  await page.click("[data-tab='1']");
  await page.click("[data-tab='2']");
  const all = await page.evaluate(() => window.__texts);
  // The last drawing begins with its first grid label.
  const written = all.slice(all.lastIndexOf("0%"));
  const everyThird = times.filter((_, i) => i % 3 === 0);
  assert.deepEqual(written.filter((t) => /^\d\d:\d\dZ$/.test(t)), everyThird);
  for (const label of ["0%", "20%", "40%", "60%", "80%", "100%", "Confirmed", "Not confirmed"]) assert.ok(written.includes(label), label);
  const rows = await page.$$eval("#pointsBody tr", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, 25);
  assert.deepEqual(rows[0], [times[24], "124\u00a0\u00a0(40 calls)", "92.0%", "8.0%"]);
  assert.deepEqual(rows[24], [times[0], "100\u00a0\u00a0(40 calls)", "90.0%", "10.0%"]);
  assert.match(await text(page, "#log"), /\[monitor\] Next check in 30 minutes\n/);
  await page.click("#pointsBody tr.link");
  await until(page, () => !document.getElementById("view0").hidden && document.querySelector("#report .runline")?.textContent.includes("archive day"));
  await page.click("[data-tab='2']");
  await page.click("#monBtn");
  const [[, id]] = await untilCalls(b, "Cancel");
  assert.equal(id, "0000aaaa");
  await emit({ type: "error", job: "0000aaaa", text: "Cancelled" });
  await emit({ type: "finished", job: "0000aaaa" });
  assert.equal(await text(page, "#monStatus"), "Monitor stopped");
  assert.equal(await text(page, "#monBtn"), "Start");
  // A new start begins an empty chart.
  b.StartMonitor = () => {
    throw "the monitor uses the hourly check: pick a window under 24 hours";
  };
  await page.click("#monBtn");
  await until(page, () => document.getElementById("monStatus").textContent.startsWith("the monitor uses"));
  assert.equal(await page.$$eval("#pointsBody tr", (t) => t.length), 0);
  assert.equal(await text(page, "#monBtn"), "Start");
  await context.close();
});

test("the recorder card's states", async (t) => {
  const running = {
    ...emptyStatus(),
    running: true,
    always: true,
    version: "0.3.15",
    started: "2026-12-15 08:00:00",
    uptimeS: 2 * 3600 + 14 * 60 + 5,
    spots: 1234567,
    spotsToday: 45678,
    oldest: "2026-12-13 00:00:00",
    newest: "2026-12-15 10:14:00",
    gaps: [
      { from: "2026-12-14 03:10:00", to: "2026-12-14 04:00:00" },
      { from: "2026-12-14 23:50:00", to: "2026-12-15 00:20:00" },
    ],
    last: "2026-12-15T08:00:01Z connected to 127.0.0.1:7000",
    events: ["2026-12-15T08:00:00Z started", "2026-12-15T08:00:01Z connected to 127.0.0.1:7000"],
  };
  const cases = [
    [
      "no call sign",
      { ...emptyStatus(), available: false, call: "" },
      {
        recState: "Not Running",
        recBtn: "Start",
        disabled: true,
        recErr: "Set listen_call (your callsign) in /home/u/.config/kestrel-dude-vazadevori/config.json to record.",
        recCovers: "nothing recorded",
        recSpots: "0",
        gaps: false,
        recLast: "none",
        listenerSummary: "Not Running",
      },
    ],
    [
      "running with gaps",
      running,
      {
        recState: "Running (2 h 14 min)",
        recBtn: "Stop",
        disabled: false,
        recErr: "",
        recCovers: "2 d 10 h: Dec 13 00:00 to Dec 15 10:14 UTC",
        recSpots: "1,234,567",
        gaps: "Dec 14 03:10 to 04:00 UTC (50 min); Dec 14 23:50 to Dec 15 00:20 UTC (30 min)",
        recLast: "Dec 15 08:00 UTC: connected to 127.0.0.1:7000",
        listenerSummary: "Running (2 h 14 min) · 45,678 spots today",
      },
    ],
    [
      "stopped, short recording",
      { ...emptyStatus(), spots: 999, oldest: "2026-12-15 10:00:00", newest: "2026-12-15 10:00:45", last: "2026-12-15T10:01:00Z stopped" },
      {
        recState: "Not Running",
        recBtn: "Start",
        disabled: false,
        recErr: "",
        recCovers: "45 s: Dec 15 10:00 to Dec 15 10:00 UTC",
        recSpots: "999",
        gaps: false,
        recLast: "Dec 15 10:01 UTC: stopped",
        listenerSummary: "Not Running",
      },
    ],
  ];
  for (const [name, status, want] of cases)
    await t.test(name, async () => {
      const b = withReports();
      b.status = status;
      const { page, context } = await open(b);
      await page.click("[data-tab='2']");
      await until(page, () => document.getElementById("recState").textContent !== "");
      const got = {};
      for (const id of ["recState", "recBtn", "recErr", "recCovers", "recSpots", "recLast", "listenerSummary"]) got[id] = await text(page, "#" + id);
      got.disabled = await page.isDisabled("#recBtn");
      got.gaps = (await shown(page, "#recGaps")) ? await text(page, "#recGaps") : false;
      assert.deepEqual(got, want);
      assert.equal(await page.getAttribute("#recCovers", "title"), status.file);
      await context.close();
    });
  await t.test("Stop and Start, with an error from the switch", async () => {
    let release;
    const b = withReports({
      SetAlwaysRecord: (on) =>
        new Promise((resolve, reject) => {
          release = () => (on ? reject("systemctl failed") : resolve({ ...emptyStatus(), spots: 5 }));
        }),
    });
    b.status = running;
    const { page, context } = await open(b);
    await page.click("[data-tab='2']");
    await until(page, () => document.getElementById("recBtn").textContent === "Stop");
    await page.click("#recBtn");
    await untilCalls(b, "SetAlwaysRecord");
    assert.equal(await page.isDisabled("#recBtn"), true);
    b.status = { ...emptyStatus(), spots: 5 };
    release();
    await until(page, () => document.getElementById("recBtn").textContent === "Start" && !document.getElementById("recBtn").disabled);
    assert.deepEqual(b.calls.find((c) => c[0] === "SetAlwaysRecord"), ["SetAlwaysRecord", false]);
    await page.click("#recBtn");
    await untilCalls(b, "SetAlwaysRecord", 2);
    release();
    await until(page, () => document.getElementById("recErr").textContent === "systemctl failed");
    assert.equal(b.calls.filter((c) => c[0] === "SetAlwaysRecord")[1][1], true);
    await context.close();
  });
  await t.test("the Log tab shows the recorder's events", async () => {
    const b = withReports();
    b.status = running;
    const { page, context } = await open(b);
    await page.click("[data-tab='3']");
    await until(page, () => document.getElementById("log").textContent.includes("sessions.log"));
    assert.equal(await text(page, "#log"), "--- Kestrel Listener (sessions.log)\n" + running.events.join("\n") + "\n");
    await context.close();
  });
});

test("the update bar", async (t) => {
  const outdated = (version) => ({ ...emptyStatus(), running: true, uptimeS: 60, version, outdated: true });
  const texts = [
    ["0.3.14", "The Kestrel Listener is running version 0.3.14. Update it to 0.3.15?"],
    ["", "The Kestrel Listener is running an older version. Update it to 0.3.15?"],
  ];
  for (const [version, want] of texts)
    await t.test(version || "no version", async () => {
      const b = withReports();
      b.status = outdated(version);
      const { page, context } = await open(b);
      await until(page, () => !document.getElementById("updateBar").hidden);
      assert.equal(await text(page, "#updateText"), want);
      await page.click("#notNowBtn");
      assert.equal(await shown(page, "#updateBar"), false);
      await context.close();
    });
  await t.test("Update, failed then done", async () => {
    let fail = true;
    const b = withReports({
      SetAlwaysRecord: (on) => {
        if (fail) throw "the recorder did not start";
        b.status = { ...emptyStatus(), running: true, version: "0.3.15", uptimeS: 1 };
        return b.status;
      },
    });
    b.status = outdated("0.3.14");
    const { page, context } = await open(b);
    await until(page, () => !document.getElementById("updateBar").hidden);
    assert.equal(await shown(page, "#updateBar"), true);
    await page.click("#updateBtn");
    await until(page, () => document.getElementById("updateErr").textContent === "The Kestrel Listener wasn't updated: the recorder did not start");
    assert.deepEqual(b.calls.find((c) => c[0] === "SetAlwaysRecord"), ["SetAlwaysRecord", true]);
    assert.equal(await shown(page, "#updateBar"), true);
    fail = false;
    await page.click("#updateBtn");
    await until(page, () => document.getElementById("updateBar").hidden);
    await context.close();
  });
  await t.test("no bar for a current or stopped recorder", async () => {
    const b = withReports();
    b.status = { ...emptyStatus(), running: false, outdated: false };
    const { page, context } = await open(b);
    await untilCalls(b, "ListenerStatus");
    await page.waitForTimeout(100);
    assert.equal(await shown(page, "#updateBar"), false);
    await context.close();
  });
});

test("search in a table of hundreds of rows, and searches one after another", async () => {
  const b = withReports();
  b.history = b.history.slice(1);
  const r = b.reports[DAY];
  const i = r.sections.findIndex(([t]) => t === "Potential Junk");
  const [head, ...rest] = r.sections[i][1].split("\n| ");
  const rows = Array.from({ length: 300 }, (_, k) => `${String(k).padStart(3, "0")}Z | 20m | 14025.${k % 10} | ZZ${k}QQ | 1 | busted call | evidence ${k}`);
  r.sections[i][1] = [head, ...rest.slice(0, 2), ...rows].join("\n| ");
  const { page, context } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  const plain = await page.$eval("#report", (e) => e.textContent);
  await page.click("#search");
  await page.keyboard.type("zz277q");
  await until(page, () => document.getElementById("matchCount").textContent === "1 of 1", null, "one match");
  // Blocks of rows laid out as they come into view may move it for a frame or two.
  await until(
    page,
    () => {
      const m = document.querySelector("#report mark.cur").getBoundingClientRect();
      const v = document.getElementById("view0").getBoundingClientRect();
      return m.height > 0 && m.top >= v.top && m.bottom <= v.bottom;
    },
    null,
    "the match in view",
  );
  assert.equal(await page.$eval("#report mark.cur", (m) => m.closest("tr").cells[3].textContent), "ZZ277QQ");
  // Every row shows while searching: the blocks without a match come right after.
  await until(
    page,
    () => document.querySelectorAll("section[data-title='Potential Junk'] tbody tr").length === 300,
    null,
    "every row of the big table",
  );
  assert.equal(await page.$$eval("section[data-title='Potential Junk'] tbody tr", (t) => t.map((r) => r.cells[3].textContent).join()),
    Array.from({ length: 300 }, (_, k) => `ZZ${k}QQ`).join());
  // Refining the query moves the marks; clearing leaves the text as it was.
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");
  await until(page, () => document.getElementById("matchCount").textContent === "1 of 11", null, "zz27 matches");
  assert.equal(await page.$$eval("#report mark.hit", (m) => m.map((x) => x.textContent).join()), Array(11).fill("ZZ27").join());
  await page.keyboard.press("Escape");
  await until(page, () => !document.querySelector("#report mark"));
  assert.equal(await page.$eval("#report", (e) => e.textContent), plain);
  // Opened, the big table holds every row.
  await page.click("section[data-title='Potential Junk'] [data-act=open]");
  assert.equal(await page.$$eval("section[data-title='Potential Junk'] tbody tr", (t) => t.length), 300);
  await context.close();
});

test("the window: shown at start, centred when it lies off its screen, saved after resizing", async (t) => {
  const cases = [
    ["on its screen", 100, 100, false],
    ["left of every screen", -5000, 100, true],
    ["only 50 pixels showing at the bottom", 100, 800 - 50, true],
  ];
  for (const [name, x, y, centred] of cases)
    await t.test(name, async () => {
      const b = withReports();
      const init = `Object.defineProperty(window, "screenX", { get: () => ${x} });
        Object.defineProperty(window, "screenY", { get: () => ${y} });
        Object.defineProperty(window, "outerWidth", { get: () => 1200 });
        Object.defineProperty(window, "outerHeight", { get: () => 800 });
        Object.defineProperty(screen, "availWidth", { get: () => 1920 });
        Object.defineProperty(screen, "availHeight", { get: () => 800 });`;
      const { page, context } = await open(b, { init });
      await untilCalls(b, "RestoreMaximised");
      const order = b.calls.map((c) => c[0]).filter((m) => ["ShowWindow", "CenterWindow", "RestoreMaximised"].includes(m));
      assert.deepEqual(order, centred ? ["ShowWindow", "CenterWindow", "RestoreMaximised"] : ["ShowWindow", "RestoreMaximised"]);
      if (!centred) {
        // A burst of resizes saves at its first and a second after its last.
        await page.setViewportSize({ width: 1100, height: 760 });
        await page.setViewportSize({ width: 1000, height: 700 });
        await untilCalls(b, "SaveWindow", 1);
        await page.waitForTimeout(200);
        assert.equal(b.calls.filter((c) => c[0] === "SaveWindow").length, 1);
        await untilCalls(b, "SaveWindow", 2);
      }
      await context.close();
    });
});
