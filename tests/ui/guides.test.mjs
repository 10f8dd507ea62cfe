// The install guides: which form a computer gets (macOS, Windows, Linux), the
// return steps, the copy and link buttons, and that commands, labels and
// addresses stay text.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown } from "./harness.mjs";

after(shutdown);

const UA = {
  linux: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
  windows: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
  mac: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
};
const signedIn = {
  version: "1.3.14", base_url: "https://hizmet.example", profile: { name: "Av. Deneme" },
  settings: { provider: "gemini_cli", model: null, effort: null, local_url: null, download_dir: null, output_dir: null, notifications: {} },
  agents: [], provider_keys: [], download_dir: "/d", output_dir: "/o",
};
const quiet = { check_update: null, search_hide: null, refresh_profile: { name: "Av. Deneme" }, rules_sync: { rules: 0, installed: false }, agent_models: [],
  rules_list: [], firm_get: { firm: null, lawyers_here: null }, template_list: [], list_clients: [], open_external: null };
const asUserAgent = (ua) => `Object.defineProperty(navigator, "userAgent", { get: () => ${JSON.stringify(ua)} });`;

// Ready, so the layout shows. The settings screen shows its guide only while
// the chosen agent is missing: that state is drawn unready on purpose.
const ready = readyInfo(signedIn);

