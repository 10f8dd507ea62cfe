// The account dashboard and the connect screen in headless Chromium with the
// fake bridge: the greeting by the hour, the AI cards, the chat bars by the
// local calendar day, the recent chats, signing out; the AI applications with
// their badges, notes and guides, connecting and disconnecting. The page runs
// under a paused fake clock in Istanbul's time zone.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

after(shutdown);

// 10 March 2026, a Tuesday, 14:30 in Istanbul.
const T0 = new Date("2026-03-10T14:30:00+03:00");
const at = (iso) => new Date(iso).getTime();
const base = { version: "1.3.14", base_url: "https://hizmet.example", download_dir: "/home/ayse/Vadri Zelvo", output_dir: "/o" };
const ready = (settings = {}, more = {}) => readyInfo({ ...base, ...more, settings: { model: null, notifications: {}, ...settings } });
const quiet = {
  check_update: null,
  search_hide: null,
  refresh_profile: null,
  rules_sync: { rules: 2, installed: false },
  chat_folders: [],
  open_url: null,
  open_external: null,
};

async function withPage(answers, body, options = {}) {
  const h = await openPage({ ...quiet, app_info: ready(), list_clients: [], chat_list: [], ...answers }, { clock: T0, ...options });
  try {
    await h.page.waitForSelector("#footer", { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const calls = (h, cmd) => h.page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const text = (h, css) => h.page.textContent(css);
async function flashIs(h, want) {
  await h.page.waitForFunction((t) => (document.querySelector(".inline-flash") || document.getElementById("flash")).textContent === t, want.text, { timeout: 5000 }).catch(() => {});
  return h.page.evaluate(() => {
    const el = document.querySelector(".inline-flash") || document.getElementById("flash");
    return { text: el.textContent, ok: el.classList.contains("flash-ok") };
  });
}

test("the greeting follows the hour", async () => {
  await withPage({}, async (h) => {
    const cases = [
      ["04:59", "İyi geceler, Av. Ayşe Yılmaz 🌙"],
      ["05:00", "Günaydın, Av. Ayşe Yılmaz ☀️"],
      ["10:59", "Günaydın, Av. Ayşe Yılmaz ☀️"],
      ["11:00", "Tünaydın, Av. Ayşe Yılmaz 🌤️"],
      ["13:59", "Tünaydın, Av. Ayşe Yılmaz 🌤️"],
      ["14:30", "İyi günler, Av. Ayşe Yılmaz"],
      ["18:00", "İyi akşamlar, Av. Ayşe Yılmaz 🌆"],
      ["21:00", "İyi geceler, Av. Ayşe Yılmaz 🌙"],
    ];
    for (const [time, want] of cases) {
      await h.page.clock.setSystemTime(new Date(`2026-03-10T${time}:00+03:00`));
      await h.page.evaluate(() => __page.setScreen("account"));
      assert.equal(await text(h, "#dashboard-greeting"), want, time);
    }
    assert.equal(await text(h, "#dashboard-date"), "10 Mart 2026 Salı");
  });
});

test("the chat bars count the last seven local days", async () => {
  await withPage({}, async (h) => {
    const bars = (chats) =>
      h.page.evaluate((list) => {
        const box = document.createElement("div");
        box.innerHTML = __page.renderChatBars(list);
        return {
          label: box.firstChild.getAttribute("aria-label"),
          days: Array.from(box.querySelectorAll(".chat-bar-day"), (d) => d.textContent),
          counts: Array.from(box.querySelectorAll(".chat-bar-count"), (d) => d.textContent),
          heights: Array.from(box.querySelectorAll(".chat-bar-fill"), (d) => d.style.height),
        };
      }, chats);
    const cases = [
      // chats' updated_at -> counts and heights, oldest day first
      ["none", [], ["", "", "", "", "", "", ""], ["3px", "3px", "3px", "3px", "3px", "3px", "3px"]],
      ["one today, at 01:30 (still yesterday in UTC)", [at("2026-03-10T01:30:00+03:00")], ["", "", "", "", "", "", "1"], ["3px", "3px", "3px", "3px", "3px", "3px", "64px"]],
      ["two yesterday, one six days ago, one a week ago and one tomorrow left out",
        [at("2026-03-09T23:59:00+03:00"), at("2026-03-09T00:00:00+03:00"), at("2026-03-04T12:00:00+03:00"), at("2026-03-03T23:00:00+03:00"), at("2026-03-11T09:00:00+03:00")],
        ["1", "", "", "", "", "2", ""], ["32px", "3px", "3px", "3px", "3px", "64px", "3px"]],
    ];
    for (const [name, times, counts, heights] of cases) {
      const got = await bars(times.map((t, i) => ({ id: `s${i}`, title: "x", updated_at: t })));
      assert.deepEqual(got, { label: "Son 7 günde sohbet sayısı", days: ["Çar", "Per", "Cum", "Cmt", "Paz", "Pzt", "Sal"], counts, heights }, name);
    }
  });
});

test("the chats card before, after and without the list; a recent chat opens", async () => {
  const chats = [
    { id: "c5", title: '<img src=x onerror="window.__xss=1"> Kira', updated_at: at("2026-03-10T09:15:00+03:00") },
    { id: "c4", title: "Tahliye", updated_at: at("2026-03-09T16:00:00+03:00") },
    { id: "c3", title: "İşçilik alacağı", updated_at: at("2026-03-08T10:00:00+03:00") },
    { id: "c2", title: "Boşanma", updated_at: at("2026-03-01T10:00:00+03:00") },
    { id: "c1", title: "Eski", updated_at: at("2026-02-01T10:00:00+03:00") },
  ];
  const card = (h) =>
    h.page.evaluate(() => ({
      total: document.getElementById("dashboard-chat-total").textContent,
      recent: Array.from(document.querySelectorAll("#dashboard-recent li"), (l) => [l.querySelector("button").textContent, l.querySelector("span").textContent]),
      recentText: document.getElementById("dashboard-recent").textContent,
      counts: Array.from(document.querySelectorAll(".chat-bar-count"), (c) => c.textContent).join(","),
      privacy: document.querySelector("#dashboard-chats > p:last-child").textContent,
    }));
  await withPage({}, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("chat_list"));
    await h.page.evaluate(() => __page.setScreen("account"));
    const privacy = "🔒 Sohbetleriniz yalnızca bu bilgisayarda saklanır; Vadri Zelvo'ya gönderilmez.";
    assert.deepEqual(await card(h), { total: "", recent: [], recentText: "…", counts: ",,,,,,", privacy });
    await h.page.evaluate((list) => window.__fakeBridge.release("chat_list", list), chats);
    await h.page.waitForFunction(() => document.getElementById("dashboard-chat-total").textContent !== "");
    assert.deepEqual(await card(h), {
      total: "Toplam 5 sohbet",
      recent: [
        ['<img src=x onerror="window.__xss=1"> Kira', "10 Mart 2026 09:15"],
        ["Tahliye", "9 Mart 2026 16:00"],
        ["İşçilik alacağı", "8 Mart 2026 10:00"],
        ["Boşanma", "1 Mart 2026 10:00"],
      ],
      recentText: '<img src=x onerror="window.__xss=1"> Kira10 Mart 2026 09:15Tahliye9 Mart 2026 16:00İşçilik alacağı8 Mart 2026 10:00Boşanma1 Mart 2026 10:00',
      counts: ",,,,1,1,1",
      privacy,
    });
    assert.equal(await h.page.evaluate(() => window.__xss), undefined);
    await keepScreenshot(h.page, "dashboard");

    // A recent chat opens in the chat screen.
    await h.page.evaluate(() => (window.__fakeBridge.answers.chat_open = { id: "c4", title: "Tahliye", provider: "anthropic", messages: [{ role: "user", text: "Tahliye davası" }] }));
    await h.page.click("#dashboard-recent li:nth-child(2) button");
    await h.page.waitForFunction(() => document.querySelector(".screen-title")?.textContent === "Sohbet — Tahliye");
    assert.equal(await h.page.evaluate(() => __page.state.currentScreen), "chat");
    assert.deepEqual((await calls(h, "chat_open")).map((c) => c.id), ["c4"]);
  });
  await withPage({ chat_list: [] }, async (h) => {
    await h.page.waitForFunction(() => document.getElementById("dashboard-chat-total").textContent !== "");
    assert.equal((await card(h)).recentText, "Henüz sohbet yok.");
  });
  // A failed list leaves the card as first drawn.
  await withPage({ chat_list: { error: "Sohbetler okunamadı: izin yok" } }, async (h) => {
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "chat_list"));
    await h.page.evaluate(() => 0); // the page has run its pending promise callbacks
    assert.deepEqual(await card(h), { total: "", recent: [], recentText: "…", counts: ",,,,,,", privacy: "🔒 Sohbetleriniz yalnızca bu bilgisayarda saklanır; Vadri Zelvo'ya gönderilmez." });
  });
});

