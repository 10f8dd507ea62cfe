// The setup wizard in headless Chromium with the fake bridge: which step the
// state asks for, the pills and links, every step's card and commands, a
// wizard redrawn in the middle of a run, and the provider change of the
// settings screen. The page runs under a paused fake clock.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

after(shutdown);

const T0 = new Date("2026-03-10T14:05:00+03:00");
const profile = { name: "Av. Ayşe Yılmaz", email: "ayse@example.test", fetched_at: 1000 };
const base = { version: "1.3.14", base_url: "https://hizmet.example", download_dir: "/d", output_dir: "/o" };
const S = { provider: "gemini", model: null, effort: null, local_url: null, download_dir: null, verified_provider: null, firm_asked: true, notifications: {} };
// An app_info answer: signed in unless told otherwise.
const info = (settings = {}, more = {}) => ({ ...base, profile, agents: [], provider_keys: [], ...more, settings: { ...S, ...settings } });
const signedOut = info({}, { profile: null });
const quiet = {
  check_update: null,
  search_hide: null,
  refresh_profile: profile,
  rules_sync: { rules: 2, installed: false },
  firm_get: { firm: null, lawyers_here: null },
  list_clients: [],
  chat_list: [],
  chat_folders: [],
  save_settings: null,
  open_external: null,
  open_url: null,
};

