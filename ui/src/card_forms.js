// What the user typed into the forms of the log's cards (a petition's
// placeholders, a rule proposal's edit form), kept per entry so that a redraw
// of the log puts it back.

import { currentTab } from "./chat_tabs.js";

const cardForms = new WeakMap(); // entry -> { fields: { name: value }, ruleOpen: boolean }

export function ruleFormOpen(entry, record) {
  const state = cardForms.get(entry);
  return !!(state && state.ruleOpen && (record.status === "pending" || record.status === undefined));
}

export function focusInCardForm(log) {
  const a = document.activeElement;
  return !!(a && log.contains(a) && a.closest(".placeholder-form, .rule-form"));
}

function entryOfForm(form, tab) {
  const holder = form.closest("[data-petition-entry], [data-rule-entry]");
  if (!holder || !tab) return null;
  const index = Number(holder.getAttribute("data-petition-entry") ?? holder.getAttribute("data-rule-entry"));
  return tab.log[index] || null;
}

// Puts back what was typed into these forms of the tab's log.
export function restoreCardForms(forms, tab) {
  for (const form of forms) {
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
}

export function rememberCardField(field) {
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

// The rule proposal's edit form opens, empty of typed values.
export function openRuleForm(entry) {
  cardForms.set(entry, { fields: {}, ruleOpen: true });
}

// The entry's form is closed and what was typed into it forgotten.
export function forgetCardForm(entry) {
  cardForms.delete(entry);
}

// Fields whose values went into the files are typed no more.
export function forgetCardFields(entry, names) {
  const state = cardForms.get(entry);
  if (state) for (const name of names) delete state.fields[name];
}