test("the AI cards: connected applications, and the in-app chat's provider, model and readiness", async () => {
  const clients = [
    { id: "cursor", label: "Cursor", path: "/h/.cursor/mcp.json", installed: true, connected: true },
    { id: "vs_code", label: "VS Code <b>(Copilot)</b>", path: "/h/Code/User/mcp.json", installed: true, connected: true },
    { id: "windsurf", label: "Windsurf", path: null, installed: true, connected: false },
    { id: "cline", label: "Cline", path: null, installed: false, connected: false },
  ];
  const clientsCard = (h) => h.page.evaluate(() => ({
    count: document.querySelector(".dashboard-count")?.textContent,
    connected: Array.from(document.querySelectorAll(".dashboard-connected li"), (l) => l.textContent),
    body: document.getElementById("dashboard-clients-body").textContent,
  }));
  await withPage({ list_clients: clients }, async (h) => {
    await h.page.waitForSelector(".dashboard-count");
    assert.deepEqual(await clientsCard(h), { count: "2 / 3 kurulu programa bağlı", connected: ["Cursor", "VS Code <b>(Copilot)</b>"], body: "2 / 3 kurulu programa bağlıCursorVS Code <b>(Copilot)</b>" });
  });
  const failures = [
    [[clients[2]], "0 / 1 kurulu programa bağlıHenüz hiçbir programa bağlı değil."],
    [{ error: "okunamadı" }, "Okunamadı."],
  ];
  for (const [answer, body] of failures) {
    await withPage({ list_clients: answer }, async (h) => {
      await h.page.waitForFunction(() => document.getElementById("dashboard-clients-body").textContent !== "Yükleniyor…");
      assert.equal((await clientsCard(h)).body, body);
    });
  }

  const cases = [
    // app_info, shown unready on purpose -> model, status, link
    [ready({ provider: "gemini", model: "gemini-2.5-pro" }), false, ["Google Gemini", "gemini-2.5-pro", "Kullanıma hazır", "Sohbete başla →"]],
    [ready({ provider: "claude_code" }), false, ["Claude Code", "ajanın varsayılan modeli", "Kullanıma hazır", "Sohbete başla →"]],
    [ready({ provider: "anthropic" }), false, ["Anthropic (Claude)", "claude-sonnet-5-5", "Kullanıma hazır", "Sohbete başla →"]],
    [{ ...ready({ provider: "local" }), settings: { ...ready({ provider: "local" }).settings, local_url: null } }, true, ["OpenAI uyumlu API (adres ve anahtar)", "model seçilmedi", "Kullanıma hazır", "Sohbete başla →"]],
    [{ ...ready({ provider: "open_code" }), agents: [] }, true, ["OpenCode", "ajanın varsayılan modeli", "Kurulu değil — Ayarlar'da kurulum adımları var", "Ayarlara git →"]],
    [{ ...ready({ provider: "open_ai" }), provider_keys: [] }, true, ["OpenAI", "gpt-5-mini", "API anahtarı girilmemiş", "Ayarlara git →"]],
  ];
  for (const [info, unready, want] of cases) {
    await withPage({ app_info: info }, async (h) => {
      const got = await h.page.evaluate(() => {
        const c = document.getElementById("dashboard-chat");
        return [c.querySelector(".dashboard-provider").textContent, c.querySelector("#dashboard-model").textContent, c.querySelector("#dashboard-status").textContent, c.querySelector("[data-screen]").textContent];
      });
      assert.deepEqual(got, want, info.settings.provider);
      const wizard = await h.page.$eval("#dashboard-wizard", (b) => [b.textContent, b.title]);
      assert.deepEqual(wizard, ["Kurulum sihirbazı", "Yapay zekâyı değiştirmek ya da kurulumu baştan yapmak için"]);
      await h.page.click("#dashboard-chat [data-screen]");
      assert.equal(await h.page.evaluate(() => __page.state.currentScreen), want[3] === "Sohbete başla →" ? "chat" : "settings");
    }, { layoutUnready: unready });
  }
});

