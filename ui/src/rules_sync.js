// The rules synchronisation and its status line, which the settings screen shows.

import { invokeCounted } from "./bridge.js";
import { pad2 } from "./dates.js";
import { errorText } from "./html.js";

export let rulesSyncRunning = false;
export let rulesSyncAt = 0;
export let rulesStatus = "";

export const RULES_SYNC_GAP_MS = 300_000;

function clockText(date) {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

export async function syncRules() {
  rulesSyncRunning = true;
  rulesSyncAt = Date.now();
  let result = null;
  try {
    const r = await invokeCounted("rules_sync");
    rulesStatus = `${r.rules} kural · son eşitleme ${clockText(new Date())}${r.installed === true ? " · başlangıç kuralları kuruldu" : ""}`;
    result = r;
  } catch (err) {
    rulesStatus = errorText(err);
  }
  rulesSyncRunning = false;
  const status = document.getElementById("rules-status");
  if (status) status.textContent = rulesStatus;
  return result;
}
