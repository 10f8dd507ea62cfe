// The interface core in headless Chromium with the fake bridge: start-up and
// layout, the command wrapper, the update banner, navigation, the profile
// refresh, timers, flashes, appearance, drops and the application events.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

after(shutdown);

const notifications = { enabled: true, always: false, sound: true, show_title: true, completed: true, failed: true, problem: true, stalled: true, denied: true, downloads: false, warn_minutes: 5 };
const profile = { name: "Av. Ayşe Yılmaz", email: "ayse@example.test", fetched_at: 1000 };
const signedOut = { version: "1.3.14", base_url: "https://hizmet.example", profile: null, settings: { provider: "gemini", notifications }, agents: [], provider_keys: [] };
// Signed in and ready: the layout, not the setup wizard.
const signedIn = readyInfo({ ...signedOut, profile });
const quiet = { check_update: null, search_hide: null, refresh_profile: profile, rules_sync: { rules: 3, installed: false, folder: "/k" } };
// 10 March 2026, 14:05 in Istanbul.
const T0 = new Date("2026-03-10T14:05:00+03:00");

async function withPage(answers, options, body) {
  const h = await openPage({ ...quiet, ...answers }, options);
  try {
    await h.page.waitForFunction(() => document.getElementById("app").textContent.length > 0, null, { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

const count = async (h, cmd) => (await h.commands()).filter((c) => c === cmd).length;
const state = (h) => h.page.evaluate(() => JSON.parse(JSON.stringify(__page.state)));

test("signed out: the setup wizard's sign-in step in place of the layout", async () => {
  await withPage({ app_info: signedOut }, {}, async (h) => {
    await h.page.waitForSelector("#wizard-card");
    const r = await h.page.evaluate(() => ({
      wizard: document.querySelector("#app > .wizard") !== null,
      layout: document.querySelector(".layout, [data-nav], #footer") !== null,
      step: document.getElementById("wizard-card").dataset.step,
      inScreen: document.getElementById("wizard-card").parentElement.id,
      flash: document.getElementById("flash").hidden,
    }));
    assert.deepEqual(r, { wizard: true, layout: false, step: "account", inScreen: "screen", flash: true });
    assert.deepEqual(await h.commands(), ["check_update", "app_info", "search_hide"]);
  });
});

test("the signed-in layout", async () => {
  await withPage({ app_info: signedIn }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    const r = await h.page.evaluate(() => ({
      nav: Array.from(document.querySelectorAll("[data-nav]"), (b) => b.textContent),
      current: document.querySelector(".nav-current").textContent,
      brand: document.querySelector(".brand-name").innerHTML,
      user: document.getElementById("footer-user").textContent,
      service: document.getElementById("footer-service").textContent,
      banner: document.getElementById("update-banner").hidden,
      flash: document.getElementById("flash").hidden,
      order: Array.from(document.querySelector(".main").children, (c) => c.id),
    }));
    assert.deepEqual(r, {
      nav: ["Hesabım", "Hızlı Arama", "Evraklarım", "Sohbet", "Portallar", "Ayarlar"],
      current: "Hesabım",
      brand: 'Vadri <span class="accent">Zelvo</span>',
      user: "Av. Ayşe Yılmaz",
      service: "https://hizmet.example · v1.3.14",
      banner: true,
      flash: true,
      order: ["update-banner", "flash", "screen"],
    });
    const cmds = await h.commands();
    // The account screen asks for the applications and the chats it sums up.
    assert.deepEqual(cmds.filter((c) => c !== "rules_sync"), ["check_update", "app_info", "search_hide", "list_clients", "chat_list"]);
    assert.equal(await count(h, "rules_sync"), 1);
  });
});

test("a failing app_info leaves only the start-up error", async () => {
  await withPage({ app_info: { error: "Ayarlar okunamadı: izin yok" }, check_update: "9.9.9" }, {}, async (h) => {
    await h.page.waitForFunction(() => __page.state.availableUpdate === "9.9.9");
    assert.equal(await h.page.innerHTML("#app"), "Uygulama başlatılamadı: Ayarlar okunamadı: izin yok");
  });
});

test("busyCount counts the long-running commands through invokeCounted", async () => {
  const busy = ["uyap_download", "portal_download", "uets_download", "petition_from_answer", "fill_petition_placeholders", "answer_export", "setup_install"];
  await withPage({ app_info: signedOut }, {}, async (h) => {
    for (const cmd of [...busy, "chat_send", "app_info"]) {
      const r = await h.page.evaluate(async (c) => {
        const f = window.__fakeBridge;
        f.hold(c);
        const before = __page.state.busyCount;
        const ok = __page.invokeCounted(c, { n: 1 });
        const bad = __page.invokeCounted(c, { n: 2 });
        const during = __page.state.busyCount;
        f.release(c, "tamam");
        const answer = await ok;
        const afterOne = __page.state.busyCount;
        f.release(c, { error: "İndirme başarısız: bağlantı koptu" });
        const error = await bad.then(() => null, (e) => e);
        f.unhold(c);
        return { before, during, afterOne, end: __page.state.busyCount, answer, error, args: f.calls.slice(-2).map((x) => x.args) };
      }, cmd);
      const counted = busy.includes(cmd) ? 1 : 0;
      assert.deepEqual(
        r,
        { before: 0, during: 2 * counted, afterOne: counted, end: 0, answer: "tamam", error: "İndirme başarısız: bağlantı koptu", args: [{ n: 1 }, { n: 2 }] },
        cmd,
      );
    }
  });
});

test("the update banner asks first when work is running", async () => {
  const work = ["yanıtı yazılan bir sohbet", "süren bir evrak indirme ya da dosya oluşturma", "taranmış evrak okuma"];
  const cases = [
    // chat busy, a download running, OCR running, answer of ask -> texts asked about, installed
    [false, false, false, null, null, true],
    [true, true, false, false, [work[0], work[1]], false],
    [true, true, false, true, [work[0], work[1]], true],
    [false, false, true, true, [work[2]], true],
    [true, true, true, false, work, false],
  ];
  for (const [chat, download, ocr, yes, asked, installed] of cases) {
    const name = JSON.stringify({ chat, download, ocr, yes });
    await withPage({ app_info: signedIn, check_update: "1.4.0", ask: yes, install_update: null }, {}, async (h) => {
      await h.page.waitForSelector("#update-install");
      assert.equal(await h.page.textContent("#update-banner span"), "Vadri Zelvo 1.4.0 sürümü hazır.");
      if (!chat && !ocr) await keepScreenshot(h.page, "update-banner");
      await h.page.evaluate(([c, d, o]) => {
        __page.chatTabs[0].busy = c;
        __page.setOcrRunning(o ? 1 : 0);
        if (d) {
          window.__fakeBridge.hold("uyap_download");
          __page.invokeCounted("uyap_download", {});
        }
      }, [chat, download, ocr]);
      await h.page.click("#update-install");
      if (installed) await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "install_update"));
      else await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "ask"));
      const calls = await h.calls();
      const ask = calls.filter((c) => c.cmd === "ask");
      if (asked) {
        assert.deepEqual(ask.map((c) => c.args), [{ message: `Şu an devam eden iş var: ${asked.join(", ")}. Güncelleme uygulamayı yeniden başlatır ve bu iş yarıda kalır. Emin misiniz?` }], name);
      } else {
        assert.deepEqual(ask, [], name);
      }
      assert.equal(calls.some((c) => c.cmd === "install_update"), installed, name);
    });
  }
});

