// The whole chat saved or printed: the dialog of part and format (kept in the
// page's storage) and the Markdown transcript that answer_export writes.

import { answerText, stripPasteMarkers } from "./answer_text.js";
import { invokeCounted } from "./bridge.js";
import { currentTab } from "./chat_tabs.js";
import { trShortDate } from "./dates.js";
import { showFlash } from "./flash.js";
import { errorText } from "./html.js";
import { storageGet, storageSet } from "./storage.js";

const CHAT_EXPORT_PARTS = [
  ["both", "Sorular ve cevaplar"],
  ["answers", "Yalnızca cevaplar"],
  ["questions", "Yalnızca sorular"],
];
const CHAT_EXPORT_FORMATS = [
  ["txt", "Düz metin"],
  ["docx", "Word"],
  ["pdf", "PDF"],
  ["print", "Yazdır"],
];

function chatExportChoice() {
  let stored = null;
  try {
    stored = JSON.parse(storageGet("chatExport"));
  } catch {
    stored = null;
  }
  const pick = (list, value, fallback) => (list.some(([k]) => k === value) ? value : fallback);
  return {
    part: pick(CHAT_EXPORT_PARTS, stored && stored.part, "both"),
    format: pick(CHAT_EXPORT_FORMATS, stored && stored.format, "pdf"),
  };
}

export function canExportChat(tab = currentTab) {
  return !!tab && tab.busy !== true && tab.log.some((e) => e.role === "assistant" && showsText(e));
}

// Whether an answer shows any text, kept with the text it was worked out for:
// every drawing of the log asks, and an answer can be megabytes long.
const shownOf = new WeakMap();

function showsText(entry) {
  const text = entry.text;
  const known = shownOf.get(entry);
  if (known && known.text === text) return known.shows;
  const shows = answerText(text).trim() !== "";
  shownOf.set(entry, { text, shows });
  return shows;
}

// The dialog opens on any chat export control; Escape or "Vazgeç" closes it.
export function exportWholeChat(tab = currentTab) {
  const old = document.getElementById("chat-export-dialog");
  if (old && old.open) return;
  if (old) old.remove();
  if (!canExportChat(tab)) return;
  const choice = chatExportChoice();
  const radios = (name, list, chosen) =>
    list
      .map(([k, label]) => `<label class="flex items-center gap-2"><input type="radio" name="${name}" value="${k}"${k === chosen ? " checked" : ""}> ${label}</label>`)
      .join("");
  const dialog = document.createElement("dialog");
  dialog.id = "chat-export-dialog";
  dialog.className = "modal card";
  dialog.setAttribute("aria-labelledby", "chat-export-title");
  dialog.innerHTML =
    '<form class="flex flex-col gap-3"><p class="screen-title" id="chat-export-title">Tüm sohbeti kaydet / yazdır</p>' +
    `<fieldset><legend>İçerik</legend>${radios("part", CHAT_EXPORT_PARTS, choice.part)}</fieldset>` +
    `<fieldset><legend>Biçim</legend>${radios("format", CHAT_EXPORT_FORMATS, choice.format)}</fieldset>` +
    '<div class="flex gap-2"><button type="button" class="btn-ghost" data-export-cancel>Vazgeç</button>' +
    '<button type="submit" class="btn-primary">Kaydet</button></div></form>';
  document.body.appendChild(dialog);
  dialog.addEventListener("close", () => dialog.remove());
  dialog.querySelector("[data-export-cancel]").addEventListener("click", () => dialog.close());
  dialog.querySelector("form").addEventListener("submit", (e) => {
    e.preventDefault();
    const form = e.target;
    const part = form.elements.part.value;
    const format = form.elements.format.value;
    dialog.close();
    runChatExport(tab, part, format);
  });
  dialog.showModal();
  dialog.querySelector("input:checked")?.focus();
}

async function runChatExport(tab, part, format) {
  storageSet("chatExport", JSON.stringify({ part, format }));
  const date = trShortDate();
  const entries = tab.log
    .filter((e) => e.role === "user" || e.role === "assistant")
    .map((e) => ({ role: e.role, text: e.role === "user" ? stripPasteMarkers(e.text) : answerText(e.text) }));
  let path;
  try {
    path = await invokeCounted("answer_export", {
      tab: tab.id,
      answer: chatTranscript(tab.title || "Sohbet", date, entries, part),
      format,
      date,
    });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (format !== "print") await revealSaved(path);
}

// The saved file is named whether or not its folder could be shown: a desktop
// without a file manager gives the reveal's reason as a second line.
export async function revealSaved(path) {
  const saved = `Kaydedildi: ${path}`;
  try {
    await invokeCounted("reveal_path", { path });
  } catch (err) {
    showFlash(`${saved}\n${errorText(err)}`, true);
    return;
  }
  showFlash(saved, true);
}

// The Markdown transcript: questions cannot open headings or fences, answers'
// headings sit one level under the section's.
export function chatTranscript(title, date, entries, part) {
  const kept = entries.filter((e) => {
    if (String(e.text ?? "").trim() === "") return false;
    if (part === "answers") return e.role === "assistant";
    if (part === "questions") return e.role === "user";
    return e.role === "user" || e.role === "assistant";
  });
  let questions = 0;
  let answers = 0;
  const sections = kept.map((e) => {
    const text = String(e.text).trim();
    if (e.role === "user") return `## Soru ${++questions}\n\n${text.replace(/^([ \t]*)(#|```)/gm, "$1\u2060$2")}`;
    return `## Cevap ${++answers}\n\n${text.replace(/^(#{1,5}) /gm, "#$1 ")}`;
  });
  return [`# ${title}`, `Sohbet kaydı · ${date}`, ...sections].join("\n\n");
}

// Every element marked as the chat export control (the header's "⇩", the log's line) opens the dialog.
export function installChatExport() {
  document.addEventListener("click", (e) => {
    const control = e.target instanceof Element ? e.target.closest("[data-chat-export]") : null;
    if (control) exportWholeChat();
  });
}
