// The setup wizard: takes a new user from nothing to a working chat (sign-in,
// firm, the AI that answers, its install or key, its sign-in and connection,
// a test question). It draws in place of the whole layout while the
// application is not ready or the user reopened it; each step's card is
// drawn by its renderer, which moves on through `go`.

import { appState, setAppState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { featureCardsHtml } from "./feature_cards.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { registerWizard, renderLayout } from "./layout.js";
import { chosenProvider, providerLabel } from "./providers.js";
import { renderConnectStep, renderLoginStep } from "./wizard_agent.js";
import { renderAccountStep, renderChooseStep, renderFirmStep } from "./wizard_begin.js";
import { renderInstallStep } from "./wizard_install.js";
import { keepRunsOf } from "./wizard_run.js";
import {
  appReady,
  closeWizard,
  setWizardOverride,
  setWizardRedo,
  wizardOverride,
  wizardReopened,
  wizardShown,
  wizardStep,
  wizardSteps,
} from "./wizard_state.js";
import { renderTestStep } from "./wizard_test.js";

const STEP_RENDERERS = Object.freeze({
  account: renderAccountStep,
  firm: renderFirmStep,
  choose: renderChooseStep,
  install: renderInstallStep,
  login: renderLoginStep,
  connect: renderConnectStep,
  test: renderTestStep,
});

function pillsHtml(step) {
  const current = wizardSteps.findIndex((s) => s.id === step);
  const pills = wizardSteps.map((s, i) => {
    if (i < current) return `<li class="wizard-pill wizard-pill-done" data-pill="${s.id}">✓ ${escapeHtml(s.label)}</li>`;
    const here = i === current;
    return `<li class="wizard-pill${here ? " wizard-pill-current" : ""}" data-pill="${s.id}"${here ? ' aria-current="step"' : ""}>${i + 1}. ${escapeHtml(s.label)}</li>`;
  });
  return `<ol class="wizard-pills" aria-label="Kurulum adımları">${pills.join("")}</ol>`;
}

function linksHtml(step) {
  const links = [];
  if (step !== "account" && step !== "choose") {
    links.push('<button type="button" class="link-button" id="wizard-other">← Başka bir yapay zekâ seç</button>');
  }
  if (wizardReopened && appReady()) {
    links.push(`<button type="button" class="link-button" id="wizard-cancel">Vazgeç, ${escapeHtml(providerLabel(chosenProvider()))} ile devam et</button>`);
  }
  return links.length ? `<div class="wizard-links">${links.join("")}</div>` : "";
}

// Moves to a step: the state is loaded anew and the wizard drawn at the step.
async function go(step) {
  if (step === "test") setWizardRedo(false);
  const from = wizardOverride;
  let info;
  try {
    info = await invokeCounted("app_info");
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  setAppState(info);
  // Another step was chosen meanwhile, or the wizard was left.
  if (wizardOverride !== from || !document.getElementById("wizard")) return;
  setWizardOverride(step);
  renderWizard();
}

export function renderWizard() {
  invokeCounted("search_hide").catch(() => {});
  let step = appState && appState.profile ? (wizardOverride ?? wizardStep()) : "account";
  if (!Object.hasOwn(STEP_RENDERERS, step)) step = wizardStep();
  // Later drawings stay on this step until the flow moves on.
  setWizardOverride(step);
  const provider = chosenProvider();
  keepRunsOf(step, provider);
  const app = document.getElementById("app");
  app.innerHTML =
    '<div class="wizard" id="wizard">' +
    '<h1 class="wizard-title">Vadri Zelvo</h1>' +
    '<p class="wizard-intro">Kurulum birkaç adımda biter. Her adımda ne yapacağınız yazıyor.</p>' +
    pillsHtml(step) +
    '<div class="flash-box" id="flash" hidden></div>' +
    `<main class="screen wizard-screen" id="screen"><section class="card wizard-card" id="wizard-card" data-step="${step}"></section></main>` +
    linksHtml(step) +
    (step === "account" ? featureCardsHtml() : "") +
    "</div>";
  const other = app.querySelector("#wizard-other");
  if (other) {
    other.addEventListener("click", () => {
      setWizardOverride("choose");
      renderWizard();
    });
  }
  const cancel = app.querySelector("#wizard-cancel");
  if (cancel) {
    cancel.addEventListener("click", () => {
      closeWizard();
      renderLayout();
    });
  }
  STEP_RENDERERS[step](app.querySelector("#wizard-card"), { go, redraw: renderWizard, provider });
}

registerWizard(wizardShown, renderWizard);
