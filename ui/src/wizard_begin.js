// The setup wizard's first steps: signing in to the account, the firm, and
// the choice of the AI that answers.

import { appState, patchSettings, setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { renderFirmForm } from "./firm_form.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { loadAppState } from "./load_state.js";
import { providerLabel, providerTable } from "./providers.js";
import { syncRules } from "./rules_sync.js";
import { SPINNER } from "./settings_parts.js";
import { endRun, forgetRun, runOf, startRun } from "./wizard_run.js";
import { setWizardOverride, wizardOverride } from "./wizard_state.js";

export const choiceCards = Object.freeze([
  { provider: "claude_code", title: "Claude aboneliğim var", text: "Claude Pro ya da Max aboneliğinizle çalışır, ek ücret yoktur." },
  { provider: "cursor", title: "Cursor kullanıyorum", text: "Cursor aboneliğinizle çalışır, ek ücret yoktur." },
  { provider: "open_code", title: "OpenCode kullanıyorum", text: "Bilgisayarınızdaki OpenCode ile çalışır." },
  { provider: "antigravity", title: "Antigravity kullanıyorum", text: "Google Antigravity hesabınızla çalışır." },
  {
    provider: "gemini",
    title: "Aboneliğim yok",
    text: "Google'ın ücretsiz Gemini API anahtarıyla. Kredi kartı istemez, kurulacak bir şey yoktur.",
    recommended: true,
  },
]);

export const otherProviders = Object.freeze(["open_ai", "anthropic", "gemini_cli", "local"]);

const NO_LAWYER_HERE = "Bu bilgisayarda en az bir avukat işaretleyin.";

// ---- Account

const SIGN_IN = "Vadri Zelvo hesabıyla giriş yap";
const SIGNING_IN = "Tarayıcıda giriş bekleniyor…";

function showSignIn(card, run) {
  const button = card.querySelector("#wizard-login");
  button.disabled = !!(run && run.busy);
  button.textContent = run && run.busy ? SIGNING_IN : SIGN_IN;
}

async function signIn(run) {
  let failure = null;
  try {
    await invokeCounted("login");
  } catch (err) {
    failure = err;
  }
  const card = endRun(run);
  forgetRun(run);
  if (failure !== null) {
    if (!card) return;
    showSignIn(card, null);
    showFlash(errorText(failure));
    return;
  }
  // Signed in: the wizard goes on at the step the new state asks for.
  setCurrentScreen("account");
  if (wizardOverride === "account") setWizardOverride(null);
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
  }
}

export function renderAccountStep(card, { provider }) {
  card.innerHTML =
    '<h2 class="wizard-heading">1. Vadri Zelvo hesabınızla giriş yapın</h2>' +
    '<p class="wizard-text">Aşağıdaki düğmeye basın. Tarayıcınızda giriş sayfası açılır; giriş bitince bu pencereye kendiliğinden dönülür.</p>' +
    `<div class="wizard-actions"><button type="button" class="btn-primary" id="wizard-login">${SIGN_IN}</button></div>` +
    '<p class="wizard-text text-sm">Hesabınız yok mu? <button type="button" class="link-button" id="wizard-register">Ücretsiz hesap açın</button></p>';
  showSignIn(card, runOf("account", provider));
  card.querySelector("#wizard-login").addEventListener("click", () => {
    const run = startRun("account", provider);
    showSignIn(card, run);
    signIn(run);
  });
  card.querySelector("#wizard-register").addEventListener("click", () =>
    invokeCounted("open_url", { path: "/register" }).catch((err) => showFlash(errorText(err))),
  );
}

// ---- Firm

export function renderFirmStep(card, { go }) {
  card.innerHTML = `<p class="wizard-wait">${SPINNER} Hesabınızdaki büro bilgileri ve kurallar alınıyor…</p>`;
  loadFirmStep(card, go);
}

