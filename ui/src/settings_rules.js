// The settings card «Bürom ve kurallarım»: the rules folder and its
// synchronisation, the rule list with its editor, and the firm form.

import { invokeCounted } from "./bridge.js";
import { renderFirmForm } from "./firm_form.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { readRuleForm, renderRuleForm } from "./rule_form.js";
import { rulesStatus, syncRules } from "./rules_sync.js";
import { SPINNER, disclosureHtml, wireDisclosures } from "./settings_parts.js";

export function rulesCardHtml() {
  return (
    '<section class="card settings-card" id="rules-card">' +
    '<h2 class="settings-card-title">Bürom ve kurallarım</h2>' +
    '<div class="flex gap-2 flash-spot"><button type="button" class="btn-ghost" id="rules-folder">Kurallar klasörünü aç</button>' +
    '<button type="button" class="btn-ghost" id="rules-sync">Şimdi eşitle</button></div>' +
    '<p class="settings-note">Kurallarınız <b>Belgeler › Vadri Zelvo › Kurallar</b> klasöründe birer Markdown dosyasıdır; hesabınızla eşitlenir ve hangi yapay zekâyı kullanırsanız kullanın dilekçe, rapor ve tutanaklarda uygulanır. Dosyaları açıp düzenleyebilir, yenisini ekleyebilirsiniz. «Şimdi eşitle» kurallarınızı ve büro bilgilerini eşitler; bu bilgisayarda çalışan avukatlar, imza bloğu, dilekçe şablonları, önek ve klasörler bu bilgisayara özeldir, paylaşılmaz.</p>' +
    `<p class="settings-status" id="rules-status">${escapeHtml(rulesStatus)}</p>` +
    disclosureHtml("settings-rules", "Kurallarım", SPINNER) +
    disclosureHtml("settings-firm", "Büro bilgileri", SPINNER) +
    "</section>"
  );
}

function ruleItemHtml(rule, i) {
  const applies = Array.isArray(rule.applies_to) ? rule.applies_to.join(", ") : "";
  return (
    `<li class="rule-item" id="rule-${i}">` +
    `<div class="rule-head"><span class="rule-topic">${escapeHtml(rule.topic)}</span>` +
    (rule.always === true ? '<span class="badge">her işte</span>' : "") +
    "</div>" +
    `<div class="rule-applies" title="${escapeHtml(applies)}">${escapeHtml(applies)}</div>` +
    '<div class="flex gap-2"><button type="button" class="btn-ghost rule-edit">Düzenle</button>' +
    '<button type="button" class="btn-ghost rule-delete">Sil</button></div>' +
    `<div class="rule-editor" id="rule-editor-${i}"></div>` +
    "</li>"
  );
}

function openRuleEditor(place, rule, reload) {
  place.innerHTML = renderRuleForm(rule);
  const form = place.querySelector("form");
  if (!form) return;
  const cancel = form.querySelector("[data-rule-cancel]");
  if (cancel) cancel.addEventListener("click", () => (place.innerHTML = ""));
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      await invokeCounted("rule_save", { rule: readRuleForm(form, rule.slug) });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    showFlash("Kural kaydedildi.", true);
    await syncRules();
    await reload();
  });
  const first = form.querySelector("input, textarea");
  if (first) first.focus();
}

async function loadSettingsRules(body) {
  let rules;
  try {
    rules = await invokeCounted("rules_list");
  } catch {
    rules = [];
  }
  if (!body.isConnected) return;
  if (!Array.isArray(rules)) rules = [];
  const reload = () => loadSettingsRules(body);
  body.innerHTML =
    `<ul class="rule-list">${rules.map(ruleItemHtml).join("")}</ul>` +
    '<div class="rule-editor" id="rule-editor-new"></div>' +
    '<button type="button" class="btn-ghost" id="rule-new">+ Yeni kural</button>';
  body.querySelectorAll(".rule-item").forEach((item, i) => {
    const rule = rules[i];
    item.querySelector(".rule-edit").addEventListener("click", () => openRuleEditor(item.querySelector(".rule-editor"), rule, reload));
    item.querySelector(".rule-delete").addEventListener("click", async () => {
      try {
        const yes = await invokeCounted("ask", {
          message: `«${rule.topic}» kuralı silinsin mi? Hesabınızdan da silinir; bir kopyası Kurallar klasöründeki .yedek'te kalır.`,
        });
        if (yes !== true) return;
        await invokeCounted("rule_delete", { slug: rule.slug });
      } catch (err) {
        showFlash(errorText(err));
        return;
      }
      await syncRules();
      await reload();
    });
  });
  body.querySelector("#rule-new").addEventListener("click", () =>
    openRuleEditor(body.querySelector("#rule-editor-new"), { slug: null, topic: "", applies_to: [], always: false, body: "" }, reload),
  );
}

async function loadSettingsFirm(body) {
  let data;
  try {
    data = await invokeCounted("firm_get");
  } catch {
    return; // the spinner stays
  }
  if (!body.isConnected) return;
  renderFirmForm(body, data, '<button type="submit" class="btn-primary">Büro bilgilerini kaydet</button>', async (firm, lawyersHere) => {
    if (Array.isArray(lawyersHere) && lawyersHere.length === 0) {
      showFlash("Bu bilgisayarda en az bir avukat işaretleyin.");
      return;
    }
    try {
      await invokeCounted("firm_save", { firm, lawyersHere });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    showFlash("Büro bilgileri kaydedildi.", true);
  });
}

export function wireRulesCard(card) {
  wireDisclosures(card);
  card.querySelector("#rules-folder").addEventListener("click", () =>
    invokeCounted("rules_open_folder").catch((err) => showFlash(errorText(err))),
  );
  card.querySelector("#rules-sync").addEventListener("click", async () => {
    const r = await syncRules();
    if (r) showFlash(`Kurallar eşitlendi: ${r.rules} kural.`, true);
    else showFlash(rulesStatus);
  });
  loadSettingsRules(card.querySelector("#settings-rules-body"));
  loadSettingsFirm(card.querySelector("#settings-firm-body"));
}