test("the dashboard's buttons: the guide, the wizard, quick access, signing out", async () => {
  await withPage({ logout: null }, async (h) => {
    assert.equal(await text(h, ".dashboard-footer"), "Vadri Zelvo Masaüstü v1.3.14 · Evraklar: /home/ayse/Vadri Zelvo");
    assert.deepEqual(await h.page.$$eval(".dashboard-section-title + .feature-cards .feature-title", (t) => t.map((x) => x.textContent)),
      ["Karar ve mevzuat araması", "Kendi yapay zekânızla", "UYAP ve e-Devlet dosyaları", "Verileriniz bilgisayarınızda"]);
    await h.page.click("#dashboard-guide");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "open_url"));
    assert.deepEqual(await calls(h, "open_url"), [{ path: "/guide" }]);

    const quick = await h.page.$$eval("#dashboard-quick [data-screen]", (bs) => bs.map((b) => [b.dataset.screen, b.textContent]));
    assert.deepEqual(quick, [["search", "🔎 Hızlı Arama"], ["uyap", "⚖️ UYAP"], ["uets", "📨 UETS"], ["vatandas", "🏛️ Vatandaş"], ["bilirkisi", "🧾 Bilirkişi"], ["arabulucu", "🤝 Arabulucu"]]);
    for (const [screen] of quick) {
      await h.page.click(`#dashboard-quick [data-screen=${screen}]`);
      assert.equal(await h.page.evaluate(() => __page.state.currentScreen), screen);
      await h.page.click("[data-nav=account]");
    }
    await h.page.click("#dashboard-clients [data-screen=connect]");
    assert.equal(await h.page.evaluate(() => __page.state.currentScreen), "connect");
    await h.page.click("[data-nav=account]");

    await h.page.click("#dashboard-wizard");
    await h.page.waitForSelector('#wizard-card[data-step="choose"]');
    assert.deepEqual(await h.page.evaluate(() => [__page.wizard.wizardReopened, __page.wizard.wizardOverride]), [true, "choose"]);
    await h.page.click("#wizard-cancel");
    await h.page.waitForSelector("#dashboard-logout");

    // Signed out: the wizard comes back at its sign-in step.
    await h.page.evaluate((i) => (window.__fakeBridge.answers.app_info = { ...i, profile: null }), ready());
    await h.page.click("#dashboard-logout");
    await h.page.waitForSelector('#wizard-card[data-step="account"]');
  });
  // A failed sign-out is shown, and the state is reloaded all the same.
  await withPage({ logout: { error: "Anahtar zincirinden silinemedi: kilitli" } }, async (h) => {
    const loads = (await calls(h, "app_info")).length;
    await h.page.click("#dashboard-logout");
    assert.deepEqual(await flashIs(h, { text: "Anahtar zincirinden silinemedi: kilitli" }), { text: "Anahtar zincirinden silinemedi: kilitli", ok: false });
    assert.equal((await calls(h, "app_info")).length, loads + 1);
  });
});

