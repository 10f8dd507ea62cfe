// The settings form: the folders, the stored logins, the setup wizard, and the
// AI provider of the chat with its key, model and effort (form `settings`).

import { appState, patchSettings, setAppState, setCurrentScreen } from "./app_state.js";
import { invokeCounted, openExternal } from "./bridge.js";
import { chatTabs, currentTab } from "./chat_tabs.js";
import { showFlash } from "./flash.js";
import { agentGuides, renderGuide, wireGuide } from "./guides.js";
import { errorText, escapeHtml } from "./html.js";
import { loadAppState } from "./load_state.js";
import { keyHelp, providerTable } from "./providers.js";
import { chooseSettingsFolder, optionHtml, reloadAfter, settingsNow, trimmedOrNull } from "./settings_parts.js";
import { reopenWizard, setWizardOverride } from "./wizard_state.js";

const effortOptions = Object.freeze([
  ["", "Varsayılan (modelin kendi ayarı)"],
  ["low", "Düşük"],
  ["medium", "Orta"],
  ["high", "Yüksek"],
  ["xhigh", "Çok yüksek"],
  ["max", "En yüksek"],
]);
const noEffortProviders = Object.freeze(["cursor", "gemini_cli", "antigravity"]);
const windowOnlyClients = Object.freeze(["Claude Desktop", "VS Code (Copilot)", "Windsurf", "Cline (VS Code)"]);
const OTHER_MODEL = "__other";
const LOADING_MODEL = "__loading";
const OTHER_MODEL_LABEL = "Başka bir model adı yazacağım…";

// Every model-list load gets the next number; only the newest may draw.
let modelListSeq = 0;

function settingsProvider(id) {
  return providerTable.find((p) => p.id === id) || null;
}

function isAgentChoice(id) {
  const p = settingsProvider(id);
  return !!p && p.kind === "agent";
}

function providerDefaultModel(id) {
  const p = settingsProvider(id);
  return p ? p.model : "";
}

function agentFound(id) {
  return !!appState && Array.isArray(appState.agents) && appState.agents.includes(id);
}

function providerKeyStored(id) {
  return !!appState && Array.isArray(appState.provider_keys) && appState.provider_keys.includes(id);
}

function agentChoiceLabel(p) {
  return agentFound(p.id) ? p.label : `${p.label} — kurulu değil (seçince nasıl kurulacağı anlatılır)`;
}

function providerChoiceHtml(chosen) {
  const api = providerTable.filter((p) => p.kind !== "agent");
  const agents = providerTable.filter((p) => p.kind === "agent");
  return (
    '<select class="field" id="provider" name="provider">' +
    `<optgroup label="API anahtarıyla">${api
      .map((p) => optionHtml(p.id, p.id === "gemini" ? `${p.label} — ücretsiz anahtar` : p.label, p.id === chosen))
      .join("")}</optgroup>` +
    `<optgroup label="Bilgisayarınızdaki ajanlar — kendi aboneliğiyle, anahtar gerekmez">${agents
      .map((p) => optionHtml(p.id, agentChoiceLabel(p), p.id === chosen))
      .join("")}</optgroup>` +
    `<optgroup label="Yalnızca kendi penceresinde çalışır">${windowOnlyClients
      .map((name) => optionHtml(`window:${name}`, name, false, true))
      .join("")}</optgroup>` +
    "</select>"
  );
}

function keyPlaceholder(id) {
  return providerKeyStored(id) ? "Kayıtlı (değiştirmek için yazın)" : "Seçili sağlayıcının anahtarı";
}

// A read-only path that does not fit its field shows whole beside it while
// the pointer is on it or the field has the focus.
function folderRow(label, inputId, value, changeId, resetId, showReset) {
  return (
    `<label class="settings-label" for="${inputId}">${label}</label>` +
    '<div class="settings-row flash-spot">' +
    `<span class="path-field"><input class="field" id="${inputId}" readonly value="${escapeHtml(value)}" aria-describedby="${inputId}-full">` +
    `<span class="path-full" id="${inputId}-full">${escapeHtml(value)}</span></span>` +
    `<button type="button" class="btn-ghost" id="${changeId}">Değiştir</button>` +
    (showReset ? `<button type="button" class="btn-ghost" id="${resetId}">Varsayılan</button>` : "") +
    "</div>"
  );
}

