// The application events the page listens to: a UYAP download's wait and the
// background reader's progress.

import { showStatusFlash } from "./flash.js";

let uyapWaitHandler; // set by the case views' downloads: receives the seconds of a wait

export function listenAppEvents() {
  const on = (name, fn) => {
    try {
      Promise.resolve(window.zelvo.listen(name, fn)).catch(() => {});
    } catch {
      // Without the listener the page works on; the event is only missed.
    }
  };
  on("uyap-wait", (seconds) => {
    if (typeof uyapWaitHandler === "function") uyapWaitHandler(seconds);
  });
  on("doc-status", (p) => showStatusFlash(String(p && p.message != null ? p.message : ""), !!(p && p.ok === true)));
}

export function setUyapWaitHandler(fn) {
  uyapWaitHandler = fn;
}
