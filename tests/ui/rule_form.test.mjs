// The rule edit form: what it shows of a rule, what it reads back, and that
// rule texts stay text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, readyInfo, shutdown } from "./harness.mjs";

// Signed in and ready: the layout, whose screen the tests draw into.
const ready = readyInfo({ version: "1.3.14", base_url: "https://hizmet.example" });
let h;

before(async () => {
  h = await openPage({ app_info: ready, check_update: null, search_hide: null });
  await h.page.waitForSelector("#footer");
});
after(async () => {
  await h.close();
  await shutdown();
});

// Draws the form of `rule` into the screen, lets `edit` change fields
// ({ name: value | boolean }), and reads it back with `slug`.
function roundTrip(rule, edit, slug) {
  return h.page.evaluate(
    ({ rule, edit, slug }) => {
      const box = document.createElement("div");
      document.getElementById("screen").appendChild(box);
      box.innerHTML = __page.renderRuleForm(rule);
      const form = box.querySelector("form");
      const shown = {
        topic: form.elements.topic.value,
        applies_to: form.elements.applies_to.value,
        always: form.elements.always.checked,
        body: form.elements.body.value,
        required: ["topic", "applies_to", "body"].filter((n) => form.elements[n].required),
        rows: form.elements.body.rows,
        placeholder: form.elements.applies_to.placeholder,
        labels: Array.from(form.querySelectorAll("label"), (l) =>
          Array.from(l.childNodes, (n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : "")).join("").trim(),
        ),
        buttons: Array.from(form.querySelectorAll("button"), (b) => `${b.type}:${b.textContent}`),
      };
      for (const [name, value] of Object.entries(edit || {})) {
        if (typeof value === "boolean") form.elements[name].checked = value;
        else form.elements[name].value = value;
      }
      const read = __page.readRuleForm(form, slug);
      box.remove();
      return { shown, read };
    },
    { rule, edit, slug },
  );
}

test("the form shows a rule and reads it back", async () => {
  const rule = { slug: "temyiz", topic: "Temyiz", applies_to: ["temyiz", "istinaf"], always: false, body: "Süreyi yaz.\nİkinci satır." };
  const { shown, read } = await roundTrip(rule, {}, "temyiz");
  assert.deepEqual(shown, {
    topic: "Temyiz",
    applies_to: "temyiz, istinaf",
    always: false,
    body: "Süreyi yaz.\nİkinci satır.",
    required: ["topic", "body"],
    rows: 10,
    placeholder: "ör. dilekçe, temyiz",
    labels: ["Konu", "Hangi işlerde (virgülle)", "Her işte geçerli", "Kural"],
    buttons: ["submit:Kaydet", "button:Vazgeç"],
  });
  assert.deepEqual(read, rule);
});

test("reading trims, splits the kinds at commas and keeps the slug as passed", async () => {
  const cases = [
    ["kinds with blanks and empty parts", { applies_to: "a, b , ,c" }, null, { applies_to: ["a", "b", "c"] }],
    ["no kinds", { applies_to: " , " }, null, { applies_to: [] }],
    ["texts are trimmed, the box read", { topic: "  Konu  ", body: "\n metin \n", always: true }, null, { topic: "Konu", body: "metin", always: true }],
    ["an existing rule keeps its slug", {}, "eski-kural", { slug: "eski-kural" }],
    ["a missing slug is null", {}, undefined, { slug: null }],
  ];
  const base = { slug: null, topic: "T", applies_to: ["x"], always: false, body: "B" };
  for (const [name, edit, slug, want] of cases) {
    const { read } = await roundTrip(base, edit, slug);
    assert.deepEqual(read, { ...base, ...want }, name);
  }
});

test("a rule missing fields draws an empty form", async () => {
  const { shown, read } = await roundTrip({ topic: 5, applies_to: "x", body: null }, {}, null);
  assert.deepEqual([shown.topic, shown.applies_to, shown.always, shown.body], ["", "", false, ""]);
  assert.deepEqual(read, { slug: null, topic: "", applies_to: [], always: false, body: "" });
});

test("rule texts stay text in the form", async () => {
  const evil = '"><img src=x onerror="window.__xss=1"></textarea><script>window.__xss=1</script>';
  const rule = { topic: evil, applies_to: [evil], always: false, body: evil };
  const { shown, read } = await roundTrip(rule, {}, null);
  assert.equal(shown.topic, evil);
  assert.equal(shown.body, evil);
  assert.deepEqual(read.applies_to, evil.split(",").map((s) => s.trim()).filter(Boolean));
  assert.equal(await h.page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(h.errors, []);
});
