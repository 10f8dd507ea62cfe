// The turns of a tab: a message goes out through chat_send, its events become
// log entries, the activity line and notifications, and its end saves the log
// and sends what was queued meanwhile.

import { hasPetitionJson } from "./answer_text.js";
import { currentScreen } from "./app_state.js";
import { invokeCounted } from "./bridge.js";
import { THINKING, refreshActivityText, setActivity, startActivityTimer } from "./chat_activity.js";
import { focusComposer, refreshTabStrip } from "./chat_header.js";
import { STOPPED_TEXT } from "./chat_entries.js";
import { cardsHoldScreen, drawChatLog, requestLogDraw, scrollLogToEnd } from "./chat_log.js";
import { chatSubTab, currentTab, isTabShown } from "./chat_tabs.js";
import { dropFlashIn, showFlash } from "./flash.js";
import { errorText } from "./html.js";
import { drawScreen } from "./layout.js";
import { notifyDesktop } from "./notify.js";
import { makePetition, makeRuleProposals } from "./petitions.js";
import { modelLine } from "./providers.js";
import { joinBlank } from "./text.js";

const NO_ANSWER_NOTICE = "Yapay zekâ bir cevap yazmadan bitirdi. Sorunuzu yeniden ya da farklı biçimde sormayı deneyin.";
const HINT_MESSAGES = 6;
const FAILURE_NOTE_CHARS = 180;

export function stopTab(tab) {
  invokeCounted("chat_stop", { tab: tab.id }).catch(() => {});
}

export async function interjectQueued(tab) {
  const text = tab.queued || "";
  if (text === "") return;
  tab.queued = "";
  let taken;
  try {
    taken = await invokeCounted("chat_interject", { tab: tab.id, text });
  } catch (err) {
    tab.queued = joinBlank(tab.queued, text);
    if (isTabShown(tab)) drawChatLog();
    showFlash(errorText(err));
    return;
  }
  if (taken === true && tab.busy) tab.interjecting = joinBlank(tab.interjecting, text);
  else tab.queued = joinBlank(tab.queued, text);
  if (isTabShown(tab)) drawChatLog();
}

export function joinSegments(segments) {
  const kept = [];
  for (const raw of segments) keepSegment(kept, raw);
  return kept.join("\n\n");
}

// The answer entry of a streaming turn: its text is its segments joined when
// it is read (once a frame), not on every event; the segments before the last
// are joined once. Setting the text makes it a plain one.
//
// While the last segment grows, the text only grows at its end, or becomes
// shorter (a segment dropped as a repeat or halved as a doubled one): its
// `textRun` changes with a new segment and when the text became shorter, so
// that the log's drawing knows, without comparing, that a text of the same run
// goes on from an earlier one.
function streamedAnswerEntry(segments) {
  const entry = { role: "assistant" };
  let head = { count: -1, kept: [], text: "" };
  let text = "";
  let version = -1;
  let run = 0;
  Object.defineProperty(entry, "textRun", { configurable: true, get: () => run });
  Object.defineProperty(entry, "text", {
    enumerable: true,
    configurable: true,
    get() {
      if (version === segments.version) return text;
      const n = segments.length - 1;
      const before = text.length;
      if (head.count !== n) {
        run++;
        const kept = [];
        for (let i = 0; i < n; i++) keepSegment(kept, segments[i]);
        head = { count: n, kept, text: kept.join("\n\n") };
      }
      const kept = head.kept.slice(-1);
      if (n >= 0 && keepSegment(kept, segments[n])) text = head.text === "" ? kept.at(-1) : `${head.text}\n\n${kept.at(-1)}`;
      else text = head.text;
      if (text.length < before) run++;
      version = segments.version;
      return text;
    },
    set(value) {
      delete entry.textRun;
      Object.defineProperty(entry, "text", { value, writable: true, enumerable: true, configurable: true });
    },
  });
  return entry;
}

