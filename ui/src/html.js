// HTML strings: the escaping every value passes before it goes into HTML, the
// text of a failed call, and the one gate through which HTML that comes from
// outside (answers, reader documents, portal pages) reaches the page.

import DOMPurify from "dompurify";

export function escapeHtml(text) {
  return String(text ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// A rejected command call carries its one sentence; anything else is shown as text.
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// Outside HTML never navigates the page: links keep only the empty in-page
// target "#" (the in-app document links), nothing can submit one of the page's
// own forms, and element names are prefixed so that they cannot stand in for
// the page's own ids. Style elements would restyle the whole page and go too,
// and so does the page's own marker of buttons that open the system browser.
const PURIFY_CONFIG = Object.freeze({
  FORBID_TAGS: ["form", "style", "base", "meta", "link"],
  FORBID_ATTR: ["action", "formaction", "form", "target", "ping", "srcdoc", "data-open-external"],
  SANITIZE_NAMED_PROPS: true,
});

DOMPurify.addHook("afterSanitizeAttributes", (node) => {
  for (const name of ["href", "xlink:href"]) {
    if (node.hasAttribute(name) && node.getAttribute(name) !== "#") node.removeAttribute(name);
  }
});

// A gate of its own for a document that is shown whole (the reader): the data
// attributes of the page's own page-wide handlers (the chat's answer bar, its
// export) would set them off from inside the document, and style attributes
// can lay an element over the window. Only the data attributes named in
// `keptData` stay, and no style attribute does.
const documentConfigs = new Map(); // the kept names joined -> config

function configFor(keptData) {
  if (!keptData) return PURIFY_CONFIG;
  const key = keptData.join(" ");
  let config = documentConfigs.get(key);
  if (!config) {
    config = Object.freeze({
      ...PURIFY_CONFIG,
      ALLOW_DATA_ATTR: false,
      ADD_ATTR: [...keptData],
      FORBID_ATTR: [...PURIFY_CONFIG.FORBID_ATTR, "style"],
    });
    documentConfigs.set(key, config);
  }
  return config;
}

export function sanitizeHtml(html, keptData = null) {
  return DOMPurify.sanitize(String(html ?? ""), configFor(keptData));
}

// The same gate, giving the nodes themselves: a long document is parsed once.
export function sanitizedFragment(html, keptData = null) {
  return DOMPurify.sanitize(String(html ?? ""), { ...configFor(keptData), RETURN_DOM_FRAGMENT: true });
}

// Puts outside HTML into an element, always through the gate.
export function setOutsideHtml(element, html) {
  element.innerHTML = sanitizeHtml(html);
}
