// The settings screen: folders, stored logins, the AI provider with its key,
// model and effort (form `settings`), and the cards for rules and the firm,
// petition templates and the file-name prefix, notifications, the diagnostic
// log, appearance, the connected AI applications and the application version.
// Every card saves on its own and reports beside itself through showFlash.
// The screen keeps no state beyond the drawn form: it reads appState.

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
const notificationKinds = Object.freeze([
  ["completed", "Yanıt tamamlandı"],
  ["failed", "Yanıt hata verdi ya da durduruldu"],
  ["problem", "Kota doldu ya da oturum süresi bitti"],
  ["stalled", "Yapay zekâdan haber yok (uyarı)"],
  ["denied", "İşlem yapılamadı (izin gerektiren adım reddedildi)"],
  ["downloads", "Toplu evrak indirme bitti (Portallar)"],
]);
const WARN_MINUTES = Object.freeze([1, 2, 3, 5, 10]);
const STOP_MINUTES = Object.freeze([5, 10, 15, 20, 30, 45, 60]);
const DEFAULT_PETITION_PREFIX = "Vadri-Zelvo-";

const OTHER_MODEL = "__other";
const LOADING_MODEL = "__loading";
const OTHER_MODEL_LABEL = "Başka bir model adı yazacağım…";

// Every model-list load gets the next number; only the newest may draw.
let modelListSeq = 0;

const SPINNER = '<span class="spinner" aria-hidden="true"></span>';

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

function settingsNow() {
  return (appState && appState.settings) || {};
}

function trimmedOrNull(value) {
  const t = String(value ?? "").trim();
  return t === "" ? null : t;
}

// A folder dialog answered: the chosen path (or true); null and false mean cancelled.
function dialogChose(answer) {
  return answer !== null && answer !== false && answer !== undefined;
}

// The chat tab on screen, whichever way the chat screen keeps it.
function settingsChatTab() {
  const current = typeof currentTab === "undefined" ? undefined : currentTab;
  if (current && typeof current === "object") return current;
  if (typeof current === "number") return chatTabs[current] || null;
  if (typeof current === "string") return chatTabs.find((t) => t.id === current) || null;
  return chatTabs[0] || null;
}

function optionHtml(value, label, selected, disabled = false) {
  return `<option value="${escapeHtml(value)}"${selected ? " selected" : ""}${disabled ? " disabled" : ""}>${escapeHtml(label)}</option>`;
}

// ---- Form `settings`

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

function folderRow(label, inputId, value, changeId, resetId, showReset) {
  return (
    `<label class="settings-label" for="${inputId}">${label}</label>` +
    '<div class="settings-row">' +
    `<input class="field" id="${inputId}" readonly value="${escapeHtml(value)}">` +
    `<button type="button" class="btn-ghost" id="${changeId}">Değiştir</button>` +
    (showReset ? `<button type="button" class="btn-ghost" id="${resetId}">Varsayılan</button>` : "") +
    "</div>"
  );
}

function settingsFormHtml(S) {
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
    '<div><button type="button" class="btn-ghost" id="forget-logins">Kayıtlı giriş bilgilerini sil</button></div>' +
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
    '<div class="agent-help" id="agent-help" hidden></div>' +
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
    status.textContent = "✓ Anahtar çalışıyor. Emin değilseniz seçili modeli bırakın.";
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
    appState = await invokeCounted("app_info");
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
  form.querySelector("#effort-row").hidden = noEffortProviders.includes(id);
  form.querySelector("#api-key-row").hidden = isAgentChoice(id);
  form.querySelector("#key-help").innerHTML = keyHelp(id);
  updateAgentHelp(form);
  loadModelList(form, "");
}

