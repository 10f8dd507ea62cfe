// The UETS screen `uets`: the two-step login, the folders with their counts,
// the chosen folder's messages with the day each counts as served, and the
// open message beside them.
//
// The screen draws from its state at once and asks uets_status beside the
// drawing, on entry and after each of its commands.

import { askYes } from "./ask.js";
import { invokeCounted } from "./bridge.js";
import { renderTable, tableRows } from "./case_tables.js";
import { objectList } from "./case_values.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { keepScrollAndFocus } from "./keep_view.js";
import { registerScreen } from "./layout.js";
import { renderUetsLogin, setUetsLoginRunner } from "./uets_login.js";
import { listedDates, renderUetsMessage, uetsDocuments } from "./uets_message.js";
import { forgetUetsSession, redrawUets, refreshUetsStatus, setUetsDrawers, updateUets, uetsShown, uetsState } from "./uets_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const text = (v) => (v === null || v === undefined ? "" : String(v));

const MESSAGE_COLUMNS = Object.freeze([
  ["sender_name", "Gönderen"],
  ["subject", "Konu"],
  ["ulasti", "Ulaştı"],
  ["teblig", "Tebliğ sayılır"],
]);

// A folder's message count as uets_messages takes it: a whole number, 0 when missing.
export function folderTotal(folder) {
  const n = Number(folder ? folder.total_count : 0);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
}

// ---- Work

// The busy wrapper. A failure whose element the final status drew away (a
// sign-in whose keychain write failed, now showing the folders) stays on
// screen in the page's box.
export async function withUetsBusy(work) {
  updateUets({ busy: true });
  redrawUets();
  let failure = null;
  try {
    await work();
  } catch (err) {
    failure = errorText(err);
    showFlash(failure);
  }
  updateUets({ busy: false });
  redrawUets();
  await refreshUetsStatus();
  if (failure !== null && uetsShown() && !document.querySelector(".inline-flash")) showFlash(failure);
}

export async function loadUetsMessages() {
  const folder = uetsState.folders.find((f) => text(f.folder_id) === uetsState.folderId);
  const messages = folder
    ? objectList(await invokeCounted("uets_messages", { folderId: text(folder.folder_id), total: folderTotal(folder) }))
    : [];
  updateUets({ messages, messageId: null, detail: null });
}

export async function loadUetsFolders() {
  const folders = objectList(await invokeCounted("uets_folders"));
  const kept = folders.some((f) => text(f.folder_id) === uetsState.folderId);
  updateUets({ folders, folderId: kept ? uetsState.folderId : folders.length ? text(folders[0].folder_id) : null });
  await loadUetsMessages();
}

async function openUetsMessage(message) {
  const messageId = text(message.messages_id);
  const reply = await invokeCounted("uets_message", { messageId });
  const r = reply && typeof reply === "object" ? reply : {};
  updateUets({ messageId, detail: { parts: r.parts ?? null, evidence: objectList(r.evidence) } });
  uetsDocuments.selected.clear();
}

async function disconnect() {
  if (!(await askYes("UETS oturumu kapansın mı? Yeniden bağlanmak için giriş yapmanız gerekir."))) return;
  let failure = null;
  try {
    await invokeCounted("uets_logout");
  } catch (err) {
    failure = errorText(err);
  }
  forgetUetsSession();
  redrawUets();
  if (failure !== null) showFlash(failure);
}

// A status answer found the user signed in with the folders not loaded.
function signedIn() {
  if (!uetsShown()) {
    redrawUets();
    return;
  }
  updateUets({ loaded: true });
  withUetsBusy(loadUetsFolders);
}

setUetsLoginRunner(withUetsBusy);

// ---- Drawing

function headerHtml() {
  const s = uetsState;
  const off = s.busy ? " disabled" : "";
  const choices = s.folders
    .map((f) => {
      const id = text(f.folder_id);
      const label = `${text(f.folder_name) || "Klasör"} (${f.total_count ?? 0})`;
      return `<option value="${escapeHtml(id)}"${id === s.folderId ? " selected" : ""}>${escapeHtml(label)}</option>`;
    })
    .join("");
  return (
    '<div class="card uyap-head" id="uets-head"><div class="uyap-head-row">' +
    '<p class="screen-title">UETS</p><span class="status-pill status-green">Bağlı</span>' +
    `<select class="field uets-folder" id="uets-folder" aria-label="Klasör"${off}>${choices}</select>` +
    `<button type="button" class="btn-ghost uets-reload" id="uets-reload"${off}>${s.busy ? `${SPINNER} ` : ""}Yenile</button>` +
    '<button type="button" class="btn-ghost" id="uets-disconnect">Bağlantıyı kes</button></div>' +
    '<p class="text-muted text-sm uets-note">«Tebliğ sayılır» listede ulaşma tarihinden hesaplanır; tebligatı açınca UETS delil kaydındaki teslim anı kullanılır. Tebligatı açmak ya da indirmek tebliğ tarihini değiştirmez.</p>' +
    "</div>"
  );
}

