// Start-up: runs once when the page loads; the steps keep this order. The
// page's screens are the modules that register themselves in the screen table
// (layout.js) when they are imported here.

import { listenAppEvents } from "./app_events.js";
import { setCurrentScreen } from "./app_state.js";
import { watchAppearance } from "./appearance.js";
import { openExternal } from "./bridge.js";
import { installChatListeners } from "./chat_screen.js";
import { startChatTabs } from "./chat_tabs.js";
import { watchDateInputs } from "./dates.js";
import { installDropOverlay } from "./drop.js";
import { installFlashListeners } from "./flash.js";
import { errorText } from "./html.js";
import { PROFILE_EVERY_MS, PROFILE_FIRST_MS, loadAppState, refreshProfile, refreshProfileOnFocus } from "./load_state.js";
import { registerOcrService, setupOcrPool } from "./ocr.js";
import { installReaderListeners } from "./reader.js";
import { UPDATE_CHECK_MS, checkUpdate } from "./update.js";
import { startUyapCaseReload } from "./uyap_case.js";
import "./account.js";
import "./connect.js";
import "./library.js";
import "./portal.js";
import "./quick_search.js";
import "./settings.js";
import "./uets.js";
import "./uyap.js";
import "./wizard.js";

function installPageListeners() {
  document.addEventListener("click", (e) => {
    if (!(e.target instanceof Element)) return;
    // In-page links ("#") never move the page; their own handlers do the work.
    if (e.target.closest('a[href="#"]')) e.preventDefault();
    const opener = e.target.closest("[data-open-external]");
    if (opener) openExternal(opener.getAttribute("data-open-external"));
  });
}

function start() {
  const app = document.getElementById("app");
  if (!window.zelvo) {
    app.textContent = "Uygulama başlatılamadı: komut köprüsü yok";
    return;
  }
  setupOcrPool();
  watchAppearance();
  watchDateInputs();
  installDropOverlay();
  listenAppEvents();
  setCurrentScreen("account");
  startChatTabs();
  installFlashListeners();
  installPageListeners();
  startUyapCaseReload();
  installReaderListeners();
  installChatListeners();
  registerOcrService();

  checkUpdate();
  setInterval(checkUpdate, UPDATE_CHECK_MS);
  setTimeout(() => {
    refreshProfile();
    setInterval(refreshProfile, PROFILE_EVERY_MS);
  }, PROFILE_FIRST_MS);
  window.addEventListener("focus", refreshProfileOnFocus);

  loadAppState().catch((err) => {
    app.textContent = `Uygulama başlatılamadı: ${errorText(err)}`;
  });
}

start();