test("installing: the button waits, and a failure is flashed with the button usable again", async () => {
  await withPage({ app_info: signedIn, check_update: "1.4.0" }, {}, async (h) => {
    await h.page.waitForSelector("#update-install");
    await h.page.evaluate(() => window.__fakeBridge.hold("install_update"));
    await h.page.click("#update-install");
    await h.page.waitForFunction(() => window.__fakeBridge.pending("install_update") === 1);
    assert.deepEqual(await h.page.$eval("#update-install", (b) => [b.disabled, b.textContent]), [true, "Güncelleniyor…"]);
    await h.page.evaluate(() => window.__fakeBridge.release("install_update", { error: "Güncelleme kurulamadı: imza geçersiz" }));
    await h.page.waitForFunction(() => !document.getElementById("update-install").disabled);
    assert.deepEqual(await h.page.$eval("#update-install", (b) => [b.disabled, b.textContent]), [false, "Güncelle"]);
    assert.deepEqual(await h.page.$eval("#flash", (f) => [f.hidden, f.textContent, f.getAttribute("role")]), [false, "Güncelleme kurulamadı: imza geçersiz", "alert"]);
  });
  await withPage({ app_info: signedIn, check_update: { error: "Güncelleme denetlenemedi: bağlantı yok" } }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "check_update"));
    assert.equal(await h.page.$eval("#update-banner", (b) => b.hidden), true);
    assert.equal(await h.page.$eval("#flash", (f) => f.hidden), true);
  });
});

