// The settings screen in headless Chromium with the fake bridge: the form
// `settings` (folders, logins, provider, key, model list, effort, saving) and
// the cards beside it (rules and firm, templates and prefix, notifications,
// log, appearance, AI applications, version).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

after(shutdown);

const notifications = {
  enabled: true, always: false, sound: true, show_title: false,
  completed: true, failed: true, problem: false, stalled: true, denied: true, downloads: false,
  warn_minutes: 2, stop_minutes: 15, stop_on_problem: true,
};
const settings = {
  provider: "gemini", model: "gemini-flash-latest", effort: null, local_url: null, download_dir: null,
  template_folders: [{ name: "Ceza", path: "/t/ceza" }], verified_provider: "gemini", firm_asked: true, copies_cleaned: false,
  petition_prefix: null, output_dir: null, save_next_to_source: true, signature: null, lawyers_here: null, notifications,
};
const info = {
  version: "1.3.14", base_url: "https://hizmet.example", profile: { name: "Av. Ayşe Yılmaz" }, settings,
  agents: ["claude_code"], provider_keys: ["gemini"],
  download_dir: "/home/ayse/İndirilenler/Vadri Zelvo", output_dir: "/home/ayse/Belgeler/Vadri Zelvo",
};
const quiet = {
  check_update: null, search_hide: null, refresh_profile: info.profile, rules_sync: { rules: 2, installed: false, folder: "/k" },
  provider_models: ["gemini-2.5-pro", "gemini-flash-latest"], agent_models: [],
  rules_list: [], firm_get: { firm: null, lawyers_here: null }, template_list: [], list_clients: [],
};

// Ready with these settings: the chosen provider verified and usable.
const withSettings = (over) => readyInfo({ ...info, settings: { ...settings, ...over } });
// The same settings as they stand, for a screen shown unready on purpose (a
// provider without its key or address, an agent not installed): opened with
// the option `layoutUnready`.
const asSaved = (over) => ({ ...info, settings: { ...settings, ...over } });

