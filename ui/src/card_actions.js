// What the log's cards do: an answer's copy and export buttons, the petition
// card's placeholder form and its files, the rule proposal's save, edit and
// dismiss.

import { answerText, parseRecord, stringList } from "./answer_text.js";
import { invokeCounted } from "./bridge.js";
import { forgetCardFields, forgetCardForm, openRuleForm, rememberCardField } from "./card_forms.js";
import { revealSaved } from "./chat_export.js";
import { redrawCardsLog, redrawEntryOf } from "./chat_log.js";
import { currentTab } from "./chat_tabs.js";
import { trShortDate } from "./dates.js";
import { showFlash } from "./flash.js";
import { errorText } from "./html.js";
import { readRuleForm } from "./rule_form.js";
import { syncRules } from "./rules_sync.js";

const rulesInFlight = new WeakSet(); // entries whose rule is being saved
let answerBarInstalled = false;
const COPIED_SHOW_MS = 3_000;
const COPIED_FADE_MS = 500;

function saveChatQuietly(tab) {
  return invokeCounted("chat_save", { tab: tab.id, messages: tab.log }).catch(() => {});
}

// ---- Answers' action bar

// The one handler of every answer's action bar.
export function installAnswerBar() {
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
  forgetCardFields(entry, filled);
  await saveChatQuietly(tab);
  redrawCardsLog();
  showFlash("Yer tutucular dosyalara işlendi.", true);
}

// ---- Rule cards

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
      forgetCardForm(at.entry);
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
      openRuleForm(at.entry);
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
  forgetCardForm(at.entry);
  redrawCardsLog();
  await saveChatQuietly(at.tab);
  syncRules();
}

// The cards' listeners on the chat screen's log element.
export function wireCardActions(log) {
  wirePetitionCard(log, (index, pairs) => {
    const t = currentTab;
    if (t) fillPetitionPlaceholders(t, index, pairs);
  });
  wireRuleCards(log);
  log.addEventListener("input", (e) => rememberCardField(e.target));
  log.addEventListener("change", (e) => rememberCardField(e.target));
}
