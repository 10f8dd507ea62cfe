// What Vadri Zelvo does, in four cards: shown on the account dashboard and
// under the setup wizard's sign-in step.

import { escapeHtml } from "./html.js";

export const featureCards = Object.freeze([
  {
    icon: "⚖️",
    title: "Karar ve mevzuat araması",
    text: "Yargıtay'dan AYM'ye milyonlarca karar ve mevzuatta arama; Hızlı Arama'da ya da sohbetten.",
  },
  {
    icon: "🤖",
    title: "Kendi yapay zekânızla",
    text: "Claude, Cursor, Gemini gibi programlara Vadri Zelvo'yu tek tıkla ekleyin; kaynaklı cevap alın.",
  },
  {
    icon: "📁",
    title: "UYAP ve e-Devlet dosyaları",
    text: "UYAP, UETS, Bilirkişi, Arabulucu ve Vatandaş dosyalarınız ve evraklarınız tek yerde.",
  },
  {
    icon: "🔒",
    title: "Verileriniz bilgisayarınızda",
    text: "Evraklar, sohbetler, PIN ve şifreler bu bilgisayarda kalır; Vadri Zelvo'ya gönderilmez.",
  },
]);

export function renderFeatureCard(card) {
  return (
    '<div class="card feature-card">' +
    `<span class="feature-icon" aria-hidden="true">${escapeHtml(card.icon)}</span>` +
    `<p class="feature-title">${escapeHtml(card.title)}</p>` +
    `<p class="feature-text">${escapeHtml(card.text)}</p>` +
    "</div>"
  );
}

export function featureCardsHtml() {
  return `<div class="feature-cards">${featureCards.map(renderFeatureCard).join("")}</div>`;
}