// Opens the page, goes to the settings screen and waits until the model list is drawn.
async function withScreen(answers, options, body) {
  const h = await openPage({ ...quiet, app_info: info, ...answers }, options);
  try {
    await h.page.waitForSelector("[data-nav=settings]", { timeout: 20000 });
    await h.page.click("[data-nav=settings]");
    await h.page.waitForSelector("#settings");
    await modelsDrawn(h);
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const modelsDrawn = (h) => h.page.waitForFunction(() => document.getElementById("model-status")?.textContent !== "");
const calls = async (h, cmd) => (await h.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const count = async (h, cmd) => (await calls(h, cmd)).length;
const state = (h) => h.page.evaluate(() => JSON.parse(JSON.stringify(__page.state)));

// The flash on screen: the inline one beside a card, else the page-level box.
async function flashShown(h) {
  return h.page.evaluate(() => {
    const inline = document.querySelector(".inline-flash");
    if (inline) return { text: inline.textContent, ok: inline.classList.contains("flash-ok") };
    const box = document.getElementById("flash");
    return box && !box.hidden ? { text: box.textContent, ok: box.classList.contains("flash-ok") } : null;
  });
}
async function waitFlash(h, text) {
  await h.page.waitForFunction((t) => {
    const inline = document.querySelector(".inline-flash");
    const box = document.getElementById("flash");
    return (inline && inline.textContent === t) || (box && !box.hidden && box.textContent === t);
  }, text, { timeout: 5000 }).catch(() => {});
  return flashShown(h);
}

const modelChoice = (h) =>
  h.page.evaluate(() => {
    const pick = document.getElementById("model_pick");
    const field = document.getElementById("model");
    const status = document.getElementById("model-status");
    return {
      options: Array.from(pick.options, (o) => `${o.value}=${o.textContent}`),
      value: pick.value,
      pickShown: !pick.hidden,
      field: field.hidden ? null : field.value,
      status: status.textContent,
      tone: status.classList.contains("model-status-ok") ? "ok" : status.classList.contains("model-status-warn") ? "warn" : "",
    };
  });

test("every element the screen names is there, and every control has a name", async () => {
  await withScreen({ app_info: withSettings({ download_dir: "/x", output_dir: "/y" }) }, { viewport: { width: 1280, height: 2400 } }, async (h) => {
    const ids = [
      "settings", "choose-dir", "reset-dir", "choose-output", "reset-output", "next-to-source", "forget-logins", "setup-restart",
      "provider", "agent-help", "local-url-row", "local_url", "api-key-row", "key-help", "api_key", "model_pick", "model-status", "model",
      "effort-row", "effort", "rules-folder", "rules-sync", "rules-status", "settings-rules", "settings-firm", "template-list",
      "add-templates", "prefix-form", "prefix", "notify-test", "notify-permission", "notify-ask", "notify-system", "notify-form",
      "notify-detail", "diag-copy", "diag-reveal", "zoom-value", "settings-clients", "check-update", "update-actions", "update-status",
    ];
    const missing = await h.page.evaluate((list) => list.filter((id) => !document.getElementById(id)), ids);
    assert.deepEqual(missing, []);
    const unnamed = await h.page.evaluate(() =>
      Array.from(document.querySelectorAll("#screen button, #screen input, #screen select, #screen textarea"))
        .filter((el) => {
          if (el.getAttribute("aria-label")) return false;
          if (el.tagName === "BUTTON") return el.textContent.trim() === "";
          return !(el.labels && el.labels.length && Array.from(el.labels).some((l) => l.textContent.trim() !== ""));
        })
        .map((el) => el.outerHTML.slice(0, 80)),
    );
    assert.deepEqual(unnamed, []);
    assert.deepEqual(
      await h.page.$$eval("[data-zoom]", (bs) => bs.map((b) => b.getAttribute("aria-label") || b.textContent)),
      ["Küçült", "Büyüt", "Sıfırla"],
    );
    assert.deepEqual(
      await h.page.$$eval("#screen .settings-card-title", (hs) => hs.map((x) => x.textContent)),
      ["Bürom ve kurallarım", "Dilekçe şablonları · bu bilgisayar", "Bildirimler · bu bilgisayar", "Tanılama kaydı · bu bilgisayar", "Görünüm", "Yapay zekâ uygulamaları (MCP)", "Uygulama sürümü"],
    );
    // The provider choice in its three groups, in the provider table's order.
    assert.deepEqual(
      await h.page.$$eval("#provider optgroup", (gs) => gs.map((g) => [g.label, Array.from(g.children, (o) => (o.disabled ? "-" : "") + o.textContent)])),
      [
        ["API anahtarıyla", ["Anthropic (Claude)", "OpenAI", "Google Gemini — ücretsiz anahtar", "OpenAI uyumlu API (adres ve anahtar)"]],
        ["Bilgisayarınızdaki ajanlar — kendi aboneliğiyle, anahtar gerekmez", [
          "Claude Code",
          "Cursor (cursor-agent) — kurulu değil (seçince nasıl kurulacağı anlatılır)",
          "Gemini CLI — kurulu değil (seçince nasıl kurulacağı anlatılır)",
          "OpenCode — kurulu değil (seçince nasıl kurulacağı anlatılır)",
          "Antigravity CLI — kurulu değil (seçince nasıl kurulacağı anlatılır)",
        ]],
        ["Yalnızca kendi penceresinde çalışır", ["-Claude Desktop", "-VS Code (Copilot)", "-Windsurf", "-Cline (VS Code)"]],
      ],
    );
    await keepScreenshot(h.page, "settings-light");
    await h.page.click("[data-theme=dark]");
    await h.page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    assert.equal(await h.page.$eval("[data-theme=dark]", (b) => b.getAttribute("aria-pressed")), "true");
    await modelsDrawn(h);
    await keepScreenshot(h.page, "settings-dark");
  });
});

test("saving: what counts as a change, where the screen goes, the record sent and the key after it", async () => {
  const long = "Ayarlar kaydedildi. Yazılmakta olan yanıt önceki ayarlarla bitecek; yeni ayarlar sonraki mesajınızdan itibaren geçerli.";
  const cases = [
    // name, steps on the form, busy tab, expected { screen, flash, record changes, key }
    ["nothing changed", async () => {}, false, { screen: "settings", flash: "Ayarlar kaydedildi.", change: {}, key: null }],
    ["only the effort", async (p) => p.selectOption("#effort", "high"), false, { screen: "chat", flash: "Ayarlar kaydedildi.", change: { effort: "high" }, key: null }],
    ["only a key", async (p) => p.fill("#api_key", "  AIza-yeni  "), false, { screen: "settings", flash: "Ayarlar kaydedildi.", change: {}, key: "AIza-yeni" }],
    ["a blank key", async (p) => p.fill("#api_key", "   "), false, { screen: "settings", flash: "Ayarlar kaydedildi.", change: {}, key: null }],
    ["a model while an answer is written", async (p) => p.selectOption("#model_pick", "gemini-2.5-pro"), true, { screen: "settings", flash: long, change: { model: "gemini-2.5-pro" }, key: null }],
    ["the effort while an answer is written", async (p) => p.selectOption("#effort", "max"), true, { screen: "settings", flash: long, change: { effort: "max" }, key: null }],
    ["a typed model name, trimmed", async (p) => {
      await p.selectOption("#model_pick", "__other");
      await p.fill("#model", "  gemini-özel  ");
    }, false, { screen: "chat", flash: "Ayarlar kaydedildi.", change: { model: "gemini-özel" }, key: null }],
    ["an empty typed model", async (p) => p.selectOption("#model_pick", "__other"), false, { screen: "chat", flash: "Ayarlar kaydedildi.", change: { model: null }, key: null }],
    ["the local address, trimmed", async (p) => p.evaluate(() => { document.getElementById("local_url").value = "  http://127.0.0.1:1234/v1 "; }), false,
      { screen: "settings", flash: "Ayarlar kaydedildi.", change: { local_url: "http://127.0.0.1:1234/v1" }, key: null }],
  ];
  for (const [name, steps, busy, want] of cases) {
    await withScreen({ save_settings: null, set_provider_key: null }, {}, async (h) => {
      await h.page.evaluate((b) => {
        __page.chatTabs[0].busy = b;
        __page.chatTabs[0].model = "eski-model";
      }, busy);
      await steps(h.page);
      const loads = await count(h, "app_info");
      await h.page.click("#settings button[type=submit]");
      await h.page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.cmd === "app_info").length > n, loads);
      assert.deepEqual(await waitFlash(h, want.flash), { text: want.flash, ok: true }, name);
      assert.deepEqual(await calls(h, "save_settings"), [{ settings: { ...settings, ...want.change } }], name);
      assert.deepEqual(await calls(h, "set_provider_key"), want.key ? [{ provider: "gemini", key: want.key }] : [], name);
      const s = await state(h);
      assert.equal(s.currentScreen, want.screen, name);
      assert.equal(await h.page.evaluate(() => __page.chatTabs[0].model), null, name);
    });
  }
});

test("saving another provider: the effort is dropped for agents without it, and a failed save stores no key", async () => {
  await withScreen({ save_settings: null, agent_models: [{ id: "auto", label: "Auto — Cursor seçer", default: true }], app_info: { ...info, agents: ["cursor"] } }, {}, async (h) => {
    await h.page.selectOption("#effort", "high");
    await h.page.selectOption("#provider", "cursor");
    await h.page.waitForFunction(() => document.getElementById("model-status").textContent.startsWith("Bu ajanın"));
    assert.deepEqual(await h.page.evaluate(() => ["effort-row", "api-key-row", "local-url-row"].map((id) => document.getElementById(id).hidden)), [true, true, true]);
    await h.page.click("#settings button[type=submit]");
    await h.page.waitForFunction(() => __page.state.currentScreen === "chat");
    assert.deepEqual(await calls(h, "save_settings"), [{ settings: { ...settings, provider: "cursor", model: null, effort: null } }]);
  });
  await withScreen({ save_settings: { error: "Ayarlar kaydedilemedi: disk dolu" }, set_provider_key: null }, {}, async (h) => {
    await h.page.selectOption("#provider", "anthropic");
    await h.page.fill("#api_key", "sk-ant-yeni");
    const loads = await count(h, "app_info");
    await h.page.click("#settings button[type=submit]");
    assert.deepEqual(await waitFlash(h, "Ayarlar kaydedilemedi: disk dolu"), { text: "Ayarlar kaydedilemedi: disk dolu", ok: false });
    assert.deepEqual(await calls(h, "set_provider_key"), []);
    assert.equal(await count(h, "app_info"), loads);
    assert.equal((await state(h)).currentScreen, "settings");
  });
  // A key that cannot be stored is reported; the screen stays.
  await withScreen({ save_settings: null, set_provider_key: { error: "Anahtar zinciri kilitli." } }, {}, async (h) => {
    await h.page.fill("#api_key", "AIza-yeni");
    await h.page.selectOption("#effort", "low");
    await h.page.click("#settings button[type=submit]");
    assert.deepEqual(await waitFlash(h, "Anahtar zinciri kilitli."), { text: "Anahtar zinciri kilitli.", ok: false });
    assert.equal((await state(h)).currentScreen, "settings");
  });
});

test("the model list of API providers: failures, the preselection and a model outside the list", async () => {
  const other = "__other=Başka bir model adı yazacağım…";
  const ok = "✓ Anahtar çalışıyor. Emin değilseniz seçili modeli bırakın.";
  const cases = [
    // name, settings, keys stored, provider_models answer, expected
    ["local without an address", { provider: "local", model: null }, [], { error: "API adresi girilmemiş." },
      { options: [other], value: "__other", pickShown: false, field: "", status: "Modelleri görmek için önce API adresini girin.", tone: "warn" }],
    ["local with an address", { provider: "local", model: "qwen3", local_url: "http://127.0.0.1:9/v1" }, [], { error: "bağlantı reddedildi" },
      { options: [other], value: "__other", pickShown: false, field: "qwen3", status: "Modeller alınamadı: bağlantı reddedildi", tone: "warn" }],
    ["no key stored or typed", { provider: "anthropic", model: null }, [], { error: "API anahtarı kayıtlı değil." },
      { options: [other], value: "__other", pickShown: false, field: "claude-sonnet-5-5", status: "Modelleri görmek için önce API anahtarını girin.", tone: "warn" }],
    ["a stored key refused", { provider: "anthropic", model: "claude-x" }, ["anthropic"], { error: "Anahtar <b>geçersiz</b>." },
      { options: [other], value: "__other", pickShown: false, field: "claude-x", status: "Anahtar <b>geçersiz</b>.", tone: "warn" }],
    ["the saved model first", { provider: "gemini", model: "gemini-2.5-pro" }, ["gemini"], ["gemini-flash-latest", "gemini-2.5-pro"],
      { options: ["gemini-flash-latest=gemini-flash-latest", "gemini-2.5-pro=gemini-2.5-pro", other], value: "gemini-2.5-pro", pickShown: true, field: null, status: ok, tone: "ok" }],
    ["then the provider's default", { provider: "gemini", model: null }, ["gemini"], ["gemini-2.5-pro", "gemini-flash-latest"],
      { options: ["gemini-2.5-pro=gemini-2.5-pro", "gemini-flash-latest=gemini-flash-latest", other], value: "gemini-flash-latest", pickShown: true, field: null, status: ok, tone: "ok" }],
    ["then a sonnet, mini or flash name, in list order", { provider: "anthropic", model: null }, ["anthropic"], ["claude-opus-9", "claude-sonnet-4", "x-mini"],
      { options: ["claude-opus-9=claude-opus-9", "claude-sonnet-4=claude-sonnet-4", "x-mini=x-mini", other], value: "claude-sonnet-4", pickShown: true, field: null, status: ok, tone: "ok" }],
    ["then the first", { provider: "open_ai", model: null }, ["open_ai"], ["o9", "gpt-9"],
      { options: ["o9=o9", "gpt-9=gpt-9", other], value: "o9", pickShown: true, field: null, status: ok, tone: "ok" }],
    ["an empty list", { provider: "open_ai", model: null }, ["open_ai"], [],
      { options: [other], value: "__other", pickShown: true, field: "", status: ok, tone: "ok" }],
    ["a saved model outside the list", { provider: "gemini", model: "gemini-eski" }, ["gemini"], ["gemini-flash-latest"],
      { options: ["gemini-flash-latest=gemini-flash-latest", other], value: "__other", pickShown: true, field: "gemini-eski", status: ok, tone: "ok" }],
    // A local server without a key proved only that it answers.
    ["a local server without a key", { provider: "local", model: "qwen3", local_url: "http://127.0.0.1:9/v1" }, [], ["qwen3"],
      { options: ["qwen3=qwen3", other], value: "qwen3", pickShown: true, field: null, status: "✓ Sunucu yanıt veriyor. Emin değilseniz seçili modeli bırakın.", tone: "ok" }],
    ["a local server with its stored key", { provider: "local", model: "qwen3", local_url: "http://127.0.0.1:9/v1" }, ["local"], ["qwen3"],
      { options: ["qwen3=qwen3", other], value: "qwen3", pickShown: true, field: null, status: ok, tone: "ok" }],
  ];
  for (const [name, s, keys, answer, want] of cases) {
    // Without a key or an address the screen is shown unready on purpose.
    const ready = s.provider === "local" ? !!s.local_url : keys.includes(s.provider);
    const state = { ...(ready ? withSettings(s) : asSaved(s)), provider_keys: keys };
    await withScreen({ app_info: state, provider_models: answer }, { layoutUnready: !ready }, async (h) => {
      assert.deepEqual(await modelChoice(h), want, name);
      const asked = await calls(h, "provider_models");
      assert.deepEqual(asked, [{ provider: s.provider, key: null, localUrl: s.local_url ?? null }], name);
    });
  }
});

test("the model list follows the key, the address and the choice", async () => {
  await withScreen({ app_info: asSaved({ provider: "local", model: "qwen3", local_url: null }), provider_models: { error: "API adresi girilmemiş." } }, { layoutUnready: true }, async (h) => {
    // A typed address reloads with the typed model kept.
    await h.page.evaluate(() => (window.__fakeBridge.answers.provider_models = ["llama-4", "qwen3"]));
    await h.page.fill("#model", "qwen3");
    await h.page.fill("#local_url", " http://127.0.0.1:1234/v1 ");
    await h.page.press("#local_url", "Tab");
    await h.page.waitForFunction(() => document.getElementById("model-status").textContent.startsWith("✓"));
    assert.deepEqual((await calls(h, "provider_models")).at(-1), { provider: "local", key: null, localUrl: "http://127.0.0.1:1234/v1" });
    assert.equal((await modelChoice(h)).value, "qwen3");
    // A typed key reloads with no current model: the first model.
    await h.page.fill("#api_key", " sk-yerel ");
    await h.page.press("#api_key", "Tab");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "provider_models").length === 3);
    await h.page.waitForFunction(() => document.getElementById("model_pick").value !== "__loading");
    assert.deepEqual((await calls(h, "provider_models")).at(-1), { provider: "local", key: "sk-yerel", localUrl: "http://127.0.0.1:1234/v1" });
    assert.equal((await modelChoice(h)).value, "llama-4");
    // Choosing "__other" empties and shows the text field; another entry hides it.
    await h.page.selectOption("#model_pick", "__other");
    assert.equal((await modelChoice(h)).field, "");
    await h.page.selectOption("#model_pick", "qwen3");
    assert.equal((await modelChoice(h)).field, null);
  });
});

