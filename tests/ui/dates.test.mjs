// The Turkish date fields in the browser: typing, invalid dates, the leap
// day, the calendar's placement, its buttons and Escape.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown, keepScreenshot } from "./harness.mjs";

// Signed in and ready: the layout, whose screen the tests draw into.
const ready = readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" });
let h;

before(async () => {
  // 10 March 2026, a Tuesday, 14:05 in Istanbul.
  h = await openPage({ app_info: ready, check_update: null, search_hide: null }, { clock: new Date("2026-03-10T14:05:00+03:00") });
  await h.page.waitForSelector("#footer");
});
after(async () => {
  await h.close();
  await shutdown();
});

// Draws a form with one date input at `top` px and waits for its text field.
async function dateForm(attrs = 'aria-label="Karar tarihi" value="2024-01-15"', top = 100) {
  await h.page.evaluate(
    ([a, t]) => {
      document.getElementById("screen").innerHTML =
        `<form id="f" style="position:fixed;top:${t}px;left:40px;width:200px"><input type="date" id="d" name="d" class="field" ${a}></form><button id="away" style="position:fixed;top:0;left:600px">dış</button>`;
      window.__changes = [];
      document.getElementById("f").addEventListener("change", (e) => window.__changes.push(e.target.value));
    },
    [attrs, top],
  );
  await h.page.waitForSelector("#f input[data-tr-date-field]");
  return h.page.locator("#f input[data-tr-date-field]");
}

const hidden = () => h.page.evaluate(() => document.getElementById("d").value);
const picker = () => h.page.locator(".date-picker");

test("parseTrDate", async () => {
  const cases = [
    ["29.02.2024", "2024-02-29"],
    ["29.02.2023", ""],
    ["31.04.2024", ""],
    ["31.02.2024", ""],
    ["1/2/2024", "2024-02-01"],
    [" 05-11-1999 ", "1999-11-05"],
    ["29.02.1900", ""],
    ["29.02.2000", "2000-02-29"],
    ["00.01.2024", ""],
    ["01.13.2024", ""],
    ["1.1.24", ""],
    ["123.1.2024", ""],
    ["01.01.2024x", ""],
    ["", ""],
  ];
  const got = await h.page.evaluate((list) => list.map(([t]) => __page.parseTrDate(t)), cases);
  cases.forEach(([text, want], i) => assert.equal(got[i], want, JSON.stringify(text)));
});

test("the date input becomes a hidden ISO value and a gg.aa.yyyy field", async () => {
  const field = await dateForm();
  const r = await h.page.evaluate(() => {
    const d = document.getElementById("d");
    const f = d.nextElementSibling;
    return { type: d.type, value: d.value, shown: f.value, placeholder: f.placeholder, max: f.maxLength, mode: f.inputMode, auto: f.autocomplete, label: f.getAttribute("aria-label"), cls: f.className };
  });
  assert.deepEqual(r, { type: "hidden", value: "2024-01-15", shown: "15.01.2024", placeholder: "gg.aa.yyyy", max: 10, mode: "numeric", auto: "off", label: "Karar tarihi", cls: "field" });
  await h.page.keyboard.press("Escape");
  assert.ok(field);

  await dateForm('value="" disabled');
  const bare = await h.page.evaluate(() => {
    const f = document.getElementById("d").nextElementSibling;
    return { label: f.getAttribute("aria-label"), disabled: f.disabled, shown: f.value };
  });
  assert.deepEqual(bare, { label: "Tarih (gün.ay.yıl)", disabled: true, shown: "" });
});