test("navigation: Portallar returns to the last portal tab, Ayarlar always opens Genel", async () => {
  await withPage({ app_info: signedIn }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    const shown = () =>
      h.page.evaluate(() => ({
        screen: __page.state.currentScreen,
        nav: document.querySelector(".nav-current").dataset.nav,
        tabs: Array.from(document.querySelectorAll("[data-tab]"), (t) => t.querySelector(".group-tab-label").textContent + "/" + t.querySelector(".group-tab-subtitle").textContent),
        current: Array.from(document.querySelectorAll('[data-tab][aria-current="page"]'), (t) => t.dataset.tab),
      }));
    const steps = [
      ["[data-nav=uyap]", "uyap", "uyap"],
      ["[data-tab=uets]", "uets", "uyap"],
      ["[data-nav=chat]", "chat", "chat"],
      ["[data-nav=uyap]", "uets", "uyap"],
      ["[data-tab=vatandas]", "vatandas", "uyap"],
      ["[data-nav=settings]", "settings", "settings"],
      ["[data-tab=connect]", "connect", "settings"],
      ["[data-nav=search]", "search", "search"],
      ["[data-nav=settings]", "settings", "settings"],
      ["[data-nav=uyap]", "vatandas", "uyap"],
    ];
    for (const [click, screen, nav] of steps) {
      await h.page.click(click);
      const s = await shown();
      assert.equal(s.screen, screen, click);
      assert.equal(s.nav, nav, click);
      assert.deepEqual(s.current, s.tabs.length ? [screen] : [], click);
    }
    await h.page.click("[data-nav=uyap]");
    await keepScreenshot(h.page, "portals");
    assert.deepEqual((await shown()).tabs, ["UYAP/Avukat Portal", "UETS/Elektronik tebligat", "Bilirkişi/Atanan dosyalar", "Arabulucu/Arabuluculuk işleri", "Vatandaş/Kendi dosyalarınız"]);
    await h.page.click("[data-nav=settings]");
    assert.deepEqual((await shown()).tabs, ["Genel/Sağlayıcı ve görünüm", "Yapay zekâ bağla/Yapay zekâ programları"]);

    // Every drawing hides the embedded search view once: the layout's, and the
    // search screen's own for the search screen; an open reader drawer goes.
    const before = await count(h, "search_hide");
    await h.page.click("[data-nav=search]");
    assert.equal(await count(h, "search_hide"), before + 1);
    await h.page.evaluate(() => document.body.insertAdjacentHTML("beforeend", '<div id="doc-drawer">okuyucu</div>'));
    await h.page.click("[data-nav=library]");
    assert.equal(await count(h, "search_hide"), before + 2);
    assert.equal(await h.page.$("#doc-drawer"), null);
  });
});

test("a refreshed profile redraws only when more than its fetch time changed", async () => {
  await withPage({ app_info: signedIn, refresh_profile: { ...profile, fetched_at: 2000 } }, { clock: T0 }, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.evaluate(() => (document.getElementById("screen").__drawn = 1));
    await h.page.clock.runFor(1500);
    await h.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === "refresh_profile").length === 1);
    await h.page.evaluate(() => 0); // the page has run its pending promise callbacks
    assert.equal(await h.page.evaluate(() => document.getElementById("screen").__drawn), 1, "same profile: not redrawn");
    assert.equal((await state(h)).appState.profile.fetched_at, 2000, "the new profile is kept");

    await h.page.evaluate((p) => (window.__fakeBridge.answers.refresh_profile = { ...p, name: "Av. Ayşe Yılmaz Kaya" }), profile);
    await h.page.clock.runFor(300000);
    await h.page.waitForFunction(() => document.getElementById("footer-user").textContent === "Av. Ayşe Yılmaz Kaya");
    assert.equal(await h.page.evaluate(() => document.getElementById("screen").__drawn), undefined);

    // The service no longer knows this computer: the state is reloaded and the user told.
    await h.page.evaluate((info) => {
      window.__fakeBridge.answers.refresh_profile = null;
      window.__fakeBridge.answers.app_info = info;
    }, signedOut);
    const loads = await count(h, "app_info");
    await h.page.clock.runFor(300000);
    await h.page.waitForFunction(() => !document.getElementById("flash").hidden);
    assert.equal(await count(h, "app_info"), loads + 1);
    // The setup wizard is back at its sign-in step, with the message in its own box.
    assert.equal(await h.page.$eval("#wizard-card", (c) => c.dataset.step), "account");
    assert.equal(
      await h.page.textContent("#flash"),
      "Bu bilgisayar hesabınızın masaüstü cihazlarından kaldırıldı ya da oturum sona erdi. Kullanmak için yeniden giriş yapın.",
    );
  });
  await withPage({ app_info: signedOut, refresh_profile: null }, { clock: T0 }, async (h) => {
    await h.page.waitForSelector("#wizard-card");
    await h.page.evaluate(() => (document.getElementById("screen").__drawn = 1));
    await h.page.clock.runFor(1500);
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "refresh_profile"));
    await h.page.evaluate(() => 0); // the page has run its pending promise callbacks
    assert.equal(await count(h, "app_info"), 1);
    assert.equal(await h.page.$eval("#flash", (f) => f.hidden), true);
    assert.equal(await h.page.evaluate(() => document.getElementById("screen").__drawn), 1);
  });
});

