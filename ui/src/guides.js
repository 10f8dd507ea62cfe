// Install guides: step-by-step texts, for someone who has never opened a
// terminal, that install a command-line AI agent (agentGuides) or an AI
// application the research server can be connected to (clientGuides).
// A guide is { intro, link?: { url, label }, steps }, where a step is an HTML
// text or { text, command }. Intro and step texts are constants of this file
// and go into the page as HTML; commands, link labels and addresses are data
// to the drawing and are always escaped.

import { showFlash } from "./flash.js";
import { errorText, escapeHtml } from "./html.js";

// The computer the webview runs on, from its user agent: "windows", "mac" or
// "linux" (anything else is drawn as Linux, the shell's own platform).
export function guidePlatform(userAgent = navigator.userAgent) {
  const ua = String(userAgent || "");
  if (ua.includes("Windows")) return "windows";
  if (ua.includes("Mac")) return "mac";
  return "linux";
}

export function isWindowsUi() {
  return guidePlatform() === "windows";
}

const GUIDE_TEXTS = Object.freeze({
  terminal: {
    mac: [
      "Klavyenizde <b>⌘ (Command)</b> tuşunu basılı tutun ve <b>boşluk</b> tuşuna bir kez basın. Ekranın ortasında bir arama kutusu açılır.",
      "Kutuya <b>Terminal</b> yazın ve <b>Enter</b> tuşuna basın. İçine yazı yazılan küçük bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
    ],
    windows: [
      "Klavyenizdeki <b>Windows</b> tuşuna (sol altta, pencere resmi olan tuş) bir kez basın.",
      "Açılan arama kutusuna <b>PowerShell</b> yazın ve <b>Enter</b> tuşuna basın. İçine yazı yazılan mavi ya da siyah bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
    ],
    linux: [
      "Klavyenizde <b>Ctrl</b>, <b>Alt</b> ve <b>T</b> tuşlarına birlikte basın. Bir şey açılmazsa uygulamalar menüsünü açın, arama kutusuna <b>Terminal</b> yazın ve <b>Enter</b> tuşuna basın.",
      "İçine yazı yazılan küçük bir pencere açılır. Bu pencereye «komut penceresi» diyeceğiz.",
    ],
  },
  paste: {
    mac: "Komut penceresine bir kez tıklayın, <b>⌘</b> ve <b>V</b> tuşlarına birlikte basın (yapıştırılır) ve <b>Enter</b> tuşuna basın.",
    windows: "Komut penceresine bir kez tıklayın, farenin <b>sağ</b> tuşuna basın (yapıştırılır) ve <b>Enter</b> tuşuna basın.",
    linux: "Komut penceresine bir kez tıklayın, <b>Ctrl</b>, <b>Shift</b> ve <b>V</b> tuşlarına birlikte basın (yapıştırılır) ve <b>Enter</b> tuşuna basın.",
  },
  firstCommand: "Aşağıdaki <b>Kopyala</b> düğmesine basın.",
  secondCommand: "Şimdi bunu kopyalayın ve aynı şekilde yapıştırıp Enter'a basın:",
  secondWord: "Şimdi bu kelimeyi kopyalayın ve aynı şekilde yapıştırıp Enter'a basın:",
  waiting: "Pencerede yazılar akar. Bir iki dakika bekleyin; yazılar durup yeniden yazı yazılabilir hâle gelince kurulum bitmiştir.",
  reopen: "Komut penceresini kapatın ve yukarıdaki gibi yeniden açın; yeni komut ancak böyle tanınır.",
  nodeDownload: {
    mac: "Aşağıdaki <b>Node.js indirme sayfasını aç</b> düğmesine basın. Sayfada <b>macOS Installer (.pkg)</b> yazan düğmeye basıp dosyayı indirin.",
    windows: "Aşağıdaki <b>Node.js indirme sayfasını aç</b> düğmesine basın. Sayfada <b>Windows Installer (.msi)</b> yazan düğmeye basıp dosyayı indirin.",
    linux: "Aşağıdaki <b>Node.js indirme sayfasını aç</b> düğmesine basın. Sayfada işletim sistemi olarak <b>Linux</b>, kurulum yolu olarak <b>nvm</b> seçili olsun; altındaki kutuda Node.js'i kuran birkaç satırlık komut gösterilir.",
  },
  nodeInstall: {
    mac: "İndirilen dosyayı açın. Her ekranda <b>Devam</b> ya da <b>İleri</b> deyin, sözleşmeyi kabul edin ve kurulumu bitirin.",
    windows: "İndirilen dosyayı açın. Her ekranda <b>Devam</b> ya da <b>İleri</b> deyin, sözleşmeyi kabul edin ve kurulumu bitirin.",
    linux: "Aşağıdaki adımlarla komut penceresini açın, sayfadaki kutunun komutlarını kopyalayıp komut penceresine yapıştırın (<b>Ctrl</b>, <b>Shift</b> ve <b>V</b> tuşlarına birlikte basın) ve <b>Enter</b> tuşuna basın. Bitince komut penceresini kapatın.",
  },
  password:
    "Pencere sizden <b>Password</b> (şifre) ister: bilgisayarı açarken kullandığınız şifreyi yazın ve Enter'a basın. Yazarken ekranda hiçbir şey görünmez, bu normaldir.",
  claudeDesktopInstall: {
    mac: "İndirilen dosyayı açın ve Claude simgesini <b>Applications (Uygulamalar)</b> klasörüne sürükleyin.",
    windows: "İndirilen dosyayı açın ve kurulumu bitirin.",
  },
});

