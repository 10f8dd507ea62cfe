// The downloaded-documents screen `library`: every document of the document
// store, by portal, then by owner and case folder. A document opens with the
// computer's program; a case folder is shown in the file manager or attached
// to a new chat tab.

import { appState, currentScreen, setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { closeChatTab, newChatTab } from "./chat_tabs.js";
import { trShortDate } from "./dates.js";
import { formatSize } from "./file_size.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { icon } from "./icons.js";
import { keepScrollAndFocus } from "./keep_view.js";
import { registerScreen, renderLayout } from "./layout.js";
import { trLower } from "./text.js";

export const portalGroups = Object.freeze([
  ["AVUKAT PORTAL", "UYAP (Avukat Portal)"],
  ["UETS", "UETS"],
  ["BİLİRKİŞİ PORTAL", "Bilirkişi"],
  ["ARABULUCU PORTAL", "Arabulucu"],
  ["VATANDAŞ PORTAL", "Vatandaş"],
]);

export const libraryState = {
  items: null, // the list of library_list, or null: to be loaded again
  portal: "AVUKAT PORTAL",
  query: "",
  open: new Set(), // unfolded case folders, by owner + "/" + case
};

let loads = 0; // only the latest load's list is taken

// The navigation to the screen reloads the list.
export function markLibraryForReload() {
  libraryState.items = null;
}

const folderKey = (item) => `${item.owner ?? ""}/${item.case ?? ""}`;

// A path's folder (the path without its last component).
function folderOf(path) {
  const p = String(path);
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return cut > 0 ? p.slice(0, cut) : p;
}

function extensionOf(name) {
  const n = String(name ?? "");
  const dot = n.lastIndexOf(".");
  return dot >= 0 ? n.slice(dot + 1).toUpperCase() : "";
}

// The shown folders: the chosen portal's documents that match the filter, by
// owner and case, in the order of their first document.
function shownFolders() {
  const s = libraryState;
  const query = trLower(s.query);
  const folders = new Map();
  for (const item of s.items) {
    if (item.portal !== s.portal) continue;
    if (query !== "" && !trLower(`${item.case ?? ""} ${item.name ?? ""}`).includes(query)) continue;
    const key = folderKey(item);
    if (!folders.has(key)) folders.set(key, { key, owner: item.owner ?? "", case: item.case ?? "", items: [] });
    folders.get(key).items.push(item);
  }
  return Array.from(folders.values());
}

function documentRow(item, at) {
  const ext = extensionOf(item.name);
  const when = new Date((Number(item.modified) || 0) * 1000);
  return (
    `<button type="button" class="library-doc" data-doc="${at}" title="Aç">` +
    (ext ? `<span class="library-ext">${escapeHtml(ext)}</span>` : "") +
    `<span class="library-doc-name">${escapeHtml(item.name)}</span>` +
    `<span class="library-doc-meta">${trShortDate(when)} · ${formatSize(item.size)}</span></button>`
  );
}

function folderCard(folder, at, showOwners, filtered) {
  const open = filtered || libraryState.open.has(folder.key);
  const owner = folder.owner === "" ? "Eski indirme" : showOwners ? folder.owner : "";
  return (
    `<div class="card library-folder" id="library-folder-${at}">` +
    '<div class="library-folder-head">' +
    `<button type="button" class="library-fold" id="library-fold-${at}" data-fold="${at}" title="${open ? "Kapat" : "İçeriği göster"}" aria-expanded="${open}">` +
    `<span class="library-marker" aria-hidden="true">${open ? "▾" : "▸"}</span>${icon("folder")}` +
    `<span class="library-case"><span class="library-case-name">${escapeHtml(folder.case)}</span>` +
    (owner ? `<span class="library-owner">${escapeHtml(owner)}</span>` : "") +
    "</span></button>" +
    `<span class="library-count">${folder.items.length} evrak</span>` +
    `<button type="button" class="btn-ghost" data-reveal="${at}">Klasörü göster</button>` +
    `<button type="button" class="btn-ghost" data-attach="${at}">Sohbete bağla</button></div>` +
    (open ? `<div class="library-docs">${folder.items.map((item, i) => documentRow(item, `${at}:${i}`)).join("")}</div>` : "") +
    "</div>"
  );
}

// Owners are named when the documents of all portals come from more than one.
function manyOwners() {
  return new Set(libraryState.items.map((i) => i.owner ?? "").filter((o) => o !== "")).size > 1;
}

// One folder's card drawn again (a fold): the other cards stay as they are.
function drawFolder(folder, at) {
  const card = document.getElementById(`library-folder-${at}`);
  if (!card) {
    drawList();
    return;
  }
  card.outerHTML = folderCard(folder, at, manyOwners(), libraryState.query !== "");
}

function drawList() {
  const screen = screenElement();
  if (!screen) return;
  const s = libraryState;
  const dir = appState && appState.download_dir ? String(appState.download_dir) : "";
  const named = manyOwners();
  const filtered = s.query !== "";
  const folders = shownFolders();
  const pills = portalGroups
    .map(([portal, label]) => {
      const n = s.items.filter((i) => i.portal === portal).length;
      const on = portal === s.portal;
      return `<button type="button" class="library-pill${on ? " library-pill-on" : ""}" data-portal="${escapeHtml(portal)}" aria-pressed="${on}">${label} <span class="library-pill-count">${n}</span></button>`;
    })
    .join("");
  let list;
  if (folders.length > 0) list = folders.map((f, i) => folderCard(f, i, named, filtered)).join("");
  else if (s.items.length > 0) list = '<p class="card text-muted">Bu portalda aramanızla eşleşen evrak yok.</p>';
  else {
    list =
      `<p class="card text-muted">Bu klasörde indirilmiş evrak bulunamadı: ${escapeHtml(dir)}. Portallar'da bir dosyayı açıp evrak indirdiğinizde burada görünür. ` +
      "Evraklarınız başka bir klasördeyse Ayarlar › Evrak indirme klasörü'nü kontrol edin.</p>";
  }
  screen.innerHTML =
    '<div class="library" id="library">' +
    '<div class="library-head"><p class="screen-title">Evraklarım</p>' +
    `<span class="library-total">${s.items.length} evrak</span>` +
    `<span class="library-dir" title="${escapeHtml(dir)}">Klasör: ${escapeHtml(dir)}</span>` +
    '<button type="button" class="btn-ghost" id="library-reload">↻ Yenile</button></div>' +
    `<div class="library-pills" role="group" aria-label="Portal">${pills}</div>` +
    '<p class="text-muted text-sm">Bir klasöre tıklayınca içindeki evraklar görünür; evraka tıklayınca bilgisayarınızdaki programla (Önizleme, Word…) açılır. «Sohbete bağla» o dosya üzerinde sohbet başlatır.</p>' +
    `<input type="search" class="field" id="library-filter" placeholder="Dosya ya da evrak adıyla ara" aria-label="Dosya ya da evrak adıyla ara" value="${escapeHtml(s.query)}">` +
    `<div class="library-list" id="library-list">${list}</div></div>`;
  wireLibrary(screen.querySelector("#library"), folders);
}

async function loadList() {
  const load = ++loads;
  let items;
  let failure = null;
  try {
    const list = await invokeCounted("library_list");
    items = Array.isArray(list) ? list : [];
  } catch (err) {
    items = [];
    failure = errorText(err);
  }
  if (load !== loads) return;
  libraryState.items = items;
  if (currentScreen !== "library") return;
  renderLibrary();
  if (failure) showFlash(failure);
}

export function renderLibrary() {
  if (libraryState.items !== null) {
    drawList();
    return;
  }
  const screen = screenElement();
  if (screen) {
    screen.innerHTML =
      '<div class="library" id="library"><p class="screen-title">Evraklarım</p>' +
      '<div class="card" role="status"><span class="spinner" aria-hidden="true"></span> Evraklar yükleniyor…</div></div>';
  }
  loadList();
}

async function attachFolder(folder) {
  let tab;
  try {
    tab = newChatTab();
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  try {
    await invokeCounted("chat_attach_path", { tab: tab.id, path: folderOf(folder.items[0].path) });
  } catch (err) {
    // The tab was opened for this folder alone.
    closeChatTab(tab);
    showFlash(errorText(err));
    return;
  }
  setCurrentScreen("chat");
  renderLayout();
  showFlash(`${folder.case} sohbete bağlandı; sorunuzu yazın.`, true);
}

function wireLibrary(root, folders) {
  const s = libraryState;
  const filter = root.querySelector("#library-filter");
  filter.addEventListener("input", () => {
    s.query = filter.value;
    keepScrollAndFocus(drawList);
  });
  root.addEventListener("click", (e) => {
    const el = e.target instanceof Element ? e.target.closest("button") : null;
    if (!el || !root.contains(el)) return;
    const folder = (attr) => folders[Number(el.getAttribute(attr))];
    if (el.id === "library-reload") {
      s.items = null;
      renderLibrary();
    } else if (el.hasAttribute("data-portal")) {
      s.portal = el.getAttribute("data-portal");
      drawList();
    } else if (el.hasAttribute("data-fold")) {
      const at = Number(el.getAttribute("data-fold"));
      const f = folders[at];
      if (!f) return;
      if (s.open.has(f.key)) s.open.delete(f.key);
      else s.open.add(f.key);
      keepScrollAndFocus(() => drawFolder(f, at));
    } else if (el.hasAttribute("data-doc")) {
      const [fi, di] = el.getAttribute("data-doc").split(":").map(Number);
      const item = folders[fi] && folders[fi].items[di];
      if (item) invokeCounted("library_open", { path: item.path }).catch((err) => showFlash(errorText(err)));
    } else if (el.hasAttribute("data-reveal")) {
      const f = folder("data-reveal");
      if (f) invokeCounted("reveal_path", { path: f.items[0].path }).catch((err) => showFlash(errorText(err)));
    } else if (el.hasAttribute("data-attach")) {
      const f = folder("data-attach");
      if (f) attachFolder(f);
    }
  });
}

registerScreen("library", renderLibrary, { onNavigate: markLibraryForReload });