test("the timers: update check, profile refresh, focus refresh and rules synchronisation", async () => {
  await withPage({ app_info: signedIn, refresh_profile: profile, rules_sync: { rules: 12, installed: true, folder: "/k" } }, { clock: T0 }, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.waitForFunction(() => __page.state.rulesStatus !== "");
    const counts = async () => ({ update: await count(h, "check_update"), profile: await count(h, "refresh_profile"), rules: await count(h, "rules_sync") });
    assert.deepEqual(await counts(), { update: 1, profile: 0, rules: 1 });
    assert.equal((await state(h)).rulesStatus, "12 kural · son eşitleme 14:05 · başlangıç kuralları kuruldu");

    const steps = [
      // advance (ms), then the expected counts
      [1499, { update: 1, profile: 0, rules: 1 }],
      [1, { update: 1, profile: 1, rules: 1 }],
      [299999, { update: 1, profile: 1, rules: 1 }],
      [1, { update: 1, profile: 2, rules: 1 }],
      [21600000 - 301500, { update: 2, profile: 72, rules: 1 }],
    ];
    for (const [ms, want] of steps) {
      await h.page.clock.runFor(ms);
      assert.deepEqual(await counts(), want, `after ${ms}`);
    }

    // Window focus refreshes at most once a minute.
    const focus = async () => {
      await h.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      return count(h, "refresh_profile");
    };
    await h.page.clock.runFor(1500); // just past a 5-minute refresh
    const base = await count(h, "refresh_profile");
    assert.equal(await focus(), base + 1);
    await h.page.clock.runFor(59000);
    assert.equal(await focus(), base + 1);
    await h.page.clock.runFor(1000);
    assert.equal(await focus(), base + 2);

    // A reload starts a synchronisation only more than 5 minutes after the last one began,
    // and never while one runs.
    await h.page.evaluate(() => __page.syncRules());
    await h.page.evaluate(() => __page.loadAppState());
    await h.page.clock.runFor(300000);
    await h.page.evaluate(() => __page.loadAppState());
    const rules = await count(h, "rules_sync");
    await h.page.clock.runFor(1);
    await h.page.evaluate(() => {
      window.__fakeBridge.hold("rules_sync");
      return __page.loadAppState();
    });
    assert.equal(await count(h, "rules_sync"), rules + 1);
    await h.page.clock.runFor(300001);
    await h.page.evaluate(() => __page.loadAppState());
    assert.equal(await count(h, "rules_sync"), rules + 1);
    await h.page.evaluate(() => {
      document.getElementById("screen").insertAdjacentHTML("beforeend", '<p id="rules-status"></p>');
      window.__fakeBridge.release("rules_sync", { error: "Kurallar eşitlenemedi: sunucu yanıt vermedi" });
    });
    await h.page.waitForFunction(() => !__page.state.rulesSyncRunning);
    assert.equal(await h.page.textContent("#rules-status"), "Kurallar eşitlenemedi: sunucu yanıt vermedi");
    assert.equal(await h.page.$eval("#flash", (f) => f.hidden), true, "a failed synchronisation is not flashed");
  });
});

// A screen with a card, a form whose submit button sits in its own row, a
// single-line flex row of buttons and a plain element.
const FLASH_SCREEN = `
  <div class="card" id="card-a"><p>Kart</p><button type="button" id="btn-a">Kaydet</button></div>
  <form id="form-b"><input name="x" class="field"><div id="actions-b"><button id="btn-b">Gönder</button></div><p id="tail-b">son</p></form>
  <div id="row-c" style="display:flex"><button type="button" id="btn-c">Bir</button><button type="button">İki</button></div>
  <div id="plain-d"><span id="text-d">metin</span></div>`;

