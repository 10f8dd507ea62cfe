// Files dropped on the window go to the chat, when its input is on screen.

let chatDropHandler; // set by the chat screen: receives the dropped paths
let dropOverlay = null;

function dropsWanted() {
  const input = document.getElementById("chat-input");
  return typeof chatDropHandler === "function" && !!input && input.getClientRects().length > 0;
}

function onWindowDrag(e) {
  const wanted = dropsWanted();
  dropOverlay.hidden = !(wanted && (e.type === "enter" || e.type === "over"));
  if (e.type === "drop" && wanted && Array.isArray(e.paths) && e.paths.length > 0) chatDropHandler(e.paths.slice());
}

export function installDropOverlay() {
  dropOverlay = document.createElement("div");
  dropOverlay.className = "drop-overlay";
  dropOverlay.id = "drop-overlay";
  dropOverlay.hidden = true;
  dropOverlay.textContent = "Sohbete eklemek için bırakın";
  document.body.appendChild(dropOverlay);
  try {
    Promise.resolve(window.zelvo.onDragDrop(onWindowDrag)).catch(() => {});
  } catch {
    // Without drag-and-drop events nothing is dropped.
  }
}

export function setChatDropHandler(fn) {
  chatDropHandler = fn;
}