// The dates of the listed messages, worked out once per list.
let dated = { messages: null, dates: new Map() };
function datesOf(message) {
  if (dated.messages !== uetsState.messages) dated = { messages: uetsState.messages, dates: new Map() };
  let d = dated.dates.get(message);
  if (!d) {
    d = listedDates(message);
    dated.dates.set(message, d);
  }
  return d;
}

// A folder may hold thousands of messages, and a table row costs its layout
// whether it is scrolled into view or not: the list draws its messages in
// parts, the next part when the end of the drawn ones comes near the view. A
// redraw of the same list draws as many as before and keeps its scroll.
const MESSAGES_AT_ONCE = 100;
const MORE_ROW = `<tr class="uets-more"><td colspan="${MESSAGE_COLUMNS.length + 1}">${SPINNER}</td></tr>`;
let drawn = { messages: null, count: MESSAGES_AT_ONCE };
let moreObserver = null;

function messagesToDraw() {
  if (drawn.messages !== uetsState.messages) drawn = { messages: uetsState.messages, count: MESSAGES_AT_ONCE };
  return drawn.count;
}

function messageRowOptions() {
  const s = uetsState;
  const off = s.busy ? " disabled" : "";
  return {
    selected: (m) => s.messageId !== null && text(m.messages_id) === s.messageId,
    cell(m, field) {
      if (field === "ulasti" || field === "teblig") return escapeHtml(datesOf(m)[field]);
      return undefined;
    },
    action: (m) => `<button type="button" class="btn-ghost" data-open-message="${escapeHtml(text(m.messages_id))}"${off}>Aç</button>`,
  };
}

function messageListHtml() {
  const s = uetsState;
  const rows = s.messages.slice(0, messagesToDraw());
  return renderTable(rows, MESSAGE_COLUMNS, {
    ...messageRowOptions(),
    empty: s.busy ? "Yükleniyor…" : "Bu klasörde tebligat yok.",
    tail: rows.length < s.messages.length ? MORE_ROW : "",
  });
}

// Draws the next part of the messages when the end of the drawn ones comes near the view.
function watchListEnd(root) {
  if (moreObserver) moreObserver.disconnect();
  moreObserver = null;
  const more = root.querySelector(".uets-more");
  if (!more) return;
  const messages = uetsState.messages;
  const observer = new IntersectionObserver(
    (entries) => {
      if (!more.isConnected || drawn.messages !== messages) {
        observer.disconnect();
        return;
      }
      if (!entries.some((e) => e.isIntersecting)) return;
      const next = messages.slice(drawn.count, drawn.count + MESSAGES_AT_ONCE);
      drawn.count += next.length;
      more.insertAdjacentHTML("beforebegin", tableRows(next, MESSAGE_COLUMNS, messageRowOptions()));
      if (drawn.count >= messages.length) {
        observer.disconnect();
        more.remove();
      }
    },
    { root: more.closest(".case-table-box"), rootMargin: "400px 0px" },
  );
  moreObserver = observer;
  observer.observe(more);
}

function wireScreen(root) {
  const s = uetsState;
  root.querySelector("#uets-folder").addEventListener("change", (e) => {
    if (s.busy) return;
    updateUets({ folderId: e.target.value });
    withUetsBusy(loadUetsMessages);
  });
  root.querySelector("#uets-reload").addEventListener("click", () => {
    if (!s.busy) withUetsBusy(loadUetsFolders);
  });
  root.querySelector("#uets-disconnect").addEventListener("click", disconnect);
  root.querySelector("#uets-messages").addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-open-message]") : null;
    if (!b || s.busy) return;
    const message = s.messages.find((m) => text(m.messages_id) === b.getAttribute("data-open-message"));
    if (message) withUetsBusy(() => openUetsMessage(message));
  });
}

function drawUets() {
  const screen = screenElement();
  if (!screen || !uetsShown()) return;
  const s = uetsState;
  if (s.signedIn === null) {
    screen.innerHTML = `<div class="uyap uets" id="uets"><p class="screen-title">UETS</p><p role="status">${SPINNER}</p></div>`;
    return;
  }
  if (!s.signedIn) {
    renderUetsLogin();
    return;
  }
  const withMessage = s.messageId !== null && s.detail !== null;
  screen.innerHTML =
    '<div class="uyap uets" id="uets">' +
    headerHtml() +
    `<div class="uyap-body${withMessage ? " uyap-with-case" : ""}">` +
    `<section class="card uyap-cases" id="uets-messages">${messageListHtml()}</section>` +
    (withMessage ? '<section class="card uyap-case" id="uets-message"></section>' : "") +
    "</div></div>";
  wireScreen(screen.querySelector("#uets"));
  watchListEnd(screen.querySelector("#uets-messages"));
  if (withMessage) renderUetsMessage();
}

// A redraw for a change of state: the same list stays where it was scrolled.
function redrawScreen() {
  const sameList = drawn.messages === uetsState.messages && screenElement()?.querySelector("#uets-messages");
  if (sameList) keepScrollAndFocus(drawUets);
  else drawUets();
}

export function renderUets() {
  drawUets();
  refreshUetsStatus();
}

setUetsDrawers(redrawScreen, renderUetsMessage, signedIn);
registerScreen("uets", renderUets);
