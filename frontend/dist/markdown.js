// A small Markdown renderer for report sections and the Help text. It knows the
// Markdown those texts use (headings, paragraphs, pipe tables, lists, fenced
// blocks, code spans, bold, links) and escapes everything else, so no text
// reaches the page as HTML. Two outputs: the page's own styled HTML ("app") and
// HTML with inline styles only ("email"), for mail clients that drop style blocks.

export const LONG_CELL = 40;
// A table of more rows than this is shown in blocks of CHUNK_ROWS rows that the
// page lays out only when they come near the screen, with fixed column widths
// so that the blocks line up as one table.
export const BIG_ROWS = 100;
export const CHUNK_ROWS = 50;

const ESC = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(text) {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ESC[c]);
}

// Mail clients keep inline styles only: every element carries its own.
const MAIL = {
  font: "font-family:Arial,Helvetica,sans-serif",
  mono: "font-family:Consolas,Menlo,monospace",
  link: "color:#b55f00",
};

const CODE_SPAN = /`([^`]+)`/g;
const WEB_LINK = /\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g;
const OWN_LINK = /\[([^\]]+)\]\(((?:licenses|fonts)\/[A-Za-z0-9._-]+\.txt)\)/g;
const BARE_URL = /https?:\/\/[^\s<>"'`]+/g;
const URL_TAIL = /[.,;:)\]]+$/;

// Splits text at the matches of re: plain pieces go to plain(), matches to hit().
function splitBy(text, re, hit, plain) {
  let out = "";
  let at = 0;
  re.lastIndex = 0;
  for (let m; (m = re.exec(text)); ) {
    out += plain(text.slice(at, m.index));
    const [html, used] = hit(m);
    out += html;
    at = m.index + used;
    re.lastIndex = at;
  }
  return out + plain(text.slice(at));
}

function plainText(text) {
  return esc(text).replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>");
}

function webLink(url, label, email) {
  if (email) return `<a href="${esc(url)}" style="${MAIL.link}">${plainText(label)}</a>`;
  return `<a href="${esc(url)}" data-web="1">${plainText(label)}</a>`;
}

function bareUrls(text, email) {
  return splitBy(
    text,
    BARE_URL,
    (m) => {
      const url = m[0].replace(URL_TAIL, "");
      return [webLink(url, url, email), url.length];
    },
    plainText,
  );
}

function ownLinks(text, email) {
  return splitBy(
    text,
    OWN_LINK,
    (m) => [email ? plainText(m[1]) : `<a href="${esc(m[2])}" data-own="${esc(m[2])}">${plainText(m[1])}</a>`, m[0].length],
    (t) => bareUrls(t, email),
  );
}

function webLinks(text, email) {
  return splitBy(text, WEB_LINK, (m) => [webLink(m[2], m[1], email), m[0].length], (t) => ownLinks(t, email));
}

