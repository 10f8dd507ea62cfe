// The UYAP screen's login: once a run the stored PIN is tried, then the
// certificates of the e-signature card are listed and the lawyer signs in
// with the card's PIN (or the stored one, when the field is left empty).

import { invokeCounted } from "./bridge.js";
import { objectList } from "./case_values.js";
import { screenElement, showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { autoLoginTried, markAutoLoginTried, redrawUyap, setSignedIn, uyapShown, uyapState } from "./uyap_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

const SAFETY_NOTE =
  '<p class="uyap-safety text-muted text-sm"><span aria-hidden="true">🔒</span> PIN yalnızca bu bilgisayardaki Adalet E-İmza uygulamasına gider. ' +
  "Başarılı girişten sonra bilgisayarınızın anahtar zincirinde saklanır, sonraki açılışta kendiliğinden bağlanılır; «Bağlantıyı kes» onu siler. " +
  "UYAP verisi bu bilgisayardan çıkmaz, Vadri Zelvo sunucusuna gönderilmez.</p>";

let autoLoginFailure = null; // the automatic attempt's failure, shown above the form
let drawing = 0; // only the latest drawing of the login fills its card

const alertBox = (html) => `<div class="alert-red" role="alert">${html}</div>`;

export async function renderUyapLogin() {
  const screen = screenElement();
  if (!screen) return;
  const turn = ++drawing;
  if (!autoLoginTried) {
    markAutoLoginTried();
    screen.innerHTML =
      '<div class="uyap" id="uyap"><p class="screen-title">UYAP</p>' +
      `<div class="card" role="status">${SPINNER} Kayıtlı PIN ile UYAP'a bağlanılıyor…</div></div>`;
    let user = null;
    try {
      user = await invokeCounted("uyap_auto_login");
    } catch (err) {
      autoLoginFailure = errorText(err);
    }
    if (user !== null && typeof user === "object") {
      autoLoginFailure = null;
      setSignedIn(user);
      redrawUyap();
      return;
    }
    if (turn !== drawing || !uyapShown() || uyapState.signedIn) return;
  }
  drawCertificates(turn);
}

async function drawCertificates(turn) {
  const screen = screenElement();
  if (!screen) return;
  screen.innerHTML =
    '<div class="uyap" id="uyap"><p class="screen-title">UYAP girişi</p>' +
    '<p class="text-muted">e-İmza kartınızı takın ve Adalet E-İmza uygulamasının açık olduğundan emin olun.</p>' +
    `<div class="card uyap-login" id="uyap-login" role="status">${SPINNER} Sertifikalar okunuyor…</div></div>`;
  let failure = null;
  const certificates = [];
  try {
    const readers = await invokeCounted("uyap_certificates");
    for (const reader of objectList(readers)) certificates.push(...objectList(reader.certificates));
  } catch (err) {
    failure = errorText(err);
  }
  if (turn !== drawing || !uyapShown() || uyapState.signedIn) return;
  const card = document.getElementById("uyap-login");
  if (!card) return;
  card.removeAttribute("role");
  if (failure === null && certificates.length === 0) failure = "Kartta sertifika bulunamadı.";
  if (failure !== null) {
    card.innerHTML = alertBox(escapeHtml(failure)) + '<button type="button" class="btn-ghost" id="uyap-login-retry">Tekrar dene</button>' + SAFETY_NOTE;
    card.querySelector("#uyap-login-retry").addEventListener("click", () => renderUyapLogin());
    return;
  }
  const choices = certificates
    .map((c) => `<option value="${escapeHtml(String(c.certificateId ?? ""))}">${escapeHtml(String(c.subject ?? ""))}</option>`)
    .join("");
  card.innerHTML =
    (autoLoginFailure !== null ? alertBox(`<strong>Kayıtlı PIN ile bağlanılamadı.</strong> ${escapeHtml(autoLoginFailure)}`) : "") +
    '<form class="uyap-login-form" id="uyap-login-form">' +
    `<label class="uyap-label" for="uyap-certificate">Sertifika</label><select class="field" id="uyap-certificate" name="certificateId">${choices}</select>` +
    '<label class="uyap-label" for="uyap-pin">PIN</label><input class="field" id="uyap-pin" name="pin" type="password" autocomplete="off" required>' +
    '<p class="note-amber">Kart birkaç hatalı PIN denemesinde kilitlenir.</p>' +
    '<div class="uyap-login-actions"><button type="submit" class="btn-primary" id="uyap-login-submit">Giriş yap</button></div>' +
    "</form>" +
    SAFETY_NOTE;
  wireLoginForm(card.querySelector("#uyap-login-form"));
  // With a stored PIN the field may stay empty: the login then uses the stored one.
  invokeCounted("saved_logins")
    .then((saved) => {
      const pin = document.getElementById("uyap-pin");
      if (saved && saved.uyapPin === true && pin && pin.value === "") pin.required = false;
    })
    .catch(() => {});
}

function wireLoginForm(form) {
  const button = form.querySelector("#uyap-login-submit");
  let sending = false;
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (sending) return;
    sending = true;
    const certificateId = String(form.elements.certificateId.value);
    const pin = String(form.elements.pin.value);
    button.disabled = true;
    button.innerHTML = `${SPINNER} Giriş yapılıyor…`;
    try {
      const user = await invokeCounted("uyap_login", { certificateId, pin });
      form.reset();
      autoLoginFailure = null;
      setSignedIn(user);
      redrawUyap();
    } catch (err) {
      form.reset();
      showFlash(errorText(err));
      button.disabled = false;
      button.textContent = "Giriş yap";
    }
    sending = false;
  });
}
