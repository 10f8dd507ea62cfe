// The setup wizard's install step: a command-line agent installed by the
// application (or by hand, after its guide), or an API provider's key (and
// for `local` its address) checked against the provider's model list.

import { appState, patchSettings, setAppState } from "./app_state.js";
import { invokeCounted, openExternal } from "./bridge.js";
import { showFlash } from "./flash.js";
import { agentGuides, renderGuide, wireGuide } from "./guides.js";
import { errorText, escapeHtml } from "./html.js";
import { isAgentProvider, keyHelp, providerLabel, providerTable } from "./providers.js";
import { SPINNER, trimmedOrNull } from "./settings_parts.js";
import { LOG_BOX, appendLine, clearLog, drawLog, endRun, runOf, startRun } from "./wizard_run.js";
import { providerReady, wizardRedo } from "./wizard_state.js";

const NOT_FOUND_YET = "Henüz bulunamadı. Adımları baştan deneyin; olmazsa bilgisayarı yeniden başlatıp tekrar bakın.";
const COPIED = "Kopyalandı. Şimdi komut penceresine yapıştırın.";
const KEY_NOTE = "Anahtar bu bilgisayarın anahtar zincirinde saklanır, Vadri Zelvo'ya gönderilmez.";

export function renderInstallStep(card, { go, provider }) {
  const agent = isAgentProvider(provider);
  if (providerReady(provider) && (!wizardRedo || agent)) {
    card.innerHTML = `<p class="wizard-wait">${SPINNER}</p>`;
    go(agent ? "login" : "test");
    return;
  }
  if (agent) renderAgentInstall(card, go, provider);
  else renderKeyForm(card, go, provider);
}

// ---- An agent

function showInstall(card, run) {
  const button = card.querySelector("#wizard-install");
  button.disabled = !!(run && run.busy);
  button.textContent = run && run.busy ? "Kuruluyor…" : run && run.failed ? "Tekrar dene" : "Kur";
  drawLog(card, run);
}

function renderAgentInstall(card, go, provider) {
  const label = escapeHtml(providerLabel(provider));
  const guide = Object.hasOwn(agentGuides, provider) ? agentGuides[provider] : null;
  card.innerHTML =
    `<h2 class="wizard-heading">4. ${label} kurulumu</h2>` +
    `<p class="wizard-text">${label} bu bilgisayarda yok. «Kur» düğmesine basın; Vadri Zelvo kendisi kurar. Şifre sorulmaz, birkaç dakika sürebilir.</p>` +
    LOG_BOX +
    '<div class="wizard-actions"><button type="button" class="btn-primary" id="wizard-install">Kur</button></div>' +
    (guide
      ? `<details class="wizard-more keep-open" id="wizard-own-install"><summary>Kendim kurmak istiyorum</summary>${renderGuide(guide, true)}</details>`
      : "") +
    '<div class="wizard-actions"><button type="button" class="btn-ghost" id="wizard-installed">Kurdum, devam et</button></div>';
  showInstall(card, runOf("install", provider));
  wireGuide(card, openExternal, (m) => showFlash(m, true));
  card.querySelector("#wizard-install").addEventListener("click", () => install(card, go, provider));
  card.querySelector("#wizard-installed").addEventListener("click", () => installedByHand(go, provider));
}

async function install(card, go, provider) {
  const run = startRun("install", provider);
  clearLog(run);
  showInstall(card, run);
  const onLine = new window.zelvo.Channel((line) => appendLine(run, line));
  let failure = null;
  try {
    await invokeCounted("setup_install", { provider, onLine });
  } catch (err) {
    failure = err;
  }
  const shown = endRun(run);
  if (!shown) return;
  if (failure === null) {
    go("login");
    return;
  }
  run.failed = true;
  appendLine(run, errorText(failure), "error");
  showInstall(shown, run);
}

