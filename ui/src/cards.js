// The cards of the chat log: an answer with its analysis plan, source badges
// and action bar, the sources column, the petition card with its placeholder
// form, the rule proposal cards; what a finished turn turns into petitions and
// rule proposals; and the whole-chat export with its transcript.

// ---- The log's hooks
//
// The chat log calls `cardsBeforeDraw` and `cardsAfterDraw` around every
// drawing; the cards ask it to draw again through `redrawCardsLog`.

let drawHeld = false; // a redraw of the log waits until the focus leaves a card's form
const heldLogs = new WeakSet(); // log elements with the focus-leaving listener
const wiredLogs = new WeakSet(); // log elements with the cards' delegated listeners
const cardForms = new WeakMap(); // entry -> { fields: { name: value }, ruleOpen: boolean }
const writtenSources = new WeakMap(); // sources column -> the HTML last written into it
const rulesInFlight = new WeakSet(); // entries whose rule is being saved
let answerBarInstalled = false;

const COPIED_SHOW_MS = 3_000;
const COPIED_FADE_MS = 500;

// A card's own change draws at once: a focus left on its form's button would hold it.
function redrawCardsLog() {
  const a = document.activeElement;
  if (a && a.closest && a.closest(".placeholder-form, .rule-form")) a.blur();
  drawChatLog();
}

function saveChatQuietly(tab) {
  return invokeCounted("chat_save", { tab: tab.id, messages: tab.log }).catch(() => {});
}

// Today as the Turkish short date: 05.03.2026.
function trShortDate(date = new Date()) {
  return `${pad2(date.getDate())}.${pad2(date.getMonth() + 1)}.${date.getFullYear()}`;
}

function parseRecord(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function stringList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === "string") : [];
}

// ---- Analysis plan

const PLAN_FENCE = "```analysis";

function normalizeAnalysisPlan(value) {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const plan = {};
  for (const key of ["kind", "party", "field", "confidence", "thinking"]) if (typeof value[key] === "string") plan[key] = value[key];
  plan.axes = stringList(value.axes);
  plan.missing = stringList(value.missing);
  plan.tree = Array.isArray(value.tree)
    ? value.tree
        .filter((n) => n && typeof n === "object" && !Array.isArray(n) && typeof n.question === "string")
        .map((n) => ({ question: n.question, branches: stringList(n.branches) }))
    : [];
  return plan;
}

// The first place at or after `from` where a line begins with `prefix`.
function lineStartIndex(s, prefix, from) {
  for (let i = s.indexOf(prefix, from); i >= 0; i = s.indexOf(prefix, i + 1)) if (i === 0 || s[i - 1] === "\n") return i;
  return -1;
}

// { plan: null | "pending" | plan, rest }
function parseAnalysisPlan(text, streaming) {
  const s = String(text ?? "");
  const start = lineStartIndex(s, PLAN_FENCE, 0);
  if (start < 0) return { plan: null, rest: s };
  const lineEnd = s.indexOf("\n", start);
  const contentStart = lineEnd < 0 ? s.length : lineEnd + 1;
  const close = lineEnd < 0 ? -1 : lineStartIndex(s, "```", contentStart);
  const before = s.slice(0, start);
  if (close < 0) {
    if (!streaming) return { plan: null, rest: (before + s.slice(contentStart)).trim() };
    return { plan: "pending", rest: before.trim() };
  }
  const closeEnd = s.indexOf("\n", close);
  const after = closeEnd < 0 ? "" : s.slice(closeEnd + 1);
  const rest = [before.trim(), after.trim()].filter((x) => x !== "").join("\n\n");
  let plan = null;
  try {
    plan = normalizeAnalysisPlan(JSON.parse(s.slice(contentStart, close)));
  } catch {
    plan = null;
  }
  return { plan, rest };
}