// Adds a segment to those kept by joinSegments: true when it was kept.
function keepSegment(kept, raw) {
  let s = String(raw).trim();
  if (s.length >= 40 && s.length % 2 === 0) {
    const half = s.length / 2;
    const first = s.slice(0, half).trim();
    if (first === s.slice(half).trim()) s = first;
  }
  if (s === "") return false;
  if (kept.length > 0 && kept[kept.length - 1] === s) return false;
  kept.push(s);
  return true;
}

const DENIED_NOTICE = (actions) =>
  `Bu işlem yapılamadı: ${actions}. Vadri Zelvo, güvenlik için yapay zekânın bilgisayarınızda dosya silmesine, taşımasına ya da komut çalıştırmasına izin vermez. Gerekiyorsa dosyayı kendiniz silebilirsiniz (dosya kartındaki «Klasörde göster» ile).`;

const PROBLEMS = Object.freeze({
  busy: { activity: "Yapay zekâ hizmeti yoğun; bekleniyor", title: "Yapay zekâ hizmeti yoğun" },
  quota: { activity: "Kullanım kotası dolmuş", title: "Kullanım kotası dolmuş" },
  other: { activity: "Oturum ya da anahtar sorunu", title: "Oturum ya da anahtar sorunu" },
});

// One event of a turn's channel; it changes only the turn's own tab.
function handleChatEvent(tab, turn, event) {
  if (!event || typeof event !== "object") return;
  const shown = () => isTabShown(tab);
  if (tab.stalled && event.type !== "stalled") {
    tab.stalled = false;
    if (shown()) requestLogDraw();
  }
  switch (event.type) {
    case "stalled": {
      tab.stalled = true;
      const minutes = Math.max(1, Math.round(Number(event.seconds) / 60));
      setActivity(tab, `Yapay zekâdan ${minutes} dakikadır haber yok; hizmet yoğun olabilir ya da kotanız dolmuş olabilir`);
      if (shown()) requestLogDraw();
      notifyDesktop(
        "stalled",
        "Yapay zekâdan haber yok",
        `${minutes} dakikadır yanıt gelmiyor; beklemeye devam edebilir ya da durdurabilirsiniz.`,
        tab.title,
      );
      return;
    }
    case "problem": {
      turn.problem = true;
      const p = Object.hasOwn(PROBLEMS, event.kind) && event.kind !== "other" ? PROBLEMS[event.kind] : PROBLEMS.other;
      setActivity(tab, p.activity);
      notifyDesktop("problem", p.title, String(event.text ?? ""), tab.title);
      return;
    }
    case "text": {
      if (!turn.assistant) {
        turn.assistant = streamedAnswerEntry(turn.segments);
        tab.log.push(turn.assistant);
      }
      const segments = turn.segments;
      if (turn.newSegment) {
        segments.push("");
        segments.end = "";
        turn.newSegment = false;
      }
      const piece = String(event.text ?? "");
      const last = segments.length - 1;
      // A petition's JSON fence may arrive split over two events. The end of
      // the segment is kept apart: cutting the segment itself would copy it
      // whole on every event.
      const joint = (segments.end ?? "") + piece;
      if (!segments.json) segments.json = joint.includes("```json");
      segments.end = joint.slice(-6);
      segments[last] += piece;
      segments.version = (segments.version ?? 0) + 1;
      setActivity(tab, segments.json ? "Dosya hazırlanıyor" : "Yanıt yazılıyor");
      break;
    }
    case "interjected":
      tab.log.push({ role: "user", text: String(event.text ?? "") });
      tab.interjecting = "";
      turn.assistant = null;
      turn.segments = [];
      turn.newSegment = true;
      break;
    case "status":
      setActivity(tab, String(event.text ?? "").replace(/…$/, ""));
      return;
    case "tool_result":
      if (typeof event.label === "string" && event.label !== "") setActivity(tab, event.label);
      else if (turn.labelledCall) setActivity(tab, "Bulunanlar değerlendiriliyor");
      return;
    case "found":
      if (!tab.found) tab.found = {};
      for (const d of Array.isArray(event.documents) ? event.documents : []) {
        if (!d || typeof d.id !== "string") continue;
        if (!Object.hasOwn(tab.found, d.id)) tab.found[d.id] = {};
        const f = tab.found[d.id];
        if (f.terms == null && d.terms != null) f.terms = d.terms;
        if (d.madde != null) f.madde = d.madde;
      }
      return;
    case "denied": {
      const what = String(event.what ?? "");
      if (!turn.denied.includes(what)) turn.denied.push(what);
      return;
    }
    case "model": {
      tab.model = typeof event.name === "string" ? event.name : null;
      if (shown()) {
        const line = document.getElementById("chat-model");
        if (line) line.textContent = modelLine(tab);
      }
      return;
    }
    case "tool_call": {
      turn.newSegment = true;
      const label = typeof event.label === "string" && event.label !== "" ? event.label : null;
      turn.labelledCall = label !== null;
      if (label) setActivity(tab, label);
      break;
    }
    default:
      return;
  }
  if (shown()) requestLogDraw();
}

