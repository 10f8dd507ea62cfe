// The folders and files attached to a tab: the chips, the pickers, the case
// folders of the document store, and files dropped on the window.

import { invokeCounted } from "./bridge.js";
import { currentTab } from "./chat_tabs.js";
import { showFlash } from "./flash.js";
import { guidePlatform } from "./guides.js";
import { errorText, escapeHtml } from "./html.js";
import { FILE_ICON, icon } from "./icons.js";
import { lastComponent, trLower } from "./text.js";

export async function showAttachedFolders(tab, paths, save) {
  const list = Array.isArray(paths) ? paths : [];
  if (save && tab.log.length > 0) {
    try {
      tab.savedId = await invokeCounted("chat_save", { tab: tab.id, messages: tab.log });
    } catch {
      // The attachment itself has changed; the saved chat follows at the next turn.
    }
  }
  let kinds = [];
  if (list.length > 0) {
    try {
      const k = await invokeCounted("are_files", { paths: list });
      kinds = Array.isArray(k) ? k : [];
    } catch {
      kinds = [];
    }
  }
  const el = document.getElementById("chat-folders");
  if (!el || tab !== currentTab) return;
  if (list.length === 0) {
    el.innerHTML = '<span class="text-muted text-sm">yok</span>';
    return;
  }
  el.innerHTML = list
    .map((p, i) => {
      const kind = kinds[i];
      const missing = kind === null;
      const iconHtml = kind === true ? FILE_ICON : icon("folder", "icon chip-icon");
      const title = missing ? `Bulunamadı: ${p}` : p;
      return (
        `<span class="chat-chip${missing ? " chat-chip-missing" : ""}" title="${escapeHtml(title)}">${iconHtml}` +
        `<span class="chat-chip-label">${escapeHtml(lastComponent(p))}</span>${missing ? '<span class="chat-chip-note">(bulunamadı)</span>' : ""}` +
        `<button type="button" class="chat-chip-remove" data-detach="${escapeHtml(p)}" aria-label="Kaldır" title="Kaldır">×</button></span>`
      );
    })
    .join("");
}

export function attachFromPicker(tab, files) {
  invokeCounted("chat_attach_folder", { tab: tab.id, files }).then(
    (paths) => showAttachedFolders(tab, paths, true),
    (err) => showFlash(errorText(err)),
  );
}

export function onChatDrop(paths) {
  const tab = currentTab;
  invokeCounted("chat_attach_paths", { tab: tab.id, paths }).then(
    (list) => showAttachedFolders(tab, list, true),
    (err) => showFlash(errorText(err)),
  );
}

export async function toggleCasePicker(tab) {
  const picker = document.getElementById("chat-case-picker");
  const toggle = document.getElementById("chat-case-toggle");
  if (!picker) return;
  if (!picker.hidden) {
    picker.hidden = true;
    picker.textContent = "";
    if (toggle) toggle.setAttribute("aria-expanded", "false");
    return;
  }
  picker.hidden = false;
  if (toggle) toggle.setAttribute("aria-expanded", "true");
  picker.innerHTML = '<p class="text-muted">Dosyalar yükleniyor…</p>';
  let folders;
  try {
    folders = await invokeCounted("case_folder_list");
  } catch (err) {
    picker.textContent = errorText(err);
    return;
  }
  if (picker.hidden || !picker.isConnected) return;
  folders = Array.isArray(folders) ? folders : [];
  picker.innerHTML =
    '<div class="chat-case-head"><input type="search" class="field" id="chat-case-search" placeholder="Mahkeme, esas no ya da portal ile ara" aria-label="Dosya ara">' +
    '<button type="button" class="btn-ghost" id="chat-case-close">Kapat</button></div><div class="chat-case-list" id="chat-case-list"></div>';
  const search = picker.querySelector("#chat-case-search");
  const list = picker.querySelector("#chat-case-list");
  let shown = [];
  const draw = () => {
    const q = trLower(search.value);
    shown = folders.filter((f) => trLower([f.case, f.portal, f.owner].join(" ")).includes(q));
    if (shown.length === 0) {
      list.innerHTML = `<p class="text-muted">${
        folders.length > 0
          ? "Aramanızla eşleşen dosya yok."
          : "Henüz Vadri Zelvo dosyası yok. Portallar'da bir dosyayı açıp «Sohbete aktar»a basın ya da evrak indirin."
      }</p>`;
      return;
    }
    list.innerHTML = shown
      .map(
        (f, i) =>
          `<button type="button" class="chat-case-row" data-case="${i}"><span class="font-semibold">${escapeHtml(f.case)}</span>` +
          `<span class="text-xs text-muted">${escapeHtml([f.portal, f.owner].join(" · "))}</span>` +
          `<span class="text-xs">${escapeHtml(`${f.documents} evrak${f.has_info === true ? " · bilgiler" : ""}`)}</span></button>`,
      )
      .join("");
  };
  draw();
  search.addEventListener("input", draw);
  search.focus();
  picker.querySelector("#chat-case-close").addEventListener("click", () => toggleCasePicker(tab));
  list.addEventListener("click", (e) => {
    const row = e.target instanceof Element ? e.target.closest("[data-case]") : null;
    if (!row) return;
    const folder = shown[Number(row.dataset.case)];
    if (!folder) return;
    invokeCounted("chat_attach_path", { tab: tab.id, path: folder.path }).then(
      (paths) => {
        showAttachedFolders(tab, paths, true);
        picker.hidden = true;
        picker.textContent = "";
        if (toggle) toggle.setAttribute("aria-expanded", "false");
      },
      (err) => showFlash(errorText(err)),
    );
  });
}

