// The whole page in headless Chromium against a stand-in backend: its start,
// links and Help, zoom, theme and the window's place.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, HOUR, until, untilCalls, text, shown, withReports } from "./harness.js";

const open = useBrowser();

const theme = (page) => page.evaluate(() => [...document.documentElement.classList].filter((c) => c === "dark" || c === "light").join(" "));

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
