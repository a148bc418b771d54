#include "shell/host_script.hpp"

namespace tuq::desktop {
namespace {

// Every call goes out as one JSON text to the "tuq" handler, whose reply is
// a string, the JSON text of the value that resolves the promise, or an
// array holding the JSON text of the error that rejects it (a plain string
// for an unknown command or bad arguments, {message} for a command's own
// error). The text is parsed here, once.
//
// A listing may come as pieces of the last one sent whole (answer_reuse.hpp
// has the forms): it is built here of that one's rows, parsed once, and the
// rows written out, into the value of the text the host sent.
// The page keeps the newest reference, and the one before it until a reply
// names the newest, since replies already on their way may still name it;
// both go when the vault locks. A reply naming a reference the page no
// longer has, or pieces that do not fit it, is asked for again, whole.
//
// A listing asked for with {latest: SLOT} (invoke's third argument) is one
// whose caller wants only the answer of the newest listing of that slot,
// as a list redrawn for each key typed into the search: the host builds no
// listing that a newer one of its slot replaced while it waited, nor sends
// one that a newer one replaced while it was built, and answers it with
// "#~". A reply that reaches the page after a newer listing of its slot was
// asked for is no more wanted than that: it is neither put together nor
// parsed (at tens of thousands of entries that is most of what a key costs
// here), only the reference it carries is kept. Either way its promise
// settles as the next listing of the slot that is answered does: with the
// same value, or the same error.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TUQ_HOST__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tuq;
  if (!channel) return;

  const post = (message) => Promise.resolve(channel.postMessage(JSON.stringify(message)));
  const call = (message) =>
    post(message).then((reply) => {
      if (typeof reply === "string") return JSON.parse(reply);
      throw JSON.parse(reply[0]);
    });

