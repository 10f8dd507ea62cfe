// The badge of a source (İ1, M2, K1 ...) in the colour of its kind.

import { escapeHtml } from "./html.js";

export function badgeColour(label) {
  const first = String(label).charAt(0);
  if (first === "İ") return "badge-sky";
  if (first === "M") return "badge-green";
  if (first === "K") return "badge-violet";
  return "badge-plain";
}

export function sourceBadge(label, doc) {
  return (
    `<button type="button" class="source-badge ${badgeColour(label)}" data-doc-link="${escapeHtml(doc)}" title="Kaynağı aç">` +
    `${escapeHtml(label)}</button>`
  );
}
