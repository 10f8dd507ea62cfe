// The cards of the chat log as HTML: an answer with its analysis plan, source
// badges and action bar, the sources column, the petition card with its
// placeholder form and the rule proposal card.

import { lastStreamedView } from "./answer_blocks.js";
import { answerText, parseAnalysisPlan, stringList } from "./answer_text.js";
import { appState } from "./app_state.js";
import { badgeColour, sourceBadge } from "./badges.js";
import { escapeHtml } from "./html.js";
import { icon } from "./icons.js";
import { addSourceBadges, collectSources, renderMarkdown } from "./markdown.js";
import { lastComponent } from "./text.js";

const writtenSources = new WeakMap(); // sources column -> the HTML last written into it

// ---- Analysis plan

export function renderAnalysisPlan(plan, open) {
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

// ---- Answers and their sources

// A folded answer's bar holds its note and a button that saves its whole text.
export function renderAnswerActions(index, foldedNote = "") {
  const items = [
    ["print", "Yazdır"],
    ["docx", "Word"],
    ["pdf", "PDF"],
    ["xlsx", "Excel"],
  ];
  return (
    `<div class="answer-actions" data-answer-actions="${index}">` +
    (foldedNote ? `${foldedNote}<button type="button" class="btn-ghost" data-answer-export="txt">⇩ Tamamını metin dosyası olarak kaydet</button>` : "") +
    `<button type="button" class="btn-ghost" data-answer-copy>${icon("copy", "icon chip-icon")}Kopyala</button>` +
    '<details class="menu answer-export"><summary class="btn-ghost" aria-haspopup="menu">⇩ Dışa aktar ▾</summary>' +
    '<div class="menu-items" role="menu">' +
    items.map(([f, label]) => `<button type="button" role="menuitem" data-answer-export="${f}">${label}</button>`).join("") +
    "</div></details></div>"
  );
}

export function renderAnswer(text, index, style, streaming) {
  const { plan } = parseAnalysisPlan(text, streaming);
  const shown = answerText(text, streaming);
  let html = plan ? renderAnalysisPlan(plan, streaming) : "";
  if (shown.trim() !== "") {
    const body = addSourceBadges(renderMarkdown(shown), collectSources(shown), sourceBadge);
    html += `<div class="${escapeHtml(style)}">${body}${streaming ? "" : renderAnswerActions(index)}</div>`;
  }
  return html;
}

// `shown`, when given, is the text as shown already worked out (of the answer streaming in the log),
// and `found` its sources when they were read already.
// The sources of the last finished answer read, kept with its text: every drawing of the log asks.
let sourcesOf = { text: null, sources: [] };

export function renderSources(text, shown, found) {
  const column = document.getElementById("chat-sources");
  if (!column) return;
  // The answer streaming in the log has its text as shown worked out already.
  const view = lastStreamedView();
  let sources;
  if (Array.isArray(found)) sources = found;
  else if (typeof shown === "string") sources = collectSources(shown);
  else if (view.plain && view.raw === text) sources = collectSources(view.shown);
  else if (sourcesOf.text === text) sources = sourcesOf.sources;
  else sourcesOf = { text, sources: (sources = collectSources(answerText(text ?? ""))) };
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

export function renderPetitionCard(record, index) {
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

// ---- Rule card

export function renderRuleCard(rule, index) {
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