async function withWizard(answers, body, options = {}) {
  const h = await openPage({ ...quiet, ...answers }, { clock: T0, ...options });
  try {
    await h.page.waitForSelector("#wizard-card, #footer", { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const calls = (h, cmd) => h.page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const count = async (h, cmd) => (await calls(h, cmd)).length;
const setAnswer = (h, cmd, value) => h.page.evaluate(([c, v]) => (window.__fakeBridge.answers[c] = v), [cmd, value]);
// The step on screen once its card holds `selector` (the card's content arrives after its commands).
async function stepShown(h, step, selector = "*") {
  await h.page.waitForSelector(`#wizard-card[data-step="${step}"] ${selector}`, { timeout: 5000 });
}
// From the choice on to the test step, the provider's prerequisites met.
async function toTest(h, provider) {
  await stepShown(h, "choose", ".wizard-choice");
  await h.page.click(`[data-provider=${provider}]`);
  if (provider === "claude_code") {
    await stepShown(h, "login", "#wizard-logged-in");
    await h.page.click("#wizard-logged-in");
  }
  await stepShown(h, "test", "#wizard-test-run");
}
const pills = (h) => h.page.$$eval(".wizard-pill", (ps) => ps.map((p) => (p.classList.contains("wizard-pill-current") ? `[${p.textContent}]` : p.textContent)));
const links = (h) => h.page.$$eval(".wizard-links button", (bs) => bs.map((b) => b.textContent));
const logLines = (h) => h.page.$$eval("#wizard-log .wizard-log-line", (ls) => ls.map((l) => `${l.classList.contains("wizard-log-error") ? "!" : ""}${l.textContent}`));
const button = (h, css) => h.page.$eval(css, (b) => ({ text: b.textContent, disabled: b.disabled }));
// The message beside the element last used, or in the wizard's own box.
const flash = (h) =>
  h.page.evaluate(() => {
    const inline = document.querySelector(".inline-flash");
    if (inline) return { text: inline.textContent, ok: inline.classList.contains("flash-ok") };
    const box = document.getElementById("flash");
    return box && !box.hidden ? { text: box.textContent, ok: box.classList.contains("flash-ok") } : null;
  });
async function flashIs(h, text) {
  await h.page.waitForFunction((t) => (document.querySelector(".inline-flash") || document.getElementById("flash")).textContent === t, text, { timeout: 5000 }).catch(() => {});
  return flash(h);
}

test("the step the state asks for, the pills and the links", async () => {
  const done = (n) => ["✓ Hesap", "✓ Bürom", "✓ Yapay zekâ", "✓ Kurulum", "✓ Giriş", "✓ Bağlantı"].slice(0, n);
  const rest = ["1. Hesap", "2. Bürom", "3. Yapay zekâ", "4. Kurulum", "5. Giriş", "6. Bağlantı", "7. Deneme"];
  const pillsAt = (n) => [...done(n), `[${rest[n]}]`, ...rest.slice(n + 1)];
  const cases = [
    // name, app_info, before the wizard draws -> step, pills, links
    ["signed out", signedOut, null, "account", pillsAt(0), []],
    ["signed out, with a step kept from before", signedOut, "reopen", "account", pillsAt(0), []],
    ["the firm question first, even with a verified provider", info({ firm_asked: false, verified_provider: "gemini" }), null, "firm", pillsAt(1), ["← Başka bir yapay zekâ seç"]],
    ["no verified provider", info({ provider: "gemini" }, { provider_keys: ["gemini"] }), null, "choose", pillsAt(2), []],
    ["verified but its key gone", info({ verified_provider: "gemini" }), null, "install", pillsAt(3), ["← Başka bir yapay zekâ seç"]],
    ["verified another provider, this one usable: its login and connect pills show ✓", info({ verified_provider: "anthropic" }, { provider_keys: ["gemini"] }), null, "test", pillsAt(6), ["← Başka bir yapay zekâ seç"]],
    ["reopened while ready", readyInfo(info({ provider: "claude_code" })), "reopen", "choose", pillsAt(2), ["Vazgeç, Claude Code ile devam et"]],
  ];
  for (const [name, answer, before, step, wantPills, wantLinks] of cases) {
    await withWizard({ app_info: answer }, async (h) => {
      if (before === "reopen") await h.page.evaluate(() => __page.reopenWizard());
      await stepShown(h, step);
      assert.equal(await h.page.evaluate(() => __page.wizard.wizardOverride), step, name);
      assert.deepEqual(await pills(h), wantPills, name);
      assert.deepEqual(await links(h), wantLinks, name);
      assert.equal(await h.page.$$eval("[aria-current=step]", (c) => c.length), 1, name);
      assert.equal(await h.page.$$eval(".feature-card", (c) => c.length), step === "account" ? 4 : 0, name);
      if (step === "account") {
        assert.equal(await h.page.textContent("#wizard-card h2"), "1. Vadri Zelvo hesabınızla giriş yapın", name);
        assert.equal(await h.page.textContent(".wizard-intro"), "Kurulum birkaç adımda biter. Her adımda ne yapacağınız yazıyor.", name);
        if (!before) await keepScreenshot(h.page, "wizard-account");
      }
    });
  }
});

test("the wizard's own links: another AI, and giving up a reopened wizard", async () => {
  const ready = readyInfo(info({ provider: "gemini", model: "gemini-2.5-pro" }));
  await withWizard({ app_info: ready }, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.evaluate(() => __page.reopenWizard());
    await stepShown(h, "choose");
    await h.page.click("#wizard-cancel");
    await h.page.waitForSelector("#footer");
    assert.deepEqual(await h.page.evaluate(() => __page.wizard), { wizardReopened: false, wizardOverride: null, wizardRedo: false, step: "test", ready: true });

    // Reopened, then another AI chosen: not ready any more, so no way back to the old one.
    await h.page.evaluate(() => __page.reopenWizard());
    await stepShown(h, "choose");
    await setAnswer(h, "app_info", { ...ready, settings: { ...ready.settings, provider: "anthropic", model: "claude-sonnet-5-5", verified_provider: null } });
    await h.page.click("#wizard-more summary");
    await h.page.click("[data-provider=anthropic]");
    await stepShown(h, "install", "form");
    assert.deepEqual(await calls(h, "save_settings"), [{ settings: { ...ready.settings, provider: "anthropic", model: "claude-sonnet-5-5" } }]);
    assert.deepEqual(await links(h), ["← Başka bir yapay zekâ seç"]);
    await h.page.click("#wizard-other");
    await stepShown(h, "choose");
    assert.deepEqual(await links(h), []);
  });
});

test("signing in: the button waits, a failure restores it, a success goes on at the computed step", async () => {
  await withWizard({ app_info: signedOut }, async (h) => {
    await stepShown(h, "account");
    await h.page.click("#wizard-register");
    assert.deepEqual(await calls(h, "open_url"), [{ path: "/register" }]);

    await h.page.evaluate(() => window.__fakeBridge.hold("login"));
    await h.page.click("#wizard-login");
    assert.deepEqual(await button(h, "#wizard-login"), { text: "Tarayıcıda giriş bekleniyor…", disabled: true });
    // A redraw in the middle (a profile refresh) keeps the waiting button.
    await h.page.evaluate(() => __page.renderLayout());
    assert.deepEqual(await button(h, "#wizard-login"), { text: "Tarayıcıda giriş bekleniyor…", disabled: true });
    await h.page.evaluate(() => window.__fakeBridge.release("login", { error: "Giriş tamamlanmadı: tarayıcıda iptal edildi." }));
    assert.deepEqual(await flashIs(h, "Giriş tamamlanmadı: tarayıcıda iptal edildi."), { text: "Giriş tamamlanmadı: tarayıcıda iptal edildi.", ok: false });
    assert.deepEqual(await button(h, "#wizard-login"), { text: "Vadri Zelvo hesabıyla giriş yap", disabled: false });

    await h.page.evaluate((i) => {
      window.__fakeBridge.unhold("login");
      window.__fakeBridge.answers.login = i.profile;
      window.__fakeBridge.answers.app_info = i;
    }, info({ firm_asked: false }));
    await h.page.click("#wizard-login");
    await stepShown(h, "firm", "#firm-form");
    const s = await h.page.evaluate(() => ({ screen: __page.state.currentScreen, override: __page.wizard.wizardOverride }));
    assert.deepEqual(s, { screen: "account", override: "firm" });
  });
});

test("the firm step: rules first, a refused form, a failed save, and «Şimdi değil» for good", async () => {
  const firm = { firm: "Yılmaz Hukuk", lawyers: [{ name: "Av. Ayşe Yılmaz", title: "Avukat", bar_number: "1" }, { name: "Av. Can Kaya", title: null, bar_number: null }], address: null, phone: null, email: null, web: null, signature: null, city: "Ankara" };
  await withWizard({ app_info: info({ firm_asked: false }), firm_get: { firm, lawyers_here: ["Av. Can Kaya"] } }, async (h) => {
    await stepShown(h, "firm", "#firm-form");
    const cmds = (await h.commands()).filter((c) => c === "rules_sync" || c === "firm_get");
    assert.deepEqual(cmds.slice(0, 2), ["rules_sync", "firm_get"], "the synchronisation brings the account's firm first");
    assert.deepEqual(await h.page.$$eval("[name=lawyer_here]", (b) => b.map((x) => x.checked)), [false, true]);
    assert.equal(await h.page.getAttribute("#wizard-firm-later", "type"), "button");

    // No lawyer works here: refused.
    await h.page.uncheck(".firm-lawyer:nth-child(2) [name=lawyer_here]");
    await h.page.click("#firm-form button[type=submit]");
    assert.deepEqual(await flashIs(h, "Bu bilgisayarda en az bir avukat işaretleyin."), { text: "Bu bilgisayarda en az bir avukat işaretleyin.", ok: false });
    assert.equal(await count(h, "firm_save"), 0);

    // Every lawyer here: the list is null. The service refuses the upload: the step stays.
    await setAnswer(h, "firm_save", { error: "Büro bilgileri eşitlenemedi: sunucu yanıt vermedi" });
    await h.page.check(".firm-lawyer:nth-child(1) [name=lawyer_here]");
    await h.page.check(".firm-lawyer:nth-child(2) [name=lawyer_here]");
    await h.page.click("#firm-form button[type=submit]");
    assert.deepEqual(await flashIs(h, "Büro bilgileri eşitlenemedi: sunucu yanıt vermedi"), { text: "Büro bilgileri eşitlenemedi: sunucu yanıt vermedi", ok: false });
    const saved = await calls(h, "firm_save");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].lawyersHere, null);
    assert.deepEqual(saved[0].firm.lawyers.map((l) => l.name), ["Av. Ayşe Yılmaz", "Av. Can Kaya"]);
    assert.equal(await h.page.evaluate(() => __page.wizard.wizardOverride), "firm");

    // Not now: the question is answered, and the firm step does not come back.
    await setAnswer(h, "firm_save", null);
    await setAnswer(h, "app_info", info({ firm_asked: true }));
    await h.page.click("#wizard-firm-later");
    await stepShown(h, "choose", ".wizard-choice");
    assert.deepEqual((await calls(h, "firm_save")).at(-1), { firm: null, lawyersHere: null });
    await h.page.evaluate(() => __page.renderLayout());
    await stepShown(h, "choose", ".wizard-choice");
    assert.equal(await h.page.evaluate(() => __page.wizard.step), "choose");
  });
});

test("the choice of the AI: cards, found agents, the model kept or defaulted", async () => {
  const cases = [
    // current settings, clicked -> the record saved
    [{ provider: "claude_code", model: "opus" }, "[data-provider=gemini]", { provider: "gemini", model: "gemini-flash-latest" }],
    [{ provider: "claude_code", model: "opus" }, "[data-provider=claude_code]", { provider: "claude_code", model: "opus" }],
    [{ provider: "gemini", model: "gemini-2.5-pro" }, "[data-provider=cursor]", { provider: "cursor", model: null }],
    [{ provider: "gemini", model: null }, "[data-provider=local]", { provider: "local", model: null }],
  ];
  for (const [settings, click, want] of cases) {
    const answer = info(settings, { agents: ["cursor"] });
    await withWizard({ app_info: answer }, async (h) => {
      await stepShown(h, "choose", ".wizard-choice");
      const cards = await h.page.$$eval(".wizard-choice", (cs) => cs.map((c) => [c.dataset.provider, c.querySelector(".wizard-choice-title").textContent, Array.from(c.querySelectorAll(".badge"), (b) => b.textContent)]));
      assert.deepEqual(cards, [
        ["claude_code", "Claude aboneliğim var", []],
        ["cursor", "Cursor kullanıyorum", ["Bu bilgisayarda bulundu"]],
        ["open_code", "OpenCode kullanıyorum", []],
        ["antigravity", "Antigravity kullanıyorum", []],
        ["gemini", "Aboneliğim yok", ["Önerilen"]],
      ]);
      assert.deepEqual(await h.page.$$eval("#wizard-more button", (bs) => bs.map((b) => b.textContent)), ["OpenAI", "Anthropic (Claude)", "Gemini CLI", "OpenAI uyumlu API (adres ve anahtar)"]);
      if (click.includes("local")) await h.page.click("#wizard-more summary");
      await h.page.click(click);
      await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "save_settings"));
      assert.deepEqual(await calls(h, "save_settings"), [{ settings: { ...answer.settings, ...want } }], click);
    });
  }
});