// The petition documents and the rule proposals of an answer.
async function runAnswerSteps(tab, userIndex) {
  const after = tab.log.slice(userIndex + 1);
  if (after.some((e) => e.role === "assistant" && hasPetitionJson(e.text))) await makePetition(tab, userIndex);
  await makeRuleProposals(tab, userIndex);
}

function turnAnswered(tab, userIndex) {
  return tab.log
    .slice(userIndex + 1)
    .some((e) => (e.role === "assistant" && String(e.text ?? "").trim() !== "") || e.role === "petition" || e.role === "rule");
}

export async function sendMessage(text, tab = currentTab) {
  if (!tab || tab.busy || tab.closed) return;
  tab.busy = true;
  if (isTabShown(tab)) {
    // A message shown in the log was about the turn before.
    dropFlashIn(document.getElementById("chat-log"));
    scrollLogToEnd();
    const send = document.getElementById("chat-send");
    if (send) send.textContent = "Sıraya ekle";
    const stop = document.getElementById("chat-stop");
    if (stop) stop.hidden = false;
  }
  tab.log.push({ role: "user", text });
  if (isTabShown(tab)) refreshTabStrip();
  const userIndex = tab.log.length - 1;
  tab.askedAt = Date.now();
  tab.activity = { text: THINKING, since: tab.askedAt };
  const turn = { assistant: null, segments: [], newSegment: true, labelledCall: false, denied: [], problem: false };
  const channel = new window.zelvo.Channel((m) => handleChatEvent(tab, turn, m));
  if (isTabShown(tab)) drawChatLog();
  startActivityTimer();
  const hint = tab.log
    .filter((e) => e.role === "user")
    .slice(-HINT_MESSAGES)
    .map((e) => e.text)
    .join("\n");

  let failure = null;
  try {
    await invokeCounted("chat_send", { tab: tab.id, text, onEvent: channel, hint });
  } catch (err) {
    failure = err;
    // The answer being written when the turn failed or was stopped stays in
    // the log as it came, marked as not finished (the backend keeps none of it).
    if (turn.assistant && String(turn.assistant.text ?? "").trim() !== "") turn.assistant.cut = true;
  }
  if (tab.closed) {
    // The tab was closed while it answered: nothing of the turn is kept.
    endClosedTurn(tab);
    return;
  }
  if (failure === null) {
    try {
      await runAnswerSteps(tab, userIndex);
    } catch (err) {
      failure = err;
    }
    if (tab.closed) {
      // Closed while its petition or rule proposals were being made.
      endClosedTurn(tab);
      return;
    }
  }
  if (failure === null) {
    const answered = turnAnswered(tab, userIndex);
    if (turn.denied.length > 0) tab.log.push({ role: "notice", text: DENIED_NOTICE(turn.denied.join("; ")) });
    else if (!answered) tab.log.push({ role: "notice", text: NO_ANSWER_NOTICE });
    tab.log.push({ role: "duration", text: String(Date.now() - tab.askedAt) });
    if (turn.denied.length > 0) {
      notifyDesktop("denied", "İşlem yapılamadı", "Yapay zekâ izin gerektiren bir işlemi yapamadı.", tab.title);
    } else {
      notifyDesktop("completed", "Sohbet tamamlandı", answered ? "Yanıt hazır." : "Yapay zekâ bir cevap yazmadan bitirdi.", tab.title);
    }
  } else {
    const message = errorText(failure);
    tab.log.push({ role: "error", text: message });
    if (!turn.problem && message !== STOPPED_TEXT) {
      notifyDesktop("failed", "Yanıt alınamadı", Array.from(message).slice(0, FAILURE_NOTE_CHARS).join(""), tab.title);
    }
  }

  tab.stalled = false;
  tab.busy = false;
  tab.done = true;
  // A save that met a freed session would make it again, with no saved chat: a second copy.
  tab.saving = true;
  await saveTurn(tab);
  tab.saving = false;
  if (tab.closed) {
    invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
    return;
  }

  if (tab.interjecting) {
    tab.queued = joinBlank(tab.interjecting, tab.queued);
    tab.interjecting = "";
  }
  if (typeof tab.after === "function") {
    const after = tab.after;
    tab.after = null;
    after();
  } else if (tab.queued) {
    const queued = tab.queued;
    tab.queued = "";
    sendMessage(queued, tab);
  }
  if (currentScreen === "chat") redrawChatKeepingFocus(tab);
}

