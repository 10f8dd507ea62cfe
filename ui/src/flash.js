// Flash messages: every screen reports the outcome of an action with
// showFlash. A message stays next to the element the user last worked with
// (the nearest element with an id around the click or the submitted form),
// and follows it when the screen redraws that element; without one it goes
// into the page-level box under the update banner.

export let pendingFlash = null; // { anchorId, message, ok }
export let lastAnchorId = null;
let flashTimer = null;
let flashTimerOnBox = false; // flashTimer fades the page-level box (else it removes an inline flash)
let statusTimer = null; // fades a status flash in the page-level box
let lastErrorAt = -Infinity; // when the last error flash was shown

const FLASH_SHOW_MS = 15_000;
const FLASH_FADE_MS = 700;

export function screenElement() {
  return document.getElementById("screen");
}

// The id of the nearest element with an id around `el` inside the screen
// (the screen's own container does not count), or null.
export function anchorIdOf(el) {
  const screen = screenElement();
  if (!screen || !(el instanceof Element) || !screen.contains(el)) return null;
  for (let e = el; e && e !== screen; e = e.parentElement) {
    if (e.id) return e.id;
  }
  return null;
}

export function anchorElement(id) {
  if (!id) return null;
  const screen = screenElement();
  const el = document.getElementById(id);
  return screen && el && el !== screen && screen.contains(el) ? el : null;
}

function removeInlineFlashes() {
  for (const el of document.querySelectorAll(".inline-flash")) el.remove();
}

function hideFlashBox(box) {
  box.hidden = true;
  box.textContent = "";
  box.classList.remove("flash-fading");
}

const FLASH_FIELDS = "button, input, select, textarea, a";

// An element marked `flash-spot` (a row of buttons inside a long form or
// card) holds the messages of its own buttons directly after itself, beside
// the button that caused them rather than at the far end of the form.
export function placeInlineFlash(element, message, ok) {
  let container = element.closest(".flash-spot, form, .card");
  if (!container) container = element.matches(FLASH_FIELDS) && element.parentElement ? element.parentElement : element;
  const style = getComputedStyle(container);
  const flexRow =
    container.classList.contains("flash-spot") || (style.display === "flex" && style.flexDirection === "row" && style.flexWrap === "nowrap");
  let el;
  if (flexRow) {
    const next = container.nextElementSibling;
    el = next && next.classList.contains("inline-flash") ? next : null;
    if (!el) {
      el = document.createElement("div");
      container.after(el);
    }
  } else {
    el = container.querySelector(".inline-flash");
    if (!el) {
      el = document.createElement("div");
      const submit = container.tagName === "FORM" ? Array.from(container.querySelectorAll("button")).find((b) => b.type !== "button") : null;
      const holder = submit ? submit.parentElement : null;
      if (holder && holder !== container) holder.after(el);
      else container.append(el);
    }
  }
  el.textContent = message;
  el.setAttribute("role", ok ? "status" : "alert");
  el.className = `inline-flash ${flexRow ? "flash-below" : "flash-above"} w-full ${ok ? "flash-ok" : "flash-err"}`;
  return el;
}

export function showFlash(message, ok = false) {
  clearTimeout(flashTimer);
  flashTimer = null;
  flashTimerOnBox = false;
  clearTimeout(statusTimer);
  statusTimer = null;
  if (!ok) lastErrorAt = Date.now();
  removeInlineFlashes();
  const text = String(message ?? "");
  pendingFlash = lastAnchorId ? { anchorId: lastAnchorId, message: text, ok } : null;
  const box = document.getElementById("flash");
  const anchor = pendingFlash ? anchorElement(pendingFlash.anchorId) : null;
  if (anchor) {
    const el = placeInlineFlash(anchor, text, ok);
    if (box) hideFlashBox(box);
    if (!ok) {
      el.scrollIntoView({ block: "nearest", behavior: "smooth" });
    } else {
      const shown = pendingFlash;
      flashTimer = setTimeout(() => {
        flashTimer = null;
        if (pendingFlash === shown) {
          pendingFlash = null;
          removeInlineFlashes();
        }
      }, FLASH_SHOW_MS);
    }
    return;
  }
  if (!box) return;
  box.textContent = text;
  box.setAttribute("role", ok ? "status" : "alert");
  box.className = `flash-box ${ok ? "flash-ok" : "flash-err"}`;
  box.hidden = false;
  if (!ok) {
    box.scrollIntoView({ block: "nearest", behavior: "smooth" });
    return;
  }
  const shown = pendingFlash;
  flashTimerOnBox = true;
  flashTimer = setTimeout(() => {
    box.classList.add("flash-fading");
    flashTimer = setTimeout(() => {
      flashTimer = null;
      hideFlashBox(box);
      if (shown && pendingFlash === shown) pendingFlash = null;
    }, FLASH_FADE_MS);
  }, FLASH_SHOW_MS);
}

