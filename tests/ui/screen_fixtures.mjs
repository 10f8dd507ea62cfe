// What the page tests of the search, reader and documents screens share: a
// ready computer's app_info (signed in, its provider verified and keyed), the
// answers of the page's background calls, and looks at the fake bridge's log
// and at the flash on screen.

export const STORE = "/home/ayse/İndirilenler/Vadri Zelvo";

export const readyInfo = Object.freeze({
  version: "1.3.14", base_url: "https://hizmet.example", profile: { name: "Av. Ayşe Yılmaz" },
  settings: { provider: "gemini", model: "gemini-flash-latest", verified_provider: "gemini", firm_asked: true },
  agents: [], provider_keys: ["gemini"], download_dir: STORE,
});

// The answers of the calls every screen's page makes besides its own.
export const backgroundAnswers = Object.freeze({
  app_info: readyInfo, check_update: null, search_hide: null, refresh_profile: readyInfo.profile,
  rules_sync: { rules: 0, installed: false, folder: "/k" }, chat_folders: [], are_files: [], chat_list: [],
});

export const callsOf = async (h, cmd) => (await h.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
export const clearCalls = (h) => h.page.evaluate(() => (window.__fakeBridge.calls.length = 0));

// The flash on screen: the inline one beside a card, else the page-level box.
export const flashText = (h) =>
  h.page.evaluate(() => {
    const inline = document.querySelector(".inline-flash");
    if (inline) return inline.textContent;
    const box = document.getElementById("flash");
    return box && !box.hidden ? box.textContent : "";
  });