test("the model list of agents: the default entry, labels and ids, a failure", async () => {
  const other = "__other=Başka bir model adı yazacağım…";
  const status = "Bu ajanın sunduğu modeller. Emin değilseniz «Varsayılan»da bırakın.";
  const cases = [
    ["with a default", null, [{ id: "sonnet", label: "Sonnet — dengeli", default: true }, { id: "opus", label: "opus", default: false }],
      { options: ["=Varsayılan — Sonnet — dengeli", "sonnet=Sonnet — dengeli (sonnet)", "opus=opus", other], value: "", field: null }],
    ["without a default", "opus", [{ id: "opus", label: "Opus", default: false }],
      { options: ["=Varsayılan — ajanın kendi seçimi", "opus=Opus (opus)", other], value: "opus", field: null }],
    ["a model outside the list", "eski", [{ id: "opus", label: "Opus", default: false }],
      { options: ["=Varsayılan — ajanın kendi seçimi", "opus=Opus (opus)", other], value: "__other", field: "eski" }],
    ["a failure counts as an empty list", null, { error: "ajan yanıt vermedi" },
      { options: ["=Varsayılan — ajanın kendi seçimi", other], value: "", field: null }],
  ];
  for (const [name, model, answer, want] of cases) {
    await withScreen({ app_info: withSettings({ provider: "claude_code", model }), agent_models: answer }, {}, async (h) => {
      assert.deepEqual(await modelChoice(h), { ...want, pickShown: true, status, tone: "" }, name);
      assert.deepEqual(await calls(h, "agent_models"), [{ provider: "claude_code" }], name);
      assert.deepEqual(await calls(h, "provider_models"), [], name);
    });
  }
});

test("a late model list is dropped: another provider, or a newer list of the same one", async () => {
  await withScreen({}, {}, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("provider_models"));
    await h.page.fill("#api_key", "AIza-1");
    await h.page.press("#api_key", "Tab");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("provider_models") === 1);
    await h.page.evaluate(() => (window.__fakeBridge.answers.agent_models = [{ id: "sonnet", label: "Sonnet", default: true }]));
    await h.page.selectOption("#provider", "claude_code");
    await h.page.waitForFunction(() => document.getElementById("model-status").textContent.startsWith("Bu ajanın"));
    await h.page.evaluate(() => window.__fakeBridge.release("provider_models", ["gec-kalan-model"]));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    const shown = await modelChoice(h);
    assert.deepEqual(shown.options, ["=Varsayılan — Sonnet", "sonnet=Sonnet (sonnet)", "__other=Başka bir model adı yazacağım…"]);
  });
  await withScreen({}, {}, async (h) => {
    // Two lists of the same provider answered newest first: the older one changes nothing.
    await h.page.evaluate(() => {
      window.__answersOf = [];
      window.__fakeBridge.handle("provider_models", (args) => new Promise((resolve) => window.__answersOf.push({ args, resolve })));
    });
    for (const key of ["AIza-eski", "AIza-yeni"]) {
      await h.page.fill("#api_key", key);
      await h.page.press("#api_key", "Tab");
    }
    await h.page.waitForFunction(() => window.__answersOf.length === 2);
    await h.page.evaluate(() => window.__answersOf[1].resolve(["yeni-model"]));
    await h.page.waitForFunction(() => document.getElementById("model_pick").value === "yeni-model");
    await h.page.evaluate(() => window.__answersOf[0].resolve(["eski-model"]));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual((await modelChoice(h)).options, ["yeni-model=yeni-model", "__other=Başka bir model adı yazacağım…"]);
  });
});