test("installing an agent: lines stay text, a failure offers «Tekrar dene», a redraw keeps the run", async () => {
  await withWizard({ app_info: info({ provider: "claude_code", verified_provider: "claude_code" }) }, async (h) => {
    await stepShown(h, "install", "#wizard-install");
    assert.equal(await h.page.textContent("#wizard-card h2"), "4. Claude Code kurulumu");
    // The guide under «Kendim kurmak istiyorum» leaves out the return steps.
    const steps = await h.page.$$eval("#wizard-own-install .guide-steps li", (ls) => ls.map((l) => l.textContent));
    assert.match(steps.at(-1), /^Tarayıcınız açılır\. Claude hesabınızla giriş yapın/);
    assert.equal(await h.page.isHidden("#wizard-log"), true);

    await h.page.evaluate(() => window.__fakeBridge.hold("setup_install"));
    await h.page.click("#wizard-install");
    assert.deepEqual(await button(h, "#wizard-install"), { text: "Kuruluyor…", disabled: true });
    await h.page.evaluate(() => {
      window.__fakeBridge.push("setup_install", "Node.js indiriliyor…");
      window.__fakeBridge.push("setup_install", '<img src=x onerror="window.__xss=1"> %50');
    });
    await h.page.evaluate(() => __page.renderLayout());
    assert.deepEqual(await logLines(h), ["Node.js indiriliyor…", '<img src=x onerror="window.__xss=1"> %50']);
    assert.deepEqual(await button(h, "#wizard-install"), { text: "Kuruluyor…", disabled: true });
    await h.page.evaluate(() => window.__fakeBridge.release("setup_install", { error: "Kurulum başarısız oldu.\nAyrıntı: <b>ağ</b>" }));
    await h.page.waitForFunction(() => !document.getElementById("wizard-install").disabled);
    assert.deepEqual(await button(h, "#wizard-install"), { text: "Tekrar dene", disabled: false });
    assert.deepEqual((await logLines(h)).at(-1), "!Kurulum başarısız oldu.\nAyrıntı: <b>ağ</b>");
    assert.equal(await h.page.$eval(".wizard-log-error", (e) => getComputedStyle(e).whiteSpace), "pre-wrap");
    assert.equal(await h.page.$$eval("#wizard-log img, #wizard-log b", (x) => x.length), 0);
    await keepScreenshot(h.page, "wizard-install-failed");

    // Again, and this time the agent is found: the sign-in step.
    await setAnswer(h, "app_info", info({ provider: "claude_code", verified_provider: "claude_code" }, { agents: ["claude_code"] }));
    await h.page.click("#wizard-install");
    assert.deepEqual(await logLines(h), [], "the log starts empty");
    await h.page.evaluate(() => window.__fakeBridge.release("setup_install", null));
    await stepShown(h, "login", "#wizard-agent-login");
    assert.equal(await h.page.evaluate(() => window.__xss), undefined);
  });
});

