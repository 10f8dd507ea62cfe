// The one wrapper through which the page calls the backend's commands; it
// counts the running calls of the commands that are the user's long work.
// An address opens in the system browser through it too.

import { showFlash } from "./flash.js";
import { errorText } from "./html.js";

// Commands whose calls count as running work (downloads and generated files).
export const busyCommands = new Set([
  "uyap_download",
  "portal_download",
  "uets_download",
  "petition_from_answer",
  "fill_petition_placeholders",
  "answer_export",
  "setup_install",
]);

export let busyCount = 0;

export function invokeCounted(command, args, options) {
  const counted = busyCommands.has(command);
  if (counted) busyCount++;
  let call;
  try {
    call = Promise.resolve(window.zelvo.invoke(command, args, options));
  } catch (err) {
    call = Promise.reject(err);
  }
  if (counted) {
    call.then(
      () => busyCount--,
      () => busyCount--,
    );
  }
  return call;
}

export function openExternal(url) {
  return invokeCounted("open_external", { url }).catch((err) => showFlash(errorText(err)));
}
