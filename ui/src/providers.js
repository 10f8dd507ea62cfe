// The AI providers the page offers, in the order of the settings' choice, the
// one chosen, and the help for getting an API key.

import { appState } from "./app_state.js";
import { escapeHtml } from "./html.js";

export const providerTable = Object.freeze([
  { id: "anthropic", label: "Anthropic (Claude)", model: "claude-sonnet-5-5", kind: "api_key" },
  { id: "open_ai", label: "OpenAI", model: "gpt-5-mini", kind: "api_key" },
  { id: "gemini", label: "Google Gemini", model: "gemini-flash-latest", kind: "api_key" },
  { id: "local", label: "OpenAI uyumlu API (adres ve anahtar)", model: "", kind: "local" },
  { id: "claude_code", label: "Claude Code", model: "", kind: "agent" },
  { id: "cursor", label: "Cursor (cursor-agent)", model: "", kind: "agent" },
  { id: "gemini_cli", label: "Gemini CLI", model: "", kind: "agent" },
  { id: "open_code", label: "OpenCode", model: "", kind: "agent" },
  { id: "antigravity", label: "Antigravity CLI", model: "", kind: "agent" },
]);

export function isApiKeyProvider(id) {
  if (id === "local") return false;
  return !providerTable.some((p) => p.id === id && p.kind === "agent");
}

export function isAgentProvider(id) {
  return providerTable.some((p) => p.id === id && p.kind === "agent");
}

export function providerLabel(id) {
  const p = providerTable.find((x) => x.id === id);
  return p ? p.label : String(id ?? "");
}

export function chosenProvider() {
  const s = appState && appState.settings;
  return s && typeof s.provider === "string" && s.provider !== "" ? s.provider : "anthropic";
}

const KEY_HELP = Object.freeze({
  gemini: {
    url: "https://aistudio.google.com/app/apikey",
    steps: [
      "Aşağıdaki «Anahtar sayfasını aç» düğmesine basın; tarayıcıda Google AI Studio açılır.",
      "Gmail hesabınızla giriş yapın.",
      "«Create API key» (API anahtarı oluştur) düğmesine basın.",
      "Çıkan uzun yazının yanındaki kopyala simgesine basın.",
      "Bu ekrana dönün, aşağıdaki kutuya yapıştırın (Ctrl+V, Mac'te ⌘+V) ve «Kaydet»e basın.",
    ],
    note: "En kolayı budur: kredi kartı istemez, ücretsiz kullanım hakkı vardır.",
  },
  anthropic: {
    url: "https://console.anthropic.com/settings/keys",
    steps: [
      "«Anahtar sayfasını aç» düğmesine basın; Anthropic Console açılır.",
      "E-postanızla hesap açın ya da giriş yapın.",
      "Sol menüde «Billing»den kredi kartıyla bakiye yükleyin (ör. 5 $).",
      "«API Keys» sayfasında «Create Key»e basın, bir ad verin.",
      "Gösterilen anahtarı kopyalayın (yalnızca bir kez gösterilir), aşağıdaki kutuya yapıştırıp «Kaydet»e basın.",
    ],
    note: "Kullandıkça bakiyeden düşer. Claude aboneliğiniz (Pro/Max) varsa anahtar yerine «Claude Code» seçeneği daha kolaydır.",
  },
  open_ai: {
    url: "https://platform.openai.com/api-keys",
    steps: [
      "«Anahtar sayfasını aç» düğmesine basın; OpenAI Platform açılır.",
      "ChatGPT hesabınızla giriş yapın.",
      "«Billing» sayfasından kredi kartıyla bakiye yükleyin (ChatGPT Plus aboneliği burada geçmez).",
      "«API keys» sayfasında «Create new secret key»e basın.",
      "Anahtarı kopyalayın (yalnızca bir kez gösterilir), aşağıdaki kutuya yapıştırıp «Kaydet»e basın.",
    ],
    note: "Kullandıkça bakiyeden düşer.",
  },
});

// The help box for getting an API key; its button opens the key page in the
// system browser (the page-wide click listener of [data-open-external]).
export function keyHelp(id) {
  const help = Object.hasOwn(KEY_HELP, id) ? KEY_HELP[id] : null;
  if (!help) return "";
  return (
    '<div class="key-help">' +
    '<p class="key-help-title">Anahtarı nasıl alırım?</p>' +
    `<ol class="key-help-steps">${help.steps.map((s) => `<li>${escapeHtml(s)}</li>`).join("")}</ol>` +
    `<p class="key-help-note">${escapeHtml(help.note)}</p>` +
    `<button type="button" class="btn-ghost" data-open-external="${escapeHtml(help.url)}">Anahtar sayfasını aç ↗</button>` +
    "</div>"
  );
}

export function modelLine(tab) {
  const provider = chosenProvider();
  const settingsModel = appState && appState.settings && typeof appState.settings.model === "string" ? appState.settings.model : "";
  const entry = providerTable.find((p) => p.id === provider);
  const model =
    [tab.model, settingsModel, entry ? entry.model : ""].find((m) => typeof m === "string" && m !== "") ||
    (isAgentProvider(provider) ? "ajanın varsayılan modeli" : "model seçilmedi");
  return `${providerLabel(provider)} · ${model}`;
}
