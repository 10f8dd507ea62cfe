// The settings card «Uygulama sürümü»: the installed version, the check for a
// newer one and its install.

import { invokeCounted } from "./bridge.js";
import { errorText, escapeHtml } from "./html.js";
import { SPINNER } from "./settings_parts.js";

export function updateCardHtml(version) {
  return (
    '<section class="card settings-card" id="version-card">' +
    '<h2 class="settings-card-title">Uygulama sürümü</h2>' +
    `<p class="text-sm">Yüklü sürüm: ${escapeHtml(version)}</p>` +
    '<div class="update-status" id="update-status" aria-live="polite"></div>' +
    '<div class="update-actions" id="update-actions"></div>' +
    "</section>"
  );
}

// An installation that does not update itself (a build without the update
// key, a system package) says so in a sentence of its own: no failed check.
const NOT_SELF_UPDATING = Object.freeze(["Bu derleme kendini güncellemez", "Bu kurulum bir sistem paketiyle yapılmış"]);

function selfUpdateOff(text) {
  return NOT_SELF_UPDATING.some((start) => text.startsWith(start));
}

// The backend's own sentence already starts with the failed step; the card
// says it once.
function afterPrefix(text, prefix) {
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

export function wireUpdateCard(card, version) {
  const actions = card.querySelector("#update-actions");
  const status = card.querySelector("#update-status");
  const box = (kind, html) => {
    status.innerHTML = `<div class="update-box update-${kind}">${html}</div>`;
  };
  const checkButton = () => {
    actions.innerHTML = '<button type="button" class="btn-ghost" id="check-update">Güncellemeleri denetle</button>';
    actions.querySelector("#check-update").addEventListener("click", check);
  };
  const installButton = (v) => {
    actions.innerHTML = `<button type="button" class="btn-primary" id="install-update">${escapeHtml(v)} sürümüne güncelle</button>`;
    const b = actions.querySelector("#install-update");
    b.addEventListener("click", async () => {
      b.disabled = true;
      b.innerHTML = `${SPINNER} İndiriliyor…`;
      box("new", `<b>${escapeHtml(v)} indiriliyor.</b> Bitince uygulama kendiliğinden yeniden başlayacak.`);
      try {
        await invokeCounted("install_update");
      } catch (err) {
        if (!actions.isConnected) return;
        installButton(v);
        box("error", escapeHtml(`Güncelleme kurulamadı: ${afterPrefix(errorText(err), "Güncelleme kurulamadı: ")}`));
        return;
      }
      // An answer at all: the release is no longer offered (a successful install restarts instead).
      if (!actions.isConnected) return;
      upToDate();
    });
  };
  const upToDate = () => {
    box("ok", `✓ <b>Uygulama güncel.</b> Yüklü sürüm ${escapeHtml(version)}; yayımlanmış en son sürüm de bu.`);
    checkButton();
  };
  async function check() {
    const b = actions.querySelector("#check-update");
    b.disabled = true;
    b.innerHTML = `${SPINNER} Denetleniyor…`;
    let v;
    try {
      v = await invokeCounted("check_update");
    } catch (err) {
      if (!actions.isConnected) return;
      const text = errorText(err);
      if (selfUpdateOff(text)) box("off", escapeHtml(text));
      else box("error", escapeHtml(`Güncellemeler denetlenemedi: ${afterPrefix(text, "Güncelleme denetlenemedi: ")}`));
      checkButton();
      return;
    }
    if (!actions.isConnected) return;
    if (typeof v === "string" && v !== "") {
      box(
        "new",
        `<b>Yeni sürüm bulundu: ${escapeHtml(v)} · Yüklü sürüm: ${escapeHtml(version)}.</b> «Güncelle»ye basınca indirilir ve uygulama kendiliğinden yeniden başlar.`,
      );
      installButton(v);
      return;
    }
    upToDate();
  }
  checkButton();
}