function renderAnalysisPlan(plan, open) {
  if (plan === "pending") {
    return '<div class="plan-pending" role="status"><span class="spinner" aria-hidden="true"></span> Analiz planı hazırlanıyor…</div>';
  }
  const facts = [];
  if (plan.kind !== undefined) facts.push(`Tür: ${plan.kind}`);
  if (plan.party !== undefined) facts.push(`Taraf: ${plan.party}`);
  if (plan.field !== undefined) facts.push(plan.field);
  if (plan.confidence !== undefined) facts.push(`güven: ${plan.confidence}`);
  const chips = (list) => list.map((x) => `<span class="chip">${escapeHtml(x)}</span>`).join("");
  let body = "";
  if (plan.thinking !== undefined) body += `<p class="plan-thinking">${escapeHtml(plan.thinking)}</p>`;
  if (plan.axes.length) body += `<p class="plan-heading">Analiz eksenleri</p><div class="chips">${chips(plan.axes)}</div>`;
  if (plan.tree.length) {
    body +=
      '<p class="plan-heading">Karar ağacı</p>' +
      plan.tree
        .map((n, i) => `<div class="plan-level"><p>Seviye ${i + 1}: ${escapeHtml(n.question)}</p><div class="chips">${chips(n.branches)}</div></div>`)
        .join("");
  }
  if (plan.missing.length) {
    body +=
      '<div class="note-amber"><p>Daha kesin cevap için şu bilgileri sağlamanız önerilir</p><ul>' +
      plan.missing.map((m) => `<li>${escapeHtml(m)}</li>`).join("") +
      "</ul></div>";
  }
  return (
    `<details class="plan-card keep-open"${open ? " open" : ""}><summary><span class="plan-title">Analiz planı</span>` +
    (facts.length ? `<span class="plan-facts">${escapeHtml(facts.join(" · "))}</span>` : "") +
    `</summary><div class="plan-body">${body}</div></details>`
  );
}

// ---- Petition JSON and rule blocks

// A fence of "```json" up to the next three backticks (or the end) goes.
function stripJsonBlocks(text) {
  let s = String(text ?? "");
  for (let at = s.indexOf("```json"); at >= 0; at = s.indexOf("```json", at)) {
    const close = s.indexOf("```", at + 7);
    s = s.slice(0, at) + (close < 0 ? "" : s.slice(close + 3));
  }
  return s.trim();
}

// A fence of "```kural" up to its closing fence line (or the end) goes.
function stripRuleBlocks(text) {
  let s = String(text ?? "");
  for (let at = s.indexOf("```kural"); at >= 0; at = s.indexOf("```kural", at)) {
    const lineEnd = s.indexOf("\n", at);
    const close = lineEnd < 0 ? -1 : lineStartIndex(s, "```", lineEnd + 1);
    const closeEnd = close < 0 ? -1 : s.indexOf("\n", close);
    s = s.slice(0, at) + (closeEnd < 0 ? "" : s.slice(closeEnd + 1));
  }
  return s.trim();
}

function hideJsonBlocks(text, busy = currentTab?.busy === true) {
  const s = stripRuleBlocks(text);
  if (!hasPetitionJson(s)) return s;
  return stripJsonBlocks(s) + (busy ? "\n\n📄 Dosya hazırlanıyor…" : "");
}

// The answer as shown, copied and exported.
function answerText(text, streaming = false) {
  return stripPasteMarkers(hideJsonBlocks(parseAnalysisPlan(text, streaming).rest));
}

// ---- Answers and their sources

function badgeColour(label) {
  const first = String(label).charAt(0);
  if (first === "İ") return "badge-sky";
  if (first === "M") return "badge-green";
  if (first === "K") return "badge-violet";
  return "badge-plain";
}

function sourceBadge(label, doc) {
  return (
    `<button type="button" class="source-badge ${badgeColour(label)}" data-doc-link="${escapeHtml(doc)}" title="Kaynağı aç">` +
    `${escapeHtml(label)}</button>`
  );
}

function renderAnswerActions(index) {
  const items = [
    ["print", "Yazdır"],
    ["docx", "Word"],
    ["pdf", "PDF"],
    ["xlsx", "Excel"],
  ];
  return (
    `<div class="answer-actions" data-answer-actions="${index}">` +
    '<button type="button" class="btn-ghost" data-answer-copy>⧉ Kopyala</button>' +
    '<details class="menu answer-export"><summary class="btn-ghost" aria-haspopup="menu">⇩ Dışa aktar ▾</summary>' +
    '<div class="menu-items" role="menu">' +
    items.map(([f, label]) => `<button type="button" role="menuitem" data-answer-export="${f}">${label}</button>`).join("") +
    "</div></details></div>"
  );
}

