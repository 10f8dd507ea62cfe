// The page side of the command bridge: `window.zelvo`.
//   invoke(name, args)         -> Promise of the answer (an ArrayBuffer for a binary answer);
//                                 rejects with the error value (one sentence) unchanged
//   new Channel(onmessage)     -> a per-call channel; pass it as an argument ("__CHANNEL__:<id>")
//   listen(event, handler)     -> Promise of an unlisten function; handler(payload, event)
//   onDragDrop(handler)        -> Promise of an unlisten function; handler({type, paths, position})
//                                 type: "enter" | "over" | "drop" | "leave"; paths are absolute
//   notification.isPermissionGranted() / requestPermission() / sendNotification({title, body, sound})
(() => {
  "use strict";
  if (window.zelvo || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.zelvo) return;
  const handler = window.webkit.messageHandlers.zelvo;
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const page = Array.from(words, (w) => w.toString(16)).join("");
  let nextCall = 1;
  let nextChannel = 1;
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();
  const dragHandlers = new Set();

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  // `argsText`: the arguments already written as JSON, put last in the message.
  function post(kind, fields, owned, argsText) {
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject, channels: owned || [] });
      try {
        let message = JSON.stringify(Object.assign({ kind, page, id }, fields));
        if (argsText !== undefined) message = message.slice(0, -1) + ',"args":' + argsText + "}";
        handler.postMessage(message);
      } catch (err) {
        settle(id, () => reject(String(err && err.message ? err.message : err)));
      }
    });
  }

  function settle(id, fn) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    for (const ch of call.channels) channels.delete(ch.id);
    fn(call);
  }

  // The backend reads a message nested at most this deep, and the message
  // holds the arguments one level down. A deeper message could not be read,
  // so its id would be unknown and its call never answered: it is refused here.
  const maxDepth = 512;

  // How deeply containers nest in a JSON text, read as the backend reads it.
  function depthOf(text) {
    let depth = 0, deepest = 0, inString = false, escaped = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (inString) {
        if (escaped) escaped = false;
        else if (c === 92) escaped = true;
        else if (c === 34) inString = false;
      } else if (c === 34) inString = true;
      else if (c === 91 || c === 123) deepest = Math.max(deepest, ++depth);
      else if ((c === 93 || c === 125) && depth > 0) depth--;
    }
    return deepest;
  }

  // The argument error of arguments nested too deep, naming the key that is.
  function tooDeep(cmd, args) {
    let key = null;
    if (args && typeof args === "object" && !Array.isArray(args)) {
      for (const [k, v] of Object.entries(args)) {
        const text = JSON.stringify(v);
        if (text !== undefined && depthOf(text) + 2 > maxDepth) {
          key = k;
          break;
        }
      }
    }
    const where = key === null ? "" : " `" + key + "`";
    return "invalid args" + where + " for command `" + cmd + "`: nesting deeper than " + maxDepth + " levels";
  }

  function invoke(cmd, args) {
    const a = args === undefined ? {} : args;
    const name = String(cmd);
    let text;
    try {
      text = JSON.stringify(a);
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    if (text !== undefined && depthOf(text) + 1 > maxDepth) return Promise.reject(tooDeep(name, a));
    const owned = [];
    if (a && typeof a === "object") {
      for (const v of Object.values(a)) if (v instanceof Channel) owned.push(v);
    }
    return post("invoke", { cmd: name }, owned, text);
  }

  function runSafely(fn, ...rest) {
    try {
      fn(...rest);
    } catch (err) {
      setTimeout(() => { throw err; });
    }
  }

  function deliver(batch) {
    for (const d of batch) {
      switch (d.t) {
        case "ch": {
          const ch = channels.get(d.c);
          if (ch) runSafely(ch.onmessage, d.m);
          break;
        }
        case "ok":
          if (d.p === page) settle(d.i, (c) => c.resolve(d.v));
          break;
        case "err":
          if (d.p === page) settle(d.i, (c) => c.reject(d.e));
          break;
        case "bin":
        case "txt":
          // An answer fetched once from its path: bytes, or long JSON text.
          if (d.p === page) {
            settle(d.i, (call) => {
              fetch(d.u, { cache: "no-store" })
                .then((r) => (!r.ok ? Promise.reject("Yanıt alınamadı: HTTP " + r.status) : d.t === "bin" ? r.arrayBuffer() : r.json()))
                .then(call.resolve, (e) => call.reject(String(e && e.message ? e.message : e)));
            });
          }
          break;
        case "ev": {
          const set = listeners.get(d.n);
          if (set) for (const h of Array.from(set)) runSafely(h, d.v, d.n);
          break;
        }
        case "drag": {
          const event = { type: d.k, paths: d.paths || [], position: { x: d.x, y: d.y } };
          for (const h of Array.from(dragHandlers)) runSafely(h, event);
          break;
        }
      }
    }
  }

  function listen(event, fn) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload, n) => fn(payload, n);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function onDragDrop(fn) {
    const entry = (e) => fn(e);
    dragHandlers.add(entry);
    return Promise.resolve(() => dragHandlers.delete(entry));
  }

  const notification = Object.freeze({
    isPermissionGranted: () => post("permission", {}).then((v) => v === "granted"),
    requestPermission: () => post("permission", {}),
    sendNotification: (options) => {
      const o = typeof options === "string" ? { title: options } : options || {};
      return post("notify", { title: String(o.title || ""), body: String(o.body || ""), sound: o.sound === true || typeof o.sound === "string" });
    },
  });

  Object.defineProperty(window, "__zelvoDeliver", { value: deliver, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "zelvo", {
    value: Object.freeze({ invoke, Channel, listen, onDragDrop, notification }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  // A file dropped on the window never navigates it.
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => e.preventDefault());
})();