test("an agent that is not installed shows its guide at once, and the recheck finds it", async () => {
  await withScreen({ app_info: asSaved({ provider: "open_code", model: null }) }, { layoutUnready: true }, async (h) => {
    assert.equal(await h.page.$eval("#agent-help", (b) => b.hidden), false, "drawn with a missing agent");
    assert.match(await h.page.textContent("#agent-help b"), /^OpenCode bu bilgisayarda kurulu değil\. Adım adım kurun:$/);
  });
  await withScreen({ agent_models: [] }, {}, async (h) => {
    assert.equal(await h.page.$eval("#agent-help", (b) => b.hidden), true);
    await h.page.selectOption("#provider", "cursor");
    const help = await h.page.$eval("#agent-help", (b) => ({ hidden: b.hidden, title: b.querySelector("b").textContent, steps: b.querySelectorAll(".guide-steps li").length, last: b.querySelector(".guide-steps li:last-child").textContent }));
    assert.deepEqual(help, {
      hidden: false,
      title: "Cursor (cursor-agent) bu bilgisayarda kurulu değil. Adım adım kurun:",
      steps: 8,
      last: "Son olarak Ayarlar › Yapay zekâ bağla ekranına gidin ve bu aracın yanındaki Bağla düğmesine basın.",
    });
    // Still missing.
    await h.page.click("#recheck-agents");
    assert.deepEqual(await waitFlash(h, "Hâlâ bulunamadı. Adımları baştan deneyin ya da bilgisayarı yeniden başlatıp tekrar bakın."), {
      text: "Hâlâ bulunamadı. Adımları baştan deneyin ya da bilgisayarı yeniden başlatıp tekrar bakın.", ok: false });
    // Installed meanwhile: the entry loses its note, the box goes, the screen is not redrawn.
    await h.page.evaluate((i) => {
      window.__fakeBridge.answers.app_info = { ...i, agents: ["claude_code", "cursor"] };
      window.__fakeBridge.answers.agent_models = [{ id: "gpt-5", label: "GPT-5", default: true }];
    }, info);
    await h.page.evaluate(() => (document.getElementById("settings").__drawn = 1));
    const asked = await count(h, "agent_models");
    await h.page.click("#recheck-agents");
    assert.deepEqual(await waitFlash(h, "Bulundu. Şimdi Kaydet'e basın."), { text: "Bulundu. Şimdi Kaydet'e basın.", ok: true });
    // Its own model list replaces the one offered while it was missing.
    await h.page.waitForFunction(() => Array.from(document.querySelectorAll("#model_pick option"), (o) => o.value).includes("gpt-5"));
    assert.deepEqual((await calls(h, "agent_models")).slice(asked), [{ provider: "cursor" }]);
    assert.equal(await h.page.$eval("#model_pick option", (o) => o.textContent), "Varsayılan — GPT-5");
    assert.deepEqual(await h.page.evaluate(() => ({
      label: document.querySelector('#provider option[value="cursor"]').textContent,
      chosen: document.getElementById("provider").value,
      hidden: document.getElementById("agent-help").hidden,
      drawn: document.getElementById("settings").__drawn,
    })), { label: "Cursor (cursor-agent)", chosen: "cursor", hidden: true, drawn: 1 });
  });
});

test("folder choosers: a path or true reloads and reports, null and false change nothing", async () => {
  const cases = [
    ["/home/ayse/Yeni <Klasör>", true],
    [true, true],
    [null, false],
    [false, false],
  ];
  for (const [button, command, success] of [
    ["#choose-dir", "choose_download_dir", "İndirme klasörü değiştirildi."],
    ["#choose-output", "choose_output_dir", "Evrak kayıt klasörü değiştirildi."],
  ]) {
    for (const [answer, chosen] of cases) {
      const name = `${command} ${JSON.stringify(answer)}`;
      await withScreen({ [command]: answer }, {}, async (h) => {
        assert.equal(await h.page.$("#reset-dir"), null, "no Varsayılan for the default download folder");
        assert.equal(await h.page.$("#reset-output"), null, "no Varsayılan for the default output folder");
        const loads = await count(h, "app_info");
        if (chosen) {
          await h.page.evaluate(([i, c, p]) => (window.__fakeBridge.answers.app_info = { ...i, [c === "choose_download_dir" ? "download_dir" : "output_dir"]: p,
            settings: { ...i.settings, [c === "choose_download_dir" ? "download_dir" : "output_dir"]: p } }), [info, command, "/home/ayse/Yeni <Klasör>"]);
        }
        await h.page.click(button);
        await h.page.waitForFunction((c) => window.__fakeBridge.calls.some((x) => x.cmd === c), command);
        if (chosen) {
          assert.deepEqual(await waitFlash(h, success), { text: success, ok: true }, name);
          assert.equal(await count(h, "app_info"), loads + 1, name);
          const field = command === "choose_download_dir" ? "#download-dir-path" : "#output-dir-path";
          assert.equal(await h.page.$eval(field, (f) => f.value), "/home/ayse/Yeni <Klasör>", name);
          assert.ok(await h.page.$(command === "choose_download_dir" ? "#reset-dir" : "#reset-output"), name);
        } else {
          await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
          assert.equal(await count(h, "app_info"), loads, name);
          assert.equal(await flashShown(h), null, name);
        }
      });
    }
  }
  await withScreen({ choose_download_dir: { error: "Klasör seçilemedi." } }, {}, async (h) => {
    await h.page.click("#choose-dir");
    assert.deepEqual(await waitFlash(h, "Klasör seçilemedi."), { text: "Klasör seçilemedi.", ok: false });
  });
});

test("the default buttons, the box beside the output folder, the stored logins and the wizard", async () => {
  const S = { download_dir: "/d", output_dir: "/o", save_next_to_source: false };
  await withScreen({ app_info: withSettings(S), save_settings: null, reset_output_dir: null, set_save_next_to_source: null, ask: true, forget_logins: null }, {}, async (h) => {
    assert.equal(await h.page.$eval("#next-to-source", (b) => b.checked), false);
    await h.page.click("#reset-dir");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "app_info").length === 2);
    assert.deepEqual(await calls(h, "save_settings"), [{ settings: { ...settings, ...S, download_dir: null } }]);
    await h.page.click("#reset-output");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "app_info").length === 3);
    assert.deepEqual(await calls(h, "reset_output_dir"), [{}]);
    await h.page.click("#next-to-source");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "set_save_next_to_source"));
    assert.deepEqual(await calls(h, "set_save_next_to_source"), [{ on: true }]);
    assert.equal((await state(h)).appState.settings.save_next_to_source, true);
    await h.page.click("#forget-logins");
    assert.deepEqual(await waitFlash(h, "Kayıtlı giriş bilgileri silindi."), { text: "Kayıtlı giriş bilgileri silindi.", ok: true });
    assert.deepEqual(await calls(h, "ask"), [{ message: "Kayıtlı UYAP PIN'i, UETS şifresi ve UETS oturumu bu bilgisayardan silinsin mi?" }]);
    assert.equal(await count(h, "forget_logins"), 1);
  });
  await withScreen({ set_save_next_to_source: { error: "Ayarlar kaydedilemedi." }, ask: false }, {}, async (h) => {
    await h.page.click("#next-to-source");
    assert.deepEqual(await waitFlash(h, "Ayarlar kaydedilemedi."), { text: "Ayarlar kaydedilemedi.", ok: false });
    assert.equal(await h.page.$eval("#next-to-source", (b) => b.checked), true, "the box shows what is stored");
    await h.page.click("#forget-logins");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "ask"));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await count(h, "forget_logins"), 0);
    await h.page.click("#setup-restart");
    assert.deepEqual(await h.page.evaluate(() => [__page.wizard.wizardReopened, __page.wizard.wizardOverride]), [true, "choose"]);
    assert.ok(await h.page.$("#app .wizard"));
  });
});

