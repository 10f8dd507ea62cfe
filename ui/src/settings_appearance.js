// The settings card «Görünüm»: the theme and the zoom.

import { setTheme, stepZoom, uiPrefs } from "./appearance.js";
import { drawScreen } from "./layout.js";

export function appearanceCardHtml() {
  const themes = [
    ["system", "Sistem"],
    ["light", "Açık"],
    ["dark", "Koyu"],
  ];
  const mac = String(navigator.userAgent || "").includes("Mac");
  const keys = mac ? "⌘ + ve ⌘ −; ⌘ 0" : "Ctrl + ve Ctrl −; Ctrl 0";
  return (
    '<section class="card settings-card" id="appearance-card">' +
    '<h2 class="settings-card-title">Görünüm</h2>' +
    '<p class="settings-label">Tema</p>' +
    `<div class="flex gap-2" role="group" aria-label="Tema">${themes
      .map(([id, label]) => {
        const on = uiPrefs.theme === id;
        return `<button type="button" class="btn-ghost theme-button${on ? " theme-current" : ""}" data-theme="${id}" aria-pressed="${on}">${label}</button>`;
      })
      .join("")}</div>` +
    '<p class="settings-label">Yazıları büyüt</p>' +
    `<p class="settings-note">Yazılar ve simgeler birlikte büyür ya da küçülür. Kısayol: ${keys} %100'e döner.</p>` +
    '<div class="flex gap-2 items-center">' +
    '<button type="button" class="btn-ghost" data-zoom="-1" aria-label="Küçült" title="Küçült">−</button>' +
    `<span class="zoom-value" id="zoom-value" aria-live="polite">%${uiPrefs.zoom}</span>` +
    '<button type="button" class="btn-ghost" data-zoom="1" aria-label="Büyüt" title="Büyüt">+</button>' +
    '<button type="button" class="btn-ghost" data-zoom="0">Sıfırla</button></div>' +
    "</section>"
  );
}

export function wireAppearanceCard(card) {
  for (const b of card.querySelectorAll("[data-theme]")) {
    b.addEventListener("click", () => {
      setTheme(b.dataset.theme);
      drawScreen();
    });
  }
  for (const b of card.querySelectorAll("[data-zoom]")) b.addEventListener("click", () => stepZoom(Number(b.dataset.zoom)));
}
