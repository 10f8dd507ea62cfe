// Whether the application is ready to be used, and the setup wizard's state:
// the step it shows and its flags. Other modules read these and change them
// only through the functions here.

import { appState } from "./app_state.js";
import { renderLayout } from "./layout.js";
import { chosenProvider, isAgentProvider } from "./providers.js";

export let wizardOverride = null; // a step id, or null: the state decides the step
export let wizardReopened = false;
export let wizardRedo = false; // the install step shows the key form although a key is stored

export const wizardSteps = Object.freeze([
  { id: "account", label: "Hesap" },
  { id: "firm", label: "Bürom" },
  { id: "choose", label: "Yapay zekâ" },
  { id: "install", label: "Kurulum" },
  { id: "login", label: "Giriş" },
  { id: "connect", label: "Bağlantı" },
  { id: "test", label: "Deneme" },
]);

function settingsNow() {
  return (appState && appState.settings) || {};
}

function listOf(field) {
  return appState && Array.isArray(appState[field]) ? appState[field] : [];
}

// A command-line agent is ready when it is found on this computer, `local`
// when it has an address, any other provider when its API key is stored.
export function providerReady(provider = chosenProvider()) {
  if (isAgentProvider(provider)) return listOf("agents").includes(provider);
  if (provider === "local") {
    const url = settingsNow().local_url;
    return typeof url === "string" && url !== "";
  }
  return listOf("provider_keys").includes(provider);
}

// Signed in, with the chosen provider verified by the wizard's test and usable.
export function appReady() {
  if (!appState || !appState.profile) return false;
  const provider = chosenProvider();
  return settingsNow().verified_provider === provider && providerReady(provider);
}

// The step that the state asks for.
export function wizardStep() {
  if (!appState || !appState.profile) return "account";
  const s = settingsNow();
  if (!s.firm_asked) return "firm";
  if (s.verified_provider == null) return "choose";
  return providerReady() ? "test" : "install";
}

export function setWizardOverride(step) {
  wizardOverride = step;
}

export function setWizardRedo(on) {
  wizardRedo = on;
}

// The wizard is left: the next time it shows, the state decides its step.
export function closeWizard() {
  wizardReopened = false;
  wizardOverride = null;
  wizardRedo = false;
}

// Whether the layout gives its place to the wizard. While it does not, no
// step is kept for a later showing (its exits need not all pass through here).
export function wizardShown() {
  const shown = !appReady() || wizardReopened;
  if (!shown) {
    wizardOverride = null;
    wizardRedo = false;
  }
  return shown;
}

// Opens the wizard again at the provider choice (from the settings screen or the account dashboard).
export function reopenWizard() {
  wizardReopened = true;
  wizardOverride = "choose";
  renderLayout();
}
