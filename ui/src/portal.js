// The e-Devlet portal screens `bilirkisi`, `arabulucu` and `vatandas`: the
// login card that opens the e-Devlet window, the header with the period or
// view, the case list with its filter, and the open case beside it.
//
// A screen draws from its portal's state at once and asks portal_status
// beside the drawing: the backend answers it only when the forwarded request
// running in any of the three portals has ended.

import { askYes } from "./ask.js";
import { invokeCounted } from "./bridge.js";
import { renderTable } from "./case_tables.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { keepScrollAndFocus } from "./keep_view.js";
import { registerScreen } from "./layout.js";
import { openPortalCase, renderPortalCase, setPortalBusyRunner } from "./portal_case.js";
import { incomingColumns, portalDefinitions } from "./portal_definitions.js";
import {
  PORTALS,
  forgetPortalSession,
  portalQueries,
  portalShown,
  portalStates,
  redrawPortal,
  refreshPortalStatus,
  setPortalDrawers,
  setPortalQuery,
  setPortalSignedIn,
  updatePortal,
} from "./portal_state.js";
import { trLower } from "./text.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const YEARS = Object.freeze([1, 2, 3, 5, 10, 20]);
const text = (v) => (v === null || v === undefined ? "" : String(v));

// ---- Work

// Loads the cases; the list changes only when the load succeeds.
async function loadCases(portal) {
  const rows = await portalDefinitions[portal].loadCases(portalStates[portal]);
  updatePortal(portal, { cases: rows });
}

// The busy wrapper: the controls are off while `work` runs.
export async function withPortalBusy(portal, work) {
  updatePortal(portal, { busy: true });
  redrawPortal(portal);
  try {
    await work();
  } catch (err) {
    showFlash(errorText(err));
  }
  updatePortal(portal, { busy: false });
  redrawPortal(portal);
  refreshPortalStatus(portal);
}

async function signIn(portal) {
  const s = portalStates[portal];
  if (s.signingIn) return;
  updatePortal(portal, { signingIn: true });
  redrawPortal(portal);
  let signed = false;
  try {
    await invokeCounted("portal_login", { portal });
    signed = true;
  } catch (err) {
    showFlash(errorText(err));
  }
  updatePortal(portal, { signingIn: false });
  if (!signed) {
    redrawPortal(portal);
    return;
  }
  setPortalSignedIn(portal);
  await withPortalBusy(portal, () => loadCases(portal));
}

async function disconnect(portal) {
  const title = portalDefinitions[portal].title;
  if (!(await askYes(`${title} oturumu kapansın mı? Yeniden bağlanmak için e-Devlet ile giriş yapmanız gerekir.`))) return;
  let failure = null;
  try {
    await invokeCounted("portal_logout", { portal });
  } catch (err) {
    failure = errorText(err);
  }
  forgetPortalSession(portal);
  redrawPortal(portal);
  if (failure !== null) showFlash(failure);
}

async function openCase(portal, row) {
  const s = portalStates[portal];
  if (s.busy || s.opening !== null) return;
  const caseId = text(row.dosyaId);
  updatePortal(portal, { opening: caseId });
  redrawPortal(portal);
  try {
    await openPortalCase(portal, caseId);
  } catch (err) {
    showFlash(errorText(err));
  }
  if (s.opening === caseId) updatePortal(portal, { opening: null });
  redrawPortal(portal);
  refreshPortalStatus(portal);
}

setPortalBusyRunner(withPortalBusy);

// ---- Drawing

function loginHtml(portal) {
  const s = portalStates[portal];
  const button = s.signingIn ? `${SPINNER} Giriş penceresinde bekleniyor…` : "e-Devlet ile giriş";
  return (
    `<div class="uyap portal" id="portal"><p class="screen-title">${escapeHtml(portalDefinitions[portal].title)}</p>` +
    '<div class="card uyap-login portal-login" id="portal-login">' +
    "<p>Bu portala yalnızca <strong>e-Devlet</strong> üzerinden e-İmza ya da mobil imza ile girilir. Düğmeye basınca giriş penceresi açılır; adımları orada tamamlayın, pencere kendiliğinden kapanır.</p>" +
    '<p class="text-muted text-sm">e-İmza ile girişte e-Devlet\'in kendi <strong>E-İmza uygulaması</strong> kullanılır (giriş sayfasındaki bağlantıdan indirilir). Kimlik bilgileriniz ve PIN\'iniz doğrudan e-Devlet\'e gider; Vadri Zelvo bunları görmez. Portal oturumu yalnızca bu bilgisayarda, uygulama açık kaldığı sürece tutulur.</p>' +
    `<button type="button" class="btn-primary" id="portal-login-button"${s.signingIn ? " disabled" : ""}>${button}</button>` +
    "</div></div>"
  );
}

const option = (value, label, selected) => `<option value="${escapeHtml(value)}"${selected ? " selected" : ""}>${escapeHtml(label)}</option>`;

function controlHtml(portal) {
  const s = portalStates[portal];
  const off = s.busy ? " disabled" : "";
  if (portal === "bilirkisi") {
    const choices = YEARS.map((n) => option(String(n), `${n} yıl`, n === s.years)).join("");
    return `<label class="portal-period">Son <select class="field" id="portal-years"${off}>${choices}</select></label>`;
  }
  const views = [["open", "Açık dosyalar"], ["closed", "Kapalı dosyalar"]];
  if (portal === "arabulucu") views.push(["incoming", "Gelen işler"]);
  return `<select class="field portal-view" id="portal-view" aria-label="Dosyalar"${off}>${views.map(([v, l]) => option(v, l, v === s.view)).join("")}</select>`;
}