test("an install answered after the step was left draws nothing; «Kurdum, devam et» looks again", async () => {
  const missing = info({ provider: "open_code", verified_provider: null }, { provider_keys: ["gemini"] });
  await withWizard({ app_info: missing }, async (h) => {
    await h.page.evaluate(() => {
      __page.reopenWizard();
    });
    await stepShown(h, "choose", ".wizard-choice");
    await h.page.click("[data-provider=open_code]");
    await stepShown(h, "install", "#wizard-install");
    await h.page.evaluate(() => window.__fakeBridge.hold("setup_install"));
    await h.page.click("#wizard-install");
    await h.page.click("#wizard-other");
    await stepShown(h, "choose", ".wizard-choice");
    await h.page.evaluate(() => window.__fakeBridge.release("setup_install", null));
    await h.page.evaluate(() => 0); // the page has run its pending promise callbacks
    await stepShown(h, "choose", ".wizard-choice");

    // Back at the install step: a fresh one; installed by hand, it is looked for again.
    await h.page.click("[data-provider=open_code]");
    await stepShown(h, "install", "#wizard-install");
    assert.deepEqual(await button(h, "#wizard-install"), { text: "Kur", disabled: false });
    await h.page.click("#wizard-installed");
    assert.deepEqual(await flashIs(h, "Henüz bulunamadı. Adımları baştan deneyin; olmazsa bilgisayarı yeniden başlatıp tekrar bakın."), {
      text: "Henüz bulunamadı. Adımları baştan deneyin; olmazsa bilgisayarı yeniden başlatıp tekrar bakın.", ok: false });
    await setAnswer(h, "app_info", { ...missing, agents: ["open_code"] });
    await h.page.click("#wizard-installed");
    await stepShown(h, "login", "#wizard-agent-login");
  });
});

