// The settings card «Dilekçe şablonları»: the template folders with their
// names, and the file-name prefix of petitions.

import { patchSettings } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";
import { loadAppState } from "./load_state.js";
import { SPINNER, chooseSettingsFolder, disclosureHtml, reloadAfter, wireDisclosures } from "./settings_parts.js";

const DEFAULT_PETITION_PREFIX = "Vadri-Zelvo-";

export function templatesCardHtml(S) {
  const prefix = S.petition_prefix ?? DEFAULT_PETITION_PREFIX;
  return (
    '<section class="card settings-card" id="templates-card">' +
    '<h2 class="settings-card-title">Dilekçe şablonları <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<p class="settings-note">Dilekçe, talep ve tutanak şablonlarınızın (UDF, Word, PDF) bulunduğu klasörleri ekleyin ve her birine işin türünü anlatan bir ad verin (ör. Ceza, İcra, Arabuluculuk); alt klasörler de okunur. Sohbette bir şablonu ya da grubu adıyla isterseniz o kullanılır; bir şey demezseniz yapay zekâ sohbetin konusundan uygun grubu ve şablonu seçer, grubun türüne sadık kalır. Dilini, bölüm düzenini ve yazı tipi, punto, hizalama gibi biçimini korur. Şablonlar bilgisayarınızdan çıkmaz.</p>' +
    `<div class="template-list" id="template-list">${SPINNER} Şablonlar okunuyor…</div>` +
    '<div class="flash-spot"><button type="button" class="btn-ghost" id="add-templates">Şablon klasörü ekle</button></div>' +
    '<form class="flex flex-col gap-2" id="prefix-form">' +
    '<label class="settings-label" for="prefix">Önek</label>' +
    '<div class="settings-row">' +
    `<input class="field" id="prefix" name="prefix" maxlength="40" placeholder="Önek yok" value="${escapeHtml(prefix)}">` +
    '<button type="submit" class="btn-ghost">Kaydet</button></div>' +
    '<p class="settings-note">Hazırlanan her dilekçenin (UDF, Word, PDF) dosya adı bununla başlar, ör. «Vadri-Zelvo-Temyiz Dilekçesi - 21.11.2026.udf». Boş bırakırsanız önek eklenmez.</p>' +
    "</form>" +
    "</section>"
  );
}

function templateFolderHtml(folder, i) {
  const templates = Array.isArray(folder.templates) ? folder.templates : [];
  let detail;
  if (folder.missing === true) {
    detail = '<p class="text-error">Klasör bulunamadı; taşınmış ya da silinmiş olabilir. Kaldırıp yeniden ekleyin.</p>';
  } else if (templates.length) {
    const items = templates.map((t) => `<li>${escapeHtml(t.name)} <span class="text-muted">${escapeHtml(t.format)}</span></li>`).join("");
    detail = disclosureHtml(`template-folder-${i}-list`, `${templates.length} şablon`, `<ul class="template-names">${items}</ul>`);
  } else {
    detail = '<p class="text-muted text-sm">Bu klasörde şablon bulunamadı. UDF, Word (.docx), PDF ya da metin dosyaları ekleyin.</p>';
  }
  return (
    `<div class="template-folder" id="template-folder-${i}">` +
    '<div class="settings-row">' +
    `<input class="field template-name" maxlength="40" aria-label="Şablon grubunun adı" placeholder="ör. Ceza" value="${escapeHtml(folder.name)}">` +
    '<button type="button" class="btn-ghost template-remove">Kaldır</button></div>' +
    `<div class="template-path" title="${escapeHtml(folder.path)}">${escapeHtml(folder.path)}</div>` +
    detail +
    "</div>"
  );
}

async function loadTemplateList(list) {
  let folders;
  try {
    folders = await invokeCounted("template_list");
  } catch (err) {
    if (list.isConnected) list.innerHTML = `<p class="text-error">${escapeHtml(errorText(err))}</p>`;
    return;
  }
  if (!list.isConnected) return;
  if (!Array.isArray(folders) || folders.length === 0) {
    list.innerHTML = '<p class="text-muted text-sm">Henüz şablon klasörü eklenmedi.</p>';
    return;
  }
  list.innerHTML = folders.map(templateFolderHtml).join("");
  wireDisclosures(list);
  list.querySelectorAll(".template-folder").forEach((row, i) => {
    const path = folders[i].path;
    row.querySelector(".template-name").addEventListener("change", async (e) => {
      // Either way the list is drawn again: the old name after a refusal, the
      // name as stored (trimmed, slashes made dashes) after a success.
      let saved = true;
      try {
        await invokeCounted("rename_template_folder", { path, name: e.target.value });
      } catch (err) {
        saved = false;
        showFlash(errorText(err));
      }
      try {
        await loadAppState();
      } catch (again) {
        showFlash(errorText(again));
        return;
      }
      if (saved) showFlash("Şablon grubunun adı kaydedildi.", true);
    });
    row.querySelector(".template-remove").addEventListener("click", () => reloadAfter(() => invokeCounted("remove_template_folder", { path })));
  });
}

export function wireTemplatesCard(card) {
  loadTemplateList(card.querySelector("#template-list"));
  card.querySelector("#add-templates").addEventListener("click", () =>
    chooseSettingsFolder(
      "add_template_folder",
      "Şablon klasörü eklendi. Adını işin türüne göre değiştirebilirsiniz (ör. Ceza).",
    ),
  );
  const form = card.querySelector("#prefix-form");
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    let stored;
    try {
      stored = await invokeCounted("set_petition_prefix", { prefix: form.elements.prefix.value });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    const prefix = String(stored ?? "");
    patchSettings({ petition_prefix: prefix });
    form.elements.prefix.value = prefix;
    showFlash(prefix !== "" ? `Önek kaydedildi: ${prefix}` : "Önek kaldırıldı; dosya adları öneksiz olur.", true);
  });
}