test("notifications: switching off keeps the kinds, never stops is null, the test asks for permission", async () => {
  const echo = () => window.__fakeBridge.handle("set_notifications", (a) => a.notifications);
  await withScreen({}, {}, async (h) => {
    await h.page.evaluate(echo);
    const sent = async (n) => {
      await h.page.waitForFunction((k) => window.__fakeBridge.calls.filter((c) => c.cmd === "set_notifications").length === k, n);
      return (await calls(h, "set_notifications")).at(-1).notifications;
    };
    await h.page.check('#notify-form [name="problem"]');
    assert.deepEqual(await sent(1), { ...notifications, problem: true });
    await h.page.uncheck('#notify-form [name="enabled"]');
    assert.deepEqual(await sent(2), { ...notifications, problem: true, enabled: false });
    assert.equal(await h.page.$eval("#notify-detail", (f) => f.disabled), true);
    // Off: the stored kinds stay, whatever the disabled boxes would say.
    await h.page.evaluate(() => (document.querySelector('#notify-form [name="completed"]').checked = false));
    await h.page.selectOption("#notify-stop_minutes", "never");
    assert.deepEqual(await sent(3), { ...notifications, problem: true, enabled: false, stop_minutes: null });
    await h.page.evaluate(() => (document.querySelector('#notify-form [name="completed"]').checked = true));
    await h.page.check('#notify-form [name="enabled"]');
    assert.deepEqual(await sent(4), { ...notifications, problem: true, stop_minutes: null });
    await h.page.selectOption("#notify-warn_minutes", "5");
    await h.page.selectOption("#notify-stop_minutes", "45");
    await h.page.selectOption("#notify-stop_on_problem", "false");
    await h.page.selectOption("#notify-always", "true");
    assert.deepEqual(await sent(8), { ...notifications, problem: true, warn_minutes: 5, stop_minutes: 45, stop_on_problem: false, always: true });
    assert.deepEqual(await waitFlash(h, "Bildirim ayarları kaydedildi."), { text: "Bildirim ayarları kaydedildi.", ok: true });
    assert.deepEqual((await state(h)).appState.settings.notifications, { ...notifications, problem: true, warn_minutes: 5, stop_minutes: 45, stop_on_problem: false, always: true });
    // A redraw shows what was stored.
    await h.page.click("[data-nav=settings]");
    await modelsDrawn(h);
    assert.equal(await h.page.$eval("#notify-stop_minutes", (s) => s.value), "45");
  });
  // Stored values outside the lists stay chosen; changing another field sends them back unchanged.
  await withScreen({ app_info: withSettings({ notifications: { ...notifications, warn_minutes: 7, stop_minutes: 90 } }) }, {}, async (h) => {
    await h.page.evaluate(echo);
    const options = (id) => h.page.$eval(id, (s) => [s.value, Array.from(s.options, (o) => o.value)]);
    assert.deepEqual(await options("#notify-warn_minutes"), ["7", ["1", "2", "3", "5", "7", "10"]]);
    assert.deepEqual(await options("#notify-stop_minutes"), ["90", ["5", "10", "15", "20", "30", "45", "60", "90", "never"]]);
    await h.page.selectOption("#notify-stop_on_problem", "false");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "set_notifications"));
    assert.deepEqual((await calls(h, "set_notifications")).at(-1).notifications, { ...notifications, warn_minutes: 7, stop_minutes: 90, stop_on_problem: false });
  });
  await withScreen({ app_info: withSettings({ notifications: { ...notifications, stop_minutes: null } }), notification_test: "Deneme bildirimi gönderildi." }, {}, async (h) => {
    assert.equal(await h.page.$eval("#notify-stop_minutes", (s) => s.value), "never");
    assert.equal(await h.page.$eval("#notify-permission", (b) => b.hidden), true);
    await h.page.click("#notify-test");
    assert.deepEqual(await waitFlash(h, "Deneme bildirimi gönderildi."), { text: "Deneme bildirimi gönderildi.", ok: true });
    assert.deepEqual(await calls(h, "notification_test"), [{ sound: true }]);
  });
  const refused = "Bildirim izni verilmedi. «Sistem bildirim ayarlarını aç» ile Vadri Zelvo'ya izin verin.";
  await withScreen({ app_info: withSettings({ notifications: { ...notifications, enabled: false } }), open_notification_settings: null }, {}, async (h) => {
    await h.page.evaluate(() => (window.__fakeBridge.permission = "denied"));
    await h.page.click("[data-nav=settings]");
    await modelsDrawn(h);
    assert.equal(await h.page.$eval("#notify-permission", (b) => b.hidden), true, "no box while notifications are off");
    await h.page.click("#notify-test");
    assert.deepEqual(await waitFlash(h, refused), { text: refused, ok: false });
    assert.equal(await h.page.$eval("#notify-permission", (b) => b.hidden), false);
    assert.equal(await count(h, "notification_test"), 0);
    await h.page.click("#notify-system");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "open_notification_settings"));
    // Granted after asking: the box goes.
    await h.page.evaluate(() => (window.__fakeBridge.permission = "granted"));
    await h.page.click("#notify-ask");
    await h.page.waitForFunction(() => document.getElementById("notify-permission").hidden);
  });
  await withScreen({}, {}, async (h) => {
    await h.page.evaluate(() => (window.__fakeBridge.permission = "denied"));
    await h.page.click("[data-nav=settings]");
    await modelsDrawn(h);
    await h.page.waitForFunction(() => !document.getElementById("notify-permission").hidden);
    assert.equal(await h.page.textContent("#notify-permission span"), "Bildirim izni verilmemiş.");
  });
});

test("templates: missing folders, counts, a refused name, removing and adding; markup stays text", async () => {
  const list = [
    { name: "<i>Ceza</i>", path: "/t/<b>ceza</b>", missing: false, templates: [{ name: "<img src=x onerror=alert(1)>", path: "/t/a.docx", markdown: false, format: "docx" }, { name: "İstinaf", path: "/t/b.udf", markdown: false, format: "udf" }] },
    { name: "İcra", path: "/t/icra", missing: true, templates: [] },
    { name: "Boş", path: "/t/bos", missing: false, templates: [] },
  ];
  await withScreen({ template_list: list, rename_template_folder: { error: "Bu adda başka bir şablon grubu var." }, remove_template_folder: null }, {}, async (h) => {
    await h.page.waitForSelector("#template-folder-0");
    const rows = await h.page.$$eval(".template-folder", (rs) => rs.map((r) => ({
      name: r.querySelector(".template-name").value,
      max: r.querySelector(".template-name").maxLength,
      label: r.querySelector(".template-name").getAttribute("aria-label"),
      path: r.querySelector(".template-path").textContent,
      title: r.querySelector(".template-path").title,
      rest: Array.from(r.querySelectorAll("p, .disclosure-toggle"), (e) => e.textContent),
    })));
    assert.deepEqual(rows, [
      { name: "<i>Ceza</i>", max: 40, label: "Şablon grubunun adı", path: "/t/<b>ceza</b>", title: "/t/<b>ceza</b>", rest: ["2 şablon"] },
      { name: "İcra", max: 40, label: "Şablon grubunun adı", path: "/t/icra", title: "/t/icra", rest: ["Klasör bulunamadı; taşınmış ya da silinmiş olabilir. Kaldırıp yeniden ekleyin."] },
      { name: "Boş", max: 40, label: "Şablon grubunun adı", path: "/t/bos", title: "/t/bos", rest: ["Bu klasörde şablon bulunamadı. UDF, Word (.docx), PDF ya da metin dosyaları ekleyin."] },
    ]);
    await h.page.click("#template-folder-0 .disclosure-toggle");
    assert.deepEqual(await h.page.$$eval("#template-folder-0 .template-names li", (ls) => ls.map((l) => l.textContent)), ["<img src=x onerror=alert(1)> docx", "İstinaf udf"]);
    assert.equal(await h.page.$$eval("#template-list img, #template-list b, #template-list i", (x) => x.length), 0);

    // A refused name: the error, and the old name drawn again.
    const loads = await count(h, "app_info");
    await h.page.fill("#template-folder-1 .template-name", "Ceza");
    await h.page.press("#template-folder-1 .template-name", "Tab");
    assert.deepEqual(await waitFlash(h, "Bu adda başka bir şablon grubu var."), { text: "Bu adda başka bir şablon grubu var.", ok: false });
    assert.deepEqual(await calls(h, "rename_template_folder"), [{ path: "/t/icra", name: "Ceza" }]);
    await h.page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.cmd === "app_info").length > n, loads);
    await h.page.waitForFunction(() => document.querySelector("#template-folder-1 .template-name")?.value === "İcra");

    // An accepted name is shown as the backend stored it.
    await h.page.evaluate(() => {
      window.__fakeBridge.answers.rename_template_folder = null;
      window.__fakeBridge.answers.template_list[2].name = "İş-Hukuku";
    });
    const before = await count(h, "app_info");
    await h.page.fill("#template-folder-2 .template-name", "  İş/Hukuku ");
    await h.page.press("#template-folder-2 .template-name", "Tab");
    assert.deepEqual(await waitFlash(h, "Şablon grubunun adı kaydedildi."), { text: "Şablon grubunun adı kaydedildi.", ok: true });
    await h.page.waitForFunction((n) => window.__fakeBridge.calls.filter((c) => c.cmd === "app_info").length > n, before);
    await h.page.waitForFunction(() => document.querySelector("#template-folder-2 .template-name")?.value === "İş-Hukuku");
    assert.deepEqual((await calls(h, "rename_template_folder")).at(-1), { path: "/t/bos", name: "  İş/Hukuku " });

    await h.page.click("#template-folder-1 .template-remove");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "remove_template_folder"));
    assert.deepEqual(await calls(h, "remove_template_folder"), [{ path: "/t/icra" }]);
  });
  for (const [answer, text] of [
    [[], "Henüz şablon klasörü eklenmedi."],
    [{ error: "Şablon klasörleri taranamadı." }, "Şablon klasörleri taranamadı."],
  ]) {
    await withScreen({ template_list: answer, add_template_folder: false }, {}, async (h) => {
      await h.page.waitForFunction((t) => document.getElementById("template-list").textContent === t, text);
      const loads = await count(h, "app_info");
      await h.page.click("#add-templates");
      await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "add_template_folder"));
      await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(await count(h, "app_info"), loads, "a cancelled dialog changes nothing");
    });
  }
  await withScreen({ add_template_folder: true }, {}, async (h) => {
    await h.page.click("#add-templates");
    const added = "Şablon klasörü eklendi. Adını işin türüne göre değiştirebilirsiniz (ör. Ceza).";
    assert.deepEqual(await waitFlash(h, added), { text: added, ok: true });
  });
});