async function withPage(options, body, info = ready) {
  const h = await openPage({ ...quiet, app_info: info }, options);
  try {
    await h.page.waitForSelector("[data-nav]", { timeout: 20000 });
    await body(h);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
}

// A guide drawn for a platform: its steps as text and its commands.
function drawn(h, key, platform, withoutReturn = false) {
  return h.page.evaluate(
    ([key, platform, withoutReturn]) => {
      const box = document.createElement("div");
      box.innerHTML = __page.renderGuide(__page.makeAgentGuides(platform)[key], withoutReturn, platform);
      return {
        steps: Array.from(box.querySelectorAll(".guide-steps > li"), (li) => {
          const text = li.cloneNode(true);
          for (const c of text.querySelectorAll(".guide-command")) c.remove();
          return text.textContent.trim();
        }),
        commands: Array.from(box.querySelectorAll(".guide-copy"), (b) => b.dataset.command),
        link: Array.from(box.querySelectorAll(".guide-link"), (b) => [b.dataset.guideUrl, b.textContent]),
      };
    },
    [key, platform, withoutReturn],
  );
}

test("the platform comes from the user agent", async () => {
  await withPage({}, async (h) => {
    const got = await h.page.evaluate((ua) => Object.fromEntries(Object.entries(ua).map(([k, v]) => [k, __page.guidePlatform(v)])), UA);
    assert.deepEqual(got, { linux: "linux", windows: "windows", mac: "mac" });
  });
});

test("the Gemini CLI guide in its macOS, Windows and Linux forms", async () => {
  const returns = [
    "Vadri Zelvo'ya dönün ve aşağıdaki Kurdum, yeniden kontrol et düğmesine basın.",
    "Son olarak Ayarlar › Yapay zekâ bağla ekranına gidin ve bu aracın yanındaki Bağla düğmesine basın.",
  ];
  const sign = "Ekranda seçenekler çıkar: ok tuşlarıyla Use Gemini API Key satırını seçip Enter'a basın ve Google AI Studio'dan aldığınız anahtarı yapıştırın. Bitince komut penceresini kapatabilirsiniz.";
  const waiting = "Pencerede yazılar akar. Bir iki dakika bekleyin; yazılar durup yeniden yazı yazılabilir hâle gelince kurulum bitmiştir.";
  const forms = {
    mac: {
      steps: [
        "Aşağıdaki Node.js indirme sayfasını aç düğmesine basın. Sayfada macOS Installer (.pkg) yazan düğmeye basıp dosyayı indirin.",
        "İndirilen dosyayı açın. Her ekranda Devam ya da İleri deyin, sözleşmeyi kabul edin ve kurulumu bitirin.",
        "Klavyenizde ⌘ (Command) tuşunu basılı tutun ve boşluk tuşuna bir kez basın. Ekranın ortasında bir arama kutusu açılır.",
        "Kutuya Terminal yazın ve Enter tuşuna basın. İçine yazı yazılan küçük bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
        "Aşağıdaki Kopyala düğmesine basın. Komut penceresine bir kez tıklayın, ⌘ ve V tuşlarına birlikte basın (yapıştırılır) ve Enter tuşuna basın.",
        "Pencere sizden Password (şifre) ister: bilgisayarı açarken kullandığınız şifreyi yazın ve Enter'a basın. Yazarken ekranda hiçbir şey görünmez, bu normaldir.",
        waiting,
        "Şimdi bu kelimeyi kopyalayın ve aynı şekilde yapıştırıp Enter'a basın: Komut penceresine bir kez tıklayın, ⌘ ve V tuşlarına birlikte basın (yapıştırılır) ve Enter tuşuna basın.",
        sign,
        ...returns,
      ],
      commands: ["sudo npm install -g @google/gemini-cli", "gemini"],
    },
    windows: {
      steps: [
        "Aşağıdaki Node.js indirme sayfasını aç düğmesine basın. Sayfada Windows Installer (.msi) yazan düğmeye basıp dosyayı indirin.",
        "İndirilen dosyayı açın. Her ekranda Devam ya da İleri deyin, sözleşmeyi kabul edin ve kurulumu bitirin.",
        "Klavyenizdeki Windows tuşuna (sol altta, pencere resmi olan tuş) bir kez basın.",
        "Açılan arama kutusuna PowerShell yazın ve Enter tuşuna basın. İçine yazı yazılan mavi ya da siyah bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
        "Aşağıdaki Kopyala düğmesine basın. Komut penceresine bir kez tıklayın, farenin sağ tuşuna basın (yapıştırılır) ve Enter tuşuna basın.",
        waiting,
        "Şimdi bu kelimeyi kopyalayın ve aynı şekilde yapıştırıp Enter'a basın: Komut penceresine bir kez tıklayın, farenin sağ tuşuna basın (yapıştırılır) ve Enter tuşuna basın.",
        sign,
        ...returns,
      ],
      commands: ["npm install -g @google/gemini-cli", "gemini"],
    },
    linux: {
      steps: [
        "Aşağıdaki Node.js indirme sayfasını aç düğmesine basın. Sayfada işletim sistemi olarak Linux, kurulum yolu olarak nvm seçili olsun; altındaki kutuda Node.js'i kuran birkaç satırlık komut gösterilir.",
        "Aşağıdaki adımlarla komut penceresini açın, sayfadaki kutunun komutlarını kopyalayıp komut penceresine yapıştırın (Ctrl, Shift ve V tuşlarına birlikte basın) ve Enter tuşuna basın. Bitince komut penceresini kapatın.",
        "Klavyenizde Ctrl, Alt ve T tuşlarına birlikte basın. Bir şey açılmazsa uygulamalar menüsünü açın, arama kutusuna Terminal yazın ve Enter tuşuna basın.",
        "İçine yazı yazılan küçük bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
        "Aşağıdaki Kopyala düğmesine basın. Komut penceresine bir kez tıklayın, Ctrl, Shift ve V tuşlarına birlikte basın (yapıştırılır) ve Enter tuşuna basın.",
        waiting,
        "Şimdi bu kelimeyi kopyalayın ve aynı şekilde yapıştırıp Enter'a basın: Komut penceresine bir kez tıklayın, Ctrl, Shift ve V tuşlarına birlikte basın (yapıştırılır) ve Enter tuşuna basın.",
        sign,
        ...returns,
      ],
      commands: ["npm install -g @google/gemini-cli", "gemini"],
    },
  };
  await withPage({}, async (h) => {
    for (const [platform, want] of Object.entries(forms)) {
      const got = await drawn(h, "gemini_cli", platform);
      // A command step's text is followed by its paste instruction; the command sits on its own line.
      assert.deepEqual(got, { ...want, link: [["https://nodejs.org/tr/download", "Node.js indirme sayfasını aç ↗"]] }, platform);
    }
  });
});

test("the wizard leaves out the return steps; Claude Code ends with its sign-in text", async () => {
  const signIn = "Tarayıcınız açılır. Claude hesabınızla giriş yapın ve izin verin. Komut pencereniz bir şey sorarsa Enter ile varsayılanı seçin. Bitince komut penceresini kapatabilirsiniz.";
  await withPage({}, async (h) => {
    for (const platform of ["linux", "windows", "mac"]) {
      const full = await drawn(h, "claude_code", platform);
      const wizard = await drawn(h, "claude_code", platform, true);
      assert.equal(full.steps.length, wizard.steps.length + 2, platform);
      assert.equal(wizard.steps.at(-1), signIn, platform);
      assert.match(wizard.steps.at(-2), /^Şimdi bunu kopyalayın/, platform);
      assert.match(full.steps.at(-1), /^Son olarak Ayarlar › Yapay zekâ bağla ekranına/, platform);
    }
    assert.deepEqual((await drawn(h, "claude_code", "windows")).commands, ["irm https://claude.ai/install.ps1 | iex", "claude"]);
    assert.deepEqual((await drawn(h, "claude_code", "linux")).commands, ["curl -fsSL https://claude.ai/install.sh | bash", "~/.local/bin/claude"]);
    // The reopening step is Windows only, where marked.
    for (const key of ["cursor", "antigravity"]) {
      const reopen = "Komut penceresini kapatın ve yukarıdaki gibi yeniden açın; yeni komut ancak böyle tanınır.";
      assert.ok((await drawn(h, key, "windows")).steps.includes(reopen), key);
      assert.ok(!(await drawn(h, key, "linux")).steps.includes(reopen), key);
    }
    assert.deepEqual((await drawn(h, "cursor", "windows")).commands, ["irm 'https://cursor.com/install?win32=true' | iex", "agent login"]);
    assert.deepEqual((await drawn(h, "open_code", "linux")).commands, ["curl -fsSL https://opencode.ai/install | bash", "~/.opencode/bin/opencode auth login"]);
  });
});

test("commands, link labels and addresses stay text", async () => {
  await withPage({}, async (h) => {
    const got = await h.page.evaluate(() => {
      const box = document.createElement("div");
      box.innerHTML = __page.renderGuide({
        intro: "Giriş",
        link: { url: 'https://x.example/"><img src=x>', label: "<b>Sayfa</b>" },
        steps: [{ text: "Kopyalayın:", command: "echo '<script>alert(1)</script>' && rm -rf \"$HOME\"" }],
      }, false, "linux");
      return {
        code: box.querySelector("code").textContent,
        command: box.querySelector(".guide-copy").dataset.command,
        url: box.querySelector(".guide-link").dataset.guideUrl,
        label: box.querySelector(".guide-link").textContent,
        injected: box.querySelectorAll("img, script, .guide-link b").length,
      };
    });
    assert.deepEqual(got, {
      code: "echo '<script>alert(1)</script>' && rm -rf \"$HOME\"",
      command: "echo '<script>alert(1)</script>' && rm -rf \"$HOME\"",
      url: 'https://x.example/"><img src=x>',
      label: "<b>Sayfa</b> ↗",
      injected: 0,
    });
  });
});

test("in the settings screen: the guide of this computer, its copy and link buttons", async () => {
  const init = (ua) => [
    asUserAgent(ua),
    "Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => { (window.__copied ||= []).push(t); return Promise.resolve(); } } });",
  ];
  for (const [platform, ua, first] of [
    ["windows", UA.windows, "npm install -g @google/gemini-cli"],
    ["linux", UA.linux, "npm install -g @google/gemini-cli"],
  ]) {
    await withPage({ init: init(ua), layoutUnready: true }, async (h) => {
      await h.page.click("[data-nav=settings]");
      await h.page.waitForSelector("#agent-help .guide-copy");
      const text = await h.page.textContent("#agent-help");
      assert.equal(text.includes("PowerShell"), platform === "windows", platform);
      assert.equal(text.includes("Ctrl, Alt ve T"), platform === "linux", platform);
      assert.equal(text.includes("Password"), false, platform);
      await h.page.click("#agent-help .guide-copy");
      await h.page.waitForFunction(() => document.querySelector(".inline-flash"));
      assert.deepEqual(await h.page.evaluate(() => [window.__copied, document.querySelector("#agent-help .guide-copy").textContent, document.querySelector(".inline-flash").textContent]), [
        [first], "Kopyalandı ✓", "Kopyalandı. Şimdi komut penceresine yapıştırın.",
      ]);
      await h.page.click("#agent-help .guide-link");
      await h.page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === "open_external"));
      assert.deepEqual((await h.calls()).filter((c) => c.cmd === "open_external").map((c) => c.args), [{ url: "https://nodejs.org/tr/download" }]);
    }, signedIn);
  }
});