test("a date input is enhanced however it comes into the page", async () => {
  await h.page.evaluate(() => {
    document.getElementById("screen").innerHTML = '<div id="old"><section><p>önceden</p></section></div>';
  });
  const cases = ["the input itself added", "deep inside an added element", "into an element already on the page"];
  for (const [k, what] of cases.entries()) {
    const id = `d-${k}`;
    await h.page.evaluate(([k, id]) => {
      if (k === 0) document.getElementById("old").append(Object.assign(document.createElement("input"), { type: "date", id }));
      if (k === 1) document.getElementById("screen").append(Object.assign(document.createElement("div"), { innerHTML: `<form><fieldset><input type="date" id="${id}"></fieldset></form>` }));
      if (k === 2) document.querySelector("#old section").insertAdjacentHTML("beforeend", `<span><input type="date" id="${id}"></span>`);
    }, [k, id]);
    const ok = await h.page
      .waitForFunction((i) => document.getElementById(i).type === "hidden" && !!document.getElementById(i).nextElementSibling?.matches("input[data-tr-date-field]"), id, { timeout: 2000 })
      .then(() => true, () => false);
    assert.ok(ok, what);
  }
});

test("typing keeps digits with dots, marks a full invalid date and accepts the leap day", async () => {
  const cases = [
    ["3122024", "31.22.024", "", false],
    ["31022024", "31.02.2024", "", true],
    ["29022024", "29.02.2024", "2024-02-29", false],
    ["2a9.0b2-2024999", "29.02.2024", "2024-02-29", false],
    ["0503", "05.03", "", false],
  ];
  const field = await dateForm('value=""');
  for (const [typed, shown, value, red] of cases) {
    await field.fill("");
    await field.pressSequentially(typed);
    assert.equal(await field.inputValue(), shown, typed);
    assert.equal(await hidden(), value, typed);
    assert.equal(await field.evaluate((f) => f.classList.contains("date-bad")), red, typed);
  }
  // Leaving the field with an incomplete date shows the hidden value again.
  await field.fill("");
  await field.pressSequentially("29022024");
  await h.page.mouse.click(900, 700);
  await field.focus();
  await field.pressSequentially("1");
  await h.page.mouse.click(900, 700);
  assert.equal(await field.inputValue(), "29.02.2024");
  assert.equal(await hidden(), "2024-02-29");
});

test("the calendar opens below the field, or above it near the bottom, and stays inside the window", async () => {
  const cases = [
    // field top, expected panel top: 6 px below the field, or 326 px above its top (at least 8)
    [100, "below"],
    [400, "below"], // exactly 320 px free below a 40 px field in 760 px
    [401, "above"],
    [200, "above-clamped"],
  ];
  for (const [top, where] of cases) {
    const viewportH = where === "above-clamped" ? 400 : 760;
    await h.page.setViewportSize({ width: 1080, height: viewportH });
    const field = await dateForm('value="2024-02-10"', top);
    await field.click();
    await picker().waitFor();
    const r = await h.page.evaluate(() => {
      const f = document.querySelector("#f input[data-tr-date-field]").getBoundingClientRect();
      const p = document.querySelector(".date-picker").getBoundingClientRect();
      return { fTop: f.top, fBottom: f.bottom, pTop: p.top, pLeft: p.left, fLeft: f.left };
    });
    const want = where === "below" ? r.fBottom + 6 : where === "above" ? r.fTop - 326 : 8;
    assert.ok(Math.abs(r.pTop - want) < 1, `${top} ${where}: ${JSON.stringify(r)}`);
    assert.ok(Math.abs(r.pLeft - r.fLeft) < 1);
    await h.page.keyboard.press("Escape");
    assert.equal(await picker().count(), 0, "Escape closes the calendar");
  }
  await h.page.setViewportSize({ width: 1080, height: 760 });

  // A field near the right edge: the panel's left edge moves to 300 px before it.
  await h.page.evaluate(() => {
    document.getElementById("screen").innerHTML = '<div style="position:fixed;top:50px;left:950px;width:120px"><input type="date" id="d"></div>';
  });
  await h.page.waitForSelector("input[data-tr-date-field]");
  await h.page.locator("input[data-tr-date-field]").click();
  const left = await h.page.evaluate(() => document.querySelector(".date-picker").getBoundingClientRect().left);
  assert.equal(Math.round(left), 780);
  await h.page.keyboard.press("Escape");
});