test("the model preselection", async () => {
  await withWizard({ app_info: signedOut }, async (h) => {
    const cases = [
      // listed models, saved model, provider's default -> preselected
      [["gemini-2.5-pro", "gemini-flash-latest"], "gemini-2.5-pro", "gemini-flash-latest", "gemini-2.5-pro"],
      [["gemini-2.5-pro", "gemini-flash-latest"], "", "gemini-flash-latest", "gemini-flash-latest"],
      [["gemini-2.5-pro", "gemini-flash-latest"], "gemini-eski", "gemini-flash-latest", "gemini-flash-latest"],
      [["claude-opus-9", "claude-sonnet-4", "x-mini"], "yok", "claude-sonnet-5-5", "claude-sonnet-4"],
      [["o9", "gpt-9-mini"], "", "gpt-5-mini", "gpt-9-mini"],
      [["llama-4", "qwen3"], "", "", "llama-4"],
      [[], "qwen3", "", ""],
    ];
    for (const [models, saved, fallback, want] of cases) {
      assert.equal(await h.page.evaluate(([m, s, f]) => __page.preselectModel(m, s, f), [models, saved, fallback]), want, JSON.stringify([models, saved]));
    }
  });
});

test("an API key: the form, the model check and its failure, «Devam et»", async () => {
  const noKey = info({ provider: "gemini", verified_provider: null, model: null });
  await withWizard({ app_info: noKey, set_provider_key: null }, async (h) => {
    await h.page.evaluate(() => __page.reopenWizard());
    await stepShown(h, "choose", ".wizard-choice");
    await setAnswer(h, "app_info", { ...noKey, settings: { ...noKey.settings, model: "gemini-flash-latest" } });
    await h.page.click("[data-provider=gemini]");
    await stepShown(h, "install", "#wizard-key-form");
    const form = await h.page.evaluate(() => ({
      heading: document.querySelector("#wizard-card h2").textContent,
      help: document.querySelector(".key-help-title")?.textContent,
      key: [document.querySelector("[name=key]").placeholder, document.querySelector("[name=key]").required, document.querySelector("[name=key]").type],
      note: document.querySelector("#wizard-key-form .settings-note").textContent,
      submit: document.querySelector("#wizard-key-form button[type=submit]").textContent,
    }));
    assert.deepEqual(form, {
      heading: "4. Google Gemini API anahtarı",
      help: "Anahtarı nasıl alırım?",
      key: ["Anahtarı buraya yapıştırın", true, "password"],
      note: "Anahtar bu bilgisayarın anahtar zincirinde saklanır, Vadri Zelvo'ya gönderilmez.",
      submit: "Kaydet ve kontrol et",
    });
    await keepScreenshot(h.page, "wizard-key");

    // The key is refused: the error, no model choice, the form stays.
    await setAnswer(h, "provider_models", { error: "Anahtar <b>geçersiz</b>." });
    await h.page.fill("[name=key]", "  AIza-yanlis ");
    await h.page.click("#wizard-key-form button[type=submit]");
    await h.page.waitForSelector("#wizard-model .wizard-alert");
    assert.equal(await h.page.textContent("#wizard-model .wizard-alert"), "Anahtar <b>geçersiz</b>.");
    assert.equal(await h.page.$("#wizard-model select, #wizard-model-form"), null);
    assert.deepEqual(await calls(h, "set_provider_key"), [{ provider: "gemini", key: "AIza-yanlis" }]);
    assert.deepEqual(await calls(h, "provider_models"), [{ provider: "gemini", localUrl: null }], "no key travels");

    // Another key: the list, the saved model preselected, then the test step.
    await h.page.evaluate(() => {
      window.__fakeBridge.hold("provider_models");
    });
    await h.page.fill("[name=key]", "AIza-dogru");
    await h.page.click("#wizard-key-form button[type=submit]");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("provider_models") === 1);
    assert.equal(await h.page.textContent("#wizard-model .wizard-wait"), " Anahtar kontrol ediliyor…");
    await h.page.evaluate(() => window.__fakeBridge.release("provider_models", ["gemini-2.5-pro", "gemini-flash-latest"]));
    await h.page.waitForSelector("#wizard-model-form select");
    assert.equal(await h.page.textContent(".wizard-ok"), "✓ Anahtar çalışıyor.");
    assert.equal(await h.page.inputValue("#wizard-model-form select"), "gemini-flash-latest");
    await h.page.selectOption("#wizard-model-form select", "gemini-2.5-pro");
    const ready = readyInfo(info({ provider: "gemini", model: "gemini-2.5-pro" }));
    await setAnswer(h, "app_info", { ...ready, settings: { ...ready.settings, verified_provider: null } });
    await h.page.click("#wizard-model-form button[type=submit]");
    await stepShown(h, "test", "#wizard-test-run");
    assert.deepEqual((await calls(h, "save_settings")).at(-1), { settings: { ...noKey.settings, model: "gemini-2.5-pro" } });
  });
});