test("the client guides", async () => {
  await withPage({}, async (h) => {
    const got = await h.page.evaluate(() => {
      const out = {};
      for (const platform of ["mac", "windows", "linux"]) {
        const guides = __page.makeClientGuides(platform, __page.makeAgentGuides(platform));
        out[platform] = { steps: guides.claude_desktop.steps, link: guides.claude_desktop.link ?? null };
        out.keys = Object.keys(guides);
      }
      return out;
    });
    assert.deepEqual(got.keys, ["claude_desktop", "cursor", "vs_code", "windsurf", "cline", "lm_studio", "claude_code", "gemini_cli", "open_code", "antigravity"]);
    assert.equal(got.mac.steps[1], "İndirilen dosyayı açın ve Claude simgesini <b>Applications (Uygulamalar)</b> klasörüne sürükleyin.");
    assert.equal(got.windows.steps[1], "İndirilen dosyayı açın ve kurulumu bitirin.");
    for (const platform of ["mac", "windows"]) {
      assert.equal(got[platform].steps.length, 4, platform);
      assert.equal(got[platform].link.label, "Claude Desktop indirme sayfasını aç", platform);
    }
    // No Linux version exists: the guide says so and names the other clients, with no download page.
    assert.deepEqual(got.linux, {
      steps: [
        "Claude Desktop'ın Linux sürümü yok; bu bilgisayara kurulamaz.",
        "Vadri Zelvo'yu bu listedeki başka bir yapay zekâ uygulamasıyla kullanın: <b>Cursor</b>, <b>VS Code</b>, <b>Windsurf</b> ya da <b>LM Studio</b>. Claude aboneliğiniz varsa <b>Claude Code</b> da Linux'ta çalışır.",
      ],
      link: null,
    });
  });
});
