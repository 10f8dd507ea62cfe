// The setup wizard's last step: the chosen AI answers a small question that
// must search the research server; when it does, the backend records the
// provider as verified and the chat opens.

import { setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { loadAppState } from "./load_state.js";
import { isAgentProvider, providerLabel } from "./providers.js";
import { LOG_BOX, appendAnswer, appendLine, clearLog, drawLog, endRun, forgetRun, runCard, runOf, startRun } from "./wizard_run.js";
import { closeWizard, setWizardOverride, setWizardRedo } from "./wizard_state.js";

const DONE = "Kurulum tamamlandı. Sorularınızı Sohbet ekranına yazabilirsiniz.";

function elapsedLabel(run) {
  const seconds = Math.round((Date.now() - run.startedAt) / 1000);
  return run.ticked ? `Deneniyor… ${seconds} sn` : "Deneniyor…";
}

function showTest(card, run, provider, redraw) {
  const button = card.querySelector("#wizard-test-run");
  button.disabled = !!(run && run.busy);
  button.textContent = run && run.busy ? elapsedLabel(run) : run && run.failed ? "Tekrar dene" : "Denemeyi başlat";
  drawLog(card, run);
  const actions = card.querySelector("#wizard-test-actions");
  if (run && run.offerRedo && !actions.querySelector("#wizard-redo")) {
    const agent = isAgentProvider(provider);
    actions.insertAdjacentHTML(
      "beforeend",
      `<button type="button" class="btn-ghost" id="wizard-redo">${agent ? "Girişi yeniden yap" : "Anahtarı değiştir"}</button>`,
    );
    actions.querySelector("#wizard-redo").addEventListener("click", () => {
      setWizardRedo(true);
      setWizardOverride(agent ? "login" : "install");
      redraw();
    });
  }
}

export function renderTestStep(card, { provider, redraw }) {
  const label = escapeHtml(providerLabel(provider));
  card.innerHTML =
    '<h2 class="wizard-heading">7. Deneme</h2>' +
    `<p class="wizard-text">${label} Vadri Zelvo'da küçük bir arama yapacak. Böylece giriş, bağlantı ve aboneliğin çalıştığı görülür. Bu işlem birkaç dakika sürebilir.</p>` +
    LOG_BOX +
    '<div class="wizard-actions" id="wizard-test-actions"><button type="button" class="btn-primary" id="wizard-test-run">Denemeyi başlat</button></div>';
  showTest(card, runOf("test", provider), provider, redraw);
  card.querySelector("#wizard-test-run").addEventListener("click", () => runTest(card, provider, redraw));
}

// One event of the test's turn as a line of the log.
function logEvent(run, e) {
  if (!e || typeof e !== "object") return;
  switch (e.type) {
    case "status":
      appendLine(run, e.text);
      break;
    case "model":
      appendLine(run, `Model: ${e.name}`);
      break;
    case "tool_call":
      appendLine(run, `🔎 Vadri Zelvo'da aranıyor (${e.name})…`);
      break;
    case "tool_result":
      if (e.is_error) appendLine(run, `⚠️ Arama başarısız oldu (${e.name}).`);
      break;
    case "text":
      appendAnswer(run, e.text);
      break;
    default:
  }
}

async function runTest(card, provider, redraw) {
  const before = runOf("test", provider);
  const run = startRun("test", provider, { startedAt: Date.now(), ticked: false, failed: false, offerRedo: !!(before && before.offerRedo) });
  clearLog(run);
  showTest(card, run, provider, redraw);
  run.timer = setInterval(() => {
    run.ticked = true;
    const shown = runCard(run);
    if (shown) shown.querySelector("#wizard-test-run").textContent = elapsedLabel(run);
  }, 1000);
  const onEvent = new window.zelvo.Channel((e) => logEvent(run, e));
  let failure = null;
  try {
    await invokeCounted("setup_test", { onEvent });
  } catch (err) {
    failure = err;
  }
  const shown = endRun(run);
  if (!shown) return;
  if (failure === null) {
    // The backend has recorded the provider as verified: the layout shows the chat.
    forgetRun(run);
    closeWizard();
    setCurrentScreen("chat");
    try {
      await loadAppState();
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    showFlash(DONE, true);
    return;
  }
  run.failed = true;
  run.offerRedo = true;
  appendLine(run, errorText(failure), "error");
  showTest(shown, run, provider, redraw);
}