test("the OpenAI-style address: stored with the settings, the key optional, an empty list asks for a name", async () => {
  const local = info({ provider: "local", verified_provider: null, model: "qwen3", local_url: null }, { provider_keys: ["local"] });
  await withWizard({ app_info: local, provider_models: [], set_provider_key: null }, async (h) => {
    await h.page.evaluate(() => __page.renderLayout());
    await stepShown(h, "choose", ".wizard-choice");
    await h.page.evaluate(() => {
      document.querySelector("#wizard-more").open = true;
      document.querySelector("[data-provider=local]").click();
    });
    await stepShown(h, "install", "#wizard-key-form");
    assert.equal(await h.page.textContent("#wizard-card h2"), "4. OpenAI uyumlu API");
    assert.deepEqual(await h.page.evaluate(() => [document.querySelector("[name=local_url]").required, document.querySelector("[name=key]").required, document.querySelector("[name=key]").placeholder]),
      [true, false, "Kayıtlı (değiştirmek için yazın)"]);
    await h.page.fill("[name=local_url]", " http://127.0.0.1:1234/v1 ");
    await h.page.click("#wizard-key-form button[type=submit]");
    await h.page.waitForSelector("#wizard-model-form input[name=model]");
    assert.deepEqual((await calls(h, "save_settings")).at(-1), { settings: { ...local.settings, local_url: "http://127.0.0.1:1234/v1" } });
    assert.deepEqual(await calls(h, "set_provider_key"), [], "no key typed, none stored");
    assert.deepEqual((await calls(h, "provider_models")).at(-1), { provider: "local", localUrl: "http://127.0.0.1:1234/v1" });
    assert.deepEqual(await h.page.$eval("#wizard-model-form input[name=model]", (i) => [i.value, i.required]), ["qwen3", true]);
  });
});

test("an agent's sign-in: finished, a terminal opened, a failure", async () => {
  const cases = [
    // provider, setup_login answer -> the next step, or the button and the flash
    ["cursor", true, { step: "connect" }],
    ["claude_code", false, { button: "Pencereyi yeniden aç", flash: { text: "Komut penceresi açıldı. Oradaki adımları bitirip «Giriş yaptım, devam et»e basın.", ok: true } }],
    ["open_code", { error: "OpenCode bulunamadı; bir önceki adımdan kurun." }, { button: "Tekrar dene", flash: { text: "OpenCode bulunamadı; bir önceki adımdan kurun.", ok: false } }],
  ];
  for (const [provider, answer, want] of cases) {
    const state = info({ provider, verified_provider: provider }, { agents: [provider] });
    await withWizard({ app_info: state, list_clients: [{ id: provider, label: provider, path: null, installed: true, connected: false }], set_client: [] }, async (h) => {
      await h.page.evaluate(() => __page.reopenWizard());
      await stepShown(h, "choose", ".wizard-choice");
      await h.page.evaluate((p) => document.querySelector(`[data-provider=${p}]`).click(), provider);
      await stepShown(h, "login", "#wizard-agent-login");
      const texts = await h.page.evaluate(() => [document.querySelector("#wizard-card .wizard-text").textContent, document.getElementById("wizard-agent-login").textContent, document.getElementById("wizard-logged-in").textContent]);
      if (provider === "cursor") assert.deepEqual(texts, ["Düğmeye basınca tarayıcınızda Cursor giriş sayfası açılır. Cursor hesabınızla giriş yapın; bitince bu ekran kendiliğinden ilerler.", "Cursor hesabıyla giriş yap", "Zaten giriş yaptım"]);
      else assert.deepEqual(texts.slice(1), ["Giriş penceresini aç", "Giriş yaptım, devam et"], provider);
      if (provider === "claude_code") assert.deepEqual(await h.page.$$eval("#wizard-card .wizard-text b", (b) => b.map((x) => x.textContent)), ["Enter", "Claude account with subscription", "Enter"]);
      await h.page.evaluate(() => window.__fakeBridge.hold("setup_login"));
      await h.page.click("#wizard-agent-login");
      assert.equal(await h.page.$eval("#wizard-agent-login", (b) => b.disabled), true);
      await h.page.evaluate(() => window.__fakeBridge.push("setup_login", "Tarayıcıda oturum açın: https://cursor.example/giris"));
      assert.deepEqual(await logLines(h), ["Tarayıcıda oturum açın: https://cursor.example/giris"]);
      await h.page.evaluate((a) => window.__fakeBridge.release("setup_login", a), answer);
      if (want.step) {
        // The connection is made, then the test step.
        await stepShown(h, "test", "#wizard-test-run");
        assert.deepEqual(await calls(h, "set_client"), [{ id: provider, connect: true }]);
      } else {
        await h.page.waitForFunction(() => !document.getElementById("wizard-agent-login").disabled);
        assert.equal(await h.page.textContent("#wizard-agent-login"), want.button, provider);
        assert.deepEqual(await flashIs(h, want.flash.text), want.flash, provider);
      }
      assert.deepEqual((await calls(h, "setup_login")).map((c) => c.provider), [provider]);
    });
  }
});