  const REUSED = "list_entries";
  // A reference: a listing sent whole, whose rows are parsed once (when the
  // listing is wanted, or when a later one first names it; its text is let
  // go then). Every listing built of them is an array of its own holding the
  // reference's rows themselves, so that a key costs the page no row it did
  // not have: the page never changes a row in place (a favourite flipped
  // replaces the row; the page's tests hand it frozen rows to hold it to
  // that), so no listing changes behind another's back. Freezing them here
  // would cost a key after a new reference as much as their parse.
  let references = [];
  const newestId = () => (references.length ? references[references.length - 1].id : 0);
  // The rows of a listing sent in its compact form (compact_listing.hpp): the
  // words, then one array a row; the same rows its text would parse into.
  const fromCompact = (text) => {
    const all = JSON.parse(text);
    const words = all[0];
    const rows = new Array(all.length - 1);
    for (let i = 1; i < all.length; i += 1) {
      const r = all[i];
      rows[i - 1] = {
        uuid: r[0],
        kind: words[r[1]],
        kind_label: words[r[2]],
        title: r[3],
        subtitle: r[4],
        website: r[5],
        favorite: r[6] === 1,
        status: r[7],
        sync_state: words[r[8]],
        deleted: r[9] === 1,
        created_at: r[10],
        updated_at: r[11],
      };
    }
    return rows;
  };
  // User Timing marks of a listing sent whole on its way in, for profilers
  // and the benchmarks; each name is held once, so they never pile up.
  const mark = (name) => {
    performance.clearMarks(name);
    performance.mark(name);
  };
  const rowsOf = (reference) => {
    if (reference.rows === null) {
      reference.rows = reference.compact ? fromCompact(reference.text) : JSON.parse(reference.text);
      reference.text = null;
      mark("tuq:listing-parsed");
    }
    return reference.rows;
  };
  const UNFIT = Symbol("unfit");
  // A listing's reply, read at once so that the references are kept in the
  // order the replies came: the size of the listing's text and a function
  // that builds its value, called only when the listing is still wanted
  // (value null when the reply names a reference not held; the function
  // answers UNFIT for pieces that do not fit the reference).
  const received = (reply) => {
    if (reply.charCodeAt(0) !== 35) return { size: reply.length, value: () => JSON.parse(reply) };
    const form = reply.charAt(1);
    const cut = form === "=" ? reply.length : reply.indexOf("#", 2);
    const id = Number(reply.slice(2, cut));
    if (form === "R" || form === "C") {
      mark("tuq:listing-received");
      const text = reply.slice(cut + 1);
      const reference = { id, size: text.length, text, rows: null, compact: form === "C" };
      references = references.slice(-1).concat([reference]);
      return { size: text.length, value: () => rowsOf(reference).slice() };
    }
    const held = references.find((reference) => reference.id === id);
    if (!held) return { size: 0, value: null };
    if (held.id === newestId()) references = [held];
    if (form === "=") return { size: held.size, value: () => rowsOf(held).slice() };
    const value = () => {
      const rows = rowsOf(held);
      const pieces = JSON.parse(reply.slice(cut + 1));
      const out = [];
      for (let i = 0; i < pieces.length; i += 1) {
        const piece = pieces[i];
        if (typeof piece === "string") {
          out.push(JSON.parse(piece));
          continue;
        }
        const from = piece[0];
        const to = piece[1];
        if (!(Number.isInteger(from) && Number.isInteger(to) && from >= 0 && from < to && to <= rows.length)) return UNFIT;
        for (let at = from; at < to; at += 1) out.push(rows[at]);
      }
      return out;
    };
    return { size: held.size, value };
  };
  // Keys reach the page one at a time, each once the page has handled the
  // one before, a round trip through the host. While a word is typed fast
  // into the search, a large listing parsed the moment it arrives holds up
  // the next key, already typed, for as long as the parse takes (at tens of
  // thousands of entries a few hundred milliseconds on a busy machine), and
  // every key after it waits in turn. So while keys come in quick
  // succession (by the time each was typed), a large listing of a slot is
  // parsed only once no key has come for a moment: one that comes meanwhile
  // asks for a newer listing, and this one is parsed for nobody. A key typed
  // alone costs no wait. The replies of slots take these turns one after
  // another, so they settle in the order they came.
  const LARGE_LISTING = 2 * 1024 * 1024;
  const TYPING_GAP_MS = 300;
  const QUIET_MS = 40;
  let lastKeyStamp = -Infinity;
  let quietAt = -Infinity;
  window.addEventListener("keydown", (event) => {
    const fast = event.timeStamp - lastKeyStamp < TYPING_GAP_MS;
    lastKeyStamp = event.timeStamp;
    quietAt = fast ? performance.now() + QUIET_MS : -Infinity;
  }, true);
  let turns = Promise.resolve();
  const turn = (size) => {
    const quiet = () => new Promise((resolve) => {
      const wait = size < LARGE_LISTING ? 0 : quietAt - performance.now();
      setTimeout(resolve, Math.max(0, wait));
    });
    turns = turns.then(quiet);
    return turns;
  };
  const SUPERSEDED = "#~";
  const replaced = Symbol("replaced");
  // Per slot, the calls a newer one replaced, waiting for the next one of
  // the slot that is answered.
  const waiting = new Map();
  const settleWaiting = (slot, settle) => {
    const calls = waiting.get(slot);
    if (!calls) return;
    waiting.delete(slot);
    for (const call of calls) settle(call);
  };
  // Per slot, how many listings of it were asked for: a listing is
  // overtaken once a later one was.
  const askedOf = new Map();
  const list = (command, args, slot) => {
    const message = (holds) =>
      slot === undefined ? { kind: "invoke", command, args, holds } : { kind: "invoke", command, args, holds, latest: slot };
    const mine = slot === undefined ? 0 : (askedOf.get(slot) || 0) + 1;
    if (slot !== undefined) askedOf.set(slot, mine);
    const overtaken = () => slot !== undefined && askedOf.get(slot) !== mine;
    const ask = (holds) =>
      post(message(holds)).then((reply) => {
        if (slot !== undefined && reply === SUPERSEDED) return turn(0).then(() => replaced);
        const { size, value } = typeof reply === "string" ? received(reply) : { size: 0, value: null };
        const settle = () => {
          if (typeof reply !== "string") throw JSON.parse(reply[0]);
          const built = value === null ? UNFIT : value();
          if (built !== UNFIT) return built;
          if (holds === 0) throw "列表的回答缺了它所依据的那份";
          return ask(0);
        };
        if (slot === undefined) return settle();
        return turn(size).then(() => (overtaken() ? replaced : settle()));
      });
    const asked = ask(newestId());
    if (slot === undefined) {
      return asked.then((value) => {
        noteShown();
        return value;
      });
    }
    return asked.then(
      (value) => {
        if (value !== replaced) {
          noteShown();
          settleWaiting(slot, (call) => call.resolve(value));
          return value;
        }
        return new Promise((resolve, reject) => {
          if (!waiting.has(slot)) waiting.set(slot, []);
          waiting.get(slot).push({ resolve, reject });
        });
      },
      (error) => {
        settleWaiting(slot, (call) => call.reject(error));
        throw error;
      });
  };

