// The update check, its banner and the install with its question about the
// work that the restart would cut short.

import { busyCount, invokeCounted } from "./bridge.js";
import { chatTabs } from "./chat_tabs.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { ocrJobsRunning } from "./ocr.js";

export let availableUpdate = null;
export const UPDATE_CHECK_MS = 21_600_000;

export async function checkUpdate() {
  try {
    const v = await invokeCounted("check_update");
    availableUpdate = typeof v === "string" && v !== "" ? v : null;
  } catch {
    availableUpdate = null;
  }
  renderUpdateBanner();
}

// Texts of the work that an update's restart would cut short.
export function runningWork() {
  const work = [];
  if (chatTabs.some((t) => t.busy)) work.push("yanıtı yazılan bir sohbet");
  if (busyCount > 0) work.push("süren bir evrak indirme ya da dosya oluşturma");
  if (ocrJobsRunning()) work.push("taranmış evrak okuma");
  return work;
}

export async function installUpdate(button) {
  const work = runningWork();
  if (work.length) {
    let yes;
    try {
      yes = await invokeCounted("ask", {
        message: `Şu an devam eden iş var: ${work.join(", ")}. Güncelleme uygulamayı yeniden başlatır ve bu iş yarıda kalır. Emin misiniz?`,
      });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    if (yes !== true) return;
  }
  button.disabled = true;
  button.textContent = "Güncelleniyor…";
  try {
    await invokeCounted("install_update");
  } catch (err) {
    showFlash(errorText(err));
    button.disabled = false;
    button.textContent = "Güncelle";
  }
}

export function renderUpdateBanner() {
  const el = document.getElementById("update-banner");
  if (!el) return;
  if (availableUpdate == null) {
    el.hidden = true;
    el.innerHTML = "";
    return;
  }
  el.innerHTML =
    `<span>Vadri Zelvo ${escapeHtml(availableUpdate)} sürümü hazır.</span>` +
    '<button type="button" class="btn-primary" id="update-install">Güncelle</button>';
  el.hidden = false;
  const button = el.querySelector("#update-install");
  button.addEventListener("click", () => installUpdate(button));
}