test("a reopened working agent skips the install, and a connected one the connection", async () => {
  const working = readyInfo(info({ provider: "claude_code", model: "opus" }));
  const cases = [
    // connected already -> set_client calls
    [true, []],
    [false, [{ id: "claude_code", connect: true }]],
  ];
  for (const [connected, wantSet] of cases) {
    await withWizard({ app_info: working, list_clients: [{ id: "cursor", label: "Cursor", path: null, installed: true, connected: false }, { id: "claude_code", label: "Claude Code", path: "/h/.claude.json", installed: true, connected }], set_client: [] }, async (h) => {
      await h.page.waitForSelector("#footer");
      await h.page.evaluate(() => __page.reopenWizard());
      await stepShown(h, "choose", ".wizard-choice");
      await h.page.click("[data-provider=claude_code]");
      await stepShown(h, "login", "#wizard-logged-in");
      assert.deepEqual(await calls(h, "save_settings"), [{ settings: working.settings }]);
      await h.page.click("#wizard-logged-in");
      await stepShown(h, "test", "#wizard-test-run");
      assert.deepEqual(await calls(h, "set_client"), wantSet, String(connected));
      assert.equal(await count(h, "setup_install"), 0);
      assert.deepEqual(await pills(h), ["✓ Hesap", "✓ Bürom", "✓ Yapay zekâ", "✓ Kurulum", "✓ Giriş", "✓ Bağlantı", "[7. Deneme]"]);
    });
  }
  // A failed connection offers to try again.
  await withWizard({ app_info: working, list_clients: { error: "Yapılandırma okunamadı: izin yok" } }, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.evaluate(() => __page.reopenWizard());
    await stepShown(h, "choose", ".wizard-choice");
    await h.page.click("[data-provider=claude_code]");
    await stepShown(h, "login", "#wizard-logged-in");
    await h.page.click("#wizard-logged-in");
    await stepShown(h, "connect", "#wizard-connect-again");
    assert.deepEqual(await h.page.$$eval("#wizard-card h2, #wizard-card .wizard-alert", (e) => e.map((x) => x.textContent)), ["6. Bağlantı kurulamadı", "Yapılandırma okunamadı: izin yok"]);
    await setAnswer(h, "list_clients", [{ id: "claude_code", label: "Claude Code", path: null, installed: true, connected: true }]);
    await h.page.click("#wizard-connect-again");
    await stepShown(h, "test", "#wizard-test-run");
  });
});

test("the test: events as lines, the seconds, a success opens the chat", async () => {
  const verified = readyInfo(info({ provider: "gemini", model: "gemini-flash-latest" }));
  const unverified = { ...verified, settings: { ...verified.settings, verified_provider: null } };
  await withWizard({ app_info: unverified }, async (h) => {
    await toTest(h, "gemini");
    assert.equal(await h.page.textContent("#wizard-card .wizard-text"), "Google Gemini Vadri Zelvo'da küçük bir arama yapacak. Böylece giriş, bağlantı ve aboneliğin çalıştığı görülür. Bu işlem birkaç dakika sürebilir.");
    await h.page.evaluate(() => window.__fakeBridge.hold("setup_test"));
    await h.page.click("#wizard-test-run");
    assert.deepEqual(await button(h, "#wizard-test-run"), { text: "Deneniyor…", disabled: true });
    const steps = [
      [1000, "Deneniyor… 1 sn"],
      [1000, "Deneniyor… 2 sn"],
      [59000, "Deneniyor… 61 sn"],
    ];
    for (const [ms, want] of steps) {
      await h.page.clock.runFor(ms);
      assert.equal(await h.page.textContent("#wizard-test-run"), want, `after ${ms}`);
    }
    for (const e of [
      { type: "status", text: "✓ Vadri Zelvo bağlantısı çalışıyor (4 araç). Yapay zekâya soru gönderiliyor…" },
      { type: "model", name: "gemini-flash-latest" },
      { type: "tool_call", name: "search_decisions", arguments: {} },
      { type: "tool_result", name: "search_decisions", is_error: true },
      { type: "tool_result", name: "search_decisions", is_error: false },
      { type: "found", documents: [] },
      { type: "text", text: "Yargıtay 3. HD " },
      { type: "text", text: "<b>2023/1</b> kararı." },
    ]) {
      await h.page.evaluate((m) => window.__fakeBridge.push("setup_test", m), e);
    }
    // A redraw in the middle keeps the lines and the running button.
    await h.page.evaluate(() => __page.renderLayout());
    const lines = [
      "✓ Vadri Zelvo bağlantısı çalışıyor (4 araç). Yapay zekâya soru gönderiliyor…",
      "Model: gemini-flash-latest",
      "🔎 Vadri Zelvo'da aranıyor (search_decisions)…",
      "⚠️ Arama başarısız oldu (search_decisions).",
      "Yargıtay 3. HD <b>2023/1</b> kararı.",
    ];
    assert.deepEqual(await logLines(h), lines);
    await h.page.clock.runFor(1000);
    assert.deepEqual(await button(h, "#wizard-test-run"), { text: "Deneniyor… 62 sn", disabled: true });
    await keepScreenshot(h.page, "wizard-test-running");

    await h.page.evaluate((v) => {
      window.__fakeBridge.answers.app_info = v;
      window.__fakeBridge.release("setup_test", null);
    }, verified);
    await h.page.waitForSelector("#chat-input");
    assert.deepEqual(await flashIs(h, "Kurulum tamamlandı. Sorularınızı Sohbet ekranına yazabilirsiniz."), { text: "Kurulum tamamlandı. Sorularınızı Sohbet ekranına yazabilirsiniz.", ok: true });
    assert.deepEqual(await h.page.evaluate(() => [__page.state.currentScreen, __page.wizard.wizardOverride, __page.wizard.wizardReopened]), ["chat", null, false]);
  });
});

