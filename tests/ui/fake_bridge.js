// A stand-in for the shell's `window.zelvo`, with the same API, for page tests
// in a plain browser. `window.__fakeBridgeScript` scripts the answers:
//   answers: { command: value | { error: text } }
// and `window.__fakeBridge` lets a test look and steer:
//   calls                   every call, in order: { cmd, args }
//   answers                 the answers, to change while the page runs
//   hold(cmd) / unhold(cmd) later calls of cmd stay pending (until unhold) ...
//   release(cmd, answer)    ... until released, oldest first (answer as in answers)
//   pending(cmd)            how many calls of cmd are pending
//   handle(cmd, fn)         later calls of cmd answer fn(args): a value (an ArrayBuffer
//                           for a binary answer) or a promise; a throw or rejection fails
//   queue(cmd, answers)     the next calls of cmd answer these, in order (answer as in answers)
//   push(cmd, message)      a message on the channel argument of the oldest pending call of cmd
//   pushTo(channel, message) a message on a channel, named by its argument text ("__CHANNEL__:3")
//   emit(name, payload)     an application event; answers what the listeners returned
//   drag(type, paths)       a drag-and-drop event of the window
//   permission              the notification permission ("granted", "denied")
(() => {
  const script = window.__fakeBridgeScript || { answers: {} };
  const calls = [];
  const listeners = new Map();
  const dragHandlers = new Set();
  const held = new Set();
  const waiting = new Map();
  const handlers = new Map();
  const queued = new Map();
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      channels.set("__CHANNEL__:" + this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }
  function settle(a) {
    if (a === undefined) return Promise.reject("Command not found");
    if (a && typeof a === "object" && "error" in a) return Promise.reject(a.error);
    return Promise.resolve(a === null ? null : JSON.parse(JSON.stringify(a)));
  }
  function channelOf(args) {
    for (const v of Object.values(args || {})) if (v instanceof Channel) return v;
    return null;
  }
  function invoke(cmd, args = {}) {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    if (held.has(cmd)) {
      return new Promise((resolve, reject) => {
        if (!waiting.has(cmd)) waiting.set(cmd, []);
        waiting.get(cmd).push({ resolve, reject, channel: channelOf(args) });
      });
    }
    if (queued.has(cmd) && queued.get(cmd).length > 0) return settle(queued.get(cmd).shift());
    if (handlers.has(cmd)) {
      const fn = handlers.get(cmd);
      return new Promise((resolve) => resolve(fn(args)));
    }
    const a = script.answers[cmd];
    if (a === undefined) return Promise.reject("Command " + cmd + " not found");
    return settle(a);
  }
  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return Promise.resolve(() => listeners.get(name).delete(fn));
  }
  function onDragDrop(fn) {
    dragHandlers.add(fn);
    return Promise.resolve(() => dragHandlers.delete(fn));
  }
  const fake = {
    calls,
    answers: script.answers,
    permission: "granted",
    hold: (cmd) => held.add(cmd),
    unhold: (cmd) => held.delete(cmd),
    release(cmd, answer) {
      const list = waiting.get(cmd) || [];
      const call = list.shift();
      if (!call) throw new Error("no pending call of " + cmd);
      settle(answer).then(call.resolve, call.reject);
    },
    pending: (cmd) => (waiting.get(cmd) || []).length,
    queue: (cmd, answers) => queued.set(cmd, (queued.get(cmd) || []).concat(answers)),
    push(cmd, message) {
      const call = (waiting.get(cmd) || [])[0];
      if (!call || !call.channel) throw new Error("no pending call of " + cmd + " with a channel");
      call.channel.onmessage(JSON.parse(JSON.stringify(message)));
    },
    pushTo(id, message) {
      const ch = channels.get(id);
      if (!ch) throw new Error("no channel " + id);
      ch.onmessage(JSON.parse(JSON.stringify(message)));
    },
    handle: (cmd, fn) => handlers.set(cmd, fn),
    emit: (name, payload) => Array.from(listeners.get(name) || [], (h) => h(payload, name)),
    drag: (type, paths) => dragHandlers.forEach((h) => h({ type, paths, position: { x: 0, y: 0 } })),
  };
  const notification = {
    isPermissionGranted: () => Promise.resolve(fake.permission === "granted"),
    requestPermission: () => Promise.resolve(fake.permission),
    sendNotification: (o) => (calls.push({ cmd: "(notification)", args: o }), Promise.resolve(null)),
  };
  window.zelvo = Object.freeze({ invoke, Channel, listen, onDragDrop, notification });
  window.__fakeBridge = fake;
})();
