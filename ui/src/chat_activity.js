// The activity line of a running answer (what the AI does and for how long)
// and the duration line of a finished one.

import { chatTabs, currentTab, logElement } from "./chat_tabs.js";

export const THINKING = "Düşünülüyor";
let activityTimer = null;

export function formatDuration(ms) {
  const s = Math.max(1, Math.round(Number(ms) / 1000));
  if (s < 60) return `${s} sn`;
  const r = s % 60;
  return `${Math.floor(s / 60)} dk${r !== 0 ? ` ${r} sn` : ""}`;
}

export function durationLine(ms, failed) {
  const d = formatDuration(ms);
  if (failed) return `Yanıt ${d} sürdü, işlem yapılamadı`;
  return `✓ Yanıt ${d}${d.endsWith("dk") ? "'da" : "'de"} tamamlandı`;
}

export function setActivity(tab, text) {
  if (tab.activity && tab.activity.text === text) return;
  tab.activity = { text, since: Date.now() };
  if (tab === currentTab) refreshActivityText();
}

export function activityText(tab) {
  const a = tab.activity;
  const from = typeof tab.askedAt === "number" ? tab.askedAt : a ? a.since : Date.now();
  return `${a && a.text ? a.text : THINKING}… (${formatDuration(Date.now() - from)})`;
}

// Rewrites only the text of the shown activity line.
export function refreshActivityText() {
  const el = document.getElementById("chat-activity-text");
  if (!el || !currentTab || !currentTab.busy || !logElement()) return;
  const text = activityText(currentTab);
  if (el.textContent !== text) el.textContent = text;
}

export function startActivityTimer() {
  if (activityTimer) return;
  activityTimer = setInterval(() => {
    if (!chatTabs.some((t) => t.busy)) {
      clearInterval(activityTimer);
      activityTimer = null;
      return;
    }
    if (currentTab && currentTab.busy) refreshActivityText();
  }, 1000);
}
