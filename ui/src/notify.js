// Desktop notifications of the chat and the downloads, as the settings allow them.

import { appState } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { errorText } from "./html.js";

export async function notifyDesktop(kind, title, body, chatTitle) {
  try {
    const n = appState && appState.settings ? appState.settings.notifications : null;
    if (!n || n.enabled !== true || n[kind] !== true) return;
    if (n.always !== true && document.hasFocus()) return;
    const api = window.zelvo.notification;
    let granted = await api.isPermissionGranted();
    if (!granted) granted = (await api.requestPermission()) === "granted";
    if (!granted) return;
    const text = n.show_title === true && chatTitle ? `${body}: ${chatTitle}` : body;
    await api.sendNotification(n.sound === true ? { title, body: text, sound: "default" } : { title, body: text });
  } catch (err) {
    invokeCounted("diag_note", { text: `Bildirim gösterilemedi: ${errorText(err)}` }).catch(() => {});
  }
}