export function settingsFormHtml(S) {
  const provider = S.provider;
  const effort = S.effort ?? "";
  return (
    '<form class="card settings-form flex flex-col gap-3" id="settings">' +
    '<div class="settings-section">' +
    folderRow("Evrak indirme klasörü", "download-dir-path", appState.download_dir, "choose-dir", "reset-dir", S.download_dir != null) +
    '<p class="settings-note">UYAP, Bilirkişi, Arabulucu, Vatandaş ve UETS evrakları bu klasörün altında «Vadri Zelvo UYAP / dosya adı» gibi klasörlere, her dosya klasörüne de evrak listesini içeren Evraklar.md ile kaydedilir.</p>' +
    "</div>" +
    '<div class="settings-section">' +
    folderRow("Evrak kayıt klasörü", "output-dir-path", appState.output_dir, "choose-output", "reset-output", S.output_dir != null) +
    `<label class="settings-check"><input type="checkbox" id="next-to-source"${S.save_next_to_source === false ? "" : " checked"}> Evrak verilmişse dilekçeyi ilgili evrakın / klasörün olduğu yere kaydet</label>` +
    '<p class="settings-note">Yapay zekânın hazırladığı dilekçe ve belgeler bu klasöre kaydedilir. İşaretliyse sohbete tek bir klasör bağlandığında o klasöre, tek bir evrak bağlandığında evrakın bulunduğu klasöre kaydedilir; birden fazla klasör ya da evrak bağlıysa yine bu klasöre.</p>' +
    "</div>" +
    '<div class="settings-section">' +
    '<p class="settings-label">Kayıtlı giriş bilgileri</p>' +
    '<div class="flash-spot"><button type="button" class="btn-ghost" id="forget-logins">Kayıtlı giriş bilgilerini sil</button></div>' +
    "<p class=\"settings-note\">UYAP PIN'iniz ve UETS şifreniz başarılı bir girişten sonra bu bilgisayarın anahtar zincirinde saklanır, sonraki girişte kullanılır ve bilgisayarınızdan hiç çıkmaz.</p>" +
    "</div>" +
    '<div class="settings-section">' +
    '<p class="settings-label">Kurulum</p>' +
    '<div><button type="button" class="btn-ghost" id="setup-restart">Kurulum sihirbazını aç</button></div>' +
    "<p class=\"settings-note\">Yapay zekâyı değiştirmenin en kolay yolu: seçer, gerekiyorsa kurar, Vadri Zelvo'ya bağlar ve dener. Vazgeçerseniz mevcut ayar kalır.</p>" +
    "</div>" +
    '<div class="settings-section">' +
    '<label class="settings-label" for="provider">Uygulama içi sohbet: yapay zekâ</label>' +
    "<p class=\"settings-note\">Sohbet ekranında cevabı yazacak yapay zekâ. Aboneliğiniz yoksa en kolayı ücretsiz anahtarlı <b>Google Gemini</b>'dir. Claude Code, Cursor ve OpenCode kendi aboneliğinizle çalışır, anahtar istemez. Burada başka bir yapay zekâ seçip kaydederseniz Kurulum sihirbazı yeni seçimi bir kez dener; yalnızca modeli değiştirmek sihirbazı açmaz. Claude Desktop, VS Code, Windsurf ve Cline Vadri Zelvo'yu yalnızca kendi pencerelerinde kullanır.</p>" +
    providerChoiceHtml(provider) +
    "</div>" +
    '<div class="agent-help flash-spot" id="agent-help" hidden></div>' +
    `<div class="settings-section" id="local-url-row"${provider === "local" ? "" : " hidden"}>` +
    '<label class="settings-label" for="local_url">API adresi</label>' +
    `<input class="field" id="local_url" name="local_url" placeholder="http://localhost:1234/v1" value="${escapeHtml(S.local_url)}">` +
    '<p class="settings-note">OpenAI biçiminde çalışan servisin adresi; genellikle <code>/v1</code> ile biter. Servis istemiyorsa anahtarı boş bırakın.</p>' +
    "</div>" +
    `<div class="settings-section" id="api-key-row"${isAgentChoice(provider) ? " hidden" : ""}>` +
    '<label class="settings-label" for="api_key">API anahtarı</label>' +
    `<div id="key-help">${keyHelp(provider)}</div>` +
    `<input class="field" type="password" id="api_key" name="api_key" autocomplete="off" placeholder="${escapeHtml(keyPlaceholder(provider))}">` +
    "<p class=\"settings-note\">Anahtar işletim sisteminin anahtar zincirinde saklanır ve Vadri Zelvo'ya gönderilmez.</p>" +
    "</div>" +
    '<div class="settings-section">' +
    '<label class="settings-label" for="model_pick">Model</label>' +
    `<select class="field" id="model_pick" name="model_pick">${optionHtml(LOADING_MODEL, "Yükleniyor…", true)}</select>` +
    '<p class="model-status" id="model-status" aria-live="polite"></p>' +
    `<input class="field" id="model" name="model" placeholder="Model adı" aria-label="Model adı" value="${escapeHtml(S.model)}" hidden>` +
    "</div>" +
    `<div class="settings-section" id="effort-row"${noEffortProviders.includes(provider) ? " hidden" : ""}>` +
    '<label class="settings-label" for="effort">Düşünme düzeyi</label>' +
    `<select class="field" id="effort" name="effort">${effortOptions.map(([v, l]) => optionHtml(v, l, v === effort)).join("")}</select>` +
    '<p class="settings-note">Yüksek düzeyde yapay zekâ daha dikkatli düşünür ama daha yavaş yanıtlar ve kotanızı daha çok kullanır. Model bu ayarı desteklemiyorsa yok sayılır.</p>' +
    "</div>" +
    '<div class="settings-actions"><button type="submit" class="btn-primary">Kaydet</button></div>' +
    "</form>"
  );
}