function renderAnswer(text, index, style, streaming) {
  const { plan } = parseAnalysisPlan(text, streaming);
  const shown = answerText(text, streaming);
  let html = plan ? renderAnalysisPlan(plan, streaming) : "";
  if (shown.trim() !== "") {
    const body = addSourceBadges(renderMarkdown(shown), collectSources(shown), sourceBadge);
    html += `<div class="${escapeHtml(style)}">${body}${streaming ? "" : renderAnswerActions(index)}</div>`;
  }
  return html;
}

function renderSources(text) {
  const column = document.getElementById("chat-sources");
  if (!column) return;
  // The answer streaming in the log has its text as shown worked out already.
  const view = streamedViewOf;
  const sources = collectSources(view.plain && view.raw === text ? view.shown : answerText(text ?? ""));
  const html = sources.length
    ? '<p class="sources-title">Kaynaklar</p>' +
      sources
        .map(
          (s) =>
            `<button type="button" class="source-item" data-doc-link="${escapeHtml(s.doc)}">` +
            `<span class="source-badge ${badgeColour(s.label)}">${escapeHtml(s.label)}</span>` +
            `<span class="source-kind">${escapeHtml(s.kind)}</span><span class="source-text">${escapeHtml(s.text)}</span></button>`,
        )
        .join("")
    : "";
  // Every draw of the log comes here, each frame while an answer streams: an
  // unchanged column keeps its buttons and the focus on them.
  if (writtenSources.get(column) !== html) {
    column.innerHTML = html;
    writtenSources.set(column, html);
  }
  column.hidden = html === "";
}

// The one handler of every answer's action bar.
function installAnswerBar() {
  if (answerBarInstalled) return;
  answerBarInstalled = true;
  document.addEventListener("click", onAnswerBarClick);
  document.addEventListener("keydown", onAnswerMenuKey);
}

function answerOfBar(bar) {
  const tab = currentTab;
  const index = Number(bar.getAttribute("data-answer-actions"));
  const entry = tab && Number.isInteger(index) ? tab.log[index] : null;
  return entry && entry.role === "assistant" ? { tab, entry } : null;
}

function onAnswerBarClick(e) {
  const button = e.target.closest("[data-answer-copy], [data-answer-export]");
  const bar = button && button.closest("[data-answer-actions]");
  if (!bar) return;
  const found = answerOfBar(bar);
  if (!found) return;
  if (button.hasAttribute("data-answer-copy")) copyAnswer(button, bar, found.entry);
  else exportAnswer(bar, found.tab, found.entry, button.getAttribute("data-answer-export"));
}

