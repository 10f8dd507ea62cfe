// The text of an answer as shown, copied and exported: its analysis plan, its
// petition JSON and rule blocks and the paste markers taken out.

import { currentTab } from "./chat_tabs.js";

const PLAN_FENCE = "```analysis";

export function parseRecord(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export function stringList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === "string") : [];
}

export function normalizeAnalysisPlan(value) {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const plan = {};
  for (const key of ["kind", "party", "field", "confidence", "thinking"]) if (typeof value[key] === "string") plan[key] = value[key];
  plan.axes = stringList(value.axes);
  plan.missing = stringList(value.missing);
  plan.tree = Array.isArray(value.tree)
    ? value.tree
        .filter((n) => n && typeof n === "object" && !Array.isArray(n) && typeof n.question === "string")
        .map((n) => ({ question: n.question, branches: stringList(n.branches) }))
    : [];
  return plan;
}

// The first place at or after `from` where a line begins with `prefix`.
export function lineStartIndex(s, prefix, from) {
  for (let i = s.indexOf(prefix, from); i >= 0; i = s.indexOf(prefix, i + 1)) if (i === 0 || s[i - 1] === "\n") return i;
  return -1;
}

// { plan: null | "pending" | plan, rest }
export function parseAnalysisPlan(text, streaming) {
  const s = String(text ?? "");
  const start = lineStartIndex(s, PLAN_FENCE, 0);
  if (start < 0) return { plan: null, rest: s };
  const lineEnd = s.indexOf("\n", start);
  const contentStart = lineEnd < 0 ? s.length : lineEnd + 1;
  const close = lineEnd < 0 ? -1 : lineStartIndex(s, "```", contentStart);
  const before = s.slice(0, start);
  if (close < 0) {
    if (!streaming) return { plan: null, rest: (before + s.slice(contentStart)).trim() };
    return { plan: "pending", rest: before.trim() };
  }
  const closeEnd = s.indexOf("\n", close);
  const after = closeEnd < 0 ? "" : s.slice(closeEnd + 1);
  const rest = [before.trim(), after.trim()].filter((x) => x !== "").join("\n\n");
  let plan = null;
  try {
    plan = normalizeAnalysisPlan(JSON.parse(s.slice(contentStart, close)));
  } catch {
    plan = null;
  }
  return { plan, rest };
}

// A fence of "```json" up to the next three backticks (or the end) goes.
export function stripJsonBlocks(text) {
  let s = String(text ?? "");
  for (let at = s.indexOf("```json"); at >= 0; at = s.indexOf("```json", at)) {
    const close = s.indexOf("```", at + 7);
    s = s.slice(0, at) + (close < 0 ? "" : s.slice(close + 3));
  }
  return s.trim();
}

// A fence of "```kural" up to its closing fence line (or the end) goes.
export function stripRuleBlocks(text) {
  let s = String(text ?? "");
  for (let at = s.indexOf("```kural"); at >= 0; at = s.indexOf("```kural", at)) {
    const lineEnd = s.indexOf("\n", at);
    const close = lineEnd < 0 ? -1 : lineStartIndex(s, "```", lineEnd + 1);
    const closeEnd = close < 0 ? -1 : s.indexOf("\n", close);
    s = s.slice(0, at) + (closeEnd < 0 ? "" : s.slice(closeEnd + 1));
  }
  return s.trim();
}

export function hideJsonBlocks(text, busy = currentTab?.busy === true) {
  const s = stripRuleBlocks(text);
  if (!hasPetitionJson(s)) return s;
  return stripJsonBlocks(s) + (busy ? "\n\n📄 Dosya hazırlanıyor…" : "");
}

// The answer as shown, copied and exported.
export function answerText(text, streaming = false) {
  return stripPasteMarkers(hideJsonBlocks(parseAnalysisPlan(text, streaming).rest));
}

export function hasPetitionJson(text) {
  const s = String(text ?? "");
  return s.includes("```json") && /"(paragraphs|changes|documents|markdown)"/.test(s);
}

const PASTE_MARKER = /\[Pasted text #\d+ ?\+\d+ lines?\]/gi;

export function stripPasteMarkers(text) {
  return String(text ?? "")
    .replace(PASTE_MARKER, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
