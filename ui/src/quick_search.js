// The quick search screen `search`: a keyword search of the archive, one
// result group per research tool with paging, and a search from facts in
// which the AI of the settings searches and names the closest sources with
// its reasons while a step log shows its progress. A hit opens in the reader,
// which stands beside the results as the screen's side panel.

import { appState, currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { factStepLabel, parseFactHits, toolLabels } from "./fact_answer.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { registerScreen } from "./layout.js";
import { renderMarkdown } from "./markdown.js";
import { providerLabel } from "./providers.js";
import { openReader, readerHit, readerShown, renderReader, setReaderPanel } from "./reader.js";

export const courtTypes = Object.freeze([
  ["yargitay", "Yargıtay"],
  ["danistay", "Danıştay"],
  ["istinaf_hukuk", "İstinaf (BAM)"],
  ["yerel_hukuk", "Yerel mahkeme"],
  ["kyb", "Kanun yararına bozma"],
  ["aym", "Anayasa Mahkemesi"],
  ["kurum", "Kurum kararları"],
]);

export const legislationTypes = Object.freeze([
  ["kanun", "Kanun"],
  ["cb_kararname", "CB kararnamesi"],
  ["yonetmelik", "Yönetmelik"],
  ["cb_yonetmelik", "CB yönetmeliği"],
  ["cb_karar", "CB kararı"],
  ["cb_genelge", "CB genelgesi"],
  ["khk", "KHK"],
  ["tuzuk", "Tüzük"],
  ["kky", "Kurum yönetmeliği"],
  ["uy", "Üniversite yönetmeliği"],
  ["tebligler", "Tebliğ"],
  ["mulga", "Mülga mevzuat"],
]);

const SCOPES = Object.freeze([
  ["ictihat", "İçtihat"],
  ["mevzuat", "Mevzuat"],
]);
const KEYWORD_SORTS = Object.freeze([
  ["best_match", "En ilgili"],
  ["decision_date", "Tarihe göre"],
]);
const FILTER_SORTS = Object.freeze([
  ["best_match", "En ilgili"],
  ["decision_date", "En yeni"],
]);
const FILTER_FIELDS = Object.freeze(["daire", "esasYil", "kararYil", "mevzuatAdi", "mevzuatNo", "from", "to"]);

// The archive takes phrases of at most 500 characters.
const KEYWORD_MAX = 500;
const FACTS_MAX = 1000;
const KEYWORD_MIN = 3;
const FACTS_MIN = 10;
const PAGE_SIZE = 10;

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

// The screen's state for the whole run: leaving and coming back shows it as it was.
export const searchState = {
  mode: "keyword",
  keywordText: "",
  factsText: "",
  scope: ["ictihat"],
  caseLaw: [],
  legislation: [],
  daire: "",
  esasYil: "",
  kararYil: "",
  mevzuatAdi: "",
  mevzuatNo: "",
  from: "",
  to: "",
  sort: "best_match",
  filtersOpen: false,
  busy: false,
  groups: [],
  facts: null,
};
let factSort = "best_match";
let factStepsOpen = false;
let drawnHits = []; // the hits of the cards on screen, by their data-hit number

const keywordMode = () => searchState.mode === "keyword";
const inScope = (scope) => searchState.scope.length === 0 || searchState.scope.includes(scope);
const labelsOf = (table, ids) => table.filter(([id]) => ids.includes(id)).map(([, label]) => label);

function isShown() {
  return currentScreen === "search" && document.getElementById("search") !== null;
}

// ---- Requests

export function buildSearchRequests(page) {
  const s = searchState;
  const common = { phrase: s.keywordText.trim(), sort_by: s.sort, page, page_size: PAGE_SIZE };
  if (s.from) common.date_start = s.from;
  if (s.to) common.date_end = s.to;
  const set = (args, key, value) => {
    const v = String(value ?? "").trim();
    if (v !== "") args[key] = v;
  };
  const year = (args, key, value) => {
    const n = Number.parseInt(String(value ?? "").trim(), 10);
    if (Number.isFinite(n)) args[key] = n;
  };
  const out = [];
  if (inScope("ictihat")) {
    const chosen = s.caseLaw;
    const none = chosen.length === 0;
    const ordinary = chosen.filter((c) => c !== "aym" && c !== "kurum");
    if (none || ordinary.length > 0) {
      const args = { ...common };
      if (ordinary.length > 0) args.court_types = ordinary;
      set(args, "daire", s.daire);
      year(args, "esas_yil", s.esasYil);
      year(args, "karar_yil", s.kararYil);
      out.push({ tool: "search_decisions", args, quiet: false });
    }
    if (none || chosen.includes("aym")) out.push({ tool: "search_constitutional_court", args: { ...common }, quiet: false });
    // Without a chosen court the institutions are searched by the way: their failure is not reported.
    if (none || chosen.includes("kurum")) out.push({ tool: "search_institution_decisions", args: { ...common }, quiet: none });
  }
  if (inScope("mevzuat")) {
    const args = { ...common };
    if (s.legislation.length > 0) args.legislation_types = [...s.legislation];
    set(args, "mevzuat_adi", s.mevzuatAdi);
    set(args, "mevzuat_no", s.mevzuatNo);
    out.push({ tool: "search_legislation", args, quiet: false });
  }
  return out;
}

export async function runArchiveSearch(tool, args, page, quiet) {
  const label = toolLabels[tool] ?? tool;
  try {
    const r = await invokeCounted("archive_search", { tool, args: { ...args, page } });
    const hits = (Array.isArray(r && r.hits) ? r.hits : []).map((h) => ({ ...h, tool }));
    return { tool, label, summary: String((r && r.summary) ?? ""), hits, page, more: hits.length >= PAGE_SIZE, error: null };
  } catch (err) {
    return { tool, label, summary: "", hits: [], page, more: false, error: quiet ? null : errorText(err) };
  }
}

export async function runKeywordSearch() {
  const s = searchState;
  if (s.keywordText.trim().length < KEYWORD_MIN) {
    showFlash("En az 3 karakter yazın.");
    return;
  }
  if (s.busy) return;
  const requests = buildSearchRequests(1);
  s.busy = true;
  s.groups = [];
  repaint();
  // The backend runs them one after another on its one research session.
  const groups = await Promise.all(requests.map((r) => runArchiveSearch(r.tool, r.args, 1, r.quiet)));
  s.groups = groups.filter((g) => g.hits.length > 0 || g.error);
  s.busy = false;
  if (isShown()) refresh();
  if (s.groups.length === 0) showFlash("Sonuç bulunamadı. Daha az ya da farklı kelimelerle deneyin.");
}

async function loadMore(group) {
  const s = searchState;
  if (s.busy) return;
  const next = buildSearchRequests(group.page + 1).find((r) => r.tool === group.tool);
  if (!next) return;
  s.busy = true;
  repaint();
  const more = await runArchiveSearch(next.tool, next.args, group.page + 1, false);
  group.hits.push(...more.hits);
  group.page = more.page;
  group.more = more.more;
  group.error = more.error;
  s.busy = false;
  if (isShown()) refresh();
}

// Where the AI is to search, in words.
function factScope() {
  const s = searchState;
  const parts = [];
  if (inScope("ictihat")) {
    parts.push(s.caseLaw.length ? `içtihat (${labelsOf(courtTypes, s.caseLaw).join(", ")})` : "içtihat (tüm mahkemeler ve kurumlar)");
  }
  if (inScope("mevzuat")) {
    parts.push(s.legislation.length ? `mevzuat (${labelsOf(legislationTypes, s.legislation).join(", ")})` : "mevzuat");
  }
  return parts.join(" ve ");
}

// A search from facts cannot be stopped: it runs on, and fills its step log,
// while the user is elsewhere.
export async function runFactSearch() {
  const s = searchState;
  const text = s.factsText.trim();
  if (text.length < FACTS_MIN) {
    showFlash("Olayı birkaç cümleyle anlatın.");
    return;
  }
  if (s.busy) return;
  const facts = { log: [], text: "", hits: [], done: false };
  s.busy = true;
  s.facts = facts;
  repaint();
  const channel = new window.zelvo.Channel((event) => {
    if (event && event.type === "tool_call") facts.log.push(factStepLabel(event.name));
    if (s.facts === facts && isShown()) drawResults();
  });
  let flash = null;
  try {
    const answer = await invokeCounted("fact_search", { text, scope: factScope(), onEvent: channel });
    const parsed = parseFactHits(answer);
    facts.text = parsed.text;
    facts.hits = parsed.hits;
    facts.done = true;
    if (!facts.hits.length && !facts.text) flash = "Yapay zekâ bir sonuç döndürmedi; olayı biraz daha ayrıntılı anlatıp tekrar deneyin.";
  } catch (err) {
    if (s.facts === facts) s.facts = null;
    flash = errorText(err);
  }
  s.busy = false;
  if (isShown()) refresh();
  if (flash) showFlash(flash);
}

function runSearch() {
  if (keywordMode()) runKeywordSearch();
  else runFactSearch();
}

export function openSearchHit(hit) {
  const group = hit.tool === "search_decisions" ? "decisions" : hit.tool === "search_legislation" ? "legislation" : "institutions";
  const terms = keywordMode() ? searchState.keywordText.trim() : "";
  openReader(group, hit.id, terms === "" ? null : terms, null, hit, null, null);
}

// ---- The form

// Takes into the state what the form on the page shows: the text of the mode,
// the scope, and the chips and fields that are on the page (hidden filters
// keep their values).
function readForm() {
  const root = document.getElementById("search");
  if (!root) return;
  const s = searchState;
  const text = root.querySelector("#search-text");
  if (text) {
    if (keywordMode()) s.keywordText = text.value;
    else s.factsText = text.value;
  }
  const ticked = (kind) => {
    const chips = Array.from(root.querySelectorAll(`input[data-chip="${kind}"]`));
    return chips.length ? chips.filter((c) => c.checked).map((c) => c.value) : null;
  };
  s.scope = ticked("scope") ?? s.scope;
  s.caseLaw = ticked("court") ?? s.caseLaw;
  s.legislation = ticked("legislation") ?? s.legislation;
  for (const field of root.querySelectorAll("[data-field]")) {
    const name = field.getAttribute("data-field");
    if (name === "sort") s.sort = FILTER_SORTS.some(([k]) => k === field.value) ? field.value : "best_match";
    else if (FILTER_FIELDS.includes(name)) s[name] = field.value;
  }
}

function activeFilters() {
  const s = searchState;
  return s.caseLaw.length + s.legislation.length + FILTER_FIELDS.filter((f) => String(s[f]).trim() !== "").length + (s.sort !== "best_match" ? 1 : 0);
}

function chipHtml(kind, id, label, on) {
  return (
    `<label class="search-chip${on ? " search-chip-on" : ""}"><input type="checkbox" id="search-${kind}-${id}" data-chip="${kind}" value="${id}"${on ? " checked" : ""}>` +
    `${on ? "✓ " : ""}${escapeHtml(label)}</label>`
  );
}

function fieldHtml(name, label, attrs) {
  return (
    `<div class="search-field"><label class="form-label" for="search-${name}">${label}</label>` +
    `<input class="field" id="search-${name}" data-field="${name}" value="${escapeHtml(searchState[name])}" ${attrs}></div>`
  );
}

// A scope's filters: its title and note, its type chips and, in keyword mode, its fields.
function scopeFiltersHtml(title, note, kind, types, chosen, fields) {
  return (
    `<p class="search-filter-title">${title}</p><p class="text-muted text-sm">${note}</p>` +
    `<div class="search-chips">${types.map(([id, label]) => chipHtml(kind, id, label, chosen.includes(id))).join("")}</div>` +
    (keywordMode() ? `<div class="search-fields">${fields.join("")}</div>` : "")
  );
}

function filtersHtml(submitName) {
  const s = searchState;
  const keyword = keywordMode();
  let html = '<div class="search-filters" id="search-filters">';
  if (inScope("ictihat")) {
    html += scopeFiltersHtml("İçtihat", "Seçmezseniz tüm mahkemeler ve kurumlar aranır.", "court", courtTypes, s.caseLaw, [
      fieldHtml("daire", "Daire / kurul", 'type="text" placeholder="ör. 3. Hukuk Dairesi"'),
      fieldHtml("esasYil", "Esas yılı", 'type="text" inputmode="numeric" maxlength="4" data-digits placeholder="2023"'),
      fieldHtml("kararYil", "Karar yılı", 'type="text" inputmode="numeric" maxlength="4" data-digits placeholder="2024"'),
    ]);
  }
  if (inScope("mevzuat")) {
    html += scopeFiltersHtml("Mevzuat", "Seçmezseniz tüm mevzuat türleri aranır.", "legislation", legislationTypes, s.legislation, [
      fieldHtml("mevzuatAdi", "Mevzuat adı", 'type="text" placeholder="ör. Türk Borçlar"'),
      fieldHtml("mevzuatNo", "Mevzuat no", 'type="text" placeholder="6098"'),
    ]);
  }
  if (keyword) {
    const sorts = FILTER_SORTS.map(([k, label]) => `<option value="${k}"${s.sort === k ? " selected" : ""}>${label}</option>`).join("");
    html +=
      '<div class="search-fields">' +
      fieldHtml("from", "Tarih (başlangıç)", 'type="date"') +
      fieldHtml("to", "Tarih (bitiş)", 'type="date"') +
      `<div class="search-field"><label class="form-label" for="search-sort">Sıralama</label><select class="field" id="search-sort" data-field="sort">${sorts}</select></div>` +
      "</div>";
  }
  html +=
    '<div class="search-filters-foot"><button type="button" class="btn-ghost" id="search-filters-clear">Filtreleri temizle</button>' +
    `<span class="text-muted text-sm">Filtreleri uygulamak için «${submitName}»a basın.</span></div></div>`;
  return html;
}

function formHtml() {
  const s = searchState;
  const keyword = keywordMode();
  const text = keyword ? s.keywordText : s.factsText;
  const max = keyword ? KEYWORD_MAX : FACTS_MAX;
  const submitName = keyword ? "Ara" : "Kararları bul";
  const modes = [
    ["keyword", "Semantik Arama"],
    ["facts", "Olaydan Karara"],
  ]
    .map(([m, label]) => {
      const on = s.mode === m;
      return `<button type="button" class="search-mode${on ? " search-mode-on" : ""}" id="search-mode-${m}" data-mode="${m}" aria-pressed="${on}">${label}</button>`;
    })
    .join("");
  const provider = providerLabel(appState && appState.settings ? appState.settings.provider : "");
  const hint = keyword
    ? 'Kelimelerle arayın; içinde bu kelimeler geçen kararlar ve mevzuat listelenir. Tam ifade için tırnak ("haksız fesih"), zorunlu kelime için +, hariç tutmak için − kullanabilirsiniz.'
    : `Olayı kendi cümlelerinizle anlatın; yapay zekâ hukuki meseleleri çıkarır, arşivde arar ve olayınıza en yakın kararları gerekçesiyle listeler. Ayarlar'daki sağlayıcı kullanılır: <strong>${escapeHtml(provider)}</strong>.`;
  const placeholder = keyword
    ? 'ör. "kira tespit" hakkaniyet indirimi'
    : "ör. Müvekkilim 2019'dan beri kiracı olduğu işyerinde, ev sahibi kira bedelini piyasa değerine çekmek için tespit davası açtı. Bilirkişi benzer kiraları esas aldı ama hakkaniyet indirimi uygulamadı…";
  const submit = s.busy ? `${SPINNER} ${keyword ? "Aranıyor…" : "Yapay zekâ çalışıyor…"}` : submitName;
  const n = activeFilters();
  return (
    '<p class="screen-title">Hızlı Arama</p>' +
    `<div class="search-modes" role="group" aria-label="Arama türü">${modes}</div>` +
    '<form class="card search-form" id="search-form">' +
    `<p class="search-hint">${hint}</p>` +
    `<label class="form-label" for="search-text">${keyword ? "Aranacak kelimeler" : "Olay"}</label>` +
    `<textarea class="field search-text" id="search-text" rows="${keyword ? 3 : 6}" maxlength="${max}" placeholder="${escapeHtml(placeholder)}">${escapeHtml(text)}</textarea>` +
    `<div class="search-under text-muted text-sm"><span>${keyword ? "Arşiv en fazla 500 karakterlik ifade kabul ediyor." : "Ne kadar ayrıntı, o kadar isabetli sonuç."}</span>` +
    `<span id="search-count">${text.length}/${max}</span></div>` +
    '<div class="search-scope"><span class="form-label">Nerede aransın?</span>' +
    `<span class="search-chips">${SCOPES.map(([id, label]) => chipHtml("scope", id, label, s.scope.includes(id))).join("")}</span>` +
    '<span class="text-muted text-sm">Seçmezseniz ikisinde de aranır.</span>' +
    `<button type="submit" class="btn-primary search-submit" id="search-submit"${s.busy ? " disabled" : ""}>${submit}</button></div>` +
    `<button type="button" class="link-button search-filters-toggle" id="search-filters-toggle" aria-expanded="${s.filtersOpen}">` +
    `${s.filtersOpen ? "▾" : "▸"} Gelişmiş filtreler${n > 0 ? ` (${n})` : ""}</button>` +
    (s.filtersOpen ? filtersHtml(submitName) : "") +
    "</form>"
  );
}

// ---- The results

function hitCard(hit) {
  const at = drawnHits.push(hit) - 1;
  const open = readerHit() === hit;
  return (
    `<button type="button" class="card hit-card${open ? " hit-open" : ""}" data-hit="${at}">` +
    `<span class="hit-title">${escapeHtml(hit.title || "Belge")}</span>` +
    (hit.reason ? `<span class="hit-reason"><strong>Neden ilgili:</strong> ${escapeHtml(hit.reason)}</span>` : "") +
    (hit.excerpt ? `<span class="hit-excerpt">${escapeHtml(hit.excerpt)}</span>` : "") +
    "</button>"
  );
}

function sortBar(current) {
  const buttons = KEYWORD_SORTS.map(
    ([k, label]) =>
      `<button type="button" class="search-sort${current === k ? " search-sort-on" : ""}" data-sort="${k}" aria-pressed="${current === k}"${searchState.busy ? " disabled" : ""}>${label}</button>`,
  ).join("");
  return `<div class="search-sortbar"><span>Sırala:</span>${buttons}</div>`;
}

function keywordResultsHtml() {
  const s = searchState;
  if (s.groups.length === 0) return "";
  const groups = s.groups
    .map(
      (g, i) =>
        '<section class="search-group">' +
        `<div class="search-group-head"><p class="search-group-label">${escapeHtml(g.label)}</p>` +
        `<span class="${g.error ? "text-error" : "text-muted"} text-sm">${escapeHtml(g.error || g.summary)}</span></div>` +
        g.hits.map(hitCard).join("") +
        (g.more ? `<button type="button" class="btn-ghost search-more" data-more="${i}"${s.busy ? " disabled" : ""}>Daha fazla göster</button>` : "") +
        "</section>",
    )
    .join("");
  return sortBar(s.sort) + groups;
}

// The first dd.mm.yyyy of a title as a number to sort by, or null.
function titleDate(title) {
  const m = /(\d{2})\.(\d{2})\.(\d{4})/.exec(String(title ?? ""));
  return m ? Number(m[3] + m[2] + m[1]) : null;
}

function sortedFactHits(hits) {
  if (factSort !== "decision_date") return hits;
  return hits
    .map((hit, i) => ({ hit, i, date: titleDate(hit.title) }))
    .sort((a, b) => {
      if (a.date === null || b.date === null) return a.date === b.date ? a.i - b.i : a.date === null ? 1 : -1;
      return b.date - a.date || a.i - b.i;
    })
    .map((x) => x.hit);
}

function factsResultsHtml() {
  const f = searchState.facts;
  if (!f) return "";
  let html = "";
  if (f.log.length > 0) {
    const summary = `${f.done ? "Araştırma tamamlandı" : `${SPINNER} Araştırılıyor…`} (${f.log.length} adım)`;
    html +=
      `<details class="card fact-steps keep-open" id="fact-steps"${factStepsOpen ? " open" : ""}><summary>${summary}</summary>` +
      `<ol class="fact-step-list">${f.log.map((step) => `<li>${escapeHtml(step)}</li>`).join("")}</ol></details>`;
  } else if (!f.done) {
    html += `<div class="card fact-waiting" role="status">${SPINNER} Araştırılıyor…</div>`;
  }
  if (f.text) html += `<div class="card fact-prose">${renderMarkdown(f.text)}</div>`;
  if (f.hits.length > 0) {
    html += '<p class="search-results-title">Olayınıza en yakın kaynaklar</p>' + sortBar(factSort) + sortedFactHits(f.hits).map(hitCard).join("");
  }
  return html;
}

function resultsHtml() {
  // The toggle event comes a task after the click that folds the log: a
  // drawing in between reads the fold from the page.
  const steps = document.getElementById("fact-steps");
  if (steps) factStepsOpen = steps.open;
  drawnHits = [];
  return keywordMode() ? keywordResultsHtml() : factsResultsHtml();
}

// Only the results: the form keeps what is typed in it.
function drawResults() {
  const el = document.getElementById("search-results");
  if (el) el.innerHTML = resultsHtml();
}

// ---- Drawing

// The screen's frame stays while the screen is shown, and so does the reader
// panel in it: a drawing replaces the form and the results, and the panel's
// document is drawn again only when it changed (a law lays out slowly).
export function renderQuickSearch() {
  invokeCounted("search_hide").catch(() => {});
  // The reader is this screen's panel: no drawer over it.
  document.getElementById("doc-drawer")?.remove();
  const screen = screenElement();
  if (!screen) return;
  let root = document.getElementById("search");
  if (!root || !screen.contains(root)) {
    screen.innerHTML = '<div class="search-screen" id="search"><div class="search-main" id="search-main"></div></div>';
    root = document.getElementById("search");
    wireQuickSearch(root);
  }
  const withReader = readerShown();
  root.classList.toggle("search-with-reader", withReader);
  root.querySelector("#search-main").innerHTML = `${formHtml()}<div class="search-results" id="search-results">${resultsHtml()}</div>`;
  let panel = root.querySelector("#reader-panel");
  if (withReader) {
    if (!panel) {
      panel = document.createElement("div");
      panel.className = "reader-panel";
      panel.id = "reader-panel";
      root.append(panel);
    }
    renderReader(panel);
  } else if (panel) {
    panel.remove();
  }
}

// A drawing after a control's change: the focused control keeps the focus.
function repaint() {
  const focusId = document.activeElement && document.activeElement.id;
  renderQuickSearch();
  const el = focusId ? document.getElementById(focusId) : null;
  if (el && document.activeElement !== el) el.focus({ preventScroll: true });
}

// A drawing from outside the form (a reply, the reader): what is typed stays.
function refresh() {
  readForm();
  repaint();
}

// Every control is heard on the screen's frame, which outlives the drawings.
export function wireQuickSearch(root) {
  const countText = (text) => `${text.value.length}/${keywordMode() ? KEYWORD_MAX : FACTS_MAX}`;
  root.addEventListener("submit", (e) => {
    if (e.target.id !== "search-form") return;
    e.preventDefault();
    if (searchState.busy) return;
    readForm();
    runSearch();
  });
  root.addEventListener("input", (e) => {
    const el = e.target;
    if (el.id === "search-text") {
      const count = root.querySelector("#search-count");
      if (count) count.textContent = countText(el);
    } else if (el.matches && el.matches("input[data-digits]")) {
      el.value = el.value.replace(/\D/g, "");
    }
  });
  root.addEventListener("keydown", (e) => {
    if (e.target.id !== "search-text" || e.key !== "Enter" || !(e.metaKey || e.ctrlKey)) return;
    e.preventDefault();
    const form = root.querySelector("#search-form");
    if (form && !searchState.busy) form.requestSubmit();
  });
  root.addEventListener("change", (e) => {
    if (!e.target.matches || !e.target.matches("#search-main input[data-chip]")) return;
    refresh();
  });
  // The step log's fold survives the redraws (a toggle event does not bubble).
  root.addEventListener(
    "toggle",
    (e) => {
      if (e.target.id === "fact-steps") factStepsOpen = e.target.open;
    },
    true,
  );
  root.addEventListener("click", (e) => {
    const el = e.target instanceof Element ? e.target.closest("button") : null;
    if (!el || !root.querySelector("#search-main").contains(el)) return;
    const s = searchState;
    if (el.hasAttribute("data-mode")) {
      readForm();
      s.mode = el.getAttribute("data-mode") === "facts" ? "facts" : "keyword";
      repaint();
    } else if (el.id === "search-filters-toggle") {
      readForm();
      s.filtersOpen = !s.filtersOpen;
      repaint();
    } else if (el.id === "search-filters-clear") {
      readForm();
      s.caseLaw = [];
      s.legislation = [];
      for (const f of FILTER_FIELDS) s[f] = "";
      s.sort = "best_match";
      repaint();
    } else if (el.hasAttribute("data-sort")) {
      const sort = el.getAttribute("data-sort") === "decision_date" ? "decision_date" : "best_match";
      if (!keywordMode()) {
        factSort = sort;
        drawResults();
        return;
      }
      readForm();
      s.sort = sort;
      runKeywordSearch();
    } else if (el.hasAttribute("data-more")) {
      const group = s.groups[Number(el.getAttribute("data-more"))];
      readForm();
      if (group) loadMore(group);
    } else if (el.hasAttribute("data-hit")) {
      const hit = drawnHits[Number(el.getAttribute("data-hit"))];
      readForm();
      if (hit) openSearchHit(hit);
    }
  });
}

registerScreen("search", renderQuickSearch);
setReaderPanel("search", refresh);
