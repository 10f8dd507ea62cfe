// What travels with a case: the owner of its folder, the label of every
// download, the Markdown summary of the case, and the sending of a case to
// a new chat tab, which attaches its folder with the summary.

import { appState, setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { newChatTab } from "./chat_tabs.js";
import { pad2, trShortDate } from "./dates.js";
import { showFlash } from "./flash.js";
import { errorText } from "./html.js";
import { renderLayout } from "./layout.js";
import { uyapState } from "./uyap_state.js";

const text = (v) => (v === null || v === undefined ? "" : String(v));

// The signed-in UYAP user's name, else the account's, else "Avukat", in Turkish capitals.
export function ownerName() {
  const user = uyapState.user;
  let name = user && typeof user === "object" ? `${text(user.adi)} ${text(user.soyadi)}`.trim() : "";
  if (name === "" && appState && appState.profile && appState.profile.name) name = text(appState.profile.name).trim();
  if (name === "") name = "Avukat";
  return name.toLocaleUpperCase("tr");
}

// The label of a download of `row` from the case titled `kase`; the backend's
// reader takes only texts in `case`, `date`, `kind` and `description`.
export function documentLabel(kase, row, info) {
  const r = row || {};
  return {
    case: text(kase),
    date: text(r.tarih),
    kind: text(r.tur) || "Evrak",
    description: text(r.aciklama),
    owner: ownerName(),
    info: info === undefined || info === null ? null : String(info),
  };
}

// The local time as the summaries write it: 05.03.2026 14:05.
function nowText() {
  const now = new Date();
  return `${trShortDate(now)} ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
}

// sections: a list of [name, body].
export function caseSummary(title, source, sections) {
  const head = [`# ${title}`, "", `- **Kaynak:** ${source}`, `- **Avukat:** ${ownerName()}`, `- **Güncellendi:** ${nowText()}`].join("\n");
  if (sections.length === 0) return `${head}\n`;
  return `${head}\n\n${sections.map(([name, body]) => `## ${name}\n\n${body}`).join("\n\n")}\n`;
}

// Opens a new chat tab holding the case's folder with its summary. A tab
// opened before a failed attach stays open.
export async function sendCaseToChat(source, title, summary) {
  let tab;
  try {
    tab = newChatTab();
    await invokeCounted("chat_attach_case", { tab: tab.id, source, label: { ...documentLabel(title, {}, summary), kind: "", date: "" } });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  setCurrentScreen("chat");
  renderLayout();
  showFlash(`${title} sohbete aktarıldı. Dosyanın bilgileri ve indirdiğiniz evraklar okunabilir; sorunuzu yazın.`, true);
}
