// The UYAP lawyer-portal screen `uyap`: the e-signature login, the search of
// the lawyer's cases, the case list, and the open case beside it.
//
// The screen draws from its state at once and asks uyap_status beside the
// drawing (on entry and after each search, opening or download run): the
// backend's UYAP client is held by a running download through its throttle
// waits, and a drawing that waited for the status stood still meanwhile.

import { invokeCounted } from "./bridge.js";
import { renderTable } from "./case_tables.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { registerScreen, renderLayout } from "./layout.js";
import { openCase, renderUyapCase } from "./uyap_case.js";
import { renderUyapLogin } from "./uyap_login.js";
import { loadCourtChoices, renderSearchForm, wireSearchForm } from "./uyap_search.js";
import { forgetUyapSession, refreshUyapStatus, setUyapDrawers, uyapCaseColumns, uyapState } from "./uyap_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const text = (v) => (v === null || v === undefined ? "" : String(v));

function headerHtml() {
  const user = uyapState.user && typeof uyapState.user === "object" ? uyapState.user : {};
  const name = `${text(user.adi)} ${text(user.soyadi)}`.trim();
  return (
    '<div class="card uyap-head" id="uyap-head"><div class="uyap-head-row">' +
    '<p class="screen-title">UYAP</p><span class="status-pill status-green">Bağlı</span>' +
    `<span class="uyap-user">${escapeHtml(name)}</span>` +
    '<button type="button" class="btn-ghost" id="uyap-disconnect">Bağlantıyı kes</button></div>' +
    '<div class="uyap-confirm" id="uyap-confirm" hidden>' +
    "<p>UYAP oturumu kapanır ve kayıtlı PIN silinir; yeniden bağlanmak için giriş yapmanız gerekir.</p>" +
    '<button type="button" class="btn-primary" id="uyap-disconnect-yes">Evet, bağlantıyı kes</button>' +
    '<button type="button" class="btn-ghost" id="uyap-disconnect-no">Vazgeç</button></div>' +
    '<p class="text-muted text-sm">e-İmza ile bağlı — PIN hatırlanıyor, oturum düşerse kendiliğinden yenilenir; «Bağlantıyı kes» kayıtlı PIN\'i siler.</p>' +
    "</div>"
  );
}

function caseListHtml() {
  const s = uyapState;
  const at = new Map(s.cases.map((row, i) => [row, i]));
  const off = s.busy || s.opening !== null ? " disabled" : "";
  return renderTable(s.cases, uyapCaseColumns(s.cases), {
    empty: "Henüz dosya yok. Yukarıdaki ölçütlerle arama yapın.",
    selected: (row) => s.caseId !== null && text(row.dosyaId) === s.caseId,
    action(row) {
      const opening = s.opening !== null && text(row.dosyaId) === s.opening;
      return `<button type="button" class="btn-ghost" data-open-case="${at.get(row)}"${off}>${opening ? `${SPINNER} Açılıyor…` : "Aç"}</button>`;
    },
  });
}

async function disconnect() {
  let failure = null;
  try {
    await invokeCounted("uyap_disconnect");
  } catch (err) {
    failure = errorText(err);
  }
  forgetUyapSession();
  renderLayout();
  if (failure !== null) showFlash(failure);
}

function wireScreen(root) {
  const confirm = root.querySelector("#uyap-confirm");
  root.querySelector("#uyap-disconnect").addEventListener("click", () => {
    confirm.hidden = false;
  });
  root.querySelector("#uyap-disconnect-no").addEventListener("click", () => {
    confirm.hidden = true;
  });
  root.querySelector("#uyap-disconnect-yes").addEventListener("click", (e) => {
    e.currentTarget.disabled = true;
    disconnect();
  });
  root.querySelector("#uyap-cases").addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-open-case]") : null;
    if (!b) return;
    const row = uyapState.cases[Number(b.getAttribute("data-open-case"))];
    if (row) openCase(row);
  });
  wireSearchForm();
}

// Draws the screen from its state.
function drawUyap() {
  const screen = screenElement();
  if (!screen) return;
  const s = uyapState;
  if (s.signedIn === null) {
    screen.innerHTML = `<div class="uyap" id="uyap"><p class="screen-title">UYAP</p><p role="status">${SPINNER}</p></div>`;
    return;
  }
  if (!s.signedIn) {
    renderUyapLogin();
    return;
  }
  const withCase = s.caseId !== null || s.opening !== null;
  screen.innerHTML =
    '<div class="uyap" id="uyap">' +
    headerHtml() +
    renderSearchForm() +
    `<div class="uyap-body${withCase ? " uyap-with-case" : ""}">` +
    `<section class="card uyap-cases" id="uyap-cases">${caseListHtml()}</section>` +
    (withCase ? '<section class="card uyap-case" id="uyap-case"></section>' : "") +
    "</div></div>";
  wireScreen(screen.querySelector("#uyap"));
  if (withCase) renderUyapCase();
  loadCourtChoices();
}

export function renderUyap() {
  drawUyap();
  refreshUyapStatus();
}

setUyapDrawers(drawUyap, renderUyapCase);
registerScreen("uyap", renderUyap);