test("the month grid, choosing, today, clearing and closing", async () => {
  const field = await dateForm('value="2024-02-10"');
  await field.click();
  const grid = await h.page.evaluate(() => {
    const p = document.querySelector(".date-picker");
    return {
      title: p.querySelector(".dp-title").textContent,
      weekdays: Array.from(p.querySelectorAll(".dp-weekday"), (w) => w.textContent),
      blanks: Array.from(p.querySelector(".dp-grid").children).filter((c) => c.tagName === "SPAN" && !c.classList.contains("dp-weekday")).length,
      days: p.querySelectorAll("[data-dp-day]").length,
      chosen: p.querySelector(".dp-chosen").textContent,
      labels: Array.from(p.querySelectorAll(".dp-nav"), (b) => [b.textContent, b.getAttribute("aria-label")]),
      foot: Array.from(p.querySelectorAll(".dp-foot button"), (b) => b.textContent),
      focused: document.activeElement === document.querySelector("#f input[data-tr-date-field]"),
    };
  });
  await keepScreenshot(h.page, "calendar");
  // February 2024 begins on a Thursday and has 29 days.
  assert.deepEqual(grid, {
    title: "Şubat 2024",
    weekdays: ["Pzt", "Sal", "Çar", "Per", "Cum", "Cmt", "Paz"],
    blanks: 3,
    days: 29,
    chosen: "10",
    labels: [["«", "Önceki yıl"], ["‹", "Önceki ay"], ["›", "Sonraki ay"], ["»", "Sonraki yıl"]],
    foot: ["Bugün", "Temizle"],
    focused: true,
  });

  const moves = [
    ["Sonraki ay", "Mart 2024"],
    ["Sonraki yıl", "Mart 2025"],
    ["Önceki yıl", "Mart 2024"],
    ["Önceki ay", "Şubat 2024"],
    ["Önceki ay", "Ocak 2024"],
    ["Önceki ay", "Aralık 2023"],
  ];
  for (const [label, title] of moves) {
    await h.page.getByLabel(label, { exact: true }).click();
    assert.equal(await h.page.textContent(".dp-title"), title, label);
    assert.equal(await field.evaluate((f) => document.activeElement === f), true, "the field keeps the focus");
  }
  await h.page.click('[data-dp-day="2023-12-31"]');
  assert.equal(await picker().count(), 0);
  assert.equal(await field.inputValue(), "31.12.2023");
  assert.equal(await hidden(), "2023-12-31");

  // Today (the page's clock) is outlined and chosen by "Bugün".
  await h.page.click("#away");
  await field.click();
  await h.page.getByLabel("Sonraki yıl", { exact: true }).click();
  await h.page.getByLabel("Sonraki yıl", { exact: true }).click();
  await h.page.getByLabel("Sonraki ay", { exact: true }).click();
  await h.page.getByLabel("Sonraki ay", { exact: true }).click();
  await h.page.getByLabel("Sonraki ay", { exact: true }).click();
  assert.equal(await h.page.textContent(".dp-title"), "Mart 2026");
  assert.equal(await h.page.textContent(".dp-today"), "10");
  await h.page.click("text=Bugün");
  assert.equal(await hidden(), "2026-03-10");
  await field.click();
  assert.equal(await h.page.textContent(".dp-title"), "Mart 2026");
  await h.page.click("text=Temizle");
  assert.equal(await hidden(), "");
  assert.equal(await field.inputValue(), "");
  assert.deepEqual(await h.page.evaluate(() => window.__changes), ["2023-12-31", "2026-03-10", ""]);

  // A press outside closes it; so does taking the field out of the page.
  await field.click();
  await h.page.mouse.click(900, 700);
  assert.equal(await picker().count(), 0);
  await field.click();
  await h.page.evaluate(() => document.getElementById("f").remove());
  await h.page.waitForFunction(() => !document.querySelector(".date-picker"));
});