const returnSteps = Object.freeze([
  "Vadri Zelvo'ya dönün ve aşağıdaki <b>Kurdum, yeniden kontrol et</b> düğmesine basın.",
  "Son olarak <b>Ayarlar › Yapay zekâ bağla</b> ekranına gidin ve bu aracın yanındaki <b>Bağla</b> düğmesine basın.",
]);

// The makers' published addresses.
const GUIDE_ADDRESSES = Object.freeze({
  claudeCode: "https://claude.ai",
  cursor: "https://cursor.com/install",
  openCode: "https://opencode.ai/install",
  antigravity: "https://antigravity.google",
  nodeSite: "nodejs.org",
  nodeDownload: "https://nodejs.org/tr/download",
  claudeDesktop: "https://claude.ai/download",
  cursorDownload: "https://cursor.com/downloads",
  vsCode: "https://code.visualstudio.com/download",
  windsurf: "https://windsurf.com/download",
  cline: "https://marketplace.visualstudio.com/items?itemName=saoudrizwan.claude-dev",
  lmStudio: "https://lmstudio.ai/download",
});

export function makeAgentGuides(platform) {
  const win = platform === "windows";
  const T = GUIDE_TEXTS;
  const A = GUIDE_ADDRESSES;
  const terminal = T.terminal[platform];
  const first = (command) => ({ text: T.firstCommand, command });
  const second = (command, word = false) => ({ text: word ? T.secondWord : T.secondCommand, command });
  const reopen = win ? [T.reopen] : [];
  return Object.freeze({
    claude_code: {
      intro: "Claude Code, Claude'un bilgisayara kurulan küçük bir aracıdır. Claude aboneliğiniz (Pro ya da Max) varsa ek ücret ödemezsiniz.",
      steps: [
        ...terminal,
        first(win ? `irm ${A.claudeCode}/install.ps1 | iex` : `curl -fsSL ${A.claudeCode}/install.sh | bash`),
        T.waiting,
        second(win ? "claude" : "~/.local/bin/claude"),
        "Tarayıcınız açılır. Claude hesabınızla giriş yapın ve izin verin. Komut pencereniz bir şey sorarsa <b>Enter</b> ile varsayılanı seçin. Bitince komut penceresini kapatabilirsiniz.",
        ...returnSteps,
      ],
    },
    cursor: {
      intro:
        "Bilgisayarınızdaki Cursor programı tek başına yetmez; Cursor'ın «cursor-agent» adlı küçük komut aracını da kurmanız gerekir. Cursor aboneliğinizle çalışır, ek ücret yoktur.",
      steps: [
        ...terminal,
        first(win ? `irm '${A.cursor}?win32=true' | iex` : `curl ${A.cursor} -fsS | bash`),
        T.waiting,
        ...reopen,
        second(win ? "agent login" : "~/.local/bin/cursor-agent login"),
        "Tarayıcınız açılır. Cursor hesabınızla giriş yapın. Bitince komut penceresini kapatabilirsiniz.",
        ...returnSteps,
      ],
    },
    gemini_cli: {
      intro:
        "Gemini CLI, Google'ın komut aracıdır. Google kişisel hesaplarla girişi kapattığı için yalnızca Gemini API anahtarıyla çalışır; anahtarınız varsa doğrudan «Google Gemini» seçeneği daha kolaydır. Kurmak için önce bilgisayara Node.js adlı ücretsiz bir program gerekir.",
      link: { url: A.nodeDownload, label: "Node.js indirme sayfasını aç" },
      steps: [
        T.nodeDownload[platform],
        T.nodeInstall[platform],
        ...terminal,
        // Node.js through nvm lives in the home folder (~/.nvm/versions/node/<version>/bin,
        // where the agents are looked for): no administrator needed.
        first(platform === "mac" ? "sudo npm install -g @google/gemini-cli" : "npm install -g @google/gemini-cli"),
        ...(platform === "mac" ? [T.password] : []),
        T.waiting,
        second("gemini", true),
        "Ekranda seçenekler çıkar: ok tuşlarıyla <b>Use Gemini API Key</b> satırını seçip Enter'a basın ve Google AI Studio'dan aldığınız anahtarı yapıştırın. Bitince komut penceresini kapatabilirsiniz.",
        ...returnSteps,
      ],
    },
    open_code: {
      intro: "OpenCode ücretsiz bir komut aracıdır. Kurduktan sonra hangi yapay zekâ hesabıyla çalışacağını seçersiniz.",
      steps: [
        ...terminal,
        first(win ? "npm install -g opencode-ai" : `curl -fsSL ${A.openCode} | bash`),
        T.waiting,
        second(win ? "opencode auth login" : "~/.opencode/bin/opencode auth login"),
        "Listeden kullandığınız yapay zekâ hesabını ok tuşlarıyla seçip Enter'a basın ve ekrandaki adımlarla giriş yapın.",
        ...returnSteps,
      ],
    },
    antigravity: {
      intro: "Antigravity, Google'ın yapay zekâ aracıdır. Komut aracı «agy» Google hesabınızla çalışır.",
      steps: [
        ...terminal,
        first(win ? `irm ${A.antigravity}/cli/install.ps1 | iex` : `curl -fsSL ${A.antigravity}/cli/install.sh | bash`),
        T.waiting,
        ...reopen,
        second(win ? "agy" : "~/.local/bin/agy"),
        "Ekrandaki soruları <b>Enter</b> ile geçin. Tarayıcınız açılırsa Google hesabınızla giriş yapın. Bitince komut penceresini kapatabilirsiniz.",
        ...returnSteps,
      ],
    },
  });
}

