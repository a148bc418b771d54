// The stand-in for the desktop host object, installed before any page script runs. The harness
// prepends `window.__TUQ_TEST_CONFIG__` (answers as data) and `window.__TUQ_TEST_HANDLERS__`
// (answers as functions). Tests reach it through `window.__tuqTest`:
//   answer(command, spec)   set the answer of a command:
//                            {value: x} resolves, {reject: x} rejects, {hold: true} waits until
//                            release(command, spec); a function (args, test) answers by returning
//                            or throwing (a thrown value rejects).
//   calls / callsOf(command) the call log: {command, args, latest, at}
//   emit(event, payload)    delivers a host event to the listeners
//   clipboard               a fake clipboard: {text, writes, reads, readRefused, writeRefused}, and
//                            with config.hostClipboard the host's clearIfHolds (hostChecks: its texts)
(function () {
  'use strict';
  const config = window.__TUQ_TEST_CONFIG__ || {};
  const handlers = window.__TUQ_TEST_HANDLERS__ || {};

  const answers = Object.assign({}, config.answers || {});
  for (const [name, fn] of Object.entries(handlers)) answers[name] = fn;

  const calls = [];
  const held = {};
  const listeners = {};
  let nextListenerId = 1;

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function settle(spec, args, resolve, reject) {
    if (typeof spec === 'function') {
      try {
        Promise.resolve(spec(args, test)).then(resolve, reject);
      } catch (err) {
        reject(err);
      }
      return;
    }
    if (spec && Object.prototype.hasOwnProperty.call(spec, 'reject')) {
      reject(clone(spec.reject));
      return;
    }
    resolve(spec && Object.prototype.hasOwnProperty.call(spec, 'value') ? clone(spec.value) : null);
  }

  const test = {
    calls,
    vault: config.vault || [],
    answer(command, spec) {
      answers[command] = spec;
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    commands() {
      return calls.map((c) => c.command);
    },
    heldCount(command) {
      return (held[command] || []).length;
    },
    // Settles the oldest held call of a command with the given answer spec.
    release(command, spec) {
      const queue = held[command] || [];
      const next = queue.shift();
      if (!next) throw new Error('no held call of ' + command);
      settle(spec, next.args, next.resolve, next.reject);
    },
    emit(event, payload) {
      for (const entry of Object.values(listeners[event] || {})) {
        entry({ event, payload });
      }
    },
    listenerCount(event) {
      return Object.keys(listeners[event] || {}).length;
    },
    clipboard: { text: config.clipboardText || '', writes: [], reads: 0, hostChecks: [], readRefused: false, writeRefused: false },
    window: { maximized: false, ops: [] },
  };
  window.__tuqTest = test;

  const hostWindow = {
    minimize() {
      test.window.ops.push('minimize');
      return Promise.resolve();
    },
    toggleMaximize() {
      test.window.ops.push('toggleMaximize');
      test.window.maximized = !test.window.maximized;
      return Promise.resolve();
    },
    close() {
      test.window.ops.push('close');
      return Promise.resolve();
    },
    isMaximized() {
      return Promise.resolve(test.window.maximized);
    },
    startDragging() {
      test.window.ops.push('startDragging');
      return Promise.resolve();
    },
  };

  if (!config.outsideDesktop) {
    window.__TUQ_HOST__ = {
      // The desktop host's third argument, {latest: SLOT}, is logged as the call's `latest`;
      // every call is answered as if it were built.
      invoke(command, args, options) {
        const latest = options && typeof options.latest === 'string' ? options.latest : null;
        calls.push({ command, args: clone(args), latest, at: Date.now() });
        return new Promise((answer, reject) => {
          // The desktop host hands every listing the rows of the one before: the page must never
          // change a listed row in place, so here the rows come frozen.
          const resolve =
            command === 'list_entries'
              ? (value) => answer(Array.isArray(value) ? value.map((row) => (row && typeof row === 'object' ? Object.freeze({ ...row }) : row)) : value)
              : answer;
          const spec = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : undefined;
          if (spec === undefined) {
            reject('Command ' + command + ' not found');
            return;
          }
          if (spec && spec.hold) {
            (held[command] = held[command] || []).push({ args: clone(args), resolve, reject });
            return;
          }
          settle(spec, clone(args), resolve, reject);
        });
      },
      listen(eventName, handler) {
        const id = nextListenerId++;
        (listeners[eventName] = listeners[eventName] || {})[id] = handler;
        return Promise.resolve(() => {
          delete listeners[eventName][id];
        });
      },
      window: hostWindow,
    };
    // The desktop host's clipboard operation, when the test asks for it.
    if (config.hostClipboard) {
      window.__TUQ_HOST__.clipboard = {
        clearIfHolds(text) {
          test.clipboard.hostChecks.push(String(text));
          const holds = test.clipboard.text === String(text);
          if (holds) test.clipboard.text = '';
          return Promise.resolve(holds);
        },
      };
    }
  }

  if (config.clipboard !== 'real') {
    const fake = {
      writeText(text) {
        if (test.clipboard.writeRefused) return Promise.reject(new Error('refused'));
        test.clipboard.text = String(text);
        test.clipboard.writes.push(String(text));
        return Promise.resolve();
      },
      readText() {
        test.clipboard.reads += 1;
        if (test.clipboard.readRefused) return Promise.reject(new Error('refused'));
        return Promise.resolve(test.clipboard.text);
      },
    };
    if (config.clipboard === 'missing') {
      Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => undefined });
    } else {
      Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => fake });
    }
  }

  if (config.storage) {
    for (const [key, value] of Object.entries(config.storage)) {
      try {
        if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, value);
      } catch (_) {
        // storage may be unavailable on about:blank
      }
    }
  }
})();