// Fills the model choice for the chosen provider; `current` is the model to keep selected.
async function loadModelList(form, current) {
  const seq = ++modelListSeq;
  const el = form.elements;
  const provider = el.provider.value;
  const pick = el.model_pick;
  const field = el.model;
  const status = form.querySelector("#model-status");
  status.textContent = "";
  status.className = "model-status";
  pick.innerHTML = optionHtml(LOADING_MODEL, "Yükleniyor…", true);
  pick.hidden = false;
  field.hidden = true;
  const stale = () => seq !== modelListSeq || !form.isConnected || el.provider.value !== provider;

  let entries;
  let selected;
  if (isAgentChoice(provider)) {
    let list;
    try {
      list = await invokeCounted("agent_models", { provider });
    } catch {
      list = [];
    }
    if (stale()) return;
    if (!Array.isArray(list)) list = [];
    list = list.filter((m) => m && typeof m.id === "string");
    const byDefault = list.find((m) => m.default === true);
    entries = [["", `Varsayılan — ${byDefault ? byDefault.label : "ajanın kendi seçimi"}`]];
    for (const m of list) {
      const label = String(m.label ?? m.id);
      entries.push([m.id, label !== m.id ? `${label} (${m.id})` : label]);
    }
    selected = current && !list.some((m) => m.id === current) ? OTHER_MODEL : current;
    status.textContent = "Bu ajanın sunduğu modeller. Emin değilseniz «Varsayılan»da bırakın.";
  } else {
    const key = el.api_key.value.trim();
    const url = el.local_url.value.trim();
    let ids;
    try {
      ids = await invokeCounted("provider_models", { provider, key: key || null, localUrl: url || null });
    } catch (err) {
      if (stale()) return;
      if (provider === "local") {
        status.textContent = url ? `Modeller alınamadı: ${errorText(err)}` : "Modelleri görmek için önce API adresini girin.";
      } else {
        status.textContent = key || providerKeyStored(provider) ? errorText(err) : "Modelleri görmek için önce API anahtarını girin.";
      }
      status.classList.add("model-status-warn");
      pick.innerHTML = optionHtml(OTHER_MODEL, OTHER_MODEL_LABEL, true);
      pick.hidden = true;
      field.hidden = false;
      field.value = current || providerDefaultModel(provider);
      return;
    }
    if (stale()) return;
    ids = Array.isArray(ids) ? ids.filter((id) => typeof id === "string" && id !== "") : [];
    // A local server without a key proved only that it answers.
    status.textContent =
      provider === "local" && !key && !providerKeyStored(provider)
        ? "✓ Sunucu yanıt veriyor. Emin değilseniz seçili modeli bırakın."
        : "✓ Anahtar çalışıyor. Emin değilseniz seçili modeli bırakın.";
    status.classList.add("model-status-ok");
    entries = ids.map((id) => [id, id]);
    if (current && !ids.includes(current)) {
      selected = OTHER_MODEL;
    } else {
      selected =
        [current, providerDefaultModel(provider)].find((m) => m && ids.includes(m)) ??
        ids.find((id) => id.includes("flash") || id.includes("mini") || id.includes("sonnet")) ??
        ids[0] ??
        OTHER_MODEL;
    }
  }
  entries.push([OTHER_MODEL, OTHER_MODEL_LABEL]);
  pick.innerHTML = entries.map(([v, l]) => optionHtml(v, l, v === selected)).join("");
  pick.value = selected;
  field.hidden = selected !== OTHER_MODEL;
  if (selected === OTHER_MODEL) field.value = current;
}

