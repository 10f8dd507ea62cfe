// A redraw that keeps the view steady: the scroll offsets of the main area and
// of the screen's scrolling boxes, and the focused field with its caret. The
// screens that fold, filter and sort lists in place draw through it.

import { screenElement } from "./flash.js";

// The boxes inside the screen that scroll, in document order: those whose
// content overflows them and whose style lets them scroll (the style is asked
// only of those, as a long list holds many elements).
const SCROLLS = new Set(["auto", "scroll", "overlay"]);

function scrollingBoxes(screen) {
  if (!screen) return [];
  return Array.from(screen.querySelectorAll("*")).filter((el) => {
    const y = el.scrollHeight > el.clientHeight;
    const x = el.scrollWidth > el.clientWidth;
    if (!x && !y) return false;
    const style = getComputedStyle(el);
    return (y && SCROLLS.has(style.overflowY)) || (x && SCROLLS.has(style.overflowX));
  });
}

// Only fields whose text has a caret answer selectionStart; the others throw or give null.
function caretOf(el) {
  try {
    return typeof el.selectionStart === "number" ? [el.selectionStart, el.selectionEnd, el.selectionDirection] : null;
  } catch {
    return null;
  }
}

export function keepScrollAndFocus(render) {
  const main = document.querySelector(".main");
  const mainAt = main ? [main.scrollTop, main.scrollLeft] : null;
  const boxes = scrollingBoxes(screenElement()).map((el) => [el.scrollTop, el.scrollLeft]);
  const active = document.activeElement;
  const focusId = active && active !== document.body && active.id ? active.id : null;
  const caret = focusId ? caretOf(active) : null;

  render();

  const mainNow = document.querySelector(".main");
  if (mainNow && mainAt) [mainNow.scrollTop, mainNow.scrollLeft] = mainAt;
  scrollingBoxes(screenElement()).forEach((el, i) => {
    if (i < boxes.length) [el.scrollTop, el.scrollLeft] = boxes[i];
  });
  if (!focusId) return;
  const el = document.getElementById(focusId);
  if (!el) return;
  if (document.activeElement !== el) el.focus({ preventScroll: true });
  if (caret) {
    try {
      el.setSelectionRange(caret[0], caret[1], caret[2] || "none");
    } catch {
      // a field of another kind now: no caret to put back
    }
  }
}
