// The state of the three e-Devlet portal screens (`bilirkisi`, `arabulucu`,
// `vatandas`) for the application run: one record per portal, the case
// filter texts, the document lists, and the redraws. The portal screens'
// modules (portal*.js) change the state only through the functions here.
//
// The backend answers portal_status under the one lock that every forwarded
// request of the three portals holds (a citizen load is eight paced queries,
// a download waits for the throttle), so the screens draw from the state at
// once and take the status's answer when it comes.

import { currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";

export const PORTALS = Object.freeze(["bilirkisi", "arabulucu", "vatandas"]);

function newState() {
  return {
    signedIn: null, // the last answer of portal_status; null until the first one
    signingIn: false, // while the e-Devlet login window is open
    cases: [],
    caseId: null,
    detail: null,
    busy: false,
    opening: null,
    tab: "documents",
    years: 1,
    view: "open",
  };
}

export const portalStates = Object.fromEntries(PORTALS.map((p) => [p, newState()]));
export const portalQueries = Object.fromEntries(PORTALS.map((p) => [p, ""]));

// The downloaded marks of each portal: "{case id}|{document key}".
export const portalDownloaded = Object.fromEntries(PORTALS.map((p) => [p, new Set()]));

export function setPortalQuery(portal, text) {
  portalQueries[portal] = String(text ?? "");
}

// Changes fields of a portal's state.
export function updatePortal(portal, fields) {
  Object.assign(portalStates[portal], fields);
}

export function closePortalCase(portal) {
  updatePortal(portal, { caseId: null, detail: null, opening: null });
}

// After "Bağlantıyı kes": signed out, no cases, no marks.
export function forgetPortalSession(portal) {
  statusTurns[portal]++;
  updatePortal(portal, { signedIn: false, cases: [], caseId: null, detail: null, opening: null, tab: "documents" });
  portalDownloaded[portal].clear();
}

// ---- Drawing

let drawers = { screen: () => {}, panel: () => {} };

// The screens' module hands its drawing functions here, for its parts.
export function setPortalDrawers(screen, panel) {
  drawers = { screen, panel };
}

export const portalShown = (portal) => currentScreen === portal;

// Draws the portal's screen again, when it is still the screen shown.
export function redrawPortal(portal) {
  if (portalShown(portal)) drawers.screen(portal);
}

export function redrawPortalCase(portal) {
  if (portalShown(portal)) drawers.panel(portal);
}

// Answers of portal_status asked before a login or a logout no longer count.
const statusTurns = Object.fromEntries(PORTALS.map((p) => [p, 0]));

export function setPortalSignedIn(portal) {
  statusTurns[portal]++;
  updatePortal(portal, { signedIn: true });
}

// Asks portal_status without holding up the drawing; a changed answer
// redraws the portal's screen when it still shows.
export async function refreshPortalStatus(portal) {
  const turn = ++statusTurns[portal];
  const s = portalStates[portal];
  let signedIn;
  try {
    signedIn = (await invokeCounted("portal_status", { portal })) === true;
  } catch {
    signedIn = s.signedIn ?? false;
  }
  if (turn !== statusTurns[portal]) return;
  const changed = signedIn !== s.signedIn;
  s.signedIn = signedIn;
  if (changed) redrawPortal(portal);
}
