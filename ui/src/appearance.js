// Appearance: the theme and the zoom, kept in the page's storage, and the zoom
// keys.

import { storageGet, storageSet } from "./storage.js";

export let uiPrefs = { theme: "system", zoom: 100 };
const THEMES = ["system", "light", "dark"];
const ZOOM_STEPS = [80, 90, 100, 110, 125, 140, 160];

function readUiPrefs() {
  const theme = storageGet("theme");
  const zoom = Number(storageGet("zoom"));
  return { theme: THEMES.includes(theme) ? theme : "system", zoom: ZOOM_STEPS.includes(zoom) ? zoom : 100 };
}

function systemPrefersDark() {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function applyAppearance() {
  const root = document.documentElement;
  const dark = uiPrefs.theme === "dark" || (uiPrefs.theme === "system" && systemPrefersDark());
  root.classList.toggle("dark", dark);
  root.style.zoom = String(uiPrefs.zoom / 100);
  storageSet("theme", uiPrefs.theme);
  storageSet("zoom", String(uiPrefs.zoom));
}

export function stepZoom(step) {
  if (step === 0) {
    uiPrefs.zoom = 100;
  } else {
    const at = ZOOM_STEPS.indexOf(uiPrefs.zoom);
    const next = Math.min(ZOOM_STEPS.length - 1, Math.max(0, (at < 0 ? ZOOM_STEPS.indexOf(100) : at) + Math.sign(step)));
    uiPrefs.zoom = ZOOM_STEPS[next];
  }
  applyAppearance();
  const shown = document.getElementById("zoom-value");
  if (shown) shown.textContent = `%${uiPrefs.zoom}`;
}

function onZoomKey(e) {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
  let step;
  if (e.key === "+" || e.key === "=") step = 1;
  else if (e.key === "-") step = -1;
  else if (e.key === "0") step = 0;
  else return;
  e.preventDefault();
  stepZoom(step);
}

export function watchAppearance() {
  uiPrefs = readUiPrefs();
  applyAppearance();
  try {
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", applyAppearance);
  } catch {
    // Without the query the theme follows the stored choice only.
  }
  document.addEventListener("keydown", onZoomKey);
}

export function setTheme(theme) {
  uiPrefs.theme = theme;
  applyAppearance();
}
