// The firm form: the firm profile (name, lawyers, address and contacts, the
// signature block) with the lawyers who work on this computer. The setup
// wizard's firm step and the settings screen draw it into a container of
// their own, with their own buttons.

import { escapeHtml } from "./html.js";

const SIGNATURE_PLACEHOLDER = "Davacı Vekili\nAv. Ad Soyad & Av. Ad Soyad\ne-imzalıdır.";

function firmLawyerRow(lawyer, here) {
  const l = lawyer || {};
  return (
    '<div class="firm-lawyer">' +
    `<input class="field" name="lawyer_name" placeholder="Av. Ad Soyad" aria-label="Avukatın adı" value="${escapeHtml(l.name)}">` +
    `<input class="field" name="lawyer_bar" placeholder="Sicil no" aria-label="Sicil no" value="${escapeHtml(l.bar_number)}">` +
    `<input class="field" name="lawyer_title" placeholder="Unvan" aria-label="Unvan" value="${escapeHtml(l.title)}">` +
    '<label class="firm-here" title="Bu bilgisayarda hazırlanan belgelerde bu avukat kullanılır">' +
    `<input type="checkbox" name="lawyer_here"${here ? " checked" : ""}> Bu bilgisayarda</label>` +
    '<button type="button" class="btn-ghost firm-remove" aria-label="Avukatı çıkar" title="Avukatı çıkar">✕</button>' +
    "</div>"
  );
}

function firmTextField(name, label, value, type = "text") {
  return `<label class="settings-label">${label}<input class="field" type="${type}" name="${name}" value="${escapeHtml(value)}"></label>`;
}

// Reads the form: rows without a name are dropped; empty texts are null. The
// lawyers on this computer are null when every kept row is ticked.
export function readFirmForm(form) {
  const text = (v) => {
    const t = String(v ?? "").trim();
    return t === "" ? null : t;
  };
  const lawyers = [];
  const ticked = [];
  let everyone = true;
  for (const row of form.querySelectorAll(".firm-lawyer")) {
    const name = text(row.querySelector('[name="lawyer_name"]').value);
    if (name === null) continue;
    lawyers.push({ name, bar_number: text(row.querySelector('[name="lawyer_bar"]').value), title: text(row.querySelector('[name="lawyer_title"]').value) });
    if (row.querySelector('[name="lawyer_here"]').checked) ticked.push(name);
    else everyone = false;
  }
  const field = (name) => text(form.elements.namedItem(name).value);
  const firm = {
    firm: field("firm"),
    lawyers,
    address: field("address"),
    phone: field("phone"),
    email: field("email"),
    web: field("web"),
    signature: field("signature"),
    city: field("city"),
  };
  return { firm, lawyersHere: everyone ? null : ticked };
}

// data: firm_get's answer ({ firm, lawyers_here }); buttons: the caller's
// buttons as HTML; callback (firm, lawyersHere) runs on submit.
export function renderFirmForm(container, data, buttons, callback) {
  const firm = data && data.firm ? data.firm : {};
  const here = data && Array.isArray(data.lawyers_here) ? data.lawyers_here : null;
  const ticked = (l) => !l || !l.name || here === null || here.includes(l.name);
  const lawyers = Array.isArray(firm.lawyers) && firm.lawyers.length ? firm.lawyers : [{ name: "", title: "Avukat" }];
  container.innerHTML =
    '<form class="firm-form flex flex-col gap-3" id="firm-form">' +
    `<label class="settings-label">Büro adı<input class="field" name="firm" placeholder="ör. Yılmaz Hukuk Bürosu" value="${escapeHtml(firm.firm)}"></label>` +
    '<fieldset class="firm-lawyers-set"><legend>Avukatlar</legend>' +
    '<p class="settings-note">Liste büronun tamamıdır ve hesabınızla eşitlenir. «Bu bilgisayarda» işaretli avukatlar yalnızca bu bilgisayarda hazırlanan belgelerde kullanılır.</p>' +
    `<div class="firm-lawyers">${lawyers.map((l) => firmLawyerRow(l, ticked(l))).join("")}</div>` +
    '<button type="button" class="btn-ghost firm-add">+ Avukat ekle</button>' +
    "</fieldset>" +
    `<label class="settings-label">Adres<textarea class="field" name="address" rows="2">${escapeHtml(firm.address)}</textarea></label>` +
    firmTextField("phone", "Telefon", firm.phone) +
    firmTextField("email", "E-posta", firm.email, "email") +
    firmTextField("web", "Web", firm.web) +
    firmTextField("city", "Şehir", firm.city) +
    '<label class="settings-label">İmza bloğu <span class="text-muted">· bu bilgisayar</span>' +
    `<textarea class="field" name="signature" rows="3" placeholder="${escapeHtml(SIGNATURE_PLACEHOLDER)}">${escapeHtml(firm.signature)}</textarea></label>` +
    '<p class="settings-note">Dilekçelerin sonundaki imza; sıfat («Davacı Vekili») dilekçeye göre değişir. Bu bilgisayara özeldir, aynı hesabı kullanan diğer bilgisayarlarla paylaşılmaz.</p>' +
    `<div class="flex gap-2 items-center">${buttons}</div>` +
    "</form>";
  const form = container.querySelector("form");
  const list = form.querySelector(".firm-lawyers");
  list.addEventListener("click", (e) => {
    const remove = e.target instanceof Element ? e.target.closest(".firm-remove") : null;
    if (remove) remove.closest(".firm-lawyer").remove();
  });
  form.querySelector(".firm-add").addEventListener("click", () => {
    list.insertAdjacentHTML("beforeend", firmLawyerRow({ name: "", title: "Avukat" }, true));
    const rows = list.querySelectorAll(".firm-lawyer");
    rows[rows.length - 1].querySelector('[name="lawyer_name"]').focus();
  });
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    const { firm: record, lawyersHere } = readFirmForm(form);
    callback(record, lawyersHere);
  });
  return form;
}
