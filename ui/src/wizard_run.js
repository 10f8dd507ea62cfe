// The long work of the setup wizard's steps (the sign-in, an agent's install
// and sign-in, the test question) runs while the wizard may be redrawn (a
// changed profile redraws the layout). Each run keeps what its step shows in
// a record: a redrawn step shows it again, and the run's end acts only while
// the wizard still shows its step for its provider; otherwise its answer
// draws nothing and the run is forgotten.

import { chosenProvider } from "./providers.js";
import { wizardOverride } from "./wizard_state.js";

const runs = new Map(); // step id -> run

// A run: { step, provider, busy, lines: [{ text, kind }], logShown, ... the step's own fields }.
export function startRun(step, provider, fields = {}) {
  const old = runs.get(step);
  if (old) clearInterval(old.timer);
  const run = { step, provider, busy: true, lines: [], logShown: false, timer: null, ...fields };
  runs.set(step, run);
  return run;
}

// The record of the step for the provider, if one is kept.
export function runOf(step, provider) {
  const run = runs.get(step);
  return run && run.provider === provider ? run : null;
}

// Forgets the records of finished runs of every other step or provider: a
// step drawn anew after it was left starts afresh. Running ones stay until they end.
export function keepRunsOf(step, provider) {
  for (const [id, run] of runs) {
    if (!run.busy && (id !== step || run.provider !== provider)) runs.delete(id);
  }
}

// The card of the run's step while the wizard shows it, else null.
export function runCard(run) {
  if (runs.get(run.step) !== run || wizardOverride !== run.step || chosenProvider() !== run.provider) return null;
  const card = document.getElementById("wizard-card");
  return card && card.dataset.step === run.step ? card : null;
}

// The run has ended: its timer stops. Answers the card to draw its end on,
// or null when its step was left (the run is then forgotten).
export function endRun(run) {
  run.busy = false;
  clearInterval(run.timer);
  run.timer = null;
  const card = runCard(run);
  if (!card && runs.get(run.step) === run) runs.delete(run.step);
  return card;
}

export function forgetRun(run) {
  if (runs.get(run.step) === run) runs.delete(run.step);
  clearInterval(run.timer);
}

// ---- The log box of a step

export const LOG_BOX = '<div class="wizard-log" id="wizard-log" role="log" hidden></div>';

function lineElement(line) {
  const el = document.createElement("div");
  el.className = `wizard-log-line wizard-log-${line.kind}`;
  el.textContent = line.text;
  return el;
}

function shownLog(run) {
  const card = runCard(run);
  return card ? card.querySelector("#wizard-log") : null;
}

// Draws the run's log into the card's box (on every drawing of the step).
export function drawLog(card, run) {
  const log = card.querySelector("#wizard-log");
  if (!log) return;
  log.hidden = !run || !run.logShown;
  log.replaceChildren(...(run ? run.lines.map(lineElement) : []));
  log.scrollTop = log.scrollHeight;
}

// Shows the log, emptied.
export function clearLog(run) {
  run.lines = [];
  run.logShown = true;
  const log = shownLog(run);
  if (log) {
    log.hidden = false;
    log.replaceChildren();
  }
}

// kind: "line", "answer" or "error".
export function appendLine(run, text, kind = "line") {
  const line = { text: String(text ?? ""), kind };
  run.lines.push(line);
  const log = shownLog(run);
  if (!log) return;
  log.append(lineElement(line));
  log.scrollTop = log.scrollHeight;
}

// A piece of an answer: it continues the last line when that is an answer line.
export function appendAnswer(run, text) {
  const last = run.lines[run.lines.length - 1];
  if (!last || last.kind !== "answer") {
    appendLine(run, text, "answer");
    return;
  }
  last.text += String(text ?? "");
  const log = shownLog(run);
  if (!log || !log.lastElementChild) return;
  log.lastElementChild.textContent = last.text;
  log.scrollTop = log.scrollHeight;
}
