// After a turn: the petition documents of an answer that holds petition JSON,
// and the rule proposals of its rule blocks.

import { stripJsonBlocks, stripRuleBlocks } from "./answer_text.js";
import { invokeCounted } from "./bridge.js";
import { trShortDate } from "./dates.js";
import { storageGet } from "./storage.js";

export function petitionFormats() {
  try {
    const v = JSON.parse(storageGet("petition-formats"));
    if (Array.isArray(v) && v.length && v.every((f) => f === "docx" || f === "udf" || f === "pdf")) return v;
  } catch {
    // an unreadable value counts as none
  }
  return ["udf"];
}

function dropEmptyAnswers(tab, userIndex) {
  for (let i = tab.log.length - 1; i > userIndex; i--) {
    const e = tab.log[i];
    if (e.role === "assistant" && String(e.text).trim() === "") tab.log.splice(i, 1);
  }
}

// A failure of the command rejects: the turn ends as failed.
export async function makePetition(tab, userIndex) {
  const answers = tab.log.slice(userIndex + 1).filter((e) => e.role === "assistant");
  const result = await invokeCounted("petition_from_answer", {
    tab: tab.id,
    answer: answers.map((e) => e.text).join("\n\n"),
    formats: petitionFormats(),
    date: trShortDate(),
  });
  if (result === null || result === undefined) return;
  for (const e of answers) e.text = stripJsonBlocks(e.text);
  dropEmptyAnswers(tab, userIndex);
  tab.log.push({ role: "petition", text: JSON.stringify(result) });
}

export async function makeRuleProposals(tab, userIndex) {
  const answers = tab.log.slice(userIndex + 1).filter((e) => e.role === "assistant" && String(e.text).includes("```kural"));
  if (!answers.length) return;
  let rules;
  try {
    rules = await invokeCounted("rule_proposals", { answer: answers.map((e) => e.text).join("\n\n") });
  } catch {
    rules = [];
  }
  for (const e of answers) e.text = stripRuleBlocks(e.text);
  dropEmptyAnswers(tab, userIndex);
  for (const rule of Array.isArray(rules) ? rules : []) {
    if (rule && typeof rule === "object") tab.log.push({ role: "rule", text: JSON.stringify({ ...rule, status: "pending" }) });
  }
}