function chosenModel(form) {
  const v = form.elements.model_pick.value;
  if (v === OTHER_MODEL || v === LOADING_MODEL) return trimmedOrNull(form.elements.model.value);
  return v === "" ? null : v;
}

function updateAgentHelp(form) {
  const box = form.querySelector("#agent-help");
  const id = form.elements.provider.value;
  const p = settingsProvider(id);
  if (!p || p.kind !== "agent" || agentFound(id) || !Object.hasOwn(agentGuides, id)) {
    box.hidden = true;
    box.innerHTML = "";
    return;
  }
  box.innerHTML =
    `<p><b>${escapeHtml(p.label)} bu bilgisayarda kurulu değil. Adım adım kurun:</b></p>` +
    renderGuide(agentGuides[id]) +
    '<button type="button" class="btn-ghost" id="recheck-agents">Kurdum, yeniden kontrol et</button>';
  box.hidden = false;
  wireGuide(box, openExternal, (m) => showFlash(m, true));
  box.querySelector("#recheck-agents").addEventListener("click", () => recheckAgents(form));
}

async function recheckAgents(form) {
  try {
    setAppState(await invokeCounted("app_info"));
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (!form.isConnected) return;
  for (const option of form.elements.provider.options) {
    const p = settingsProvider(option.value);
    if (p && p.kind === "agent") option.textContent = agentChoiceLabel(p);
  }
  updateAgentHelp(form);
  if (agentFound(form.elements.provider.value)) {
    // The installed agent's own models replace the list offered without it.
    loadModelList(form, chosenModel(form) ?? "");
    showFlash("Bulundu. Şimdi Kaydet'e basın.", true);
  } else showFlash("Hâlâ bulunamadı. Adımları baştan deneyin ya da bilgisayarı yeniden başlatıp tekrar bakın.");
}

function onProviderChange(form) {
  const el = form.elements;
  const id = el.provider.value;
  el.model.value = providerDefaultModel(id);
  el.api_key.value = "";
  el.api_key.placeholder = keyPlaceholder(id);
  form.querySelector("#local-url-row").hidden = id !== "local";
  fieldProblem(form, el.local_url, null);
  form.querySelector("#effort-row").hidden = noEffortProviders.includes(id);
  form.querySelector("#api-key-row").hidden = isAgentChoice(id);
  form.querySelector("#key-help").innerHTML = keyHelp(id);
  updateAgentHelp(form);
  loadModelList(form, "");
}

const NO_LOCAL_URL = "API adresi girilmemiş. OpenAI uyumlu servisin adresini yazın, sonra kaydedin.";

// The sentence under a field that keeps the form from being saved; null takes it away.
function fieldProblem(form, field, text) {
  const id = `${field.id}-problem`;
  let note = form.querySelector(`#${id}`);
  if (text === null) {
    if (note) note.remove();
    field.removeAttribute("aria-invalid");
    field.setAttribute("aria-describedby", (field.getAttribute("aria-describedby") || "").replace(id, "").trim());
    if (field.getAttribute("aria-describedby") === "") field.removeAttribute("aria-describedby");
    return;
  }
  if (!note) {
    note = document.createElement("p");
    note.id = id;
    note.className = "field-problem";
    note.setAttribute("role", "alert");
    field.after(note);
  }
  note.textContent = text;
  field.setAttribute("aria-invalid", "true");
  if (!(field.getAttribute("aria-describedby") || "").includes(id)) {
    field.setAttribute("aria-describedby", `${field.getAttribute("aria-describedby") || ""} ${id}`.trim());
  }
}

async function saveSettingsForm(form) {
  const S = settingsNow();
  const el = form.elements;
  const provider = el.provider.value;
  const model = chosenModel(form);
  const effort = noEffortProviders.includes(provider) || el.effort.value === "" ? null : el.effort.value;
  const local_url = trimmedOrNull(el.local_url.value);
  // An OpenAI-compatible service is reached only at its address: without one
  // the first question would fail. (The setup wizard saves the provider
  // before its address, so save_settings itself takes it.)
  if (provider === "local" && local_url === null) {
    fieldProblem(form, el.local_url, NO_LOCAL_URL);
    el.local_url.focus();
    return;
  }
  fieldProblem(form, el.local_url, null);
  const settings = { ...S, provider, model, effort, local_url };
  const changed = provider !== S.provider || model !== (S.model ?? null) || effort !== (S.effort ?? null);
  const otherProvider = provider !== S.provider;
  try {
    await invokeCounted("save_settings", { settings });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  // The stored record now holds the choice, whatever happens below.
  patchSettings({ provider, model, effort, local_url });
  if (currentTab) currentTab.model = null;
  const key = el.api_key.value.trim();
  if (key) {
    try {
      await invokeCounted("set_provider_key", { provider, key });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
  }
  // The backend keeps a new provider unverified: the wizard tries it once,
  // from its install step (the stored state alone would ask for a choice again).
  if (otherProvider) setWizardOverride("install");
  const busy = chatTabs.some((t) => t.busy);
  if (changed && !busy) setCurrentScreen("chat");
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  showFlash(
    changed && busy
      ? "Ayarlar kaydedildi. Yazılmakta olan yanıt önceki ayarlarla bitecek; yeni ayarlar sonraki mesajınızdan itibaren geçerli."
      : "Ayarlar kaydedildi.",
    true,
  );
}

// The whole path beside its field shows only when the field cuts it.
function wirePathField(holder) {
  const field = holder.querySelector("input");
  const measure = () => holder.classList.toggle("path-cut", field.scrollWidth > field.clientWidth);
  holder.addEventListener("pointerenter", measure);
  field.addEventListener("focus", measure);
}

export function wireSettingsForm(form) {
  const el = form.elements;
  const on = (id, fn) => {
    const b = form.querySelector(`#${id}`);
    if (b) b.addEventListener("click", fn);
  };
  on("choose-dir", () => chooseSettingsFolder("choose_download_dir", "İndirme klasörü değiştirildi."));
  on("reset-dir", () => reloadAfter(() => invokeCounted("save_settings", { settings: { ...settingsNow(), download_dir: null } })));
  on("choose-output", () => chooseSettingsFolder("choose_output_dir", "Evrak kayıt klasörü değiştirildi."));
  on("reset-output", () => reloadAfter(() => invokeCounted("reset_output_dir")));
  form.querySelector("#next-to-source").addEventListener("change", async (e) => {
    const box = e.target;
    const wanted = box.checked;
    try {
      await invokeCounted("set_save_next_to_source", { on: wanted });
    } catch (err) {
      box.checked = !wanted;
      showFlash(errorText(err));
      return;
    }
    patchSettings({ save_next_to_source: wanted });
  });
  on("forget-logins", async () => {
    try {
      const yes = await invokeCounted("ask", { message: "Kayıtlı UYAP PIN'i, UETS şifresi ve UETS oturumu bu bilgisayardan silinsin mi?" });
      if (yes !== true) return;
      await invokeCounted("forget_logins");
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    showFlash("Kayıtlı giriş bilgileri silindi.", true);
  });
  on("setup-restart", () => reopenWizard());
  el.provider.addEventListener("change", () => onProviderChange(form));
  el.api_key.addEventListener("change", () => loadModelList(form, ""));
  el.local_url.addEventListener("change", () => loadModelList(form, el.model.value.trim()));
  el.local_url.addEventListener("input", () => {
    if (el.local_url.value.trim() !== "") fieldProblem(form, el.local_url, null);
  });
  for (const holder of form.querySelectorAll(".path-field")) wirePathField(holder);
  el.model_pick.addEventListener("change", () => {
    const other = el.model_pick.value === OTHER_MODEL;
    if (other) el.model.value = "";
    el.model.hidden = !other;
    if (other) el.model.focus();
  });
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    saveSettingsForm(form);
  });
  updateAgentHelp(form);
  loadModelList(form, settingsNow().model || "");
}