test("the connect screen: badges, paths, the amber note, guides", async () => {
  const clients = [
    { id: "claude_code", label: "Claude Code", path: "/home/ayse/.claude.json", installed: true, connected: true },
    { id: "cursor", label: "Cursor", path: "/home/ayse/.cursor/mcp.json", installed: true, connected: false },
    { id: "lm_studio", label: "LM <i>Studio</i>", path: null, installed: false, connected: false },
    { id: "gemini_cli", label: "Gemini CLI", path: "/home/ayse/.gemini/settings.json", installed: true, connected: true },
  ];
  await withPage({ app_info: ready({ provider: "gemini" }, { agents: ["gemini_cli"] }), list_clients: clients }, async (h) => {
    await h.page.evaluate(() => window.__fakeBridge.hold("list_clients"));
    await h.page.click("[data-nav=settings]");
    await h.page.click("[data-tab=connect]");
    assert.equal(await text(h, "#connect-list"), "Yükleniyor…");
    assert.deepEqual(await h.page.$$eval(".connect-tile-title", (t) => t.map((x) => x.textContent)), ["1Bağla'ya basın", "2Programı yeniden açın", "3Sorunuzu sorun"]);
    await h.page.evaluate((c) => {
      // The settings card's list came first; the connect screen's is the newest.
      while (window.__fakeBridge.pending("list_clients") > 0) window.__fakeBridge.release("list_clients", c);
    }, clients);
    await h.page.waitForSelector(".connect-card");
    const cards = await h.page.$$eval(".connect-card", (cs) => cs.map((c) => ({
      id: c.id,
      label: c.querySelector(".connect-label").textContent,
      path: [c.querySelector(".connect-path").textContent, c.querySelector(".connect-path").title],
      note: c.querySelector(".connect-note")?.textContent ?? null,
      buttons: Array.from(c.querySelectorAll(".connect-buttons button"), (b) => `${b.textContent}${b.disabled ? " (kapalı)" : ""}`),
    })));
    assert.deepEqual(cards, [
      { id: "client-claude_code", label: "Claude Code Bağlı", path: ["/home/ayse/.claude.json", "/home/ayse/.claude.json"],
        note: "Claude Code'ın kendi penceresinde hazır. Vadri Zelvo'nun Sohbet ekranında da kullanmak için komut aracını kurun: Ayarlar › model sağlayıcısında Claude Code'ı seçin.",
        buttons: ["Bağlantıyı kaldır"] },
      { id: "client-cursor", label: "Cursor", path: ["/home/ayse/.cursor/mcp.json", "/home/ayse/.cursor/mcp.json"], note: null, buttons: ["Bağla"] },
      { id: "client-lm_studio", label: "LM <i>Studio</i> Bulunamadı", path: ["—", ""], note: null, buttons: ["Nasıl kurulur?", "Bağla (kapalı)"] },
      { id: "client-gemini_cli", label: "Gemini CLI Bağlı", path: ["/home/ayse/.gemini/settings.json", "/home/ayse/.gemini/settings.json"], note: null, buttons: ["Bağlantıyı kaldır"] },
    ]);
    await keepScreenshot(h.page, "connect");

    // The guide shows and hides under its card; its links open in the browser.
    await h.page.click("#client-lm_studio [data-client-guide]");
    assert.equal(await h.page.isVisible("#client-lm_studio .connect-guide"), true);
    assert.match(await text(h, "#client-lm_studio .connect-guide .guide"), /^LM Studio, yapay zekâ modellerini/);
    await h.page.click("#client-lm_studio .guide-link");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "open_external"));
    assert.deepEqual(await calls(h, "open_external"), [{ url: "https://lmstudio.ai/download" }]);
    await h.page.click("#client-lm_studio [data-client-guide]");
    assert.equal(await h.page.isHidden("#client-lm_studio .connect-guide"), true);

    // «Ayarlar» in the note opens the settings.
    await h.page.click("#client-claude_code [data-connect-settings]");
    assert.equal(await h.page.evaluate(() => __page.state.currentScreen), "settings");
  });
});