// What inline Markdown or escaping could act on; most table cells (times,
// bands, frequencies, calls, counts) hold none of it and pass as they are.
const SPECIAL = /[`[*&<>"']|https?:\/\//;

// One line's inline Markdown: code spans, links, bare addresses, bold.
function inline(text, email = false) {
  text = String(text ?? "");
  if (!SPECIAL.test(text)) return text;
  return splitBy(
    text,
    CODE_SPAN,
    (m) => [
      email
        ? `<code style="${MAIL.mono};font-size:13px;background:#f1f3f5;padding:0 3px">${esc(m[1])}</code>`
        : `<code>${esc(m[1])}</code>`,
      m[0].length,
    ],
    (t) => webLinks(t, email),
  );
}

// A table row's cells: split at bars not written as "\|", one outer bar dropped at each end.
function cells(line) {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  if (!s.includes("\\|")) return s.split("|").map((c) => c.trim());
  const out = [];
  let cur = "";
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "\\" && s[i + 1] === "|") {
      cur += "|";
      i++;
    } else if (c === "|") {
      out.push(cur.trim());
      cur = "";
    } else cur += c;
  }
  out.push(cur.trim());
  return out;
}

const RULE_CELL = /^:?-{3,}:?$/;

function table(lines, email) {
  const rows = lines.map(cells);
  const head = rows[0];
  const body = rows.length > 1 && rows[1].every((c) => RULE_CELL.test(c)) ? rows.slice(2) : rows.slice(1);
  const width = Math.max(...rows.map((r) => r.length));
  const fill = (r) => (r.length < width ? r.concat(Array(width - r.length).fill("")) : r);
  if (email) {
    const cell = "border:1px solid #98a3ab;padding:4px 6px;text-align:left;vertical-align:top";
    const th = fill(head).map((c) => `<th style="${cell};background:#eef1f3">${inline(c, true)}</th>`).join("");
    const trs = body.map((r) => `<tr>${fill(r).map((c) => `<td style="${cell}">${inline(c, true)}</td>`).join("")}</tr>`);
    return (
      `<table style="border-collapse:collapse;${MAIL.font};font-size:13px;margin:0 0 10px">` +
      `<tr>${th}</tr>${trs.join("")}</table>`
    );
  }
  const td = (tag, c) => (c.length > LONG_CELL ? `<${tag} class="long">` : `<${tag}>`) + inline(c) + `</${tag}>`;
  const th = fill(head).map((c) => td("th", c)).join("");
  const tr = (r) => `<tr>${fill(r).map((c) => td("td", c)).join("")}</tr>`;
  if (body.length <= BIG_ROWS) return `<div class="tbl"><table><thead><tr>${th}</tr></thead><tbody>${body.map(tr).join("")}</tbody></table></div>`;
  const cols = `<colgroup>${columnWidths(rows, width).map((w) => `<col class="w${w}">`).join("")}</colgroup>`;
  const out = [`<div class="tbl"><div class="rows"><table class="fixed">${cols}<thead><tr>${th}</tr></thead></table>`];
  for (let i = 0; i < body.length; i += CHUNK_ROWS)
    out.push(`<div class="chunk"><table class="fixed">${cols}<tbody>${body.slice(i, i + CHUNK_ROWS).map(tr).join("")}</tbody></table></div>`);
  return out.join("") + "</div></div>";
}

// Column widths in steps of two characters: the longest cell of each column,
// with room for wide capitals and the cell padding, at most LONG_CELL and a
// little (longer cells wrap).
function columnWidths(rows, width) {
  const chars = Array(width).fill(1);
  for (const r of rows) r.forEach((c, i) => (chars[i] = Math.max(chars[i], c.replace(/\*\*|`/g, "").length)));
  return chars.map((n) => Math.min(LONG_CELL + 2, 2 * Math.ceil((Math.ceil(n * 1.15) + 3) / 2)));
}

const FENCE = /^```\s*[\w+-]*\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const ITEM = /^(?:([-*])|(\d+)\.)\s+(.*)$/;
const HEAD_PX = { 1: 22, 2: 17, 3: 14, 4: 14 };

// The Markdown text as HTML, mode "app" (default) or "email".
function render(markdown, mode = "app") {
  const email = mode === "email";
  const lines = String(markdown ?? "").replace(/\r\n?/g, "\n").split("\n");
  const out = [];
  let para = [];
  const endPara = () => {
    if (!para.length) return;
    const text = inline(para.join(" "), email);
    out.push(email ? `<p style="margin:0 0 10px">${text}</p>` : `<p>${text}</p>`);
    para = [];
  };
  for (let i = 0; i < lines.length; ) {
    const line = lines[i];
    if (FENCE.test(line.trim())) {
      endPara();
      const code = [];
      for (i++; i < lines.length && lines[i].trim() !== "```"; i++) code.push(lines[i]);
      i++;
      const text = esc(code.join("\n"));
      out.push(
        email
          ? `<pre style="${MAIL.mono};font-size:12px;background:#f1f3f5;border:1px solid #c4ccd2;padding:8px;margin:0 0 10px;white-space:pre-wrap">${text}</pre>`
          : `<pre><code>${text}</code></pre>`,
      );
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      endPara();
      const level = Math.min(h[1].length, 4);
      const text = inline(h[2].trim(), email);
      out.push(
        email
          ? `<h${level} style="font-size:${HEAD_PX[level]}px;margin:14px 0 8px">${text}</h${level}>`
          : `<h${level}>${text}</h${level}>`,
      );
      i++;
      continue;
    }
    if (line.trimStart().startsWith("|")) {
      endPara();
      const rows = [];
      for (; i < lines.length && lines[i].trimStart().startsWith("|"); i++) rows.push(lines[i]);
      out.push(table(rows, email));
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      endPara();
      const ordered = item[2] !== undefined;
      const items = [];
      for (; i < lines.length; i++) {
        const m = ITEM.exec(lines[i]);
        if (m && (m[2] !== undefined) === ordered) items.push(m[3].trim());
        else if (items.length && /^ {2,}\S/.test(lines[i])) items[items.length - 1] += " " + lines[i].trim();
        else break;
      }
      const tag = ordered ? "ol" : "ul";
      const lis = items.map((t) => `<li>${inline(t, email)}</li>`).join("");
      out.push(email ? `<${tag} style="margin:0 0 10px;padding-left:22px">${lis}</${tag}>` : `<${tag}>${lis}</${tag}>`);
      continue;
    }
    if (line.trim() === "") endPara();
    else para.push(line.trim());
    i++;
  }
  endPara();
  return out.join("\n");
}

export const MD = { render, inline, esc };
