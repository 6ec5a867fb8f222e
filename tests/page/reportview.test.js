// The report view (reportview.js) in headless Chromium: search, copy and jumps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, until, text, shown, withReports } from "./harness.js";

const open = useBrowser();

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
