// The shell's script bridge as a page check stands it in: it runs in the page before any page
// script (as the shell's own injected script does), answers commands from a scenario and lets the
// check hold some answers, send progress records and raise events.
export function installFakeBridge(scenario) {
  const calls = [];
  const held = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage ?? (() => undefined);
    }
  }

  function answer(command, args) {
    if (scenario.hold.includes(command)) {
      return new Promise((resolve, reject) => held.set(command, { resolve, reject, args }));
    }
    if (command === "api_request") {
      const path = args.request.path.split("?")[0];
      const found = scenario.api[path];
      if (!found) return Promise.resolve({ status: 404, headers: [["content-type", "application/json"]], body: '{"code":"not_found"}' });
      return Promise.resolve({ status: found.status ?? 200, headers: [["content-type", "application/json"]], body: JSON.stringify(found.body) });
    }
    if (Object.hasOwn(scenario.answers, command)) return Promise.resolve(scenario.answers[command]);
    if (Object.hasOwn(scenario.failures, command)) return Promise.reject(scenario.failures[command]);
    return Promise.resolve(null);
  }

  globalThis.__QUILLMOR__ = {
    Channel,
    invoke(command, args = {}) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args, (k, v) => (v instanceof Channel ? { channel: v.id } : v))) });
      return answer(command, args);
    },
    listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return Promise.resolve(async () => void listeners.delete(id));
    },
    version: () => Promise.resolve(scenario.version),
  };

  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));

  globalThis.__fake = {
    calls,
    violations,
    isHeld: (command) => held.has(command),
    progress(command, record) {
      held.get(command).args.onProgress.onmessage(record);
    },
    settle(command, value) {
      const call = held.get(command);
      held.delete(command);
      call.resolve(value);
    },
    fail(command, error) {
      const call = held.get(command);
      held.delete(command);
      call.reject(error);
    },
    emit(event, payload) {
      for (const listener of listeners.values()) if (listener.event === event) listener.handler({ event, payload });
    },
  };
}
