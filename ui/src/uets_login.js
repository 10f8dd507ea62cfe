// The UETS screen's two-step login: the national id number and password (or
// the stored password), then the verification code UETS sends.

import { invokeCounted } from "./bridge.js";
import { screenElement } from "./flash.js";
import { escapeHtml } from "./html.js";
import { redrawUets, updateUets, uetsShown, uetsState } from "./uets_state.js";

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';
const text = (v) => (v === null || v === undefined ? "" : String(v));

let runBusy = async () => {};
export function setUetsLoginRunner(run) {
  runBusy = run;
}

// The stored national id number and whether a password is stored; a failed
// answer counts as nothing stored.
async function askSavedLogins() {
  let saved = null;
  try {
    saved = await invokeCounted("saved_logins");
  } catch {
    saved = null;
  }
  const fields = { passwordStored: !!(saved && saved.uetsPassword === true) };
  if (saved && typeof saved.uetsTckn === "string" && uetsState.tckn === "") fields.tckn = saved.uetsTckn;
  updateUets(fields);
}

function loginForm(off) {
  const s = uetsState;
  return (
    '<form class="uyap-login-form" id="uets-login-form">' +
    "<p>UETS (Ulusal Elektronik Tebligat Sistemi) hesabınızla girin. Şifreden sonra telefonunuza ya da e-postanıza bir doğrulama kodu gelir.</p>" +
    '<label class="uyap-label" for="uets-tckn">T.C. kimlik no</label>' +
    `<input class="field" id="uets-tckn" name="tckn" inputmode="numeric" pattern="\\d{11}" maxlength="11" required value="${escapeHtml(s.tckn)}"${off}>` +
    '<label class="uyap-label" for="uets-password">UETS şifresi</label>' +
    `<input class="field" id="uets-password" name="password" type="password" autocomplete="off"${s.passwordStored ? "" : " required"}${off}>` +
    `<div class="uyap-login-actions"><button type="submit" class="btn-primary" id="uets-login-submit"${off}>${s.busy ? `${SPINNER} ` : ""}Giriş</button></div>` +
    '<p class="text-muted text-sm">Başarılı girişten sonra kimlik no ve şifre bu bilgisayarın anahtar zincirinde saklanır (Ayarlar\'dan silinebilir); Vadri Zelvo sunucusuna gönderilmez. UETS yalnızca Türkiye\'deki internet bağlantılarından erişilebilir.</p>' +
    "</form>"
  );
}

function codeForm(off) {
  const c = uetsState.challenge || {};
  let sent = escapeHtml(text(c.message) || "Doğrulama kodu gönderildi.");
  if (text(c.mobile) !== "") sent += ` Telefon: <strong>${escapeHtml(c.mobile)}</strong>`;
  if (text(c.email) !== "") sent += ` E-posta: <strong>${escapeHtml(c.email)}</strong>`;
  return (
    '<form class="uyap-login-form" id="uets-code-form">' +
    `<p id="uets-code-sent">${sent}</p>` +
    '<label class="uyap-label" for="uets-code">Doğrulama kodu</label>' +
    `<input class="field" id="uets-code" name="code" inputmode="numeric" autocomplete="one-time-code" required${off}>` +
    '<div class="uyap-login-actions">' +
    `<button type="submit" class="btn-primary" id="uets-code-submit"${off}>${uetsState.busy ? `${SPINNER} ` : ""}Giriş yap</button>` +
    `<button type="button" class="btn-ghost" id="uets-code-back"${off}>Geri</button></div>` +
    "</form>"
  );
}

let drawing = 0; // only the latest drawing of the login fills the screen

// Draws the login; with the form still empty, once the stored login is known.
export async function renderUetsLogin() {
  const screen = screenElement();
  if (!screen) return;
  const turn = ++drawing;
  if (uetsState.tckn === "" && uetsState.password === "" && !uetsState.challenge) {
    screen.innerHTML = `<div class="uyap uets" id="uets"><p class="screen-title">UETS</p><p role="status">${SPINNER}</p></div>`;
    await askSavedLogins();
    if (turn !== drawing || !uetsShown() || uetsState.signedIn !== false) return;
  }
  const now = screenElement();
  if (now) drawLogin(now);
}

function drawLogin(screen) {
  const s = uetsState;
  const off = s.busy ? " disabled" : "";
  screen.innerHTML =
    '<div class="uyap uets" id="uets"><p class="screen-title">UETS</p>' +
    `<div class="card uyap-login" id="uets-login">${s.challenge ? codeForm(off) : loginForm(off)}</div></div>`;
  const login = screen.querySelector("#uets-login-form");
  if (login) {
    // The password typed earlier in this run, held only in the page's memory.
    login.elements.password.value = s.password;
    login.addEventListener("submit", (e) => {
      e.preventDefault();
      if (s.busy) return;
      const tckn = login.elements.tckn.value.trim();
      const password = login.elements.password.value;
      updateUets({ tckn, password });
      runBusy(async () => {
        const reply = await invokeCounted("uets_request_code", { tckn, password });
        const r = reply && typeof reply === "object" ? reply : {};
        updateUets({ challenge: { message: text(r.message), mobile: text(r.mobile), email: text(r.email) } });
      });
    });
  }
  const code = screen.querySelector("#uets-code-form");
  if (code) {
    code.addEventListener("submit", (e) => {
      e.preventDefault();
      if (s.busy) return;
      const typed = code.elements.code.value.trim();
      runBusy(async () => {
        await invokeCounted("uets_verify", { tckn: s.tckn, password: s.password, code: typed });
        updateUets({ challenge: null });
      });
    });
    code.querySelector("#uets-code-back").addEventListener("click", () => {
      updateUets({ challenge: null });
      redrawUets();
    });
  }
}
