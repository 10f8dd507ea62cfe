// The edit form of one rule: drawn under a rule proposal in the chat log and
// in the settings screen's rule list, and read back into a rule record.

import { escapeHtml } from "./html.js";

// rule: { topic, applies_to, always, body } (missing fields are empty).
export function renderRuleForm(rule) {
  const r = rule && typeof rule === "object" ? rule : {};
  const applies = Array.isArray(r.applies_to) ? r.applies_to.filter((x) => typeof x === "string").join(", ") : "";
  return (
    '<form class="rule-form flex flex-col gap-2" autocomplete="off">' +
    '<label class="form-label">Konu' +
    `<input type="text" class="field" name="topic" required value="${escapeHtml(typeof r.topic === "string" ? r.topic : "")}"></label>` +
    '<label class="form-label">Hangi işlerde (virgülle)' +
    `<input type="text" class="field" name="applies_to" placeholder="ör. dilekçe, temyiz" value="${escapeHtml(applies)}"></label>` +
    `<label class="flex items-center gap-2"><input type="checkbox" name="always"${r.always === true ? " checked" : ""}> Her işte geçerli</label>` +
    '<label class="form-label">Kural' +
    `<textarea class="field" name="body" rows="10" required>${escapeHtml(typeof r.body === "string" ? r.body : "")}</textarea></label>` +
    '<div class="flex gap-2">' +
    '<button type="submit" class="btn-primary">Kaydet</button>' +
    '<button type="button" class="btn-ghost" data-rule-cancel>Vazgeç</button>' +
    "</div></form>"
  );
}

// The rule a form holds; `slug` is kept as given (null for a new rule).
export function readRuleForm(form, slug) {
  const field = (name) => form.elements.namedItem(name);
  const text = (name) => String(field(name)?.value ?? "");
  return {
    slug: slug ?? null,
    topic: text("topic").trim(),
    applies_to: text("applies_to")
      .split(",")
      .map((s) => s.trim())
      .filter((s) => s !== ""),
    always: field("always")?.checked === true,
    body: text("body").trim(),
  };
}
