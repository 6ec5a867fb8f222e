// The History tab (history.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, HOUR, until, text, shown, withReports } from "./harness.js";

const open = useBrowser();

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

test("History by keyboard: Tab from Refresh reaches the rows, Enter and Space open one", async () => {
  const b = withReports();
  const { page, context, emit } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  await page.click("[data-tab='1']");
  await until(page, () => document.querySelectorAll("#histBody tr").length === 2);
  await page.focus("#histRefresh");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.file), HOUR);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.file), DAY);
  // The focus stays on its row while events redraw the page.
  await emit({ type: "progress", job: "someone", text: "x" });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.file), DAY);
  assert.equal(await page.$eval("#histBody tr:focus-visible", (tr) => getComputedStyle(tr).outlineStyle), "solid");
  await page.keyboard.press("Enter");
  await until(page, () => !document.getElementById("view0").hidden && /archive day/.test(document.querySelector("#report .runline").textContent));
  await page.click("[data-tab='1']");
  await page.focus(`#histBody tr[data-file='${HOUR}']`);
  await page.keyboard.press(" ");
  await until(page, () => !document.getElementById("view0").hidden && /1 hour to/.test(document.querySelector("#report .runline").textContent));
  await context.close();
});

test("a report opened from History starts at its top, and an old error goes", async () => {
  const b = withReports({ Run: () => "0000dead" });
  b.settings = { spotter: "KA6TMV-1" };
  const { page, context, emit } = await open(b, { viewport: { width: 1200, height: 700 } });
  await until(page, () => /1 hour to/.test(document.querySelector("#report .runline")?.textContent));
  // A cancelled run: its error shows, the report stays.
  await page.click("#runBtn");
  await emit({ type: "started", job: "0000dead", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
  await emit({ type: "error", job: "0000dead", text: "Cancelled" });
  await emit({ type: "finished", job: "0000dead" });
  assert.equal(await text(page, "#status"), "Cancelled");
  assert.match(await text(page, "#report .runline"), /1 hour to/);
  // A report opened from History: the error is gone.
  await page.click("[data-tab='1']");
  await page.click(`#histBody tr[data-file='${DAY}']`);
  await until(page, () => /archive day/.test(document.querySelector("#report .runline").textContent));
  assert.equal(await text(page, "#status"), "Ready");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("bad")), false);
  // Read far down, then another report from History: it opens at its top.
  await page.$eval("#view0", (v) => (v.scrollTop = 2656));
  assert.ok((await page.$eval("#view0", (v) => v.scrollTop)) > 2000);
  await page.click("[data-tab='1']");
  await page.click(`#histBody tr[data-file='${HOUR}']`);
  await until(page, () => /1 hour to/.test(document.querySelector("#report .runline")?.textContent));
  assert.equal(await page.$eval("#view0", (v) => v.scrollTop), 0);
  const inView = await page.$eval("#report h1", (h) => {
    const r = h.getBoundingClientRect();
    const v = document.getElementById("view0").getBoundingClientRect();
    return r.top >= v.top && r.bottom <= v.bottom;
  });
  assert.equal(inView, true, "the title in view");
  await context.close();
});

test("History pictures the newest node's trend across its reports", async () => {
  const b = withReports();
  const trends = [
    { confirmedPct: 94.6, junkPct: null, skewPpm: 1.22 },
    { confirmedPct: 94.64, junkPct: 3.996, skewPpm: 3.993 },
  ];
  b.history.forEach((h, i) => (h.trend = trends[i]));
  b.history.push({ ...b.history[1], file: "quality-KA6TMV-1-last1d-20261214T170400Z.json", when: "20261214T170400Z", trend: { confirmedPct: 91.25, junkPct: 5.5, skewPpm: -0.5 } });
  b.history.push({ file: "quality-W1AW-last1d-20261213T101010Z.json", title: "Spot quality", subject: "W1AW", verdict: "v", when: "20261213T101010Z", window: "1 day", referenceNode: "", matched: false, trend: { confirmedPct: 80, junkPct: 1, skewPpm: 0 } });
  const { page, context } = await open(b);
  await page.click("[data-tab='1']");
  await until(page, () => document.querySelector("#histTrend .pic"), null, "the trend");
  const tips = await page.$$eval("#histTrend .mark", (m) => m.map((x) => [x.dataset.file, x.dataset.tip]));
  assert.deepEqual(tips, [
    ["quality-KA6TMV-1-last1d-20261214T170400Z.json", "14 Dec 2026, 17:04 UTC (1 day): 91.3% confirmed, 5.5% Potential Junk, -0.50 ppm skew"],
    [DAY, "15 Dec 2026, 17:04 UTC (1 day): 94.6% confirmed, 4.0% Potential Junk, +3.99 ppm skew"],
    [HOUR, "15 Dec 2026, 17:04 UTC (1 hour): 94.6% confirmed, Potential Junk not judged, +1.22 ppm skew"],
  ]);
  assert.equal(
    await page.$eval("#histTrend figcaption", (c) => c.textContent),
    "KA6TMV-1 over its last 3 reports: confirmed from 91.3% to 94.6%, skew now +1.22 ppm.",
  );
  // The keyboard: one stop, the arrows along the reports, Enter opens one.
  await page.focus("#histTrend .mark[tabindex='0']");
  await page.keyboard.press("ArrowRight");
  assert.match(await page.$eval("#histTrend .readout", (r) => r.textContent), /^15 Dec 2026, 17:04 UTC \(1 day\)/);
  await page.keyboard.press("Enter");
  await until(page, () => !document.getElementById("view0").hidden && /archive day/.test(document.querySelector("#report .runline")?.textContent));
  // A node with one report has no trend to draw.
  await page.click("[data-tab='1']");
  await page.fill("#histFilter", "w1aw");
  await until(page, () => !document.querySelector("#histTrend .pic"), null, "no trend for one report");
  await context.close();
});
