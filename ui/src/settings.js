// The settings screen: folders, stored logins, the AI provider with its key,
// model and effort (form `settings`), and the cards for rules and the firm,
// petition templates and the file-name prefix, notifications, the diagnostic
// log, appearance, the connected AI applications and the application version.
// Every card saves on its own and reports beside itself through showFlash.
// The screen keeps no state beyond the drawn form: it reads appState.

import { appState } from "./app_state.js";
import { screenElement } from "./flash.js";
import { registerScreen } from "./layout.js";
import { appearanceCardHtml, wireAppearanceCard } from "./settings_appearance.js";
import { clientsCardHtml, wireClientsCard } from "./settings_clients.js";
import { diagCardHtml, wireDiagCard } from "./settings_diag.js";
import { settingsFormHtml, wireSettingsForm } from "./settings_form.js";
import { renderNotificationCard, wireNotificationCard } from "./settings_notifications.js";
import { settingsNow } from "./settings_parts.js";
import { rulesCardHtml, wireRulesCard } from "./settings_rules.js";
import { templatesCardHtml, wireTemplatesCard } from "./settings_templates.js";
import { updateCardHtml, wireUpdateCard } from "./settings_version.js";

export function renderSettings() {
  const screen = screenElement();
  if (!screen || !appState) return;
  const S = settingsNow();
  screen.innerHTML =
    '<h1 class="screen-title">Ayarlar</h1>' +
    '<div class="settings-columns">' +
    `<div class="settings-column">${settingsFormHtml(S)}</div>` +
    '<div class="settings-column">' +
    rulesCardHtml() +
    templatesCardHtml(S) +
    renderNotificationCard(S.notifications) +
    diagCardHtml() +
    appearanceCardHtml() +
    clientsCardHtml() +
    updateCardHtml(appState.version) +
    "</div></div>";
  wireSettingsForm(screen.querySelector("#settings"));
  wireRulesCard(screen.querySelector("#rules-card"));
  wireTemplatesCard(screen.querySelector("#templates-card"));
  wireNotificationCard(screen.querySelector("#notify-card"));
  wireDiagCard(screen.querySelector("#diag-card"));
  wireAppearanceCard(screen.querySelector("#appearance-card"));
  wireClientsCard(screen.querySelector("#clients-card"));
  wireUpdateCard(screen.querySelector("#version-card"), appState.version);
}

registerScreen("settings", renderSettings);
