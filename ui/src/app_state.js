// The application state the page shows: the last answer of app_info, the
// screen on screen and the tab last shown of the remembered group. Other
// modules read these and change them only through the functions here.

export let appState; // the last answer of app_info; unset until the first load succeeds
export let currentScreen = "account";
export const lastGroupTab = {}; // group id -> the tab last shown (only the portals group)

export function setAppState(state) {
  appState = state;
}

// The profile of a refresh, in the state last loaded.
export function setProfile(profile) {
  appState.profile = profile;
}

// Fields of the stored settings that a command has just saved, in the state
// last loaded (the next load reads them from the backend).
export function patchSettings(fields) {
  if (appState && appState.settings) Object.assign(appState.settings, fields);
}

// The screen that the next drawing of the layout shows.
export function setCurrentScreen(id) {
  currentScreen = id;
}

export function rememberGroupTab(group, id) {
  lastGroupTab[group] = id;
}