  // Once a listing is on the page (the frame after the caller drew it, or a
  // moment later in a window that draws no frames), the host hears of it:
  // after an unlock the first background round waits for that. One notice
  // per frame is enough however many listings it drew.
  let shownNotice = false;
  const noteShown = () => {
    if (shownNotice) return;
    shownNotice = true;
    let told = false;
    let fallback = 0;
    const tell = () => {
      if (told) return;
      told = true;
      clearTimeout(fallback);
      shownNotice = false;
      post({ kind: "listed" }).catch(() => {});
    };
    requestAnimationFrame(() => setTimeout(tell, 0));
    fallback = setTimeout(tell, 1000);
  };

  const listeners = new Map();
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const windowOp = (op) => () => call({ kind: "window", op });
  const host = Object.freeze({
    invoke(command, args, options) {
      const name = String(command);
      const given = args === undefined ? {} : args;
      if (name === REUSED) {
        const slot = options && typeof options.latest === "string" && options.latest !== "" ? options.latest : undefined;
        return list(name, given, slot);
      }
      const asked = call({ kind: "invoke", command: name, args: given });
      if (name !== "lock") return asked;
      // Replies come in order: none after this one names a reference.
      return asked.finally(() => {
        references = [];
      });
    },
    listen(eventName, handler) {
      if (typeof handler !== "function") return Promise.reject("listen 需要一个函数");
      const name = String(eventName);
      const entry = (event) => handler(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      const unlisten = () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
      return Promise.resolve(unlisten);
    },
    window: Object.freeze({
      minimize: windowOp("minimize"),
      toggleMaximize: windowOp("toggleMaximize"),
      close: windowOp("close"),
      isMaximized: windowOp("isMaximized"),
      startDragging: windowOp("startDragging"),
    }),
    clipboard: Object.freeze({
      // Empties the clipboard if it still holds `text`; answers whether it did.
      clearIfHolds(text) {
        return call({ kind: "clipboard", op: "clearIfHolds", text: String(text) });
      },
    }),
  });
  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__TUQ_HOST__", fixed(host));
  Object.defineProperty(window, "__TUQ_HOST_DELIVER__", fixed(deliver));

  // Drag handles: a primary press on an element marked data-tuq-drag-region
  // moves the window, a double press toggles maximise; presses on controls
  // inside a handle stay theirs.
  const CONTROLS = "button, a, input, select, textarea, [contenteditable]";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest("[data-tuq-drag-region]");
    if (!region) return;
    const control = event.target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    event.preventDefault();
    // Every second press of a run of quick presses is a double press.
    if (event.detail >= 2 && event.detail % 2 === 0) {
      host.window.toggleMaximize().catch(() => {});
    } else {
      host.window.startDragging().catch(() => {});
    }
  }, true);
})();
)JS";

}  // namespace

std::string_view host_script() {
  return kScript;
}

}  // namespace tuq::desktop