test("flash placement next to the element worked with", async () => {
  await withPage({ app_info: signedIn }, { clock: T0 }, async (h) => {
    await h.page.waitForSelector("#footer");
    const draw = () => h.page.evaluate((html) => (document.getElementById("screen").innerHTML = html), FLASH_SCREEN);
    await draw();
    await h.page.evaluate(() => document.getElementById("form-b").addEventListener("submit", () => __page.showFlash("Form kaydedilemedi: alan boş")));
    const where = () =>
      h.page.evaluate(() => {
        const f = document.querySelectorAll(".inline-flash");
        const box = document.getElementById("flash");
        return {
          inline: Array.from(f, (e) => ({ parent: e.parentElement.id, after: e.previousElementSibling ? e.previousElementSibling.id : null, role: e.getAttribute("role"), text: e.textContent, ok: e.classList.contains("flash-ok") })),
          box: box.hidden ? null : { text: box.textContent, role: box.getAttribute("role") },
        };
      });
    const cases = [
      // click, message, ok -> where the message goes
      ["#btn-a", "Kaydedildi.", true, { inline: [{ parent: "card-a", after: "btn-a", role: "status", text: "Kaydedildi.", ok: true }], box: null }],
      ["#btn-b", null, false, { inline: [{ parent: "form-b", after: "actions-b", role: "alert", text: "Form kaydedilemedi: alan boş", ok: false }], box: null }],
      ["#btn-c", "Satır hatası", false, { inline: [{ parent: "screen", after: "row-c", role: "alert", text: "Satır hatası", ok: false }], box: null }],
      ["#text-d", "Metin hatası", false, { inline: [{ parent: "text-d", after: null, role: "alert", text: "Metin hatası", ok: false }], box: null }],
      ["#footer", "Sayfa hatası", false, { inline: [], box: { text: "Sayfa hatası", role: "alert" } }],
      ["#footer", "Sayfa başarısı", true, { inline: [], box: { text: "Sayfa başarısı", role: "status" } }],
    ];
    for (const [click, message, ok, want] of cases) {
      await h.page.click(click);
      if (message !== null) await h.page.evaluate(([m, o]) => __page.showFlash(m, o), [message, ok]);
      assert.deepEqual(await where(), want, click);
      if (click === "#btn-c") await keepScreenshot(h.page, "inline-flash");
    }

    // A submit of another form takes the old inline message away.
    await h.page.click("#btn-a");
    await h.page.evaluate(() => __page.showFlash("Kart hatası"));
    await h.page.evaluate(() => {
      document.getElementById("screen").insertAdjacentHTML("beforeend", '<form id="form-e"><button id="btn-e">Ara</button></form>');
    });
    await h.page.click("#btn-e");
    assert.deepEqual(await where(), { inline: [], box: null });

    // A redrawn card keeps its message beside the new element with the same id.
    await draw();
    await h.page.click("#btn-a");
    await h.page.evaluate(() => __page.showFlash("Kart hatası"));
    await draw();
    await h.page.waitForSelector("#card-a .inline-flash");
    assert.deepEqual((await where()).inline.map((f) => [f.parent, f.text]), [["card-a", "Kart hatası"]]);

    // A redraw of the same screen keeps it; another screen, even with an element of that id, does not.
    await h.page.evaluate(() => __page.renderLayout());
    await draw();
    await h.page.waitForSelector("#card-a .inline-flash");
    await h.page.click("[data-nav=chat]");
    await draw();
    await h.page.evaluate(() => 0); // the page has run its pending promise callbacks
    assert.deepEqual(await where(), { inline: [], box: null });
    assert.equal((await state(h)).pendingFlash, null);
  });
});

test("flash lifetimes: a success goes after 15 s, an error stays", async () => {
  await withPage({ app_info: signedIn }, { clock: T0 }, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.evaluate((html) => (document.getElementById("screen").innerHTML = html), FLASH_SCREEN);
    const inline = () => h.page.evaluate(() => document.querySelectorAll(".inline-flash").length);
    const box = () => h.page.$eval("#flash", (f) => (f.hidden ? "hidden" : f.classList.contains("flash-fading") ? "fading" : "shown"));

    await h.page.click("#btn-a");
    await h.page.evaluate(() => __page.showFlash("Kaydedildi.", true));
    await h.page.clock.runFor(14999);
    assert.equal(await inline(), 1);
    await h.page.clock.runFor(1);
    assert.equal(await inline(), 0);
    assert.equal((await state(h)).pendingFlash, null);

    await h.page.click("#btn-a");
    await h.page.evaluate(() => __page.showFlash("Kaydedilemedi: disk dolu"));
    await h.page.clock.runFor(600000);
    assert.equal(await inline(), 1);

    await h.page.click("#footer");
    await h.page.evaluate(() => __page.showFlash("Hepsi tamam.", true));
    assert.equal(await inline(), 0, "the next flash replaces the error");
    const steps = [
      [14999, "shown"],
      [1, "fading"],
      [699, "fading"],
      [1, "hidden"],
    ];
    for (const [ms, want] of steps) {
      await h.page.clock.runFor(ms);
      assert.equal(await box(), want, `after ${ms}`);
    }
    await h.page.evaluate(() => __page.showFlash("Bağlantı kurulamadı"));
    await h.page.clock.runFor(600000);
    assert.equal(await box(), "shown");
    // The backend's reading of a scanned document reports through doc-status.
    await h.page.evaluate(() => window.__fakeBridge.emit("doc-status", { ok: true, message: "Taranmış evrak okundu: dilekce.pdf" }));
    assert.deepEqual(await h.page.$eval("#flash", (f) => [f.textContent, f.getAttribute("role")]), ["Taranmış evrak okundu: dilekce.pdf", "status"]);
    // Its reports go to the box and leave the message beside a card alone; a
    // success gives way to an error of the last few seconds.
    const status = (ok, message) => h.page.evaluate(([ok, message]) => window.__fakeBridge.emit("doc-status", { ok, message }), [ok, message]);
    const both = () => h.page.evaluate(() => [document.querySelector(".inline-flash")?.textContent ?? null, document.getElementById("flash").hidden ? null : document.getElementById("flash").textContent]);
    await h.page.click("#btn-a");
    await h.page.evaluate(() => __page.showFlash("Evrak indirilemedi (HTTP 500)."));
    await status(true, "Taranmış evrak okunuyor: a.pdf (1/2)");
    assert.deepEqual(await both(), ["Evrak indirilemedi (HTTP 500).", null]);
    await h.page.clock.runFor(5000);
    await status(true, "Taranmış evrak okundu: a.pdf");
    assert.deepEqual(await both(), ["Evrak indirilemedi (HTTP 500).", "Taranmış evrak okundu: a.pdf"]);
    await status(false, "Evrak okunamadı: b.pdf");
    await status(true, "Taranmış evrak okundu: c.pdf");
    assert.deepEqual(await both(), ["Evrak indirilemedi (HTTP 500).", "Evrak okunamadı: b.pdf"]);
    // A status success fades as a flash of the box does, and a flash shown later is not cut short by it.
    await h.page.clock.runFor(5000);
    await status(true, "Taranmış evrak okundu: d.pdf");
    await h.page.clock.runFor(15700);
    assert.equal(await box(), "hidden");
    await status(true, "Taranmış evrak okundu: e.pdf");
    await h.page.clock.runFor(10000);
    await h.page.click("#footer");
    await h.page.evaluate(() => __page.showFlash("Hepsi tamam.", true));
    await h.page.clock.runFor(14000);
    assert.equal(await box(), "shown");
  });
});

