import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";

test("the page draws the start-up snapshot from app_info", async () => {
  const h = await openPage({ app_info: { version: "1.3.14", base_url: "https://hizmet.example" } });
  try {
    await h.page.waitForSelector("#footer", { timeout: 20000 });
    assert.equal(await h.page.textContent("#footer"), "https://hizmet.example · v1.3.14");
    const calls = await h.page.evaluate(() => window.__fakeBridge.calls.map((c) => c.cmd));
    assert.deepEqual(calls, ["app_info"]);
  } finally {
    await h.close();
  }
});

test("a failing app_info leaves only the start-up error", async () => {
  const h = await openPage({ app_info: { error: "Ayarlar okunamadı: izin yok" } });
  try {
    await h.page.waitForFunction(() => document.getElementById("app").textContent.length > 0, null, { timeout: 20000 });
    assert.equal(await h.page.textContent("#app"), "Uygulama başlatılamadı: Ayarlar okunamadı: izin yok");
  } finally {
    await h.close();
  }
});
