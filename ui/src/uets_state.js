// The UETS screen's state for the application run and its redraws. The
// screen's modules (uets*.js) change the state only through the functions here.
//
// The backend answers uets_status under the lock of its UETS client, which a
// running command (a download of a large attachment, a paged message list)
// holds: the screen draws from the state at once and takes the status's
// answer when it comes.

import { currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";

export const uetsState = {
  loaded: false,
  signedIn: null, // the last answer of uets_status; null until the first one
  challenge: null,
  tckn: "",
  password: "",
  passwordStored: false,
  folders: [],
  folderId: null,
  messages: [],
  messageId: null,
  detail: null,
  tab: "documents",
  busy: false,
};

// The downloaded marks of the run: "{message id}|{part id}".
export const uetsDownloaded = new Set();

export function updateUets(fields) {
  Object.assign(uetsState, fields);
}

// After "Bağlantıyı kes": the login again; the marks and the typed login stay.
export function forgetUetsSession() {
  statusTurn++;
  updateUets({ signedIn: false, folders: [], messages: [], messageId: null, detail: null, challenge: null, loaded: false });
}

// ---- Drawing

let drawers = { screen: () => {}, panel: () => {}, signedIn: () => {} };

// The screen's module hands its drawing functions here, and what it does
// when a status answer finds the user signed in.
export function setUetsDrawers(screen, panel, signedIn) {
  drawers = { screen, panel, signedIn };
}

export const uetsShown = () => currentScreen === "uets";

export function redrawUets() {
  if (uetsShown()) drawers.screen();
}

export function redrawUetsMessage() {
  if (uetsShown()) drawers.panel();
}

let statusTurn = 0;

// Asks uets_status without holding up the drawing. Signed in, a code form
// gives way (a sign-in whose keychain write failed still signed in) and the
// folders load once; signed out, they load again at the next sign-in.
export async function refreshUetsStatus() {
  const turn = ++statusTurn;
  let signedIn;
  try {
    signedIn = (await invokeCounted("uets_status")) === true;
  } catch {
    signedIn = uetsState.signedIn ?? false;
  }
  if (turn !== statusTurn) return;
  const changed = signedIn !== uetsState.signedIn || (signedIn && uetsState.challenge !== null);
  uetsState.signedIn = signedIn;
  if (signedIn) uetsState.challenge = null;
  else uetsState.loaded = false;
  if (signedIn && !uetsState.loaded && !uetsState.busy) {
    drawers.signedIn();
    return;
  }
  if (changed) redrawUets();
}
