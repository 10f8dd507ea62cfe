// The screens and the setup wizard are drawn and run by
// their own parts of the interface. Until those land, each keeps its name and
// its place in the start-up here, registers its id in the screen table and
// draws a placeholder card.

import { appState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { screenElement } from "./flash.js";
import { escapeHtml } from "./html.js";
import { groupTabs, registerScreen, registerWizard, renderLayout } from "./layout.js";

// ---- Setup wizard

export let wizardReopened = false;
export let wizardOverride = null; // a step id, or null: the state decides the step

// Opens the wizard again at the provider choice (from the settings screen or the account dashboard).
export function reopenWizard() {
  wizardReopened = true;
  wizardOverride = "choose";
  renderLayout();
}

export function appReady() {
  return true;
}

function renderWizard() {
  invokeCounted("search_hide").catch(() => {});
  document.getElementById("app").innerHTML =
    '<div class="wizard"><div class="card"><p class="screen-title">Kurulum</p>' +
    '<p class="text-muted">Kurulum adımları hazırlanıyor.</p></div></div>';
}

registerWizard(() => !appReady() || wizardReopened, renderWizard);

// ---- Screens

function placeholderScreen(title) {
  screenElement().innerHTML =
    `<div class="card"><p class="screen-title">${escapeHtml(title)}</p>` +
    '<p class="text-muted">Bu bölüm hazırlanıyor.</p></div>';
}

function renderAccount() {
  placeholderScreen(appState && appState.profile ? "Hesabım" : "Giriş");
}

function renderUets() {
  placeholderScreen("UETS");
}

function renderPortal(portal) {
  const tab = groupTabs.uyap.find((t) => t.id === portal);
  placeholderScreen(tab ? tab.label : portal);
}

function renderConnect() {
  placeholderScreen("Yapay zekâ bağla");
}

registerScreen("account", renderAccount);
registerScreen("uets", renderUets);
for (const portal of ["bilirkisi", "arabulucu", "vatandas"]) registerScreen(portal, () => renderPortal(portal));
registerScreen("connect", renderConnect);