export function makeClientGuides(platform, agents) {
  const A = GUIDE_ADDRESSES;
  return Object.freeze({
    // Claude Desktop is made for Windows and macOS only.
    claude_desktop:
      platform === "linux"
        ? {
            intro: "Claude Desktop, Claude'un bilgisayar programıdır.",
            steps: [
              "Claude Desktop'ın Linux sürümü yok; bu bilgisayara kurulamaz.",
              "Vadri Zelvo'yu bu listedeki başka bir yapay zekâ uygulamasıyla kullanın: <b>Cursor</b>, <b>VS Code</b>, <b>Windsurf</b> ya da <b>LM Studio</b>. Claude aboneliğiniz varsa <b>Claude Code</b> da Linux'ta çalışır.",
            ],
          }
        : {
            intro: "Claude Desktop, Claude'un bilgisayar programıdır.",
            link: { url: A.claudeDesktop, label: "Claude Desktop indirme sayfasını aç" },
            steps: [
              "Aşağıdaki düğmeyle indirme sayfasını açın ve bilgisayarınıza uygun indirme düğmesine basın.",
              GUIDE_TEXTS.claudeDesktopInstall[platform],
              "Claude'u bir kez açıp hesabınızla giriş yapın, sonra bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın.",
              `Bağlamak için bilgisayarda Node.js de gerekir (${A.nodeSite}). Kurmak istemezseniz Claude Desktop'ta Ayarlar › Bağlayıcılar › Özel bağlayıcı ekle yolunu kullanın; Kılavuz'da anlatılıyor.`,
            ],
          },
    cursor: {
      intro: "Cursor bir kod düzenleme programıdır.",
      link: { url: A.cursorDownload, label: "Cursor indirme sayfasını aç" },
      steps: ["İndirme sayfasından Cursor'ı indirip kurun.", "Cursor'ı bir kez açıp giriş yapın, sonra bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın."],
    },
    vs_code: {
      intro: "VS Code, Microsoft'un ücretsiz programıdır. Vadri Zelvo'yu içindeki Copilot sohbetinde kullanırsınız.",
      link: { url: A.vsCode, label: "VS Code indirme sayfasını aç" },
      steps: ["İndirme sayfasından VS Code'u indirip kurun.", "VS Code'u bir kez açın, sonra bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın."],
    },
    windsurf: {
      intro: "Windsurf bir kod düzenleme programıdır.",
      link: { url: A.windsurf, label: "Windsurf indirme sayfasını aç" },
      steps: ["İndirme sayfasından Windsurf'ü indirip kurun.", "Windsurf'ü bir kez açıp giriş yapın, sonra bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın."],
    },
    cline: {
      intro: "Cline, VS Code'un içine kurulan bir eklentidir.",
      link: { url: A.cline, label: "Cline eklenti sayfasını aç" },
      steps: [
        "Önce VS Code'u kurun.",
        "Eklenti sayfasında <b>Install</b> düğmesine basın; VS Code açılır ve eklentiyi kurar.",
        "Bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın.",
      ],
    },
    lm_studio: {
      intro: "LM Studio, yapay zekâ modellerini internete göndermeden kendi bilgisayarınızda çalıştıran ücretsiz bir programdır.",
      link: { url: A.lmStudio, label: "LM Studio indirme sayfasını aç" },
      steps: ["İndirme sayfasından LM Studio'yu indirip kurun.", "LM Studio'yu bir kez açın, sonra bu ekrana dönüp <b>Yeniden tara</b> düğmesine basın."],
    },
    claude_code: agents.claude_code,
    gemini_cli: agents.gemini_cli,
    open_code: agents.open_code,
    antigravity: agents.antigravity,
  });
}

