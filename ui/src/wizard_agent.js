// The setup wizard's steps for a command-line agent: signing in to its own
// account, and connecting it to the research server.

import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { isAgentProvider, providerLabel } from "./providers.js";
import { SPINNER } from "./settings_parts.js";
import { LOG_BOX, appendLine, clearLog, drawLog, endRun, runOf, startRun } from "./wizard_run.js";

// The text of the sign-in step per agent; <b> marks what to press.
export const agentLoginHints = Object.freeze({
  claude_code:
    "Açılan komut penceresinde Claude Code birkaç soru sorar. Renk temasını <b>Enter</b> ile geçin; giriş yöntemi olarak <b>Claude account with subscription</b> seçili iken <b>Enter</b>'a basın. Tarayıcıda Claude hesabınızla giriş yapıp izin verin. Pencerede giriş tamamlandı yazınca pencereyi kapatın.",
  gemini_cli:
    "Google, kişisel hesaplarla Gemini CLI girişini kapattı; Gemini CLI yalnızca API anahtarıyla çalışır. Açılan komut penceresinde ok tuşlarıyla <b>Use Gemini API Key</b>'i seçip <b>Enter</b>'a basın ve Google AI Studio'dan aldığınız anahtarı yapıştırın. Anahtarınız varsa Gemini CLI yerine doğrudan «Google Gemini» seçeneği daha kolaydır.",
  antigravity:
    "Açılan komut penceresinde Antigravity birkaç soru sorar; <b>Enter</b> ile varsayılanları seçin. Tarayıcıda Google hesabınızla giriş yapıp izin verin. Giriş tamamlanınca pencereyi kapatın.",
  open_code:
    "Açılan komut penceresinde ok tuşlarıyla kullanacağınız hesabı seçip <b>Enter</b>'a basın ve gösterilen adımları izleyin. Bitince pencereyi kapatın.",
});

const CURSOR_HINT =
  "Düğmeye basınca tarayıcınızda Cursor giriş sayfası açılır. Cursor hesabınızla giriş yapın; bitince bu ekran kendiliğinden ilerler.";
const TERMINAL_OPENED = "Komut penceresi açıldı. Oradaki adımları bitirip «Giriş yaptım, devam et»e basın.";

// ---- Sign-in

function showLogin(card, run, first) {
  const button = card.querySelector("#wizard-agent-login");
  button.disabled = !!(run && run.busy);
  button.textContent = run && !run.busy && run.again ? run.again : first;
  drawLog(card, run);
}

export function renderLoginStep(card, { go, provider }) {
  if (!isAgentProvider(provider)) {
    card.innerHTML = `<p class="wizard-wait">${SPINNER}</p>`;
    go("test");
    return;
  }
  const cursor = provider === "cursor";
  const hint = cursor ? CURSOR_HINT : Object.hasOwn(agentLoginHints, provider) ? agentLoginHints[provider] : "";
  const first = cursor ? "Cursor hesabıyla giriş yap" : "Giriş penceresini aç";
  card.innerHTML =
    `<h2 class="wizard-heading">5. ${escapeHtml(providerLabel(provider))} hesabınıza giriş</h2>` +
    (hint ? `<p class="wizard-text">${hint}</p>` : "") +
    '<p class="settings-note">Daha önce bu bilgisayarda giriş yaptıysanız «Zaten giriş yaptım»a basın.</p>' +
    LOG_BOX +
    '<div class="wizard-actions">' +
    `<button type="button" class="btn-primary" id="wizard-agent-login">${first}</button>` +
    `<button type="button" class="btn-ghost" id="wizard-logged-in">${cursor ? "Zaten giriş yaptım" : "Giriş yaptım, devam et"}</button>` +
    "</div>";
  showLogin(card, runOf("login", provider), first);
  card.querySelector("#wizard-logged-in").addEventListener("click", () => go("connect"));
  card.querySelector("#wizard-agent-login").addEventListener("click", () => signIn(card, go, provider, first));
}

async function signIn(card, go, provider, first) {
  const run = startRun("login", provider, { again: null });
  clearLog(run);
  showLogin(card, run, first);
  const onLine = new window.zelvo.Channel((line) => appendLine(run, line));
  let finished;
  let failure = null;
  try {
    // True when the agent's own sign-in ended; false when a terminal window was opened for the user.
    finished = await invokeCounted("setup_login", { provider, onLine });
  } catch (err) {
    failure = err;
  }
  const shown = endRun(run);
  if (!shown) return;
  if (failure === null && finished === true) {
    go("connect");
    return;
  }
  run.again = failure === null ? "Pencereyi yeniden aç" : "Tekrar dene";
  showLogin(shown, run, first);
  if (failure === null) showFlash(TERMINAL_OPENED, true);
  else showFlash(errorText(failure));
}

// ---- Connection to the research server

export function renderConnectStep(card, { go, provider }) {
  if (!isAgentProvider(provider)) {
    card.innerHTML = `<p class="wizard-wait">${SPINNER}</p>`;
    go("test");
    return;
  }
  const label = escapeHtml(providerLabel(provider));
  card.innerHTML = `<h2 class="wizard-heading">6. ${label} Vadri Zelvo'ya bağlanıyor…</h2><p class="wizard-wait">${SPINNER}</p>`;
  connect(card, go, provider);
}

async function connect(card, go, provider) {
  try {
    const clients = await invokeCounted("list_clients");
    const entry = Array.isArray(clients) ? clients.find((c) => c && c.id === provider) : null;
    if (!entry || entry.connected !== true) await invokeCounted("set_client", { id: provider, connect: true });
  } catch (err) {
    if (!card.isConnected) return;
    card.innerHTML =
      '<h2 class="wizard-heading">6. Bağlantı kurulamadı</h2>' +
      `<p class="wizard-alert" role="alert">${escapeHtml(errorText(err))}</p>` +
      '<div class="wizard-actions"><button type="button" class="btn-primary" id="wizard-connect-again">Tekrar dene</button></div>';
    card.querySelector("#wizard-connect-again").addEventListener("click", () => renderConnectStep(card, { go, provider }));
    return;
  }
  if (card.isConnected) go("test");
}
