// The Markdown renderer and the report view's pure functions, in Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { MD, BIG_ROWS, CHUNK_ROWS, LONG_CELL } from "../../frontend/dist/markdown.js";
import {
  cutTables,
  withoutRaw,
  kind,
  when,
  reportHTML,
  emailHTML,
  sectionEmailHTML,
  RAW_SECTION,
  VIEW_ROWS,
  Search,
} from "../../frontend/dist/report.js";

const fixture = (name) => new URL("./fixtures/" + name, import.meta.url);
const DAY_FILE = "quality-KA6TMV-1-last1d-20261215T170400Z.json";
const dayReport = () => JSON.parse(readFileSync(fixture(DAY_FILE), "utf8"));

const table = (rows, head = "| A | B |\n| --- | --- |") =>
  head + "\n" + Array.from({ length: rows }, (_, i) => `| r${i + 1} | x |`).join("\n");

test("esc writes the five HTML characters as entities", () => {
  assert.equal(MD.esc(`<a href="x">&'</a>`), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  assert.equal(MD.esc(undefined), "");
});

test("inline Markdown", async (t) => {
  const cases = [
    ["plain text", "a < b & c", false, "a &lt; b &amp; c"],
    ["a plain cell passes as it is", "K1ABC-2 14025.1 httpd", false, "K1ABC-2 14025.1 httpd"],
    ["a quote alone is escaped", "O'Neil \"x\"", false, "O&#39;Neil &quot;x&quot;"],
    ["bold", "**Findings:** ok", false, "<strong>Findings:</strong> ok"],
    ["code span keeps its text", "`<b>` and `**x**`", false, "<code>&lt;b&gt;</code> and <code>**x**</code>"],
    ["web link", "[site](https://example.org/a?b=1&c=2)", false, '<a href="https://example.org/a?b=1&amp;c=2" data-web="1">site</a>'],
    ["bare address without trailing stop", "see http://x.org/p.", false, 'see <a href="http://x.org/p" data-web="1">http://x.org/p</a>.'],
    ["bare address without closing bracket", "(https://x.org/q)", false, '(<a href="https://x.org/q" data-web="1">https://x.org/q</a>)'],
    ["other schemes are text", "[x](javascript:alert(1))", false, "[x](javascript:alert(1))"],
    ["file scheme is text", "[x](file:///etc/passwd)", false, "[x](file:///etc/passwd)"],
    ["own licence link in the app", "[OFL](fonts/OFL.txt)", false, '<a href="fonts/OFL.txt" data-own="fonts/OFL.txt">OFL</a>'],
    ["own licence link in mail is text", "[Licences](licenses/COMPONENTS.txt)", true, "Licences"],
    ["a link inside a code span stays code", "`https://x.org`", false, "<code>https://x.org</code>"],
    ["HTML in a link's text is escaped", "[<img src=x>](https://x.org)", false, '<a href="https://x.org" data-web="1">&lt;img src=x&gt;</a>'],
    ["mail link is styled", "[a](https://x.org)", true, '<a href="https://x.org" style="color:#b55f00">a</a>'],
  ];
  for (const [name, input, email, want] of cases) await t.test(name, () => assert.equal(MD.inline(input, email), want));
});

test("render: blocks", async (t) => {
  const cases = [
    ["heading levels above 4 show as 4", "##### Five\n###### Six", "<h4>Five</h4>\n<h4>Six</h4>"],
    ["a hash directly before text is a paragraph", "#tag here", "<p>#tag here</p>"],
    ["paragraph lines join with one blank", "one\n  two  \n\nthree", "<p>one two</p>\n<p>three</p>"],
    ["CR LF and CR are line ends", "a\r\nb\rc\r\n\r\nd", "<p>a b c</p>\n<p>d</p>"],
    ["fence keeps its lines escaped", "```json\n{\"a\": \"<b>\"}\n  x\n```\nafter", '<pre><code>{&quot;a&quot;: &quot;&lt;b&gt;&quot;}\n  x</code></pre>\n<p>after</p>'],
    ["an open fence runs to the end", "```\n# not a heading", "<pre><code># not a heading</code></pre>"],
    ["list with a joined line", "- one\n  more\n- two", "<ul><li>one more</li><li>two</li></ul>"],
    ["star items", "* a\n* b", "<ul><li>a</li><li>b</li></ul>"],
    ["ordered list", "1. a\n2. **b**", "<ol><li>a</li><li><strong>b</strong></li></ol>"],
    ["ordered after unordered is a new list", "- a\n1. b", "<ul><li>a</li></ul>\n<ol><li>b</li></ol>"],
    ["HTML in text is shown as text", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ["heading ends a paragraph", "text\n## Head", "<p>text</p>\n<h2>Head</h2>"],
  ];
  for (const [name, md, want] of cases) await t.test(name, () => assert.equal(MD.render(md), want));
});

test("render: tables", async (t) => {
  await t.test("an escaped bar stays inside its cell", () => {
    const html = MD.render("| A | B |\n| --- | --- |\n| x \\| y | z |");
    assert.match(html, /<td>x \| y<\/td><td>z<\/td>/);
    assert.equal((html.match(/<td>/g) ?? []).length, 2);
  });
  await t.test("short rows are filled with empty cells", () => {
    const html = MD.render("| A | B | C |\n| --- | :---: | ---: |\n| 1 |");
    assert.match(html, /<tr><td>1<\/td><td><\/td><td><\/td><\/tr>/);
  });
  await t.test("without a rule row the second line is data", () => {
    const html = MD.render("| A |\n| B |");
    assert.match(html, /<thead><tr><th>A<\/th><\/tr><\/thead><tbody><tr><td>B<\/td><\/tr>/);
  });
  await t.test("a rule of two dashes is no rule", () => {
    assert.match(MD.render("| A |\n| -- |"), /<td>--<\/td>/);
  });
  await t.test("cells longer than 40 characters wrap", () => {
    const long = "y".repeat(41);
    const html = MD.render(`| A | B |\n| --- | --- |\n| ${"x".repeat(40)} | ${long} |`);
    assert.match(html, new RegExp(`<td>x{40}</td><td class="long">${long}</td>`));
  });
  await t.test("indented table lines belong to the table", () => {
    assert.equal((MD.render("  | A |\n  | --- |\n  | 1 |").match(/<tr>/g) ?? []).length, 2);
  });
  await t.test("a big table comes in blocks of rows with one set of column widths", () => {
    const rows = BIG_ROWS + CHUNK_ROWS + 1;
    const md = table(rows, "| When | Call with a longer header |\n| --- | --- |").replace("| r7 | x |", `| r7 | ${"w".repeat(60)} |`);
    const html = MD.render(md);
    const blocks = html.split('<div class="chunk">').slice(1);
    assert.equal(blocks.length, Math.ceil(rows / CHUNK_ROWS));
    assert.deepEqual(blocks.map((b) => (b.match(/<tr>/g) ?? []).length), Array.from(blocks, (_, i) => Math.min(CHUNK_ROWS, rows - i * CHUNK_ROWS)));
    const cols = html.match(/<colgroup>.*?<\/colgroup>/g);
    assert.equal(cols.length, blocks.length + 1);
    assert.ok(cols.every((c) => c === cols[0]));
    // Widths: four characters with room for capitals and padding; a long cell's column held at the wrapping width.
    assert.equal(cols[0], `<colgroup><col class="w8"><col class="w${LONG_CELL + 2}"></colgroup>`);
    assert.equal(MD.render(table(BIG_ROWS)).includes('class="chunk"'), false);
    assert.equal(MD.render(table(BIG_ROWS + 1), "email").includes("chunk"), false);
    for (let i = 1; i <= rows; i++) assert.ok(html.includes(`<td>r${i}</td>`), `r${i}`);
  });
  await t.test("mail tables are bordered with inline styles", () => {
    const html = MD.render("| A |\n| --- |\n| 1 |", "email");
    assert.match(html, /<table style="[^"]*13px[^"]*"/);
    assert.match(html, /<td style="border:1px solid #98a3ab;padding:4px 6px/);
  });
});

test("mail output carries inline styles only", () => {
  const md = "# T\n\n## S\n\ntext `c` **b**\n\n- a\n\n| A |\n| --- |\n| 1 |\n\n```\ncode\n```";
  const html = MD.render(md, "email");
  assert.doesNotMatch(html, /class=|<style/);
  for (const tag of ["h1", "h2", "p", "ul", "table", "pre", "code"]) assert.match(html, new RegExp(`<${tag} style="`), tag);
  assert.match(html, /<h1 style="font-size:22px/);
  assert.match(html, /<h2 style="font-size:17px/);
});

test("Search.finds on rows not yet parsed: what the page's search would mark", async (t) => {
  const cases = [
    ["a text", "<tr><td>K1ABC</td></tr>", "k1a", true],
    ["no match across two texts", "<tr><td>K1<strong>AB</strong>C</td></tr>", "k1ab", false],
    ["a match inside one of them", "<tr><td>K1<strong>AB</strong>C</td></tr>", "ab", true],
    ["no match across cells", "<td>x</td><td>y</td>", "xy", false],
    ["entities read", "<td>a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39;</td>", `a & b <c> "d" 'e'`, true],
    ["entity names are not text", "<td>a &amp; b</td>", "amp", false],
    ["attributes are not text", '<td><a href="https://k1abc.org" data-web="1">site</a></td>', "k1abc", false],
    ["the query is literal", "<td>1402501</td>", "14025.1", false],
    ["an empty query finds nothing", "<td>x</td>", "", false],
  ];
  for (const [name, html, query, want] of cases)
    await t.test(name, () => assert.equal(Search.finds(Search.textOf(html), query), want));
});

test("cutTables", async (t) => {
  const cases = [
    ["a table of 12 rows keeps 10", table(12), 2, VIEW_ROWS],
    ["a table of exactly 10 rows is whole", table(10), 0, 10],
    ["two tables are cut on their own", table(12) + "\ntext\n" + table(15), 7, 20],
    ["a text line resets the count", table(8) + "\n\n" + table(8), 0, 16],
    ["no tables", "just\ntext", 0, 0],
  ];
  for (const [name, md, hidden, rows] of cases)
    await t.test(name, () => {
      const [cut, n] = cutTables(md);
      assert.equal(n, hidden);
      assert.equal((cut.match(/^\| r\d+ /gm) ?? []).length, rows);
    });
  await t.test("the kept rows are the first ones", () => {
    const [cut] = cutTables(table(12));
    assert.match(cut, /\| r10 \|/);
    assert.doesNotMatch(cut, /\| r11 \|/);
  });
});

test("withoutRaw", async (t) => {
  const raw = `## ${RAW_SECTION}\n\n\`\`\`\n{"call": "K1ABC"}\n\`\`\`\n`;
  const cases = [
    ["between sections", `# T\n\n## A\n\na\n\n${raw}\n## B\n\nb\n`, "# T\n\n## A\n\na\n\n\n## B\n\nb\n"],
    ["at the end", `# T\n\n## A\n\na\n\n${raw}`, "# T\n\n## A\n\na\n\n"],
    ["absent", "# T\n\n## A\n\na\n", "# T\n\n## A\n\na\n"],
    ["a title that only begins the same is kept", `# T\n\n## ${RAW_SECTION}s\n\nx\n`, `# T\n\n## ${RAW_SECTION}s\n\nx\n`],
  ];
  for (const [name, md, want] of cases) await t.test(name, () => assert.equal(withoutRaw(md), want));
  await t.test("the fixture's Markdown loses exactly its raw section", () => {
    const md = readFileSync(fixture(DAY_FILE.replace(".json", ".md")), "utf8");
    const out = withoutRaw(md);
    assert.ok(md.includes(`## ${RAW_SECTION}\n`));
    assert.ok(!out.includes(`## ${RAW_SECTION}\n`));
    assert.ok(out.includes("## Limits\n") && out.includes("## Sources\n"));
  });
});

test("kind", async (t) => {
  const cases = [
    ["Quality spots", "pass"],
    ["Meets the rule", "pass"],
    ["PASS", "pass"],
    ["Junk risk: many busts", "fail"],
    ["Does not meet", "fail"],
    ["Failed", "fail"],
    ["bust", "fail"],
    ["busted", "info"],
    ["Not enough spots", "look"],
    ["Cancelled", "look"],
    ["Needs a look", "look"],
    ["Something to look at", "look"],
    ["Not shown", "look"],
    ["Lookup", "look"],
    ["15350 spots: 96.9% confirmed", "info"],
    ["", "info"],
  ];
  for (const [text, want] of cases) await t.test(text || "(empty)", () => assert.equal(kind(text), want));
});

test("when", async (t) => {
  const cases = [
    ["20261020T132943Z", "20 Oct 2026, 13:29 UTC"],
    ["20260301T050000Z", "1 Mar 2026, 05:00 UTC"],
    ["20261320T132943Z", "20261320T132943Z"],
    ["2026-10-20", "2026-10-20"],
    ["", ""],
    [undefined, ""],
  ];
  for (const [stamp, want] of cases) await t.test(String(stamp), () => assert.equal(when(stamp), want));
});

test("reportHTML", async (t) => {
  const view = (report, more = {}) => reportHTML({ report, file: "r.json", openSecs: new Set(), ...more });
  await t.test("empty view messages", () => {
    assert.match(view(null, { running: true }), /Running\.\.\. results appear here when it's done\./);
    assert.match(view(null), /No report yet\. Run one, or open one from History\./);
  });
  await t.test("Copy report is disabled without a file", () => {
    assert.match(view({ title: "T" }, { file: "" }), /data-act="copy-report" disabled/);
    assert.doesNotMatch(view({ title: "T" }), /data-act="copy-report" disabled/);
  });
  await t.test("every report text is escaped", () => {
    const evil = "<img src=x onerror=alert(1)>";
    const r = {
      title: evil,
      subject: evil,
      when: evil,
      window: evil,
      verdict: evil,
      figures: [{ label: evil, value: evil, sub: evil, hint: evil, tone: evil }],
      lines: [{ label: evil, status: evil, text: evil, goto: evil }],
      reason: evil,
      checks: [{ id: evil, name: evil, status: evil, found: evil, note: evil, group: evil }],
      sections: [[evil, evil], [RAW_SECTION, evil]],
      sources: [evil],
    };
    const html = reportHTML({ report: r, checks: r.checks, file: "x", rawOpen: true, openSecs: new Set() });
    assert.doesNotMatch(html, /<img/i);
    assert.match(html, /&lt;img src=x onerror=alert\(1\)&gt;/);
  });
  await t.test("the fixture: banner, jumps, cut tables, hidden raw feed", () => {
    const r = dayReport();
    const html = view(r);
    assert.match(html, /<h1>Spot quality: KA6TMV-1<\/h1>/);
    assert.match(html, /Run 15 Dec 2026, 17:04 UTC · Window: 2026-12-14 \(the last archive day\) UTC/);
    assert.equal((html.match(/class="tile[ "]/g) ?? []).length, r.figures.length);
    for (const l of r.lines.filter((l) => l.goto)) assert.ok(html.includes(`data-goto="${MD.esc(l.goto)}"`), l.goto);
    const junk = r.sections.findIndex(([t]) => t === "Potential Junk");
    const rows = r.sections[junk][1].split("\n").filter((l) => l.startsWith("|")).length - 2;
    assert.match(html, new RegExp(`data-sec="${junk}">Show all \\(${rows - VIEW_ROWS} more\\)`));
    assert.match(html, /Raw node feed entry<\/span><button type="button" data-act="raw">Show<\/button>/);
    assert.doesNotMatch(html, /&quot;call&quot;/);
  });
  await t.test("opened, searching and raw shown", () => {
    const r = dayReport();
    const junk = r.sections.findIndex(([t]) => t === "Potential Junk");
    const rows = (h) => h.split(`data-sec="${junk}" data-title`)[1].split("</section>")[0].match(/<tr>/g).length;
    const opened = view(r, { openSecs: new Set(["Potential Junk"]) });
    assert.match(opened, new RegExp(`data-sec="${junk}">Show fewer`));
    const all = r.sections[junk][1].split("\n").filter((l) => l.startsWith("|")).length - 1;
    assert.equal(rows(opened), all);
    assert.equal(rows(view(r)), VIEW_ROWS + 1);
    const searching = view(r, { searching: true });
    assert.doesNotMatch(searching, /Show all|Show fewer/);
    assert.equal(rows(searching), all);
    assert.match(view(r, { rawOpen: true }), /data-act="raw">Hide<\/button><button type="button" data-act="copy-sec"/);
  });
  await t.test("a figure of kind verdict is the lead tile in its tone", () => {
    const html = view({ title: "T", verdict: "Quality ok", figures: [{ label: "A", value: "1", kind: "verdict", tone: "Junk risk" }, { label: "B", value: "2" }] });
    assert.match(html, /<div class="banner tone-pass">/);
    assert.match(html, /<div class="tile lead tone-fail">/);
    assert.match(html, /<div class="tile">/);
  });
  await t.test("check lines with their group rows", () => {
    const checks = [
      { id: "1", name: "a", status: "Pass", found: "**x**", note: "n", group: "First" },
      { id: "2", name: "b", status: "Fail", found: "", note: "", group: "First" },
      { id: "3", name: "c", status: "Look", found: "", note: "", group: "Second" },
    ];
    const html = view({ title: "T", checks }, { checks });
    assert.equal((html.match(/class="group"/g) ?? []).length, 2);
    assert.match(html, /<td colspan="5">FIRST<\/td>/);
    assert.match(html, /class="chip tone-fail">FAIL</);
    assert.match(html, /<strong>x<\/strong>/);
  });
});

test("emailHTML", async (t) => {
  const r = dayReport();
  await t.test("inline styles only, every row of every table", () => {
    const html = emailHTML(r, false);
    assert.doesNotMatch(html, /class=|<style|data-/);
    const junk = r.sections.find(([t]) => t === "Potential Junk")[1];
    const last = junk.split("\n").filter((l) => l.startsWith("|")).pop().split("|")[2].trim();
    assert.ok(html.includes(MD.esc(last)));
    assert.match(html, /^<div style="font-family:Arial,Helvetica,sans-serif;font-size:14px;color:#16202a">/);
    assert.match(html, /Spot quality: KA6TMV-1/);
    assert.match(html, /min-width:110px/);
  });
  await t.test("the raw section only when shown", () => {
    assert.doesNotMatch(emailHTML(r, false), new RegExp(RAW_SECTION));
    assert.match(emailHTML(r, true), new RegExp(RAW_SECTION));
  });
  await t.test("head and reason from the verdict when there is no headline", () => {
    const html = emailHTML({ title: "T", subject: "S", when: "", verdict: "Junk risk (high): too many busts." }, false);
    assert.match(html, /<div style="font-size:20px;font-weight:bold;color:#c0392b">Junk risk<\/div>/);
    assert.match(html, /<b>Findings:<\/b> too many busts\./);
    assert.match(html, /background:#fbeceb;border-left:5px solid #c0392b/);
  });
  await t.test("section form", () => {
    const html = sectionEmailHTML("## A <b>\n\n| x |\n| --- |\n| 1 |");
    assert.match(html, /<h2 style="font-size:17px[^"]*">A &lt;b&gt;<\/h2>/);
    assert.doesNotMatch(html, /class=/);
  });
});

test("help.md: its heading and sections, in order", () => {
  const md = readFileSync(new URL("../../frontend/dist/help.md", import.meta.url), "utf8");
  const heads = md.split("\n").filter((l) => /^#{1,2} /.test(l));
  assert.deepEqual(heads, [
    "# Help",
    "## Methodology",
    "## Help and problems",
    "## Web version",
    "## Desktop version",
    "## First run",
    "## The run panel",
    "## Reading the report",
    "## Sending a report",
    "## Monitor (desktop app)",
    "## Log (desktop app)",
    "## Keys and settings",
    "## From a terminal",
  ]);
  assert.doesNotMatch(MD.render(md), /<(?!\/?(h[1-4]|p|ul|ol|li|strong|code|pre|a)[ >])/);
});
