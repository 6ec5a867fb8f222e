// The History tab (history.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, until, text, shown, withReports } from "./harness.js";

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