// A report that comes from the backend on its own (the background reading's
// progress and end): always in the page-level box, leaving the message
// beside an element alone. A success gives way to an error shown in the
// last few seconds, which the user has still to read.
const RECENT_ERROR_MS = 5_000;

export function showStatusFlash(message, ok) {
  if (ok && Date.now() - lastErrorAt < RECENT_ERROR_MS) return;
  const box = document.getElementById("flash");
  if (!box) return;
  if (!ok) lastErrorAt = Date.now();
  if (flashTimerOnBox) {
    clearTimeout(flashTimer);
    flashTimer = null;
    flashTimerOnBox = false;
  }
  clearTimeout(statusTimer);
  statusTimer = null;
  box.textContent = String(message ?? "");
  box.setAttribute("role", ok ? "status" : "alert");
  box.className = `flash-box ${ok ? "flash-ok" : "flash-err"}`;
  box.hidden = false;
  if (!ok) return;
  statusTimer = setTimeout(() => {
    box.classList.add("flash-fading");
    statusTimer = setTimeout(() => {
      statusTimer = null;
      hideFlashBox(box);
    }, FLASH_FADE_MS);
  }, FLASH_SHOW_MS);
}

// Drops the flash shown inside `container` and the pending flash anchored in
// it: the chat log's messages belong to the turn and the tab they were shown
// with, not to the next turn or another tab drawn into the same log.
export function dropFlashIn(container) {
  if (!container) return;
  const anchor = pendingFlash ? anchorElement(pendingFlash.anchorId) : null;
  if (anchor && container.contains(anchor)) pendingFlash = null;
  for (const el of container.querySelectorAll(".inline-flash")) el.remove();
}

// Drops the pending flash when its element left the screen or the screen is
// another one: a flash belongs to the screen it was shown on.
export function dropPendingFlash(sameScreen) {
  if (pendingFlash && (!sameScreen || !anchorElement(pendingFlash.anchorId))) pendingFlash = null;
}

// Keeps the pending flash beside its element when a screen redraws it.
function keepPendingFlash() {
  if (!pendingFlash || document.querySelector(".inline-flash")) return;
  const anchor = anchorElement(pendingFlash.anchorId);
  if (!anchor) return;
  placeInlineFlash(anchor, pendingFlash.message, pendingFlash.ok);
  const box = document.getElementById("flash");
  if (box) hideFlashBox(box);
}

// Menus are disclosure elements: a click outside one, or on one of its items,
// closes it. A card that folds (marked keep-open) is no menu.
function closeMenus(e) {
  for (const d of document.querySelectorAll("details[open]:not(.keep-open)")) {
    if (!d.contains(e.target)) {
      d.open = false;
      continue;
    }
    const item = e.target.closest("button, a, [role=menuitem]");
    if (item && d.contains(item) && !e.target.closest("summary")) d.open = false;
  }
}

export function installFlashListeners() {
  document.addEventListener(
    "click",
    (e) => {
      lastAnchorId = anchorIdOf(e.target);
    },
    true,
  );
  document.addEventListener(
    "submit",
    (e) => {
      // The page never submits a form itself: screens handle their forms.
      e.preventDefault();
      lastAnchorId = anchorIdOf(e.target);
      pendingFlash = null;
      removeInlineFlashes();
    },
    true,
  );
  document.addEventListener("click", closeMenus);
  new MutationObserver(keepPendingFlash).observe(document.body, { childList: true, subtree: true });
}
