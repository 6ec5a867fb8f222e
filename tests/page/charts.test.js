// The report's pictures (charts.js) in headless Chromium: their figures
// against the report's own tables, both themes, the keyboard and the mouse.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, until, withReports } from "./harness.js";

const open = useBrowser();

// The day report with its spots per hour, as the program now writes them:
// none in 02:00 and 03:00, the rest spread over the other hours.
function withHours(b) {
  const d = b.reports[DAY].data;
  const hours = [];
  let spots = d.spots;
  let confirmed = d.spots_heard;
  const heard = [...Array(24).keys()].filter((h) => h !== 2 && h !== 3);
  heard.forEach((h, i) => {
    const left = heard.length - i;
    const n = Math.round(spots / left);
    const c = Math.min(n, Math.round(confirmed / left));
    hours.push({ t: `2026-12-14 ${String(h).padStart(2, "0")}:00Z`, spots: n, confirmed: c });
    spots -= n;
    confirmed -= c;
  });
  d.hours = hours;
  return hours;
}

const tips = (page, pic) => page.$$eval(`.pic[data-pic=${pic}] .mark`, (m) => m.map((x) => x.dataset.tip));
const tableRows = (page, title) =>
  page.$$eval(`section[data-title='${title}'] .body table`, (ts) =>
    ts.map((t) => [...t.querySelectorAll("tbody tr")].map((tr) => [...tr.cells].map((c) => c.textContent))),
  );

test("the pictures' figures are the report's", async () => {
  const b = withReports();
  b.history = b.history.slice(1);
  const hours = withHours(b);
  const { page, context } = await open(b);
  await until(page, () => document.querySelector(".pic[data-pic=hours]"), null, "the hours picture");

  // Per hour: every hour of the day, the two silent ones as gaps; the totals are the report's.
  const hourTips = await tips(page, "hours");
  assert.equal(hourTips.length, 24);
  assert.deepEqual(hourTips.filter((t) => t.endsWith("not heard")), ["Dec 14 02:00 UTC: not heard", "Dec 14 03:00 UTC: not heard"]);
  const h5 = hours.find((h) => h.t.startsWith("2026-12-14 05"));
  assert.ok(hourTips.includes(`Dec 14 05:00 UTC: ${h5.spots} spots, ${h5.confirmed} confirmed, ${h5.spots - h5.confirmed} not confirmed`));
  const caption = await page.$eval(".pic[data-pic=hours] figcaption", (c) => c.textContent);
  assert.equal(caption, "Spots per hour, Dec 14 00:00 to Dec 14 23:00 UTC: 1101 spots, 1042 confirmed; not heard in 2 hours.");
  const figures = await page.$$eval(".tile .val", (v) => v.map((x) => x.textContent));
  assert.ok(figures.includes("1101 spots"));

  // Skew per band: the band table's rows, in its order.
  const [, bands] = await tableRows(page, "Spot fields (heard spots)");
  const bandTips = await tips(page, "bands");
  assert.deepEqual(
    bandTips,
    bands.map(([band, n, skew]) => `${band}: ${skew.replace(" ppm", " ppm").replace(/ ppm ±(.*)$/, " ppm ±$1")} over ${n} heard spots`),
  );

  // Nearby nodes: each node's confirmed share and skew as the table has them.
  await page.click("section[data-title='Compared with nearby nodes'] [data-act=open]");
  const [peers] = await tableRows(page, "Compared with nearby nodes");
  const peerTips = await tips(page, "peers");
  assert.equal(peerTips.length, peers.length);
  for (const [node, , , , confirmed, , , skew] of peers) {
    const name = node.replace(" (reference)", "");
    const tip = peerTips.find((t) => t.startsWith(name + ":") || t.startsWith(name + " ("));
    assert.ok(tip, name);
    assert.ok(tip.includes(`: ${confirmed} confirmed, ${skew} skew`), `${tip} / ${confirmed} ${skew}`);
  }
  assert.ok(peerTips.some((t) => t.startsWith("KA6TMV-1 (this node):")));
  assert.ok(peerTips.some((t) => t.startsWith("KA6TMV-2 (reference):")));

  // Timing: every measured delay counted once.
  const lagTips = await tips(page, "timing");
  const counted = lagTips.reduce((n, t) => n + Number(/: (\d+) spots?$/.exec(t)[1]), 0);
  assert.equal(counted, b.reports[DAY].data.lag_n);

  // A search marks the tables' text, not the pictures'.
  await page.fill("#search", "20m");
  await until(page, () => document.querySelectorAll("#report mark.hit").length > 0);
  assert.equal(await page.$$eval(".pic mark", (m) => m.length), 0);
  await context.close();
});

test("the pictures by keyboard and mouse, in both themes", async (t) => {
  for (const dark of [true, false])
    await t.test(dark ? "dark" : "light", async () => {
      const b = withReports();
      b.history = b.history.slice(1);
      b.settings = { dark };
      withHours(b);
      const { page, context } = await open(b);
      await until(page, () => document.querySelector(".pic[data-pic=hours]"));
      // One stop of Tab per picture; the arrows go from hour to hour.
      await page.focus(".pic[data-pic=hours] .mark[tabindex='0']");
      const readout = () => page.$eval(".pic[data-pic=hours] .readout", (r) => r.textContent);
      assert.equal(await readout(), "Dec 14 00:00 UTC: " + (await page.$eval(".pic[data-pic=hours] .mark", (m) => m.dataset.tip.split(": ")[1])));
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      assert.equal(await readout(), "Dec 14 02:00 UTC: not heard");
      // Tab leaves the picture; the next picture is one stop too.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.closest(".pic")), null);
      assert.deepEqual(await page.$$eval(".pic[data-pic=bands] .mark", (m) => m.map((x) => x.tabIndex).filter((i) => i === 0).length), 1);
      // Hover.
      const box = await page.$eval(".pic[data-pic=peers] .mark[data-kind=node]", (m) => {
        m.scrollIntoView({ block: "center" });
        const r = m.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await page.mouse.move(box.x, box.y);
      assert.match(await page.$eval(".pic[data-pic=peers] .readout", (r) => r.textContent), /^KA6TMV-1 \(this node\): 94\.6% confirmed, \+3\.99 ppm skew$/);
      // The theme's colours.
      const colours = await page.evaluate(() => {
        const css = getComputedStyle(document.documentElement);
        const fill = getComputedStyle(document.querySelector(".pic rect.confirmed")).fill;
        const probe = document.createElement("div");
        probe.style.color = css.getPropertyValue("--good");
        document.body.append(probe);
        const good = getComputedStyle(probe).color;
        probe.remove();
        return { fill, good, bg: getComputedStyle(document.querySelector(".pic svg")).backgroundColor };
      });
      assert.equal(colours.fill, colours.good);
      assert.equal(colours.bg, dark ? "rgb(13, 19, 24)" : "rgb(241, 243, 245)");
      await page.$eval(".pic[data-pic=hours]", (f) => f.scrollIntoView());
      await page.screenshot({ path: `${process.env.SHOTS ?? "/tmp"}/pictures-${dark ? "dark" : "light"}.png` });
      await context.close();
    });
});