test("a failed test: «Tekrar dene», and a second way round for a key or an agent", async () => {
  const cases = [
    // provider, the redo button -> the step it shows
    ["gemini", "Anahtarı değiştir", "install", "#wizard-key-form"],
    ["claude_code", "Girişi yeniden yap", "login", "#wizard-agent-login"],
  ];
  for (const [provider, redo, step, shown] of cases) {
    const ready = readyInfo(info({ provider }));
    const answers = { setup_test: { error: "Yapay zekâ cevap verdi ama Vadri Zelvo'da arama yapmadı." }, list_clients: [{ id: "claude_code", label: "Claude Code", path: null, installed: true, connected: true }] };
    await withWizard({ app_info: { ...ready, settings: { ...ready.settings, verified_provider: null } }, ...answers }, async (h) => {
      await toTest(h, provider);
      await h.page.click("#wizard-test-run");
      await h.page.waitForSelector("#wizard-redo");
      assert.deepEqual(await button(h, "#wizard-test-run"), { text: "Tekrar dene", disabled: false });
      assert.deepEqual(await logLines(h), ["!Yapay zekâ cevap verdi ama Vadri Zelvo'da arama yapmadı."]);
      assert.equal(await h.page.textContent("#wizard-redo"), redo);
      // Once only, however often it fails.
      await h.page.click("#wizard-test-run");
      await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "setup_test").length === 2 && !document.getElementById("wizard-test-run").disabled);
      assert.equal(await h.page.$$eval("#wizard-redo", (b) => b.length), 1);
      await h.page.click("#wizard-redo");
      await stepShown(h, step, shown);
      assert.equal(await h.page.evaluate(() => __page.wizard.wizardRedo), true, provider);
      if (provider === "gemini") assert.equal(await count(h, "provider_models"), 0, "the key form, though a key is stored");
    });
  }
});

test("a test answered after the step was left draws nothing and its timer stops", async () => {
  const ready = readyInfo(info({ provider: "gemini" }));
  await withWizard({ app_info: { ...ready, settings: { ...ready.settings, verified_provider: null } } }, async (h) => {
    await toTest(h, "gemini");
    await h.page.evaluate(() => window.__fakeBridge.hold("setup_test"));
    await h.page.click("#wizard-test-run");
    await h.page.click("#wizard-other");
    await stepShown(h, "choose", ".wizard-choice");
    await h.page.evaluate(() => window.__fakeBridge.release("setup_test", { error: "Deneme sürerken yapay zekâ ayarı değişti. «Tekrar dene»ye basın." }));
    await h.page.clock.runFor(3000);
    await stepShown(h, "choose", ".wizard-choice");
    assert.equal(await flash(h), null);
    // Back at the test: a fresh one.
    await h.page.click("[data-provider=gemini]");
    await stepShown(h, "test", "#wizard-test-run");
    await h.page.clock.runFor(2000);
    assert.deepEqual(await button(h, "#wizard-test-run"), { text: "Denemeyi başlat", disabled: false });
    assert.equal(await h.page.isHidden("#wizard-log"), true);
  });
});

test("another provider saved in the settings is tried by the wizard from its install step", async () => {
  const ready = readyInfo(info({ provider: "gemini", model: "gemini-flash-latest" }, { agents: ["claude_code"] }));
  const answers = { app_info: ready, agent_models: [], provider_models: ["gemini-flash-latest"], rules_list: [], template_list: [], set_provider_key: null };
  await withWizard(answers, async (h) => {
    await h.page.click("[data-nav=settings]");
    await h.page.waitForFunction(() => document.getElementById("model-status")?.textContent !== "");
    await h.page.selectOption("#provider", "claude_code");
    // The backend keeps the new provider unverified.
    await setAnswer(h, "app_info", { ...ready, settings: { ...ready.settings, provider: "claude_code", model: null, verified_provider: null } });
    await h.page.click("#settings button[type=submit]");
    // The agent is found: on to its sign-in, not back to the choice.
    await stepShown(h, "login", "#wizard-agent-login");
    assert.equal(await h.page.evaluate(() => __page.wizard.wizardReopened), false);
  });
});