function headerHtml(portal) {
  const s = portalStates[portal];
  return (
    '<div class="card uyap-head" id="portal-head"><div class="uyap-head-row">' +
    `<p class="screen-title">${escapeHtml(portalDefinitions[portal].title)}</p><span class="status-pill status-green">Bağlı</span>` +
    controlHtml(portal) +
    `<button type="button" class="btn-ghost portal-reload" id="portal-reload"${s.busy ? " disabled" : ""}>${s.busy ? `${SPINNER} ` : ""}Dosyaları yenile</button>` +
    '<button type="button" class="btn-ghost" id="portal-disconnect">Bağlantıyı kes</button>' +
    "</div></div>"
  );
}

function caseListHtml(portal) {
  const s = portalStates[portal];
  const at = new Map(s.cases.map((row, i) => [row, i]));
  const off = s.busy || s.opening !== null ? " disabled" : "";
  const incoming = portal === "arabulucu" && s.view === "incoming";
  let empty = "Dosya bulunamadı. «Dosyaları yenile» ile tekrar deneyin.";
  if (s.busy) empty = "Yükleniyor…";
  else if (incoming) empty = "Onay ya da ret bekleyen iş yok.";
  const table = renderTable(s.cases, incoming ? incomingColumns : portalDefinitions[portal].caseColumns, {
    empty,
    selected: (row) => s.caseId !== null && text(row.dosyaId) === s.caseId,
    action(row) {
      const opening = s.opening !== null && text(row.dosyaId) === s.opening;
      return `<button type="button" class="btn-ghost" data-open-case="${at.get(row)}"${off}>${opening ? `${SPINNER} Açılıyor…` : "Aç"}</button>`;
    },
  });
  const filter =
    s.cases.length > 0
      ? `<input type="search" class="field portal-filter" id="portal-filter" placeholder="Dosyalarda ara (mahkeme, dosya no, taraf…)" aria-label="Dosyalarda ara" value="${escapeHtml(portalQueries[portal])}">`
      : "";
  return filter + table;
}

// Hides the rows of the case list that do not hold the filter text.
function applyFilter(portal) {
  const q = trLower(portalQueries[portal].trim());
  for (const tr of document.querySelectorAll("#portal-cases tbody tr")) tr.hidden = q !== "" && !trLower(tr.textContent).includes(q);
}

function wireScreen(portal, root) {
  const s = portalStates[portal];
  const years = root.querySelector("#portal-years");
  if (years) {
    years.addEventListener("change", () => {
      if (s.busy) return;
      updatePortal(portal, { years: Number(years.value) });
      withPortalBusy(portal, () => loadCases(portal));
    });
  }
  const view = root.querySelector("#portal-view");
  if (view) {
    view.addEventListener("change", () => {
      if (s.busy) return;
      updatePortal(portal, { view: view.value, cases: [] });
      withPortalBusy(portal, () => loadCases(portal));
    });
  }
  root.querySelector("#portal-reload").addEventListener("click", () => {
    if (!s.busy) withPortalBusy(portal, () => loadCases(portal));
  });
  root.querySelector("#portal-disconnect").addEventListener("click", () => disconnect(portal));
  const filter = root.querySelector("#portal-filter");
  if (filter) {
    filter.addEventListener("input", () => {
      setPortalQuery(portal, filter.value);
      applyFilter(portal);
    });
  }
  root.querySelector("#portal-cases").addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-open-case]") : null;
    if (!b) return;
    const row = s.cases[Number(b.getAttribute("data-open-case"))];
    if (row) openCase(portal, row);
  });
}

const drawnCases = new Map(); // portal -> the case list its screen last drew

function drawPortal(portal) {
  const screen = screenElement();
  if (!screen || !portalShown(portal)) return;
  const s = portalStates[portal];
  if (s.signedIn === null) {
    screen.innerHTML = `<div class="uyap portal" id="portal"><p class="screen-title">${escapeHtml(portalDefinitions[portal].title)}</p><p role="status">${SPINNER}</p></div>`;
    return;
  }
  if (!s.signedIn) {
    screen.innerHTML = loginHtml(portal);
    screen.querySelector("#portal-login-button").addEventListener("click", () => signIn(portal));
    return;
  }
  const withCase = s.caseId !== null || s.opening !== null;
  screen.innerHTML =
    '<div class="uyap portal" id="portal">' +
    headerHtml(portal) +
    `<div class="uyap-body${withCase ? " uyap-with-case" : ""}">` +
    `<section class="card uyap-cases" id="portal-cases">${caseListHtml(portal)}</section>` +
    (withCase ? '<section class="card uyap-case" id="portal-case"></section>' : "") +
    "</div></div>";
  wireScreen(portal, screen.querySelector("#portal"));
  applyFilter(portal);
  drawnCases.set(portal, s.cases);
  if (withCase) renderPortalCase(portal);
}

// A redraw for a change of state: the same case list stays where it was scrolled.
function redrawScreen(portal) {
  const sameList = drawnCases.get(portal) === portalStates[portal].cases && screenElement()?.querySelector("#portal-cases");
  if (sameList) keepScrollAndFocus(() => drawPortal(portal));
  else drawPortal(portal);
}

export function renderPortal(portal) {
  drawPortal(portal);
  refreshPortalStatus(portal);
}

setPortalDrawers(redrawScreen, renderPortalCase);
for (const portal of PORTALS) registerScreen(portal, () => renderPortal(portal));