// The key that picks several files in the file dialog: Command on a Mac,
// Ctrl everywhere else (the Linux and Windows dialogs alike).
function severalFilesHint() {
  return guidePlatform() === "mac" ? "⌘ (Windows'ta Ctrl) ile birden çok seçebilirsiniz" : "Ctrl ile birden çok seçebilirsiniz";
}

export function attachmentsHtml() {
  return (
    '<div class="chat-attachments" id="chat-attachments"><span class="text-sm">Bağlı klasör ve dosyalar:</span>' +
    '<span class="chat-folders" id="chat-folders"></span>' +
    '<span class="chat-attach-menu-holder">' +
    '<button type="button" class="btn-ghost" id="chat-attach-menu" aria-haspopup="true" aria-expanded="false" aria-controls="chat-attach-items" title="Bilgisayarınızdan bir klasör ya da evraklar seçin">+ Yerel klasör / dosya</button>' +
    '<span class="chat-attach-items" id="chat-attach-items" hidden>' +
    '<button type="button" data-attach="folder"><span>Klasör seç</span><span class="text-xs text-muted">İçindeki bütün evraklar</span></button>' +
    `<button type="button" data-attach="files"><span>Dosya seç</span><span class="text-xs text-muted">${escapeHtml(severalFilesHint())}</span></button>` +
    "</span></span>" +
    '<button type="button" class="btn-ghost" id="chat-case-toggle" aria-expanded="false" aria-controls="chat-case-picker" title="Portallardan indirdiğiniz dosyalardan birini seçin">+ Vadri Zelvo dosyaları</button>' +
    "</div>" +
    '<div class="chat-case-picker" id="chat-case-picker" hidden></div>'
  );
}

export function wireAttachments(screen, tab) {
  const menu = screen.querySelector("#chat-attach-menu");
  const items = screen.querySelector("#chat-attach-items");
  menu.addEventListener("click", () => {
    const open = menu.getAttribute("aria-expanded") !== "true";
    menu.setAttribute("aria-expanded", String(open));
    items.hidden = !open;
  });
  for (const b of items.querySelectorAll("[data-attach]")) {
    b.addEventListener("click", () => {
      menu.setAttribute("aria-expanded", "false");
      items.hidden = true;
      attachFromPicker(tab, b.dataset.attach === "files");
    });
  }
  screen.querySelector("#chat-case-toggle").addEventListener("click", () => toggleCasePicker(tab));
  screen.querySelector("#chat-folders").addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-detach]") : null;
    if (!b) return;
    invokeCounted("chat_detach_folder", { tab: tab.id, path: b.dataset.detach }).then(
      (paths) => showAttachedFolders(tab, paths, true),
      (err) => showFlash(errorText(err)),
    );
  });
}