async function saveSettingsForm(form) {
  const S = settingsNow();
  const el = form.elements;
  const provider = el.provider.value;
  const model = chosenModel(form);
  const effort = noEffortProviders.includes(provider) || el.effort.value === "" ? null : el.effort.value;
  const local_url = trimmedOrNull(el.local_url.value);
  const settings = { ...S, provider, model, effort, local_url };
  const changed = provider !== S.provider || model !== (S.model ?? null) || effort !== (S.effort ?? null);
  try {
    await invokeCounted("save_settings", { settings });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  // The stored record now holds the choice, whatever happens below.
  Object.assign(S, { provider, model, effort, local_url });
  const tab = settingsChatTab();
  if (tab) tab.model = null;
  const key = el.api_key.value.trim();
  if (key) {
    try {
      await invokeCounted("set_provider_key", { provider, key });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
  }
  const busy = chatTabs.some((t) => t.busy);
  if (changed && !busy) currentScreen = "chat";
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

async function chooseSettingsFolder(command, success) {
  let answer;
  try {
    answer = await invokeCounted(command);
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  if (!dialogChose(answer)) return;
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  showFlash(success, true);
}

async function reloadAfter(call) {
  try {
    await call();
  } catch (err) {
    showFlash(errorText(err));
  }
  try {
    await loadAppState();
  } catch (err) {
    showFlash(errorText(err));
  }
}

function wireSettingsForm(form) {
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
    settingsNow().save_next_to_source = wanted;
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

// ---- Card "Bürom ve kurallarım"

function disclosureHtml(id, title, body) {
  return (
    `<div class="disclosure" id="${id}">` +
    `<button type="button" class="disclosure-toggle" aria-expanded="false" aria-controls="${id}-body">${title}</button>` +
    `<div class="disclosure-body" id="${id}-body" hidden>${body}</div>` +
    "</div>"
  );
}

function wireDisclosures(root) {
  for (const b of root.querySelectorAll(".disclosure-toggle")) {
    b.addEventListener("click", () => {
      const body = document.getElementById(b.getAttribute("aria-controls"));
      const open = b.getAttribute("aria-expanded") !== "true";
      b.setAttribute("aria-expanded", String(open));
      body.hidden = !open;
    });
  }
}

function rulesCardHtml() {
  return (
    '<section class="card settings-card" id="rules-card">' +
    '<h2 class="settings-card-title">Bürom ve kurallarım</h2>' +
    '<div class="flex gap-2"><button type="button" class="btn-ghost" id="rules-folder">Kurallar klasörünü aç</button>' +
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

function wireRulesCard(card) {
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

// ---- Card "Dilekçe şablonları"

function templatesCardHtml(S) {
  const prefix = S.petition_prefix ?? DEFAULT_PETITION_PREFIX;
  return (
    '<section class="card settings-card" id="templates-card">' +
    '<h2 class="settings-card-title">Dilekçe şablonları <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<p class="settings-note">Dilekçe, talep ve tutanak şablonlarınızın (UDF, Word, PDF) bulunduğu klasörleri ekleyin ve her birine işin türünü anlatan bir ad verin (ör. Ceza, İcra, Arabuluculuk); alt klasörler de okunur. Sohbette bir şablonu ya da grubu adıyla isterseniz o kullanılır; bir şey demezseniz yapay zekâ sohbetin konusundan uygun grubu ve şablonu seçer, grubun türüne sadık kalır. Dilini, bölüm düzenini ve yazı tipi, punto, hizalama gibi biçimini korur. Şablonlar bilgisayarınızdan çıkmaz.</p>' +
    `<div class="template-list" id="template-list">${SPINNER} Şablonlar okunuyor…</div>` +
    '<div><button type="button" class="btn-ghost" id="add-templates">Şablon klasörü ekle</button></div>' +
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

function wireTemplatesCard(card) {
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
    settingsNow().petition_prefix = prefix;
    form.elements.prefix.value = prefix;
    showFlash(prefix !== "" ? `Önek kaydedildi: ${prefix}` : "Önek kaldırıldı; dosya adları öneksiz olur.", true);
  });
}

// ---- Card "Bildirimler"

function renderNotificationCard(N) {
  const n = N || {};
  const check = (name, label, on) =>
    `<label class="settings-check"><input type="checkbox" name="${name}"${on === true ? " checked" : ""}> ${label}</label>`;
  const select = (name, label, options) =>
    `<label class="settings-label" for="notify-${name}">${label}</label>` +
    `<select class="field" id="notify-${name}" name="${name}">${options.map(([v, l, on]) => optionHtml(v, l, on)).join("")}</select>`;
  const stop = n.stop_minutes ?? null;
  // A stored value outside the list is offered too, so that it stays chosen
  // until the user picks another.
  const minutes = (list, stored) => {
    const all = typeof stored === "number" && Number.isFinite(stored) && !list.includes(stored) ? [...list, stored].sort((a, b) => a - b) : list;
    return all.map((m) => [String(m), `${m} dakika`, stored === m]);
  };
  return (
    '<section class="card settings-card" id="notify-card">' +
    '<div class="flex items-center justify-between gap-2">' +
    '<h2 class="settings-card-title">Bildirimler <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<button type="button" class="btn-ghost" id="notify-test">Deneme bildirimi gönder</button></div>' +
    '<div class="notify-permission" id="notify-permission" hidden><span>Bildirim izni verilmemiş.</span>' +
    '<button type="button" class="btn-ghost" id="notify-ask">İzin iste</button>' +
    '<button type="button" class="btn-ghost" id="notify-system">Sistem bildirim ayarlarını aç</button></div>' +
    '<form class="flex flex-col gap-2" id="notify-form">' +
    check("enabled", "Bildirimleri göster", n.enabled) +
    `<fieldset class="notify-detail flex flex-col gap-2" id="notify-detail"${n.enabled === true ? "" : " disabled"}>` +
    select("always", "Ne zaman", [
      ["false", "Yalnızca uygulama arka plandayken", n.always !== true],
      ["true", "Her zaman", n.always === true],
    ]) +
    check("sound", "Ses", n.sound) +
    check("show_title", "Bildirimde sohbet adını göster", n.show_title) +
    '<p class="settings-note">Bildirimler kilit ekranında ve ekran paylaşırken de görünebilir; müvekkil gizliliği için kapalı tutmanızı öneririz.</p>' +
    `<fieldset class="notify-kinds"><legend>Hangi olaylarda</legend>${notificationKinds.map(([k, l]) => check(k, l, n[k])).join("")}</fieldset>` +
    "</fieldset>" +
    '<h3 class="settings-subtitle">Yanıt beklerken</h3>' +
    select("warn_minutes", "«Haber yok» uyarısı", minutes(WARN_MINUTES, n.warn_minutes)) +
    select("stop_minutes", "Yanıt vermeyen yapay zekâyı durdur", [
      ...minutes(STOP_MINUTES, stop),
      ["never", "Hiçbir zaman", stop === null],
    ]) +
    select("stop_on_problem", "Kota ya da oturum sorununda", [
      ["true", "Hemen durdur", n.stop_on_problem !== false],
      ["false", "Bilgi ver, beklemeye devam et", n.stop_on_problem === false],
    ]) +
    '<p class="settings-note">Süreler yapay zekâdan hiçbir adım gelmeyen sessizlik için geçerlidir; araştırma ya da evrak okuma ilerledikçe sayaç sıfırlanır.</p>' +
    "</form>" +
    "</section>"
  );
}

async function notificationPermitted(ask) {
  const api = window.zelvo.notification;
  try {
    if (await api.isPermissionGranted()) return true;
    return ask ? (await api.requestPermission()) === "granted" : false;
  } catch {
    return false;
  }
}

function wireNotificationCard(card) {
  const form = card.querySelector("#notify-form");
  const box = card.querySelector("#notify-permission");
  const stored = () => settingsNow().notifications || {};
  const recheck = async () => {
    const granted = await notificationPermitted(false);
    if (box.isConnected) box.hidden = granted || stored().enabled !== true;
  };
  recheck();
  form.addEventListener("change", async () => {
    const el = form.elements;
    const enabled = el.enabled.checked;
    form.querySelector("#notify-detail").disabled = !enabled;
    const record = { ...stored(), enabled };
    if (enabled) {
      record.always = el.always.value === "true";
      record.sound = el.sound.checked;
      record.show_title = el.show_title.checked;
      for (const [kind] of notificationKinds) record[kind] = el[kind].checked;
    }
    record.warn_minutes = Number(el.warn_minutes.value);
    record.stop_minutes = el.stop_minutes.value === "never" ? null : Number(el.stop_minutes.value);
    record.stop_on_problem = el.stop_on_problem.value === "true";
    let saved;
    try {
      saved = await invokeCounted("set_notifications", { notifications: record });
    } catch (err) {
      showFlash(errorText(err));
      return;
    }
    if (appState && appState.settings) appState.settings.notifications = saved && typeof saved === "object" ? saved : record;
    await recheck();
    showFlash("Bildirim ayarları kaydedildi.", true);
  });
  card.querySelector("#notify-test").addEventListener("click", async () => {
    if (!(await notificationPermitted(true))) {
      box.hidden = false;
      showFlash("Bildirim izni verilmedi. «Sistem bildirim ayarlarını aç» ile Vadri Zelvo'ya izin verin.");
      return;
    }
    try {
      const text = await invokeCounted("notification_test", { sound: stored().sound === true });
      showFlash(String(text ?? ""), true);
    } catch (err) {
      showFlash(errorText(err));
    }
  });
  card.querySelector("#notify-ask").addEventListener("click", async () => {
    try {
      await window.zelvo.notification.requestPermission();
    } catch {
      // A refusal changes nothing; the box says what is missing.
    }
    await recheck();
  });
  card.querySelector("#notify-system").addEventListener("click", () =>
    invokeCounted("open_notification_settings").catch((err) => showFlash(errorText(err))),
  );
}

// ---- Cards "Tanılama kaydı", "Görünüm", "Yapay zekâ uygulamaları (MCP)"

function diagCardHtml() {
  return (
    '<section class="card settings-card" id="diag-card">' +
    '<h2 class="settings-card-title">Tanılama kaydı <span class="settings-local">· bu bilgisayar</span></h2>' +
    '<p class="settings-note">Bir sorun yaşadığınızda (yapay zekânın cevap vermeden kapanması, gösterilemeyen bildirim) nedeni buraya yazılır. Sorularınız, evraklarınız ve cevaplar yazılmaz; kayıt hiçbir yere gönderilmez. Destek isterken kopyalayıp iletebilirsiniz.</p>' +
    '<div class="flex gap-2"><button type="button" class="btn-ghost" id="diag-copy">Kaydı kopyala</button>' +
    '<button type="button" class="btn-ghost" id="diag-reveal">Klasörde göster</button></div>' +
    "</section>"
  );
}

function wireDiagCard(card) {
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

function appearanceCardHtml() {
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

function wireAppearanceCard(card) {
  for (const b of card.querySelectorAll("[data-theme]")) {
    b.addEventListener("click", () => {
      uiPrefs.theme = b.dataset.theme;
      applyAppearance();
      renderSettings();
    });
  }
  for (const b of card.querySelectorAll("[data-zoom]")) b.addEventListener("click", () => stepZoom(Number(b.dataset.zoom)));
}

function clientsCardHtml() {
  return (
    '<section class="card settings-card" id="clients-card">' +
    '<div class="flex items-center justify-between gap-2">' +
    '<h2 class="settings-card-title">Yapay zekâ uygulamaları (MCP)</h2>' +
    '<button type="button" class="btn-ghost" id="clients-connect">Bağla / kaldır</button></div>' +
    '<div class="settings-clients" id="settings-clients">Yükleniyor…</div>' +
    "</section>"
  );
}

async function wireClientsCard(card) {
  card.querySelector("#clients-connect").addEventListener("click", () => {
    currentScreen = "connect";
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

// ---- Card "Uygulama sürümü"

function updateCardHtml(version) {
  return (
    '<section class="card settings-card" id="version-card">' +
    '<h2 class="settings-card-title">Uygulama sürümü</h2>' +
    `<p class="text-sm">Yüklü sürüm: ${escapeHtml(version)}</p>` +
    '<div class="update-status" id="update-status" aria-live="polite"></div>' +
    '<div class="update-actions" id="update-actions"></div>' +
    "</section>"
  );
}

// The backend's own sentence already starts with the failed step; the card
// says it once.
function afterPrefix(text, prefix) {
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

function wireUpdateCard(card, version) {
  const actions = card.querySelector("#update-actions");
  const status = card.querySelector("#update-status");
  const box = (kind, html) => {
    status.innerHTML = `<div class="update-box update-${kind}">${html}</div>`;
  };
  const checkButton = () => {
    actions.innerHTML = '<button type="button" class="btn-ghost" id="check-update">Güncellemeleri denetle</button>';
    actions.querySelector("#check-update").addEventListener("click", check);
  };
  const installButton = (v) => {
    actions.innerHTML = `<button type="button" class="btn-primary" id="install-update">${escapeHtml(v)} sürümüne güncelle</button>`;
    const b = actions.querySelector("#install-update");
    b.addEventListener("click", async () => {
      b.disabled = true;
      b.innerHTML = `${SPINNER} İndiriliyor…`;
      box("new", `<b>${escapeHtml(v)} indiriliyor.</b> Bitince uygulama kendiliğinden yeniden başlayacak.`);
      try {
        await invokeCounted("install_update");
      } catch (err) {
        if (!actions.isConnected) return;
        installButton(v);
        box("error", escapeHtml(`Güncelleme kurulamadı: ${afterPrefix(errorText(err), "Güncelleme kurulamadı: ")}`));
        return;
      }
      // An answer at all: the release is no longer offered (a successful install restarts instead).
      if (!actions.isConnected) return;
      upToDate();
    });
  };
  const upToDate = () => {
    box("ok", `✓ <b>Uygulama güncel.</b> Yüklü sürüm ${escapeHtml(version)}; yayımlanmış en son sürüm de bu.`);
    checkButton();
  };
  async function check() {
    const b = actions.querySelector("#check-update");
    b.disabled = true;
    b.innerHTML = `${SPINNER} Denetleniyor…`;
    let v;
    try {
      v = await invokeCounted("check_update");
    } catch (err) {
      if (!actions.isConnected) return;
      box("error", escapeHtml(`Güncellemeler denetlenemedi: ${afterPrefix(errorText(err), "Güncelleme denetlenemedi: ")}`));
      checkButton();
      return;
    }
    if (!actions.isConnected) return;
    if (typeof v === "string" && v !== "") {
      box(
        "new",
        `<b>Yeni sürüm bulundu: ${escapeHtml(v)} · Yüklü sürüm: ${escapeHtml(version)}.</b> «Güncelle»ye basınca indirilir ve uygulama kendiliğinden yeniden başlar.`,
      );
      installButton(v);
      return;
    }
    upToDate();
  }
  checkButton();
}

// ---- The screen

function renderSettings() {
  const screen = screenElement();
  if (!screen || !appState) return;
  const S = settingsNow();
  screen.innerHTML =
    '<h1 class="screen-title">Ayarlar</h1>' +
    '<div class="settings-columns">' +
    `<div class="settings-column">${settingsFormHtml(S)}</div>` +
    '<div class="settings-column">' +
    rulesCardHtml() +
    templatesCardHtml(S) +
    renderNotificationCard(S.notifications) +
    diagCardHtml() +
    appearanceCardHtml() +
    clientsCardHtml() +
    updateCardHtml(appState.version) +
    "</div></div>";
  wireSettingsForm(screen.querySelector("#settings"));
  wireRulesCard(screen.querySelector("#rules-card"));
  wireTemplatesCard(screen.querySelector("#templates-card"));
  wireNotificationCard(screen.querySelector("#notify-card"));
  wireDiagCard(screen.querySelector("#diag-card"));
  wireAppearanceCard(screen.querySelector("#appearance-card"));
  wireClientsCard(screen.querySelector("#clients-card"));
  wireUpdateCard(screen.querySelector("#version-card"), appState.version);
}