test("appearance: stored theme and zoom, the system preference, and the zoom keys", async () => {
  const cases = [
    // stored, system scheme -> theme, zoom, dark
    [{ theme: "blue", zoom: "95" }, "light", "system", 100, false],
    [{ theme: "dark", zoom: "125" }, "light", "dark", 125, true],
    [{}, "dark", "system", 100, true],
    [{ theme: "light", zoom: "160" }, "dark", "light", 160, false],
    [{ theme: "system", zoom: "abc" }, "light", "system", 100, false],
  ];
  for (const [storage, colorScheme, theme, zoom, dark] of cases) {
    const name = JSON.stringify({ storage, colorScheme });
    await withPage({ app_info: signedIn }, { storage, colorScheme }, async (h) => {
      await h.page.waitForSelector("#footer");
      const r = await h.page.evaluate(() => ({
        prefs: __page.state.uiPrefs,
        dark: document.documentElement.classList.contains("dark"),
        zoom: document.documentElement.style.zoom,
        stored: [localStorage.getItem("theme"), localStorage.getItem("zoom")],
      }));
      assert.deepEqual(r, { prefs: { theme, zoom }, dark, zoom: String(zoom / 100), stored: [theme, String(zoom)] }, name);
    });
  }

  await withPage({ app_info: signedIn }, { storage: { zoom: "140" }, colorScheme: "light" }, async (h) => {
    await h.page.waitForSelector("#footer");
    // The system turning dark turns the page dark while the theme follows it.
    await h.page.emulateMedia({ colorScheme: "dark" });
    await h.page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    await keepScreenshot(h.page, "dark");
    await h.page.evaluate(() => document.getElementById("screen").insertAdjacentHTML("beforeend", '<span id="zoom-value"></span>'));
    const keys = [
      ["Control+Equal", 160],
      ["Control+Shift+Equal", 160],
      ["Control+Digit0", 100],
      ["Control+Minus", 90],
      ["Control+Minus", 80],
      ["Control+Minus", 80],
      ["Control+Alt+Equal", 80],
      ["Equal", 80],
      ["Meta+Equal", 90],
      ["Control+Shift+Equal", 100],
    ];
    for (const [key, want] of keys) {
      await h.page.keyboard.press(key);
      const r = await h.page.evaluate(() => [__page.state.uiPrefs.zoom, document.documentElement.style.zoom, localStorage.getItem("zoom"), document.getElementById("zoom-value").textContent]);
      assert.deepEqual(r, [want, String(want / 100), String(want), `%${want}`], key);
    }
  });
});

test("the drop overlay shows only while the chat input is on screen", async () => {
  await withPage({ app_info: signedIn }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    const drag = (type, paths) =>
      h.page.evaluate(([t, p]) => {
        window.__fakeBridge.drag(t, p);
        return document.getElementById("drop-overlay").hidden;
      }, [type, paths]);
    const setup = async (handler, input) =>
      h.page.evaluate(([withHandler, kind]) => {
        window.__dropped = [];
        __page.setChatDropHandler(withHandler ? (paths) => window.__dropped.push(paths) : undefined);
        const screen = document.getElementById("screen");
        screen.innerHTML = kind === "none" ? "" : `<textarea id="chat-input" ${kind === "hidden" ? 'style="display:none"' : ""}></textarea>`;
      }, [handler, input]);
    const cases = [
      // handler set, chat input -> overlay while over, drop delivered
      [true, "shown", true],
      [true, "none", false],
      [true, "hidden", false],
      [false, "shown", false],
    ];
    for (const [handler, input, wanted] of cases) {
      const name = JSON.stringify({ handler, input });
      await setup(handler, input);
      assert.equal(await drag("enter", []), !wanted, name);
      assert.equal(await drag("over", []), !wanted, name);
      assert.equal(await drag("leave", []), true, name);
      assert.equal(await drag("over", []), !wanted, name);
      assert.equal(await drag("drop", ["/ev/dilekçe.pdf", "/ev/ek 1.udf"]), true, name);
      assert.equal(await drag("drop", []), true, name);
      assert.deepEqual(await h.page.evaluate(() => window.__dropped), wanted ? [["/ev/dilekçe.pdf", "/ev/ek 1.udf"]] : [], name);
    }
    const overlay = await h.page.$eval("#drop-overlay", (o) => [o.textContent, getComputedStyle(o).pointerEvents]);
    assert.deepEqual(overlay, ["Sohbete eklemek için bırakın", "none"]);
  });
});

