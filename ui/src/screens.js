// The portal screens are drawn and run by their own parts of the interface.
// Until those land, each keeps its name and its place in the start-up here,
// registers its id in the screen table and draws a placeholder card.

import { screenElement } from "./flash.js";
import { escapeHtml } from "./html.js";
import { groupTabs, registerScreen } from "./layout.js";

// ---- Screens

function placeholderScreen(title) {
  screenElement().innerHTML =
    `<div class="card"><p class="screen-title">${escapeHtml(title)}</p>` +
    '<p class="text-muted">Bu bölüm hazırlanıyor.</p></div>';
}

function renderUets() {
  placeholderScreen("UETS");
}

function renderPortal(portal) {
  const tab = groupTabs.uyap.find((t) => t.id === portal);
  placeholderScreen(tab ? tab.label : portal);
}

registerScreen("uets", renderUets);
for (const portal of ["bilirkisi", "arabulucu", "vatandas"]) registerScreen(portal, () => renderPortal(portal));
