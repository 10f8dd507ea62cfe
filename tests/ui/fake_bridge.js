// A stand-in for the shell's `window.zelvo`, with the same API, for page tests
// in a plain browser. `window.__fakeBridge` scripts the answers:
//   answers: { command: value | { error: text } }, and records every call in `calls`.
(() => {
  const script = window.__fakeBridgeScript || { answers: {} };
  const calls = [];
  const listeners = new Map();
  const dragHandlers = new Set();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }
  function invoke(cmd, args = {}) {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const a = script.answers[cmd];
    if (a === undefined) return Promise.reject("Command " + cmd + " not found");
    if (a && typeof a === "object" && "error" in a) return Promise.reject(a.error);
    return Promise.resolve(a);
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
  const notification = {
    isPermissionGranted: () => Promise.resolve(true),
    requestPermission: () => Promise.resolve("granted"),
    sendNotification: (o) => (calls.push({ cmd: "(notification)", args: o }), Promise.resolve(null)),
  };
  window.zelvo = Object.freeze({ invoke, Channel, listen, onDragDrop, notification });
  window.__fakeBridge = {
    calls,
    emit: (name, payload) => (listeners.get(name) || []).forEach((h) => h(payload, name)),
    drag: (type, paths) => dragHandlers.forEach((h) => h({ type, paths, position: { x: 0, y: 0 } })),
  };
})();