test("the file-name prefix: the default shown, an empty one removes it", async () => {
  const cases = [
    [null, "Vadri-Zelvo-", "  ", "", "Önek kaldırıldı; dosya adları öneksiz olur."],
    ["", "", "Büro <b>-", "Büro -", "Önek kaydedildi: Büro -"],
  ];
  for (const [stored, shown, typed, answer, flash] of cases) {
    await withScreen({ app_info: withSettings({ petition_prefix: stored }), set_petition_prefix: answer }, {}, async (h) => {
      assert.equal(await h.page.$eval("#prefix", (f) => [f.value, f.placeholder, f.maxLength].join("|")), `${shown}|Önek yok|40`);
      await h.page.fill("#prefix", typed);
      await h.page.click("#prefix-form button[type=submit]");
      assert.deepEqual(await waitFlash(h, flash), { text: flash, ok: true });
      assert.deepEqual(await calls(h, "set_petition_prefix"), [{ prefix: typed }]);
      assert.equal((await state(h)).appState.settings.petition_prefix, answer);
      assert.equal(await h.page.$eval("#prefix", (f) => f.value), answer);
    });
  }
});

test("rules: the list, a new rule and an edited one, deleting; topics stay text", async () => {
  const rules = [
    { slug: "sure-hesabi", topic: "<b>Süre</b> hesabı", applies_to: ["dilekçe", "temyiz"], always: true, body: "Süreleri tebliğden say." },
    { slug: "uslup", topic: "Üslup", applies_to: [], always: false, body: "Kısa yaz." },
  ];
  await withScreen({ rules_list: rules, rule_save: null, rule_delete: null, ask: true }, {}, async (h) => {
    await h.page.waitForSelector("#rule-0", { state: "attached" });
    await h.page.click("#settings-rules .disclosure-toggle");
    assert.deepEqual(await h.page.$$eval(".rule-item", (items) => items.map((i) => [i.querySelector(".rule-head").textContent, i.querySelector(".rule-applies").textContent])), [
      ["<b>Süre</b> hesabıher işte", "dilekçe, temyiz"],
      ["Üslup", ""],
    ]);
    assert.equal(await h.page.$$eval(".rule-head b", (b) => b.length), 0);

    await h.page.click("#rule-0 .rule-edit");
    assert.equal(await h.page.$eval("#rule-editor-0 [name=topic]", (f) => f.value), "<b>Süre</b> hesabı");
    await h.page.fill("#rule-editor-0 [name=body]", "  Süreleri tebliğ tarihinden say.  ");
    await h.page.click("#rule-editor-0 button[type=submit]");
    assert.deepEqual(await waitFlash(h, "Kural kaydedildi."), { text: "Kural kaydedildi.", ok: true });
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "rules_list").length === 2);

    await h.page.click("#rule-new");
    await h.page.fill("#rule-editor-new [name=topic]", "Yeni konu");
    await h.page.fill("#rule-editor-new [name=applies_to]", "icra, , takip");
    await h.page.fill("#rule-editor-new [name=body]", "Metin");
    await h.page.click("#rule-editor-new button[type=submit]");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "rules_list").length === 3);
    assert.deepEqual(await calls(h, "rule_save"), [
      { rule: { slug: "sure-hesabi", topic: "<b>Süre</b> hesabı", applies_to: ["dilekçe", "temyiz"], always: true, body: "Süreleri tebliğ tarihinden say." } },
      { rule: { slug: null, topic: "Yeni konu", applies_to: ["icra", "takip"], always: false, body: "Metin" } },
    ]);
    assert.ok((await count(h, "rules_sync")) >= 2, "each save synchronises the rules");

    await h.page.click("#rule-1 .rule-edit");
    await h.page.click("#rule-editor-1 [data-rule-cancel]");
    assert.equal(await h.page.$eval("#rule-editor-1", (e) => e.innerHTML), "");

    await h.page.click("#rule-0 .rule-delete");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "rules_list").length === 4);
    assert.deepEqual(await calls(h, "ask"), [{ message: "«<b>Süre</b> hesabı» kuralı silinsin mi? Hesabınızdan da silinir; bir kopyası Kurallar klasöründeki .yedek'te kalır." }]);
    assert.deepEqual(await calls(h, "rule_delete"), [{ slug: "sure-hesabi" }]);
  });
  await withScreen({ rules_list: rules, rule_save: { error: "Kuralın konusu ve metni boş olamaz." }, rules_sync: { rules: 5, installed: false } }, {}, async (h) => {
    await h.page.waitForSelector("#rule-0", { state: "attached" });
    await h.page.click("#settings-rules .disclosure-toggle");
    await h.page.click("#rule-1 .rule-edit");
    await h.page.click("#rule-editor-1 button[type=submit]");
    assert.deepEqual(await waitFlash(h, "Kuralın konusu ve metni boş olamaz."), { text: "Kuralın konusu ve metni boş olamaz.", ok: false });
    assert.equal(await count(h, "rules_list"), 1);
    await h.page.click("#rules-sync");
    assert.deepEqual(await waitFlash(h, "Kurallar eşitlendi: 5 kural."), { text: "Kurallar eşitlendi: 5 kural.", ok: true });
    await h.page.evaluate(() => (window.__fakeBridge.answers.rules_sync = { error: "Kurallar eşitlenemedi: bağlantı yok" }));
    await h.page.click("#rules-sync");
    assert.deepEqual(await waitFlash(h, "Kurallar eşitlenemedi: bağlantı yok"), { text: "Kurallar eşitlenemedi: bağlantı yok", ok: false });
    assert.equal(await h.page.textContent("#rules-status"), "Kurallar eşitlenemedi: bağlantı yok");
  });
});

