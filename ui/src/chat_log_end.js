// Where the chat log stands: at its end while the user reads it there, where
// the user left it once they scrolled up. The user's own scrolling decides,
// not the distance from the end at a drawing: right after a drawing a group
// of entries may still have its remembered size, and the log grows by it
// only when the browser lays the group out. While the log is read at its end
// every later change of its size (that group, the cards of a finished turn,
// the attachment row above it) keeps it there.

const SCROLLED_UP_PX = 40;

// The log elements already watched.
const watched = new WeakSet();

// The tab's log is read above its end (the user scrolled up), or is being
// edited: its place is kept.
export function holdsPlace(tab) {
  return tab.readingBack === true || typeof tab.editing === "number";
}

function placeAt(log, top) {
  log.scrollTop = top;
  log.__placedTop = log.scrollTop;
}

function watch(log) {
  if (watched.has(log)) return;
  watched.add(log);
  log.addEventListener("scroll", () => {
    // A scroll the page made itself leaves the reader where they were.
    if (log.scrollTop === log.__placedTop || !log.__tab) return;
    log.__tab.readingBack = log.scrollHeight - log.scrollTop - log.clientHeight > SCROLLED_UP_PX;
  });
  if (typeof ResizeObserver !== "function") return;
  const sizes = new ResizeObserver(() => {
    if (log.isConnected && log.__tab && !holdsPlace(log.__tab)) placeAt(log, log.scrollHeight);
  });
  sizes.observe(log);
  log.__sizes = sizes;
  log.__parts = new Set();
}

// The log's own parts (its entries and what follows them) are watched for
// their size; parts another drawing replaced are let go.
function watchParts(log) {
  if (!log.__sizes) return;
  for (const part of log.__parts) {
    if (part.parentElement === log) continue;
    log.__sizes.unobserve(part);
    log.__parts.delete(part);
  }
  for (const part of log.children) {
    if (log.__parts.has(part)) continue;
    log.__sizes.observe(part);
    log.__parts.add(part);
  }
}

// After a drawing of the tab's log: `toEnd` for a question just sent or a log
// drawn from nothing, else `kept` is the place to keep when the tab holds it.
export function placeLog(log, tab, toEnd, kept) {
  watch(log);
  log.__tab = tab;
  watchParts(log);
  if (toEnd) tab.readingBack = false;
  placeAt(log, !toEnd && holdsPlace(tab) ? kept : log.scrollHeight);
}