test("uyap-wait reaches the download's handler when one is set", async () => {
  await withPage({ app_info: signedIn }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    const got = await h.page.evaluate(() => {
      const seen = [];
      window.__fakeBridge.emit("uyap-wait", 21);
      __page.setUyapWaitHandler((s) => seen.push(s));
      window.__fakeBridge.emit("uyap-wait", 21);
      __page.setUyapWaitHandler(undefined);
      window.__fakeBridge.emit("uyap-wait", 5);
      return seen;
    });
    assert.deepEqual(got, [21]);
  });
});

test("providers and the API-key help", async () => {
  await withPage({ app_info: signedIn, open_external: null }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    const ids = ["anthropic", "open_ai", "gemini", "local", "claude_code", "cursor", "gemini_cli", "open_code", "antigravity"];
    const r = await h.page.evaluate((list) => ({
      order: __page.providerTable.map((p) => p.id),
      api: list.map((id) => __page.isApiKeyProvider(id)),
      help: list.map((id) => __page.keyHelp(id) !== ""),
    }), ids);
    assert.deepEqual(r.order, ids);
    assert.deepEqual(r.api, [true, true, true, false, false, false, false, false, false]);
    assert.deepEqual(r.help, [true, true, true, false, false, false, false, false, false]);

    await h.page.evaluate(() => (document.getElementById("screen").innerHTML = `<form id="key-form">${__page.keyHelp("gemini")}</form>`));
    const box = await h.page.evaluate(() => ({
      title: document.querySelector(".key-help-title").textContent,
      steps: document.querySelectorAll(".key-help-steps li").length,
      last: document.querySelector(".key-help-steps li:last-child").textContent,
      note: document.querySelector(".key-help-note").textContent,
    }));
    assert.deepEqual(box, {
      title: "Anahtarı nasıl alırım?",
      steps: 5,
      last: "Bu ekrana dönün, aşağıdaki kutuya yapıştırın (Ctrl+V, Mac'te ⌘+V) ve «Kaydet»e basın.",
      note: "En kolayı budur: kredi kartı istemez, ücretsiz kullanım hakkı vardır.",
    });
    await h.page.click("text=Anahtar sayfasını aç ↗");
    await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "open_external"));
    const opened = (await h.calls()).filter((c) => c.cmd === "open_external").map((c) => c.args);
    assert.deepEqual(opened, [{ url: "https://aistudio.google.com/app/apikey" }]);
  });
});

test("desktop notifications follow the settings, the focus and the permission", async () => {
  const base = { enabled: true, always: true, sound: false, show_title: false, completed: true };
  const cases = [
    // notification settings, permission -> what is sent
    [base, "granted", { title: "Sohbet tamamlandı", body: "Yanıt hazır." }],
    [{ ...base, show_title: true }, "granted", { title: "Sohbet tamamlandı", body: "Yanıt hazır.: Kira davası" }],
    [{ ...base, sound: true }, "granted", { title: "Sohbet tamamlandı", body: "Yanıt hazır.", sound: "default" }],
    [{ ...base, enabled: false }, "granted", null],
    [{ ...base, completed: false }, "granted", null],
    [{ ...base, always: false }, "granted", null], // the page has the focus
    [base, "denied", null],
  ];
  for (const [n, permission, sent] of cases) {
    const info = { ...signedIn, settings: { ...signedIn.settings, notifications: n } };
    await withPage({ app_info: info }, {}, async (h) => {
      await h.page.waitForSelector("#footer");
      await h.page.bringToFront();
      const got = await h.page.evaluate(async (p) => {
        window.__fakeBridge.permission = p;
        await __page.notifyDesktop("completed", "Sohbet tamamlandı", "Yanıt hazır.", "Kira davası");
        return window.__fakeBridge.calls.filter((c) => c.cmd === "(notification)").map((c) => c.args);
      }, permission);
      assert.deepEqual(got, sent ? [sent] : [], JSON.stringify({ n, permission }));
    });
  }
  // A failure goes to the diagnostic log only.
  const info = { ...signedIn, settings: { ...signedIn.settings, notifications: base } };
  await withPage({ app_info: info, diag_note: null }, {}, async (h) => {
    await h.page.waitForSelector("#footer");
    await h.page.evaluate(async () => {
      window.zelvo.notification.isPermissionGranted = () => Promise.reject("izin sorgulanamadı");
      await __page.notifyDesktop("completed", "Sohbet tamamlandı", "Yanıt hazır.");
    });
    const notes = (await h.calls()).filter((c) => c.cmd === "diag_note").map((c) => c.args);
    assert.deepEqual(notes, [{ text: "Bildirim gösterilemedi: izin sorgulanamadı" }]);
  });
});