test("the firm section: the lawyers on this computer, refused when nobody is ticked", async () => {
  const firm = {
    firm: "Yılmaz <Hukuk>", lawyers: [{ name: "Av. Ayşe", bar_number: "123", title: "Avukat" }, { name: "Av. Can", bar_number: null, title: null }],
    address: "Kızılay\nAnkara", phone: null, email: "ofis@example.test", web: null, signature: "Davacı Vekili", city: "Ankara",
  };
  const base = { firm: "Yılmaz <Hukuk>", lawyers: [{ name: "Av. Ayşe", bar_number: "123", title: "Avukat" }, { name: "Av. Can", bar_number: null, title: null }],
    address: "Kızılay\nAnkara", phone: null, email: "ofis@example.test", web: null, signature: "Davacı Vekili", city: "Ankara" };
  await withScreen({ firm_get: { firm, lawyers_here: ["Av. Ayşe"] }, firm_save: null }, {}, async (h) => {
    await h.page.waitForSelector("#firm-form", { state: "attached" });
    await h.page.click("#settings-firm .disclosure-toggle");
    assert.deepEqual(await h.page.$$eval(".firm-lawyer [name=lawyer_here]", (bs) => bs.map((b) => b.checked)), [true, false]);
    const submit = async () => h.page.click("#firm-form button[type=submit]");
    await submit();
    assert.deepEqual(await waitFlash(h, "Büro bilgileri kaydedildi."), { text: "Büro bilgileri kaydedildi.", ok: true });
    // Nobody ticked: refused.
    await h.page.uncheck(".firm-lawyer:nth-child(1) [name=lawyer_here]");
    await submit();
    assert.deepEqual(await waitFlash(h, "Bu bilgisayarda en az bir avukat işaretleyin."), { text: "Bu bilgisayarda en az bir avukat işaretleyin.", ok: false });
    // Everybody ticked, a blank row dropped, blank texts null.
    await h.page.check(".firm-lawyer:nth-child(1) [name=lawyer_here]");
    await h.page.check(".firm-lawyer:nth-child(2) [name=lawyer_here]");
    await h.page.click(".firm-add");
    assert.equal(await h.page.$eval(".firm-lawyer:nth-child(3) [name=lawyer_title]", (f) => f.value), "Avukat");
    await h.page.fill("#firm-form [name=web]", "   ");
    await h.page.fill("#firm-form [name=phone]", " 0312 000 00 00 ");
    await submit();
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "firm_save").length === 2);
    assert.deepEqual(await calls(h, "firm_save"), [
      { firm: base, lawyersHere: ["Av. Ayşe"] },
      { firm: { ...base, phone: "0312 000 00 00" }, lawyersHere: null },
    ]);
    // Removing a lawyer.
    await h.page.click(".firm-lawyer:nth-child(2) .firm-remove");
    assert.equal(await h.page.$$eval(".firm-lawyer", (r) => r.length), 2);
  });
  await withScreen({ firm_get: { firm: null, lawyers_here: null } }, {}, async (h) => {
    await h.page.waitForSelector("#firm-form", { state: "attached" });
    assert.deepEqual(await h.page.$$eval(".firm-lawyer input:not([type=checkbox])", (fs) => fs.map((f) => f.value)), ["", "", "Avukat"]);
    assert.equal(await h.page.$eval(".firm-lawyer [name=lawyer_here]", (b) => b.checked), true, "a row without a name is ticked");
    assert.equal(await h.page.$eval("#firm-form [name=signature]", (f) => f.placeholder), "Davacı Vekili\nAv. Ad Soyad & Av. Ad Soyad\ne-imzalıdır.");
  });
  await withScreen({ firm_get: { error: "Belgeler klasörü bulunamadı" } }, {}, async (h) => {
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "firm_get"));
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await h.page.$$eval("#settings-firm-body .spinner", (s) => s.length), 1);
  });
});

test("the update card: up to date, a new version, a failed check or install; versions and errors stay text", async () => {
  await withScreen({ check_update: null }, {}, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("check_update"));
    await h.page.click("#check-update");
    assert.deepEqual(await h.page.$eval("#check-update", (b) => [b.disabled, b.textContent.trim()]), [true, "Denetleniyor…"]);
    await h.page.evaluate(() => window.__fakeBridge.release("check_update", null));
    await h.page.waitForSelector(".update-ok");
    assert.equal(await h.page.textContent("#update-status"), "✓ Uygulama güncel. Yüklü sürüm 1.3.14; yayımlanmış en son sürüm de bu.");
    assert.deepEqual(await h.page.$eval("#check-update", (b) => [b.disabled, b.textContent]), [false, "Güncellemeleri denetle"]);

    await h.page.click("#check-update");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("check_update") === 1);
    await h.page.evaluate(() => window.__fakeBridge.release("check_update", { error: "Güncelleme denetlenemedi: <i>ağ</i> yok" }));
    await h.page.waitForSelector(".update-error");
    assert.equal(await h.page.textContent("#update-status"), "Güncellemeler denetlenemedi: <i>ağ</i> yok");
    assert.equal(await h.page.textContent("#update-actions"), "Güncellemeleri denetle");

    await h.page.click("#check-update");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("check_update") === 1);
    await h.page.evaluate(() => {
      window.__fakeBridge.unhold("check_update");
      window.__fakeBridge.release("check_update", "2.0.0<img src=x>");
      window.__fakeBridge.hold("install_update");
    });
    await h.page.waitForSelector("#install-update");
    assert.equal(await h.page.textContent("#update-status"), "Yeni sürüm bulundu: 2.0.0<img src=x> · Yüklü sürüm: 1.3.14. «Güncelle»ye basınca indirilir ve uygulama kendiliğinden yeniden başlar.");
    assert.equal(await h.page.textContent("#update-status b"), "Yeni sürüm bulundu: 2.0.0<img src=x> · Yüklü sürüm: 1.3.14.");
    assert.equal(await h.page.textContent("#install-update"), "2.0.0<img src=x> sürümüne güncelle");
    await h.page.click("#install-update");
    assert.deepEqual(await h.page.$eval("#install-update", (b) => [b.disabled, b.textContent.trim()]), [true, "İndiriliyor…"]);
    assert.equal(await h.page.textContent("#update-status"), "2.0.0<img src=x> indiriliyor. Bitince uygulama kendiliğinden yeniden başlayacak.");
    await h.page.evaluate(() => window.__fakeBridge.release("install_update", { error: "Güncelleme kurulamadı: imza <b>geçersiz</b>" }));
    await h.page.waitForSelector(".update-error");
    assert.equal(await h.page.textContent("#update-status"), "Güncelleme kurulamadı: imza <b>geçersiz</b>");
    assert.deepEqual(await h.page.$eval("#install-update", (b) => [b.disabled, b.textContent]), [false, "2.0.0<img src=x> sürümüne güncelle"]);
    assert.equal(await h.page.$$eval("#version-card img, #update-status b b", (x) => x.length), 0);

    // The release was withdrawn meanwhile: nothing newer is offered any more.
    await h.page.click("#install-update");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("install_update") === 1);
    await h.page.evaluate(() => window.__fakeBridge.release("install_update", null));
    await h.page.waitForSelector(".update-ok");
    assert.equal(await h.page.textContent("#update-status"), "✓ Uygulama güncel. Yüklü sürüm 1.3.14; yayımlanmış en son sürüm de bu.");
    assert.deepEqual(await h.page.$eval("#check-update", (b) => [b.disabled, b.textContent]), [false, "Güncellemeleri denetle"]);
    assert.equal(await h.page.$$eval("#install-update", (x) => x.length), 0);
  });
});

