// A redraw that keeps the view steady: the scroll offsets of the main area and
// of the screen's scrolling boxes, and the focused field with its caret. The
// screens that fold, filter and sort lists in place draw through it.

import { screenElement } from "./flash.js";

// The boxes inside the screen that can scroll, in document order: those whose
// style lets them. Asking the style is cheap; asking each element's sizes
// would cost a long list (thousands of rows) more than its drawing.
const SCROLLS = new Set(["auto", "scroll", "overlay"]);

function scrollingBoxes(screen) {
  if (!screen) return [];
  return Array.from(screen.querySelectorAll("*")).filter((el) => {
    const style = getComputedStyle(el);
    return SCROLLS.has(style.overflowY) || SCROLLS.has(style.overflowX);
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
  // New boxes stand at their start: only scrolled ones need their offsets back.
  const scrolled = boxes.some(([top, left]) => top !== 0 || left !== 0);
  const active = document.activeElement;
  const focusId = active && active !== document.body && active.id ? active.id : null;
  const caret = focusId ? caretOf(active) : null;

  render();

  const mainNow = document.querySelector(".main");
  if (mainNow && mainAt) [mainNow.scrollTop, mainNow.scrollLeft] = mainAt;
  if (scrolled) {
    scrollingBoxes(screenElement()).forEach((el, i) => {
      if (i < boxes.length) [el.scrollTop, el.scrollLeft] = boxes[i];
    });
  }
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
