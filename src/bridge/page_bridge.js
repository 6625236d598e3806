// The page's bridge, window.__QUILLMOR__, injected into the main world of the top frame at
// document start.
(() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__QUILLMOR__")) return;

  // This document's own token: whatever comes back names it, so that a document that replaced
  // the caller ignores what was meant for its predecessor.
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  const page = Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");

  const calls = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const send = (text) => dispatch.call(document, new CustomEvent("quillmor-bridge-call", { detail: text }));
  const report = (error) => setTimeout(() => { throw error; });

  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextChannel++, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { $channel: this.id };
    }
  }

  // A call's channels carry its records, which all come before its answer; so they are let go
  // with the answer. An event subscription's channel lives until it is ended.
  const channelsOf = (cmd, args) =>
    cmd === "event:listen" || !args || typeof args !== "object"
      ? []
      : Object.values(args).filter((value) => value instanceof Channel);

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args });
      } catch (error) {
        reject(`arguments of ${cmd} cannot be sent: ${error}`);
        return;
      }
      calls.set(id, { resolve, reject, channels: channelsOf(String(cmd), args) });
      send(`${page} ${id} ${text}`);
    });
  }

  async function listen(event, handler) {
    const channel = new Channel((message) => handler(message));
    let eventId;
    try {
      eventId = await invoke("event:listen", { event, handler: channel });
    } catch (error) {
      channels.delete(channel.id);
      throw error;
    }
    return async () => {
      channels.delete(channel.id);
      await invoke("event:unlisten", { event, eventId });
    };
  }

  function receive(batch) {
    let messages;
    try {
      messages = JSON.parse(batch);
    } catch (error) {
      report(error);
      return;
    }
    for (const m of messages) {
      if (m.p !== page) continue;
      if (m.k === "ok" || m.k === "err") {
        const call = calls.get(m.id);
        if (!call) continue;
        calls.delete(m.id);
        for (const channel of call.channels) channels.delete(channel.id);
        (m.k === "ok" ? call.resolve : call.reject)(m.v);
      } else if (m.k === "ch" || m.k === "ev") {
        const channel = channels.get(m.id);
        if (!channel) continue;
        try {
          channel.onmessage(m.k === "ev" ? { event: m.event, payload: m.v } : m.v);
        } catch (error) {
          report(error);
        }
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__QUILLMOR__", fixed(Object.freeze({
    invoke,
    Channel,
    listen,
    version: () => invoke("app:version"),
  })));
  Object.defineProperty(window, "__QUILLMOR_RECEIVE__", fixed(receive));
})();
