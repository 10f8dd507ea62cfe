// What the settings screen's cards share: the spinner, options, the stored
// settings, disclosures and a reload after a call.

import { appState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { loadAppState } from "./load_state.js";

export const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

export function settingsNow() {
  return (appState && appState.settings) || {};
}

export function trimmedOrNull(value) {
  const t = String(value ?? "").trim();
  return t === "" ? null : t;
}

export function optionHtml(value, label, selected, disabled = false) {
  return `<option value="${escapeHtml(value)}"${selected ? " selected" : ""}${disabled ? " disabled" : ""}>${escapeHtml(label)}</option>`;
}

export function disclosureHtml(id, title, body) {
  return (
    `<div class="disclosure" id="${id}">` +
    `<button type="button" class="disclosure-toggle" aria-expanded="false" aria-controls="${id}-body">${title}</button>` +
    `<div class="disclosure-body" id="${id}-body" hidden>${body}</div>` +
    "</div>"
  );
}

export function wireDisclosures(root) {
  for (const b of root.querySelectorAll(".disclosure-toggle")) {
    b.addEventListener("click", () => {
      const body = document.getElementById(b.getAttribute("aria-controls"));
      const open = b.getAttribute("aria-expanded") !== "true";
      b.setAttribute("aria-expanded", String(open));
      body.hidden = !open;
    });
  }
}

export async function reloadAfter(call) {
  try {
    await call();
  } catch (err) {
    showFlash(errorText(err));
  }
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
  }
}

// A folder dialog answered: the chosen path (or true); null and false mean cancelled.
function dialogChose(answer) {
  return answer !== null && answer !== false && answer !== undefined;
}

// A folder chosen through the command's dialog, then the state reloaded.
export async function chooseSettingsFolder(command, success) {
  let answer;
  try {
    answer = await invokeCounted(command);
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (!dialogChose(answer)) return;
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  showFlash(success, true);
}
