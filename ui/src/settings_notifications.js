// The settings card «Bildirimler»: which events notify, how, and the waits of
// a silent AI.

import { patchSettings } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText } from "./html.js";
import { optionHtml, settingsNow } from "./settings_parts.js";

const notificationKinds = Object.freeze([
  ["completed", "Yanıt tamamlandı"],
  ["failed", "Yanıt hata verdi ya da durduruldu"],
  ["problem", "Kota doldu ya da oturum süresi bitti"],
  ["stalled", "Yapay zekâdan haber yok (uyarı)"],
  ["denied", "İşlem yapılamadı (izin gerektiren adım reddedildi)"],
  ["downloads", "Toplu evrak indirme bitti (Portallar)"],
]);
const WARN_MINUTES = Object.freeze([1, 2, 3, 5, 10]);
const STOP_MINUTES = Object.freeze([5, 10, 15, 20, 30, 45, 60]);

export function renderNotificationCard(N) {
  const n = N || {};
  const check = (name, label, on) =>
    `<label class="settings-check"><input type="checkbox" name="${name}"${on === true ? " checked" : ""}> ${label}</label>`;
  const select = (name, label, options) =>
    `<label class="settings-label" for="notify-${name}">${label}</label>` +
    `<select class="field" id="notify-${name}" name="${name}">${options.map(([v, l, on]) => optionHtml(v, l, on)).join("")}</select>`;
  const stop = n.stop_minutes ?? null;
  // A stored value outside the list is offered too, so that it stays chosen
  // until the user picks another.
  const minutes = (list, stored) => {
    const all = typeof stored === "number" && Number.isFinite(stored) && !list.includes(stored) ? [...list, stored].sort((a, b) => a - b) : list;
    return all.map((m) => [String(m), `${m} dakika`, stored === m]);
  };
  return (
    '<section class="card settings-card" id="notify-card">' +
    '<div class="flex items-center justify-between gap-2 flash-spot">' +
    '<h2 class="settings-card-title">Bildirimler <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<button type="button" class="btn-ghost" id="notify-test">Deneme bildirimi gönder</button></div>' +
    '<div class="notify-permission flash-spot" id="notify-permission" hidden><span>Bildirim izni verilmemiş.</span>' +
    '<button type="button" class="btn-ghost" id="notify-ask">İzin iste</button>' +
    '<button type="button" class="btn-ghost" id="notify-system">Sistem bildirim ayarlarını aç</button></div>' +
    '<form class="flex flex-col gap-2" id="notify-form">' +
    check("enabled", "Bildirimleri göster", n.enabled) +
    `<fieldset class="notify-detail flex flex-col gap-2" id="notify-detail"${n.enabled === true ? "" : " disabled"}>` +
    select("always", "Ne zaman", [
      ["false", "Yalnızca uygulama arka plandayken", n.always !== true],
      ["true", "Her zaman", n.always === true],
    ]) +
    check("sound", "Ses", n.sound) +
    check("show_title", "Bildirimde sohbet adını göster", n.show_title) +
    '<p class="settings-note">Bildirimler kilit ekranında ve ekran paylaşırken de görünebilir; müvekkil gizliliği için kapalı tutmanızı öneririz.</p>' +
    `<fieldset class="notify-kinds"><legend>Hangi olaylarda</legend>${notificationKinds.map(([k, l]) => check(k, l, n[k])).join("")}</fieldset>` +
    "</fieldset>" +
    '<h3 class="settings-subtitle">Yanıt beklerken</h3>' +
    select("warn_minutes", "«Haber yok» uyarısı", minutes(WARN_MINUTES, n.warn_minutes)) +
    select("stop_minutes", "Yanıt vermeyen yapay zekâyı durdur", [
      ...minutes(STOP_MINUTES, stop),
      ["never", "Hiçbir zaman", stop === null],
    ]) +
    select("stop_on_problem", "Kota ya da oturum sorununda", [
      ["true", "Hemen durdur", n.stop_on_problem !== false],
      ["false", "Bilgi ver, beklemeye devam et", n.stop_on_problem === false],
    ]) +
    '<p class="settings-note">Süreler yapay zekâdan hiçbir adım gelmeyen sessizlik için geçerlidir; araştırma ya da evrak okuma ilerledikçe sayaç sıfırlanır.</p>' +
    "</form>" +
    "</section>"
  );
}

async function notificationPermitted(ask) {
  const api = window.zelvo.notification;
  try {
    if (await api.isPermissionGranted()) return true;
    return ask ? (await api.requestPermission()) === "granted" : false;
  } catch {
    return false;
  }
}

export function wireNotificationCard(card) {
  const form = card.querySelector("#notify-form");
  const box = card.querySelector("#notify-permission");
  const stored = () => settingsNow().notifications || {};
  const recheck = async () => {
    const granted = await notificationPermitted(false);
    if (box.isConnected) box.hidden = granted || stored().enabled !== true;
  };
  recheck();
  form.addEventListener("change", async () => {
    const el = form.elements;
    const enabled = el.enabled.checked;
    form.querySelector("#notify-detail").disabled = !enabled;
    const record = { ...stored(), enabled };
    if (enabled) {
      record.always = el.always.value === "true";
      record.sound = el.sound.checked;
      record.show_title = el.show_title.checked;
      for (const [kind] of notificationKinds) record[kind] = el[kind].checked;
    }
    record.warn_minutes = Number(el.warn_minutes.value);
    record.stop_minutes = el.stop_minutes.value === "never" ? null : Number(el.stop_minutes.value);
    record.stop_on_problem = el.stop_on_problem.value === "true";
    let saved;
    try {
      saved = await invokeCounted("set_notifications", { notifications: record });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    patchSettings({ notifications: saved && typeof saved === "object" ? saved : record });
    await recheck();
    showFlash("Bildirim ayarları kaydedildi.", true);
  });
  card.querySelector("#notify-test").addEventListener("click", async () => {
    if (!(await notificationPermitted(true))) {
      box.hidden = false;
      showFlash("Bildirim izni verilmedi. «Sistem bildirim ayarlarını aç» ile Vadri Zelvo'ya izin verin.");
      return;
    }
    try {
      const text = await invokeCounted("notification_test", { sound: stored().sound === true });
      showFlash(String(text ?? ""), true);
    } catch (err) {
      showFlash(errorText(err));
    }
  });
  card.querySelector("#notify-ask").addEventListener("click", async () => {
    try {
      await window.zelvo.notification.requestPermission();
    } catch {
      // A refusal changes nothing; the box says what is missing.
    }
    await recheck();
  });
  card.querySelector("#notify-system").addEventListener("click", () =>
    invokeCounted("open_notification_settings").catch((err) => showFlash(errorText(err))),
  );
}
