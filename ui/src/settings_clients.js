// The settings card «Yapay zekâ uygulamaları (MCP)»: the AI applications and
// whether the research server is connected in them.

import { setCurrentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { errorText, escapeHtml } from "./html.js";
import { renderLayout } from "./layout.js";

export function clientsCardHtml() {
  return (
    '<section class="card settings-card" id="clients-card">' +
    '<div class="flex items-center justify-between gap-2">' +
    '<h2 class="settings-card-title">Yapay zekâ uygulamaları (MCP)</h2>' +
    '<button type="button" class="btn-ghost" id="clients-connect">Bağla / kaldır</button></div>' +
    '<div class="settings-clients" id="settings-clients">Yükleniyor…</div>' +
    "</section>"
  );
}

export async function wireClientsCard(card) {
  card.querySelector("#clients-connect").addEventListener("click", () => {
    setCurrentScreen("connect");
    renderLayout();
  });
  const list = card.querySelector("#settings-clients");
  let clients;
  try {
    clients = await invokeCounted("list_clients");
  } catch (err) {
    if (list.isConnected) list.innerHTML = `<p class="text-error">${escapeHtml(errorText(err))}</p>`;
    return;
  }
  if (!list.isConnected) return;
  const rows = (Array.isArray(clients) ? clients : []).map((c) => {
    const [cls, text] =
      c.connected === true ? ["badge-ok", "Bağlı"] : c.installed === true ? ["badge-warn", "Kurulu, bağlı değil"] : ["badge-err", "Bu bilgisayarda bulunamadı"];
    return `<li class="client-row"><span>${escapeHtml(c.label)}</span><span class="badge ${cls}">${text}</span></li>`;
  });
  list.innerHTML = `<ul class="client-list">${rows.join("")}</ul>`;
}