test("the log, appearance and the AI applications cards", async () => {
  const clients = [
    { id: "claude_desktop", label: "Claude <Desktop>", path: null, installed: true, connected: true },
    { id: "cursor", label: "Cursor", path: null, installed: true, connected: false },
    { id: "windsurf", label: "Windsurf", path: null, installed: false, connected: false },
  ];
  const init = ["Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => { (window.__copied ||= []).push(t); return Promise.resolve(); } } });"];
  await withScreen({ list_clients: clients, diag_text: " \n ", diag_reveal: { error: "Tanılama kaydı henüz yok." } }, { init }, async (h) => {
    await h.page.waitForSelector(".client-row");
    assert.deepEqual(await h.page.$$eval(".client-row", (rs) => rs.map((r) => [r.children[0].textContent, r.children[1].className, r.children[1].textContent])), [
      ["Claude <Desktop>", "badge badge-ok", "Bağlı"],
      ["Cursor", "badge badge-warn", "Kurulu, bağlı değil"],
      ["Windsurf", "badge badge-err", "Bu bilgisayarda bulunamadı"],
    ]);
    await h.page.click("#diag-copy");
    assert.deepEqual(await waitFlash(h, "Tanılama kaydı boş: henüz bir sorun yazılmamış."), { text: "Tanılama kaydı boş: henüz bir sorun yazılmamış.", ok: true });
    await h.page.evaluate(() => (window.__fakeBridge.answers.diag_text = "2026-03-10 agent: kapandı\n"));
    await h.page.click("#diag-copy");
    assert.deepEqual(await waitFlash(h, "Tanılama kaydı kopyalandı."), { text: "Tanılama kaydı kopyalandı.", ok: true });
    assert.deepEqual(await h.page.evaluate(() => window.__copied), ["2026-03-10 agent: kapandı\n"]);
    await h.page.click("#diag-reveal");
    assert.deepEqual(await waitFlash(h, "Tanılama kaydı henüz yok."), { text: "Tanılama kaydı henüz yok.", ok: false });

    assert.match(await h.page.textContent("#appearance-card .settings-note"), /Kısayol: Ctrl \+ ve Ctrl −; Ctrl 0 %100'e döner\.$/);
    await h.page.click('[data-zoom="1"]');
    assert.equal(await h.page.textContent("#zoom-value"), "%110");
    await h.page.click('[data-zoom="0"]');
    assert.equal(await h.page.textContent("#zoom-value"), "%100");
    await h.page.click("[data-theme=light]");
    assert.deepEqual(await h.page.evaluate(() => [localStorage.getItem("theme"), document.querySelector(".theme-current").dataset.theme]), ["light", "light"]);

    await h.page.click("#clients-connect");
    assert.equal((await state(h)).currentScreen, "connect");
  });
  await withScreen({ list_clients: { error: "Ev dizini bulunamadı." } }, {}, async (h) => {
    await h.page.waitForFunction(() => document.getElementById("settings-clients").textContent === "Ev dizini bulunamadı.");
  });
});

test("the local provider is not saved without its address: the sentence stands at the field", async () => {
  await withScreen({ app_info: withSettings({ provider: "gemini" }), save_settings: null, provider_models: { error: "API adresi girilmemiş." } }, {}, async (h) => {
    await h.page.selectOption("#provider", "local");
    await h.page.fill("#local_url", "   ");
    await h.page.click("#settings button[type=submit]");
    const problem = () => h.page.evaluate(() => {
      const field = document.getElementById("local_url");
      const note = document.getElementById("local_url-problem");
      return note
        ? { text: note.textContent, role: note.getAttribute("role"), next: field.nextElementSibling === note, invalid: field.getAttribute("aria-invalid"),
            described: (field.getAttribute("aria-describedby") || "").split(" ").includes(note.id), focused: document.activeElement === field }
        : null;
    });
    assert.deepEqual(await problem(), {
      text: "API adresi girilmemiş. OpenAI uyumlu servisin adresini yazın, sonra kaydedin.",
      role: "alert", next: true, invalid: "true", described: true, focused: true,
    });
    assert.equal(await count(h, "save_settings"), 0, "nothing is saved");
    assert.equal(await flashShown(h), null, "no flash says it was saved");
    // Typing the address takes the sentence away; the save goes through.
    await h.page.fill("#local_url", "http://127.0.0.1:1234/v1");
    assert.equal(await problem(), null);
    await h.page.click("#settings button[type=submit]");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "save_settings"));
    assert.equal((await calls(h, "save_settings"))[0].settings.local_url, "http://127.0.0.1:1234/v1");
  });
  // Another provider needs no address; leaving the local one takes the sentence away.
  await withScreen({ app_info: asSaved({ provider: "local", local_url: null }), save_settings: null, provider_models: { error: "x" } }, { layoutUnready: true }, async (h) => {
    await h.page.click("#settings button[type=submit]");
    await h.page.waitForSelector("#local_url-problem");
    await h.page.selectOption("#provider", "gemini");
    assert.equal(await h.page.$$eval("#local_url-problem", (x) => x.length), 0);
    await h.page.click("#settings button[type=submit]");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "save_settings"));
  });
});

test("an installation that does not update itself says so plainly on the update card", async () => {
  const plain = [
    "Bu derleme kendini güncellemez: güncellemeleri doğrulayan imza anahtarı olmadan derlenmiş. Yeni sürümü, bu sürümü edindiğiniz yerden kurun.",
    "Bu kurulum bir sistem paketiyle yapılmış; yeni sürümü paket yöneticisiyle kurun.",
  ];
  for (const sentence of plain) {
    await withScreen({ check_update: { error: sentence } }, {}, async (h) => {
      await h.page.click("#check-update");
      await h.page.waitForSelector(".update-box");
      assert.deepEqual(await h.page.$eval(".update-box", (b) => [b.className, b.textContent]), ["update-box update-off", sentence]);
      assert.deepEqual(await h.page.$eval("#check-update", (b) => [b.disabled, b.textContent]), [false, "Güncellemeleri denetle"]);
    });
  }
});

test("a read-only path the field cuts shows whole on hover and on focus", async () => {
  const long = "/home/ayse/Belgeler/Büro/Müvekkiller/2026/Kira tespit davaları ve tahliye dosyaları/Vadri Zelvo İndirilenler";
  await withScreen({ app_info: { ...info, download_dir: long } }, { viewport: { width: 1024, height: 700 } }, async (h) => {
    const whole = (id) => h.page.evaluate((i) => {
      const full = document.getElementById(`${i}-full`);
      const field = document.getElementById(i);
      return { shown: getComputedStyle(full).display !== "none", text: full.textContent, value: field.value,
               described: field.getAttribute("aria-describedby") === full.id, cut: field.scrollWidth > field.clientWidth };
    }, id);
    assert.deepEqual(await whole("download-dir-path"), { shown: false, text: long, value: long, described: true, cut: true });
    await h.page.hover("#download-dir-path");
    assert.equal((await whole("download-dir-path")).shown, true, "on hover");
    await h.page.mouse.move(0, 0);
    assert.equal((await whole("download-dir-path")).shown, false);
    await h.page.focus("#download-dir-path");
    assert.equal((await whole("download-dir-path")).shown, true, "on focus");
    const box = await h.page.$eval("#download-dir-path-full", (e) => { const r = e.getBoundingClientRect(); return r.right <= window.innerWidth && r.height > 0; });
    assert.equal(box, true, "the whole path fits in the window");
    // A path the field shows whole needs nothing more.
    await h.page.hover("#output-dir-path");
    assert.deepEqual(await whole("output-dir-path"), { shown: false, text: info.output_dir, value: info.output_dir, described: true, cut: false });
  });
});

test("a button's message appears beside the button that caused it", async () => {
  const answers = {
    choose_download_dir: true, choose_output_dir: true, ask: true, forget_logins: null, add_template_folder: true,
    diag_text: "2026-03-10 14:05:00+03 [ui] x", rules_open_folder: { error: "Klasör açılamadı." },
    notification_test: "Deneme bildirimi gönderildi. Görmediyseniz sistem bildirim ayarlarını kontrol edin.",
  };
  const cases = [
    // button, message, the element the message follows (it holds the button)
    ["#choose-dir", "İndirme klasörü değiştirildi.", "#choose-dir"],
    ["#choose-output", "Evrak kayıt klasörü değiştirildi.", "#choose-output"],
    ["#forget-logins", "Kayıtlı giriş bilgileri silindi.", "#forget-logins"],
    ["#rules-folder", "Klasör açılamadı.", "#rules-folder"],
    ["#add-templates", "Şablon klasörü eklendi. Adını işin türüne göre değiştirebilirsiniz (ör. Ceza).", "#add-templates"],
    ["#diag-copy", "Tanılama kaydı kopyalandı.", "#diag-copy"],
    ["#notify-test", "Deneme bildirimi gönderildi. Görmediyseniz sistem bildirim ayarlarını kontrol edin.", "#notify-test"],
  ];
  await withScreen(answers, { init: ["navigator.clipboard.writeText = () => Promise.resolve();"] }, async (h) => {
    for (const [button, message, holder] of cases) {
      await h.page.click(button);
      const placed = await h.page.waitForFunction(([m, b]) => {
        const el = Array.from(document.querySelectorAll(".inline-flash")).find((e) => e.textContent === m);
        if (!el) return null;
        const spot = document.querySelector(b).closest(".flash-spot");
        const gap = Math.abs(el.getBoundingClientRect().top - document.querySelector(b).getBoundingClientRect().bottom);
        return { follows: el.previousElementSibling === spot, near: gap < 40 };
      }, [message, holder]);
      assert.deepEqual(await placed.jsonValue(), { follows: true, near: true }, button);
    }
  });
});
