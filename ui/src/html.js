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

export function sanitizeHtml(html) {
  return DOMPurify.sanitize(String(html ?? ""), PURIFY_CONFIG);
}

// Puts outside HTML into an element, always through the gate.
export function setOutsideHtml(element, html) {
  element.innerHTML = sanitizeHtml(html);
}
