// Loading the application state, and the profile refresh that notices a
// sign-out on the service's side.

import { appState, setAppState, setProfile } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { renderLayout } from "./layout.js";
import { RULES_SYNC_GAP_MS, rulesSyncAt, rulesSyncRunning, syncRules } from "./rules_sync.js";

let lastFocusRefresh = 0;
export const PROFILE_FIRST_MS = 1_500;
export const PROFILE_EVERY_MS = 300_000;
const FOCUS_REFRESH_MS = 60_000;

export async function loadAppState() {
  setAppState(await invokeCounted("app_info"));
  renderLayout();
  if (appState && appState.profile && !rulesSyncRunning && Date.now() - rulesSyncAt > RULES_SYNC_GAP_MS) syncRules();
}

// The profile as JSON text with its fetch time left out.
function profileKey(profile) {
  return JSON.stringify(profile && typeof profile === "object" ? { ...profile, fetched_at: 0 } : profile ?? null);
}

export async function refreshProfile() {
  let profile;
  try {
    profile = await invokeCounted("refresh_profile");
  } catch {
    return;
  }
  if (!appState) return;
  if (profile == null) {
    if (!appState.profile) return;
    try {
      await loadAppState();
    } catch {
      // The message below says what to do either way.
    }
    showFlash(
      "Bu bilgisayar hesabınızın masaüstü cihazlarından kaldırıldı ya da oturum sona erdi. Kullanmak için yeniden giriş yapın.",
    );
    return;
  }
  const changed = profileKey(appState.profile) !== profileKey(profile);
  setProfile(profile);
  if (changed) renderLayout();
}

export function refreshProfileOnFocus() {
  if (!appState || !appState.profile) return;
  const now = Date.now();
  if (now - lastFocusRefresh < FOCUS_REFRESH_MS) return;
  lastFocusRefresh = now;
  refreshProfile();
}