// The turn of a closed tab is over: its session can go now.
function endClosedTurn(tab) {
  tab.busy = false;
  tab.stalled = false;
  invokeCounted("chat_close", { tab: tab.id }).catch(() => {});
}

async function saveTurn(tab) {
  try {
    tab.savedId = await invokeCounted("chat_save", { tab: tab.id, messages: tab.log });
  } catch (err) {
    showFlash(`Sohbet kaydedilemedi: ${errorText(err)}`);
    return;
  }
  if (tab.title) return;
  try {
    const list = await invokeCounted("chat_list");
    const mine = Array.isArray(list) ? list.find((c) => c && c.id === tab.savedId) : null;
    tab.title = mine && typeof mine.title === "string" ? mine.title : null;
  } catch {
    // The tab keeps its label until a later save finds the title.
  }
}

// Draws the screen again; the composer or an edit field of the log that had
// the focus gets it back with its selection.
function redrawChatKeepingFocus(finished) {
  // The history keeps its fields and its list; only the strip shows the end.
  if (chatSubTab === "history") {
    refreshTabStrip();
    return;
  }
  // While the user types in a card's form only the strip and the activity move;
  // the screen is drawn once the focus has left the form.
  if (cardsHoldScreen(() => redrawChatKeepingFocus(null))) {
    refreshTabStrip();
    refreshActivityText();
    return;
  }
  const a = document.activeElement;
  let kept = null;
  if (a instanceof HTMLTextAreaElement && (a.id === "chat-input" || a.classList.contains("chat-edit-input"))) {
    kept = { id: a.id, index: a.dataset.index, start: a.selectionStart, end: a.selectionEnd, direction: a.selectionDirection };
  }
  drawScreen();
  if (kept) {
    const field = kept.id === "chat-input" ? document.getElementById("chat-input") : document.querySelector(`#chat-log .chat-edit-input[data-index="${kept.index}"]`);
    if (field) {
      field.focus();
      field.setSelectionRange(kept.start, kept.end, kept.direction);
      return;
    }
  }
  if (finished === currentTab) focusComposer();
}

export async function rewindAndSend(tab, index, text) {
  if (tab.busy) {
    tab.after = () => rewindAndSend(tab, index, text);
    stopTab(tab);
    return;
  }
  const kept = tab.log.slice(0, index);
  const users = (list) => list.filter((e) => e.role === "user").length;
  try {
    await invokeCounted("chat_rewind", { tab: tab.id, turn: users(kept), turns: users(tab.log), before: kept });
  } catch (err) {
    showFlash(errorText(err));
    return;
  }
  tab.log = kept;
  tab.editing = undefined;
  tab.editText = undefined;
  await sendMessage(text, tab);
}