// WCAG 2.2 AA for the colours the page chooses itself: orange link text at
// least 4.5:1 against what lies behind it, the keyboard's focus ring at least
// 3:1, in both themes. The ratios are computed from the drawn colours, with
// translucent backgrounds laid over what lies under them.
test("links and focus rings meet the contrast minimums in both themes", async () => {
  const measure = () => {
    const rgba = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1,
    });
    // The colour behind an element: its own background and its ancestors', laid over each other.
    const behind = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c.a > 0) layers.push(c);
        if (c.a >= 1) break;
      }
      return layers.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
    };
    const luminance = ({ r, g, b }) => {
      const f = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (x, y) => {
      const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
      return Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
    };
    return { behind, ratio, rgba };
  };
  const views = {
    chat: async (h) => {
      await h.page.evaluate(() => {
        __page.setScreen("chat");
        __page.currentTab.log = [
          { role: "user", text: "Soru" },
          { role: "assistant", text: "Bkz. [Yargıtay 3. HD](https://x.test/documents/decisions/abc-12)." },
        ];
        __page.renderChat();
      });
      await h.page.waitForSelector("#chat-log .md-doc-link");
      return ["#chat-open-settings", "#chat-log .md-doc-link"];
    },
    history: async (h) => {
      await h.page.evaluate(() => { __page.setScreen("chat"); __page.chatSubTab = "history"; __page.renderChat(); });
      await h.page.waitForSelector(".chat-history-title");
      return [".chat-history-title"];
    },
    settings: async (h) => {
      await h.page.evaluate(() => __page.setScreen("settings"));
      await h.page.waitForSelector(".theme-current");
      return [".theme-current"];
    },
  };
  // Signed in without the provider's key: the chat shows its key notice and its link to the settings.
  const answers = {
    app_info: { ...signedOut, profile }, chat_folders: [], are_files: [], chat_list: [{ id: "k", title: "Kira", provider: "gemini", created_at: 1, updated_at: 2, message_count: 2 }],
    provider_models: [], rules_list: [], firm_get: { firm: null, lawyers_here: null }, template_list: [], list_clients: [],
  };
  for (const colorScheme of ["light", "dark"]) {
    await withPage(answers, { colorScheme, layoutUnready: true }, async (h) => {
      await h.page.waitForSelector("#footer");
      assert.equal(await h.page.evaluate(() => document.documentElement.classList.contains("dark")), colorScheme === "dark");
      const found = [];
      for (const [view, show] of Object.entries(views)) {
        const selectors = await show(h);
        const links = await h.page.evaluate(([m, list]) => {
          const { behind, ratio, rgba } = new Function(`return (${m})()`)();
          return list.map((s) => { const el = document.querySelector(s); return [s, ratio(rgba(getComputedStyle(el).color), behind(el))]; });
        }, [measure.toString(), selectors]);
        for (const [s, r] of links) {
          found.push(`${view} ${s}`);
          assert.ok(r >= 4.5, `${colorScheme}: ${view} ${s} is ${r}:1`);
        }
        // The focus ring of every control the keyboard reaches on the screen, against what lies around it.
        await h.page.evaluate(() => document.activeElement && document.activeElement.blur());
        const rings = [];
        for (let i = 0; i < 12; i++) {
          await h.page.keyboard.press("Tab");
          rings.push(await h.page.evaluate((m) => {
            const { behind, ratio, rgba } = new Function(`return (${m})()`)();
            const el = document.activeElement;
            if (!el || el === document.body) return null;
            const st = getComputedStyle(el);
            const around = behind(el.parentElement);
            return { what: `${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}.${el.className}`, style: st.outlineStyle, width: parseFloat(st.outlineWidth),
                     ratio: ratio(rgba(st.outlineColor), around) };
          }, measure.toString()));
        }
        for (const ring of rings.filter(Boolean)) {
          assert.notEqual(ring.style, "none", `${colorScheme}: ${view} ${ring.what} shows no focus ring`);
          assert.ok(ring.width >= 2, `${colorScheme}: ${view} ${ring.what}`);
          assert.ok(ring.ratio >= 3, `${colorScheme}: ${view} ${ring.what}'s ring is ${ring.ratio}:1`);
        }
        assert.ok(rings.filter(Boolean).length >= 6, `${view}: the keyboard reached its controls`);
      }
      assert.equal(found.length, 4);
    });
  }
});