async function loadFirmStep(card, go) {
  // The account's firm file and rules arrive with the synchronisation.
  await syncRules();
  let data;
  try {
    data = await invokeCounted("firm_get");
  } catch {
    data = { firm: null, lawyers_here: null };
  }
  if (!card.isConnected) return;
  card.innerHTML =
    '<h2 class="wizard-heading">2. Büronuz</h2>' +
    '<p class="wizard-text">Dilekçelerde vekil, adres ve imza bu bilgilerle doldurulur; köşeli parantezli yer tutucu kalmaz. Büro bilgileri bilgisayarınızda <b>Belgeler › Vadri Zelvo</b> klasöründe durur ve hesabınızla eşitlenir; bu bilgisayarda çalışan avukatlar ve imza bloğu bu bilgisayara özeldir. Sonradan Ayarlar\'dan değiştirebilirsiniz.</p>' +
    '<div id="wizard-firm"></div>';
  const buttons =
    '<button type="submit" class="btn-primary">Kaydet ve devam et</button>' +
    '<button type="button" class="btn-ghost" id="wizard-firm-later">Şimdi değil</button>';
  const form = renderFirmForm(card.querySelector("#wizard-firm"), data, buttons, async (firm, lawyersHere) => {
    // Every lawyer ticked gives null; an empty list means none works here.
    if (firm && Array.isArray(lawyersHere) && lawyersHere.length === 0) {
      showFlash(NO_LAWYER_HERE);
      return;
    }
    await saveFirm(firm, lawyersHere, go);
  });
  // Not now: the backend only records that the question was answered.
  form.querySelector("#wizard-firm-later").addEventListener("click", () => saveFirm(null, null, go));
}

async function saveFirm(firm, lawyersHere, go) {
  try {
    await invokeCounted("firm_save", { firm, lawyersHere });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  go("choose");
}

// ---- Choice of the AI

function defaultModel(provider) {
  const entry = providerTable.find((p) => p.id === provider);
  return entry && entry.model ? entry.model : null;
}

function choiceHtml(c) {
  const found = appState && Array.isArray(appState.agents) && appState.agents.includes(c.provider);
  return (
    `<button type="button" class="wizard-choice${c.recommended ? " wizard-choice-recommended" : ""}" data-provider="${c.provider}">` +
    `<span class="wizard-choice-head"><span class="wizard-choice-title">${escapeHtml(c.title)}</span>` +
    (c.recommended ? '<span class="badge badge-ok">Önerilen</span>' : "") +
    (found ? '<span class="badge">Bu bilgisayarda bulundu</span>' : "") +
    "</span>" +
    `<span class="wizard-choice-text">${escapeHtml(c.text)}</span></button>`
  );
}

export function renderChooseStep(card, { go }) {
  card.innerHTML =
    '<h2 class="wizard-heading">3. Hangi yapay zekâyı kullanacaksınız?</h2>' +
    "<p class=\"wizard-text\">Sorularınızı bu yapay zekâ cevaplar; cevap verirken Vadri Zelvo'daki kararlara ve mevzuata bakar. Sonradan Ayarlar'dan değiştirebilirsiniz.</p>" +
    `<div class="wizard-choices" id="wizard-choices">${choiceCards.map(choiceHtml).join("")}</div>` +
    '<details class="wizard-more keep-open" id="wizard-more"><summary>Diğer seçenekler</summary><div class="wizard-more-list">' +
    otherProviders.map((id) => `<button type="button" class="btn-ghost" data-provider="${id}">${escapeHtml(providerLabel(id))}</button>`).join("") +
    "</div></details>";
  for (const b of card.querySelectorAll("[data-provider]")) b.addEventListener("click", () => choose(card, b.dataset.provider, go));
}

async function choose(card, provider, go) {
  const S = (appState && appState.settings) || {};
  const model = provider === S.provider ? (S.model ?? null) : defaultModel(provider);
  const buttons = card.querySelectorAll("[data-provider]");
  for (const b of buttons) b.disabled = true;
  try {
    // The whole record: the backend stores its model, effort and folders from it.
    await invokeCounted("save_settings", { settings: { ...S, provider, model } });
  } catch (err) {
    for (const b of buttons) b.disabled = false;
    showFlash(errorText(err));
    return;
  }
  // A new provider is not verified any more.
  patchSettings(provider === S.provider ? { model } : { provider, model, verified_provider: null });
  go("install");
}