async function copyAnswer(button, bar, entry) {
  try {
    await navigator.clipboard.writeText(answerText(entry.text).trim());
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  for (const old of bar.querySelectorAll(".copied-note")) old.remove();
  const note = document.createElement("span");
  note.className = "copied-note";
  note.setAttribute("role", "status");
  button.after(note);
  // A status region announces a change of its text, not the text it came with.
  setTimeout(() => {
    note.textContent = "Kopyalandı";
  }, 0);
  setTimeout(() => {
    note.classList.add("fading");
    setTimeout(() => note.remove(), COPIED_FADE_MS);
  }, COPIED_SHOW_MS);
}

async function exportAnswer(bar, tab, entry, format) {
  const menu = bar.querySelector("details");
  if (menu) menu.open = false;
  let path;
  try {
    path = await invokeCounted("answer_export", { tab: tab.id, answer: entry.text, format, date: trShortDate() });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (format !== "print") await revealSaved(path);
}

async function revealSaved(path) {
  try {
    await invokeCounted("reveal_path", { path });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  showFlash(`Kaydedildi: ${path}`, true);
}

// Arrow keys move in an open export menu; Escape closes it and goes back to its button.
function onAnswerMenuKey(e) {
  const menu = e.target.closest && e.target.closest("details.answer-export");
  if (!menu) return;
  const items = Array.from(menu.querySelectorAll("[role=menuitem]"));
  if (e.key === "Escape" && menu.open) {
    e.preventDefault();
    menu.open = false;
    menu.querySelector("summary").focus();
  } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    if (!menu.open) menu.open = true;
    const at = items.indexOf(document.activeElement);
    const next = e.key === "ArrowDown" ? (at + 1) % items.length : (at <= 0 ? items.length : at) - 1;
    items[next].focus();
  }
}

// ---- Petition card

function petitionTemplates(record) {
  if (Array.isArray(record.templates)) return stringList(record.templates);
  if (typeof record.template === "string" && record.template !== "") return [record.template];
  return [];
}

// The backend fills files only inside the document store.
function insideStore(path) {
  const root = appState && typeof appState.download_dir === "string" ? appState.download_dir : "";
  if (!root) return false;
  const norm = (p) => String(p).replace(/\\/g, "/").replace(/\/+/g, "/").replace(/\/$/, "");
  const base = norm(root);
  const p = norm(path);
  if (!base || !p.startsWith(base + "/")) return false;
  return !p
    .slice(base.length + 1)
    .split("/")
    .some((part) => part === ".." || part === ".");
}

function renderPetitionCard(record, index) {
  const paths = stringList(record.paths);
  const templates = petitionTemplates(record);
  const unverified = stringList(record.unverified);
  const warnings = stringList(record.warnings);
  const placeholders = stringList(record.placeholders);
  const report = record.report === true;
  const heading = report ? "Belge hazır" : paths.length > 1 && templates.length > 1 ? "Belgeler hazır" : "Dilekçe hazır";
  let html = `<div class="petition-card" data-petition-entry="${index}"><p class="card-title">📄 ${heading}</p>`;
  if (!report) {
    html += templates.length
      ? `<p class="petition-templates">${templates.length > 1 ? "Şablonlar" : "Şablon"}: ${escapeHtml(templates.join(", "))}</p>`
      : '<p class="petition-templates">Şablon kullanılmadı (uygun şablon bulunamadı)</p>';
  }
  if (unverified.length) {
    html +=
      '<p class="note-amber"><b>Kontrol edin:</b> şu kararlar Vadri Zelvo arşivinde bu esas ve karar numaralarıyla bulunamadı: ' +
      `${escapeHtml(unverified.join("; "))}</p>`;
  }
  if (warnings.length) html += `<p class="note-amber"><b>Kurallarınıza göre denetim:</b> ${escapeHtml(warnings.join(" "))}</p>`;
  if (placeholders.length && paths.length && paths.every(insideStore)) {
    html +=
      `<form class="placeholder-form" data-placeholder-form="${index}" autocomplete="off">` +
      `<p>⚠️ Dilekçede doldurulmamış ${placeholders.length} yer var. Buraya yazın, dosyalara işlensin:</p>` +
      placeholders
        .map((p) => `<label class="form-label">${escapeHtml(p)}<input type="text" class="field" name="${escapeHtml(p)}" autocomplete="off"></label>`)
        .join("") +
      '<button type="submit" class="btn-primary">Yer tutucuları uygula</button>' +
      '<p class="text-xs text-muted">Boş bıraktıklarınız dosyada olduğu gibi kalır.</p></form>';
  }
  for (const path of paths) {
    html +=
      `<div class="petition-file"><span class="file-name" title="${escapeHtml(path)}">${escapeHtml(lastComponent(path))}</span>` +
      `<button type="button" class="btn-ghost" data-petition-open="${escapeHtml(path)}">Aç</button>` +
      `<button type="button" class="btn-ghost" data-petition-reveal="${escapeHtml(path)}">Klasörde göster</button></div>`;
  }
  html +=
    `<p class="text-xs text-muted">${placeholders.length ? "Köşeli parantezli yerleri doldurun; " : ""}` +
    "UDF'yi göndermeden önce UYAP Doküman Editörü'nde kontrol edin. Değişiklik için sohbette yazmanız yeterli.</p></div>";
  return html;
}

function placeholderPairs(form) {
  const pairs = [];
  for (const input of form.querySelectorAll("input")) {
    const value = input.value.trim();
    if (value !== "") pairs.push([input.name, value]);
  }
  return pairs;
}

function wirePetitionCard(log, fill) {
  log.addEventListener("submit", (e) => {
    const form = e.target.closest("form[data-placeholder-form]");
    if (!form || !log.contains(form)) return;
    e.preventDefault();
    const pairs = placeholderPairs(form);
    if (pairs.length) fill(Number(form.getAttribute("data-placeholder-form")), pairs);
  });
  log.addEventListener("click", (e) => {
    const open = e.target.closest("[data-petition-open]");
    const reveal = e.target.closest("[data-petition-reveal]");
    if (open && log.contains(open)) openPetitionFile(open.getAttribute("data-petition-open"));
    else if (reveal && log.contains(reveal)) {
      invokeCounted("reveal_path", { path: reveal.getAttribute("data-petition-reveal") }).catch((err) => showFlash(errorText(err)));
    }
  });
}

// Opening is tried straight on the bridge: a file that will not open is shown in its folder instead.
async function openPetitionFile(path) {
  try {
    await window.zelvo.invoke("library_open", { path });
  } catch {
    try {
      await window.zelvo.invoke("reveal_path", { path });
    } catch (err) {
      showFlash(errorText(err));
    }
  }
}

// The chat screen's fill: the values go into the files, the record follows.
async function fillPetitionPlaceholders(tab, index, pairs) {
  const entry = tab.log[index];
  const record = entry && entry.role === "petition" ? parseRecord(entry.text) : null;
  if (!record) return;
  let pdf;
  try {
    pdf = await invokeCounted("fill_petition_placeholders", {
      paths: stringList(record.paths),
      replacements: pairs,
      pdf: Array.isArray(record.pdf) ? record.pdf : [],
    });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  const filled = new Set(pairs.map((p) => p[0]));
  entry.text = JSON.stringify({ ...record, pdf, placeholders: stringList(record.placeholders).filter((p) => !filled.has(p)) });
  const state = cardForms.get(entry);
  if (state) for (const name of filled) delete state.fields[name];
  await saveChatQuietly(tab);
  redrawCardsLog();
  showFlash("Yer tutucular dosyalara işlendi.", true);
}

// ---- Rule cards

function renderRuleCard(rule, index) {
  const status = rule.status;
  const applies = stringList(rule.applies_to);
  let html =
    `<div class="rule-card${status === "dismissed" ? " rule-dismissed" : ""}" data-rule-entry="${index}">` +
    `<p class="card-title">📌 Kural önerisi: ${escapeHtml(rule.topic)}</p>` +
    `<p class="rule-scope text-sm">${rule.slug ? "Var olan kuralınızı günceller · " : ""}` +
    `${rule.always === true ? "Her işte geçerli" : `Geçerli olduğu işler: ${escapeHtml(applies.length ? applies.join(", ") : "—")}`}</p>` +
    `<p class="rule-body">${escapeHtml(rule.body)}</p>`;
  if (status === "saved") {
    html += '<p class="rule-status">✓ Kurallarınıza kaydedildi; bundan sonra hangi yapay zekâyla çalışırsanız çalışın uygulanır.</p>';
  } else if (status === "dismissed") {
    html += '<p class="rule-status">Kaydedilmedi.</p>';
  } else {
    html +=
      '<div class="flex gap-2">' +
      '<button type="button" class="btn-primary" data-rule-action="save">Kaydet</button>' +
      '<button type="button" class="btn-ghost" data-rule-action="edit">Düzenle</button>' +
      '<button type="button" class="btn-ghost" data-rule-action="dismiss">Hayır</button></div>';
  }
  return html + "</div>";
}

function ruleOfRecord(r) {
  return { slug: r.slug ?? null, topic: r.topic, applies_to: r.applies_to, always: r.always, body: r.body };
}

function ruleEntryAt(el) {
  const card = el.closest("[data-rule-entry]");
  const tab = currentTab;
  const entry = card && tab ? tab.log[Number(card.getAttribute("data-rule-entry"))] : null;
  const record = entry && entry.role === "rule" ? parseRecord(entry.text) : null;
  return record ? { card, tab, entry, record } : null;
}

function wireRuleCards(log) {
  log.addEventListener("click", (e) => {
    const button = e.target.closest("[data-rule-action], [data-rule-cancel]");
    if (!button || !log.contains(button)) return;
    const at = ruleEntryAt(button);
    if (!at) return;
    if (button.hasAttribute("data-rule-cancel")) {
      cardForms.delete(at.entry);
      redrawEntryOf(at.card);
      return;
    }
    const action = button.getAttribute("data-rule-action");
    if (at.record.status !== "pending" && at.record.status !== undefined) return;
    if (action === "save") saveRule(at, ruleOfRecord(at.record));
    else if (action === "dismiss") {
      at.entry.text = JSON.stringify({ ...at.record, status: "dismissed" });
      redrawCardsLog();
      saveChatQuietly(at.tab);
    } else if (action === "edit") {
      cardForms.set(at.entry, { fields: {}, ruleOpen: true });
      const index = at.card.getAttribute("data-rule-entry");
      redrawEntryOf(at.card);
      document.querySelector(`#chat-log [data-rule-entry="${index}"] .rule-form input[name=topic]`)?.focus();
    }
  });
  log.addEventListener("submit", (e) => {
    const form = e.target.closest("form.rule-form");
    if (!form || !log.contains(form)) return;
    e.preventDefault();
    const at = ruleEntryAt(form);
    if (at) saveRule(at, readRuleForm(form, at.record.slug ?? null));
  });
}

async function saveRule(at, rule) {
  if (rulesInFlight.has(at.entry)) return;
  rulesInFlight.add(at.entry);
  try {
    await invokeCounted("rule_save", { rule });
  } catch (err) {
    showFlash(errorText(err));
    return;
  } finally {
    rulesInFlight.delete(at.entry);
  }
  at.entry.text = JSON.stringify({ ...rule, status: "saved" });
  cardForms.delete(at.entry);
  redrawCardsLog();
  await saveChatQuietly(at.tab);
  syncRules();
}

// ---- Around the log's drawing

function ruleFormOpen(entry, record) {
  const state = cardForms.get(entry);
  return !!(state && state.ruleOpen && (record.status === "pending" || record.status === undefined));
}

function focusInCardForm(log) {
  const a = document.activeElement;
  return !!(a && log.contains(a) && a.closest(".placeholder-form, .rule-form"));
}

let heldScreenRedraw = null; // a redraw of the whole chat screen that waits like the log's

function holdLog(log) {
  drawHeld = true;
  if (heldLogs.has(log)) return;
  heldLogs.add(log);
  log.addEventListener("focusout", () => {
    setTimeout(() => {
      if (!(drawHeld || heldScreenRedraw) || !log.isConnected || focusInCardForm(log)) return;
      const screen = heldScreenRedraw;
      heldScreenRedraw = null;
      if (screen) screen();
      else redrawCardsLog();
    }, 0);
  });
}

// Before the log draws: true when the redraw is held because the user is
// typing in a card's form; `refreshActivity` then moves only the activity text.
function cardsBeforeDraw(log, refreshActivity) {
  if (!focusInCardForm(log)) {
    drawHeld = false;
    return false;
  }
  holdLog(log);
  if (refreshActivity) refreshActivity();
  return true;
}

// Before the chat screen is drawn again: true when that waits, as the log's
// redraw does, until the focus leaves a card's form; `redraw` then runs.
function cardsHoldScreen(redraw) {
  const log = document.getElementById("chat-log");
  if (!log || !focusInCardForm(log)) {
    heldScreenRedraw = null;
    return false;
  }
  heldScreenRedraw = redraw;
  holdLog(log);
  return true;
}

// After the log drew: the cards' listeners (once per log element), what was
// typed in their forms put back, and the sources column. `drawn` are the
// entries' elements written in this drawing: a form elsewhere kept its fields.
function cardsAfterDraw(log, tab, drawn) {
  installAnswerBar();
  if (!wiredLogs.has(log)) {
    wiredLogs.add(log);
    wirePetitionCard(log, (index, pairs) => {
      const t = currentTab;
      if (t) fillPetitionPlaceholders(t, index, pairs);
    });
    wireRuleCards(log);
    log.addEventListener("input", (e) => rememberCardField(e.target));
    log.addEventListener("change", (e) => rememberCardField(e.target));
  }
  for (const form of drawn.flatMap((el) => Array.from(el.querySelectorAll(".placeholder-form, .rule-form")))) {
    const entry = entryOfForm(form, tab);
    const state = entry && cardForms.get(entry);
    if (!state) continue;
    for (const [name, value] of Object.entries(state.fields)) {
      const field = form.elements.namedItem(name);
      if (!field || field instanceof RadioNodeList) continue;
      if (field.type === "checkbox") field.checked = value === true;
      else if (field.value !== value) field.value = value;
    }
  }
  let last = null;
  for (let i = tab.log.length - 1; i >= 0 && !last; i--) if (tab.log[i].role === "assistant") last = tab.log[i];
  renderSources(last ? last.text : "");
}

function entryOfForm(form, tab) {
  const holder = form.closest("[data-petition-entry], [data-rule-entry]");
  if (!holder || !tab) return null;
  const index = Number(holder.getAttribute("data-petition-entry") ?? holder.getAttribute("data-rule-entry"));
  return tab.log[index] || null;
}

function rememberCardField(field) {
  const form = field.closest && field.closest(".placeholder-form, .rule-form");
  if (!form || !field.name) return;
  const entry = entryOfForm(form, currentTab);
  if (!entry) return;
  let state = cardForms.get(entry);
  if (!state) {
    state = { fields: {}, ruleOpen: form.classList.contains("rule-form") };
    cardForms.set(entry, state);
  }
  state.fields[field.name] = field.type === "checkbox" ? field.checked : field.value;
}

// ---- After a turn: petitions and rule proposals

function petitionFormats() {
  try {
    const v = JSON.parse(storageGet("petition-formats"));
    if (Array.isArray(v) && v.length && v.every((f) => f === "docx" || f === "udf" || f === "pdf")) return v;
  } catch {
    // an unreadable value counts as none
  }
  return ["udf"];
}

function dropEmptyAnswers(tab, userIndex) {
  for (let i = tab.log.length - 1; i > userIndex; i--) {
    const e = tab.log[i];
    if (e.role === "assistant" && String(e.text).trim() === "") tab.log.splice(i, 1);
  }
}

// A failure of the command rejects: the turn ends as failed.
async function makePetition(tab, userIndex) {
  const answers = tab.log.slice(userIndex + 1).filter((e) => e.role === "assistant");
  const result = await invokeCounted("petition_from_answer", {
    tab: tab.id,
    answer: answers.map((e) => e.text).join("\n\n"),
    formats: petitionFormats(),
    date: trShortDate(),
  });
  if (result === null || result === undefined) return;
  for (const e of answers) e.text = stripJsonBlocks(e.text);
  dropEmptyAnswers(tab, userIndex);
  tab.log.push({ role: "petition", text: JSON.stringify(result) });
}

async function makeRuleProposals(tab, userIndex) {
  const answers = tab.log.slice(userIndex + 1).filter((e) => e.role === "assistant" && String(e.text).includes("```kural"));
  if (!answers.length) return;
  let rules;
  try {
    rules = await invokeCounted("rule_proposals", { answer: answers.map((e) => e.text).join("\n\n") });
  } catch {
    rules = [];
  }
  for (const e of answers) e.text = stripRuleBlocks(e.text);
  dropEmptyAnswers(tab, userIndex);
  for (const rule of Array.isArray(rules) ? rules : []) {
    if (rule && typeof rule === "object") tab.log.push({ role: "rule", text: JSON.stringify({ ...rule, status: "pending" }) });
  }
}

// ---- Whole-chat export

const CHAT_EXPORT_PARTS = [
  ["both", "Sorular ve cevaplar"],
  ["answers", "Yalnızca cevaplar"],
  ["questions", "Yalnızca sorular"],
];
const CHAT_EXPORT_FORMATS = [
  ["txt", "Düz metin"],
  ["docx", "Word"],
  ["pdf", "PDF"],
  ["print", "Yazdır"],
];

function chatExportChoice() {
  let stored = null;
  try {
    stored = JSON.parse(storageGet("chatExport"));
  } catch {
    stored = null;
  }
  const pick = (list, value, fallback) => (list.some(([k]) => k === value) ? value : fallback);
  return {
    part: pick(CHAT_EXPORT_PARTS, stored && stored.part, "both"),
    format: pick(CHAT_EXPORT_FORMATS, stored && stored.format, "pdf"),
  };
}

function canExportChat(tab = currentTab) {
  return !!tab && tab.busy !== true && tab.log.some((e) => e.role === "assistant" && answerText(e.text).trim() !== "");
}

// The dialog opens on any chat export control; Escape or "Vazgeç" closes it.
function exportWholeChat(tab = currentTab) {
  const old = document.getElementById("chat-export-dialog");
  if (old && old.open) return;
  if (old) old.remove();
  if (!canExportChat(tab)) return;
  const choice = chatExportChoice();
  const radios = (name, list, chosen) =>
    list
      .map(([k, label]) => `<label class="flex items-center gap-2"><input type="radio" name="${name}" value="${k}"${k === chosen ? " checked" : ""}> ${label}</label>`)
      .join("");
  const dialog = document.createElement("dialog");
  dialog.id = "chat-export-dialog";
  dialog.className = "modal card";
  dialog.setAttribute("aria-labelledby", "chat-export-title");
  dialog.innerHTML =
    '<form class="flex flex-col gap-3"><p class="screen-title" id="chat-export-title">Tüm sohbeti kaydet / yazdır</p>' +
    `<fieldset><legend>İçerik</legend>${radios("part", CHAT_EXPORT_PARTS, choice.part)}</fieldset>` +
    `<fieldset><legend>Biçim</legend>${radios("format", CHAT_EXPORT_FORMATS, choice.format)}</fieldset>` +
    '<div class="flex gap-2"><button type="button" class="btn-ghost" data-export-cancel>Vazgeç</button>' +
    '<button type="submit" class="btn-primary">Kaydet</button></div></form>';
  document.body.appendChild(dialog);
  dialog.addEventListener("close", () => dialog.remove());
  dialog.querySelector("[data-export-cancel]").addEventListener("click", () => dialog.close());
  dialog.querySelector("form").addEventListener("submit", (e) => {
    e.preventDefault();
    const form = e.target;
    const part = form.elements.part.value;
    const format = form.elements.format.value;
    dialog.close();
    runChatExport(tab, part, format);
  });
  dialog.showModal();
  dialog.querySelector("input:checked")?.focus();
}

async function runChatExport(tab, part, format) {
  storageSet("chatExport", JSON.stringify({ part, format }));
  const date = trShortDate();
  const entries = tab.log
    .filter((e) => e.role === "user" || e.role === "assistant")
    .map((e) => ({ role: e.role, text: e.role === "user" ? stripPasteMarkers(e.text) : answerText(e.text) }));
  let path;
  try {
    path = await invokeCounted("answer_export", {
      tab: tab.id,
      answer: chatTranscript(tab.title || "Sohbet", date, entries, part),
      format,
      date,
    });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (format !== "print") await revealSaved(path);
}

// The Markdown transcript: questions cannot open headings or fences, answers'
// headings sit one level under the section's.
function chatTranscript(title, date, entries, part) {
  const kept = entries.filter((e) => {
    if (String(e.text ?? "").trim() === "") return false;
    if (part === "answers") return e.role === "assistant";
    if (part === "questions") return e.role === "user";
    return e.role === "user" || e.role === "assistant";
  });
  let questions = 0;
  let answers = 0;
  const sections = kept.map((e) => {
    const text = String(e.text).trim();
    if (e.role === "user") return `## Soru ${++questions}\n\n${text.replace(/^([ \t]*)(#|```)/gm, "$1\u2060$2")}`;
    return `## Cevap ${++answers}\n\n${text.replace(/^(#{1,5}) /gm, "#$1 ")}`;
  });
  return [`# ${title}`, `Sohbet kaydı · ${date}`, ...sections].join("\n\n");
}

// Every element marked as the chat export control (the header's "⇩", the log's line) opens the dialog.
document.addEventListener("click", (e) => {
  const control = e.target instanceof Element ? e.target.closest("[data-chat-export]") : null;
  if (control) exportWholeChat();
});