test("connecting, disconnecting, a failure and a new scan", async () => {
  const cursor = (connected) => ({ id: "cursor", label: "Cursor", path: "/h/.cursor/mcp.json", installed: true, connected });
  await withPage({ list_clients: [cursor(false)] }, async (h) => {
    await h.page.evaluate(() => __page.setScreen("connect"));
    await h.page.waitForSelector("#client-cursor");
    const cases = [
      // set_client answer -> the buttons after it and the flash
      [{ error: "Cursor yapılandırması yazılamadı: izin yok" }, ["Bağla"], { text: "Cursor yapılandırması yazılamadı: izin yok", ok: false }, true],
      [[cursor(true)], ["Bağlantıyı kaldır"], { text: "Vadri Zelvo eklendi. Uygulamayı yeniden başlatın.", ok: true }, true],
      [[cursor(false)], ["Bağla"], { text: "Vadri Zelvo kaldırıldı.", ok: true }, false],
    ];
    for (const [answer, buttons, flash, connect] of cases) {
      await h.page.evaluate((a) => {
        window.__fakeBridge.hold("set_client");
        window.__fakeBridge.__next = a;
      }, answer);
      await h.page.click("#client-cursor [data-client-action]");
      assert.equal(await h.page.$eval("#client-cursor [data-client-action]", (b) => b.disabled), true);
      await h.page.evaluate(() => {
        window.__fakeBridge.unhold("set_client");
        window.__fakeBridge.release("set_client", window.__fakeBridge.__next);
      });
      assert.deepEqual(await flashIs(h, flash), flash);
      assert.deepEqual(await h.page.$$eval("#client-cursor [data-client-action]", (bs) => bs.map((b) => b.disabled ? "(kapalı)" : b.textContent)), buttons);
      // The message stays beside the application's card.
      assert.equal(await h.page.$eval(".inline-flash", (f) => f.closest(".connect-card")?.id), "client-cursor");
      assert.deepEqual((await calls(h, "set_client")).at(-1), { id: "cursor", connect });
    }
    // A new scan draws the list again; a failing one is shown and changes nothing.
    await h.page.evaluate((c) => (window.__fakeBridge.answers.list_clients = [c]), cursor(true));
    await h.page.click("#connect-rescan");
    await h.page.waitForSelector("#client-cursor .badge-ok");
    await h.page.evaluate(() => (window.__fakeBridge.answers.list_clients = { error: "Yapılandırmalar okunamadı: izin yok" }));
    await h.page.click("#connect-rescan");
    assert.deepEqual(await flashIs(h, { text: "Yapılandırmalar okunamadı: izin yok" }), { text: "Yapılandırmalar okunamadı: izin yok", ok: false });
    assert.equal(await h.page.$$eval(".connect-card", (c) => c.length), 1);
  });
  // A failing first list: an error, and the list keeps «Yükleniyor…».
  await withPage({ list_clients: { error: "Yapılandırmalar okunamadı: izin yok" } }, async (h) => {
    await h.page.evaluate(() => __page.setScreen("connect"));
    assert.deepEqual(await flashIs(h, { text: "Yapılandırmalar okunamadı: izin yok" }), { text: "Yapılandırmalar okunamadı: izin yok", ok: false });
    assert.equal(await text(h, "#connect-list"), "Yükleniyor…");
  });
});
