// The settings card «Tanılama kaydı»: the diagnostic log copied or shown in
// its folder.

import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { clipboardWrite } from "./guides.js";
import { errorText } from "./html.js";

export function diagCardHtml() {
  return (
    '<section class="card settings-card" id="diag-card">' +
    '<h2 class="settings-card-title">Tanılama kaydı <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<p class="settings-note">Bir sorun yaşadığınızda (yapay zekânın cevap vermeden kapanması, gösterilemeyen bildirim) nedeni buraya yazılır. Sorularınız, evraklarınız ve cevaplar yazılmaz; kayıt hiçbir yere gönderilmez. Destek isterken kopyalayıp iletebilirsiniz.</p>' +
    '<div class="flex gap-2 flash-spot"><button type="button" class="btn-ghost" id="diag-copy">Kaydı kopyala</button>' +
    '<button type="button" class="btn-ghost" id="diag-reveal">Klasörde göster</button></div>' +
    "</section>"
  );
}

export function wireDiagCard(card) {
  card.querySelector("#diag-copy").addEventListener("click", async () => {
    let text;
    try {
      text = await invokeCounted("diag_text");
    } catch {
      text = "";
    }
    text = typeof text === "string" ? text : "";
    if (text.trim() === "") {
      showFlash("Tanılama kaydı boş: henüz bir sorun yazılmamış.", true);
      return;
    }
    try {
      await clipboardWrite(text);
    } catch (err) {
      showFlash(`Panoya kopyalanamadı: ${errorText(err)}`);
      return;
    }
    showFlash("Tanılama kaydı kopyalandı.", true);
  });
  card.querySelector("#diag-reveal").addEventListener("click", () => invokeCounted("diag_reveal").catch((err) => showFlash(errorText(err))));
}