export const agentGuides = makeAgentGuides(guidePlatform());
export const clientGuides = makeClientGuides(guidePlatform(), agentGuides);

// The guide as HTML; the setup wizard leaves out the two return steps.
export function renderGuide(guide, withoutReturn = false, platform = guidePlatform()) {
  if (!guide) return "";
  const paste = GUIDE_TEXTS.paste[platform];
  const steps = withoutReturn ? guide.steps.filter((s) => !returnSteps.includes(s)) : guide.steps;
  const items = steps.map((s) => {
    if (typeof s === "string") return `<li>${s}</li>`;
    return (
      `<li>${s.text} ${paste}` +
      `<div class="guide-command"><code>${escapeHtml(s.command)}</code>` +
      `<button type="button" class="btn-ghost guide-copy" data-command="${escapeHtml(s.command)}">Kopyala</button></div></li>`
    );
  });
  const link = guide.link
    ? `<p><button type="button" class="btn-ghost guide-link" data-guide-url="${escapeHtml(guide.link.url)}">${escapeHtml(guide.link.label)} ↗</button></p>`
    : "";
  return `<div class="guide"><p>${guide.intro}</p>${link}<ol class="guide-steps">${items.join("")}</ol></div>`;
}

// Writes text to the clipboard; the older copy command stands in where the
// asynchronous clipboard is refused.
export async function clipboardWrite(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (err) {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand("copy");
    } finally {
      area.remove();
    }
    if (!copied) throw err instanceof Error ? err : new Error("Panoya kopyalanamadı.");
  }
}

export function wireGuide(container, openLink, report) {
  for (const b of container.querySelectorAll(".guide-copy")) {
    b.addEventListener("click", async () => {
      try {
        await clipboardWrite(b.getAttribute("data-command"));
      } catch (err) {
        showFlash(`Panoya kopyalanamadı: ${errorText(err)}`);
        return;
      }
      b.textContent = "Kopyalandı ✓";
      report("Kopyalandı. Şimdi komut penceresine yapıştırın.");
    });
  }
  for (const b of container.querySelectorAll(".guide-link")) {
    b.addEventListener("click", () => openLink(b.getAttribute("data-guide-url")));
  }
}