async function installedByHand(go, provider) {
  try {
    setAppState(await invokeCounted("app_info"));
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (providerReady(provider)) go("login");
  else showFlash(NOT_FOUND_YET);
}

// ---- An API provider

function keyStored(provider) {
  return !!appState && Array.isArray(appState.provider_keys) && appState.provider_keys.includes(provider);
}

function localFields(S, provider) {
  const keyPlaceholder = keyStored(provider) ? "Kayıtlı (değiştirmek için yazın)" : "sk-… (servis istemiyorsa boş bırakın)";
  return (
    '<p class="wizard-text">OpenAI biçiminde çalışan bir yapay zekâ servisinin adresini ve anahtarını girin.</p>' +
    '<pre class="wizard-example"><code>curl <mark>https://api.example.com/v1</mark>/chat/completions \\\n' +
    '  -H "Authorization: Bearer <mark>sk-ornek-anahtar</mark>"</code></pre>' +
    '<p class="settings-note">Bu örnekte API adresi <code>https://api.example.com/v1</code> («/v1»e kadar olan kısım), anahtar da <code>sk-ornek-anahtar</code> («Bearer»dan sonraki kısım).</p>' +
    `<label class="settings-label">API adresi<input class="field" name="local_url" required placeholder="http://localhost:1234/v1" value="${escapeHtml(S.local_url)}"></label>` +
    `<label class="settings-label">API anahtarı<input class="field" type="password" name="key" autocomplete="off" placeholder="${escapeHtml(keyPlaceholder)}"></label>`
  );
}

function keyFields(provider) {
  return (
    `<div id="wizard-key-help">${keyHelp(provider)}</div>` +
    '<label class="settings-label">API anahtarı<input class="field" type="password" name="key" autocomplete="off" required placeholder="Anahtarı buraya yapıştırın"></label>'
  );
}

function renderKeyForm(card, go, provider) {
  const S = (appState && appState.settings) || {};
  const local = provider === "local";
  card.innerHTML =
    `<h2 class="wizard-heading">4. ${local ? "OpenAI uyumlu API" : `${escapeHtml(providerLabel(provider))} API anahtarı`}</h2>` +
    '<form class="wizard-form flex flex-col gap-3" id="wizard-key-form">' +
    (local ? localFields(S, provider) : keyFields(provider)) +
    `<p class="settings-note">${KEY_NOTE}</p>` +
    '<div class="wizard-actions"><button type="submit" class="btn-primary">Kaydet ve kontrol et</button></div>' +
    "</form>" +
    '<div class="wizard-model" id="wizard-model"></div>';
  const form = card.querySelector("#wizard-key-form");
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    saveKey(card, form, go, provider);
  });
}

async function saveKey(card, form, go, provider) {
  const key = form.elements.namedItem("key").value.trim();
  try {
    if (provider === "local") {
      const local_url = trimmedOrNull(form.elements.namedItem("local_url").value);
      await invokeCounted("save_settings", { settings: { ...appState.settings, local_url } });
      patchSettings({ local_url });
    }
    if (key) await invokeCounted("set_provider_key", { provider, key });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  renderModelCheck(card, go, provider);
}

// ---- The model check

function defaultModel(provider) {
  const entry = providerTable.find((p) => p.id === provider);
  return entry ? entry.model : "";
}

// The model chosen for the user: the saved one or the provider's default when
// listed, else a name of a middle-sized model, else the first one, else none.
export function preselectModel(models, saved, fallback) {
  const known = [saved, fallback].find((m) => typeof m === "string" && m !== "" && models.includes(m));
  if (known !== undefined) return known;
  return models.find((m) => m.includes("flash") || m.includes("mini") || m.includes("sonnet")) ?? models[0] ?? "";
}

export async function renderModelCheck(card, go, provider) {
  const box = card.querySelector("#wizard-model");
  box.innerHTML = `<p class="wizard-wait">${SPINNER} Anahtar kontrol ediliyor…</p>`;
  const S = (appState && appState.settings) || {};
  let models;
  try {
    // No key travels: the stored one is used.
    models = await invokeCounted("provider_models", { provider, localUrl: S.local_url ?? null });
  } catch (err) {
    if (box.isConnected) box.innerHTML = `<p class="wizard-alert" role="alert">${escapeHtml(errorText(err))}</p>`;
    return;
  }
  if (!box.isConnected) return;
  models = Array.isArray(models) ? models.filter((m) => typeof m === "string" && m !== "") : [];
  const saved = typeof S.model === "string" ? S.model : "";
  const chosen = preselectModel(models, saved, defaultModel(provider));
  const field = models.length
    ? `<select class="field" name="model">${models.map((m) => `<option value="${escapeHtml(m)}"${m === chosen ? " selected" : ""}>${escapeHtml(m)}</option>`).join("")}</select>` +
      '<span class="settings-note">Emin değilseniz seçili olanı bırakın.</span>'
    : `<input class="field" name="model" required value="${escapeHtml(saved || defaultModel(provider))}">`;
  box.innerHTML =
    '<form class="wizard-form flex flex-col gap-3" id="wizard-model-form">' +
    '<p class="wizard-ok">✓ Anahtar çalışıyor.</p>' +
    `<label class="settings-label">Model${field}</label>` +
    '<div class="wizard-actions"><button type="submit" class="btn-primary">Devam et</button></div>' +
    "</form>";
  const form = box.querySelector("form");
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const model = trimmedOrNull(form.elements.namedItem("model").value);
    try {
      await invokeCounted("save_settings", { settings: { ...appState.settings, model } });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    patchSettings({ model });
    go("test");
  });
}
