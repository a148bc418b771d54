// Owns: two page-wide rules, and no node. Uses: the store's lock epoch.
//
// One lock lifecycle: every screen that shows, holds or took a secret registers here how it
// empties itself (onLock). A lock, asked for or automatic, runs them all the moment it is asked
// for, in the order the screens were made, before the host answers: the host may first finish a
// command that runs, and a lock it then refuses still leaves nothing secret on screen. No screen
// empties another's nodes.
//
// One rule for late answers: a command whose answer can arrive after its screen moved on takes a
// ticket when it goes out, and its answer is drawn only while isCurrent(ticket) holds: no newer
// request of the same kind went out (kind null for a command each of whose answers counts, such
// as a save), no lock came in between, and what the answer belongs to (`belongsTo`, compared by
// identity: the drawer's entry, the editor open, the rows previewed) is still what it was.
//
// A lock the host refused gives the vault back to the screen that was in front: each screen
// registers for its own view (onLockRefused) and shows itself again and the reason on its own
// line; no screen opens another's view. A vault that opened runs what the screens registered
// with onVaultOpened (a recovery code the host still holds, say).
(function (tuq) {
  'use strict';

  tuq.lifecycle = function createLifecycle(store) {
    const sequences = {};
    const emptiers = [];
    const refusalHandlers = new Map();
    const anyRefusal = [];
    const openedHandlers = [];

    function ticket(kind, belongsTo) {
      if (kind !== null) sequences[kind] = (sequences[kind] || 0) + 1;
      return {
        kind,
        n: kind !== null ? sequences[kind] : 0,
        epoch: store.lockEpoch,
        belongsTo: belongsTo || null,
        owner: belongsTo ? belongsTo() : null,
      };
    }

    // The ticket of the newest request of a kind already sent, for an answer another function
    // asked for.
    function newest(kind) {
      return { kind, n: sequences[kind] || 0, epoch: store.lockEpoch, belongsTo: null, owner: null };
    }

    // Any answer of this kind still on its way is stale from now on.
    function invalidate(kind) {
      sequences[kind] = (sequences[kind] || 0) + 1;
    }

    function isCurrent(t) {
      if (t.kind !== null && sequences[t.kind] !== t.n) return false;
      if (store.lockEpoch !== t.epoch) return false;
      return !t.belongsTo || t.belongsTo() === t.owner;
    }

    function onLock(empty) {
      emptiers.push(empty);
    }

    // Runs every screen's emptier; the lock has started its epoch (store) just before.
    function emptyAll() {
      for (const empty of emptiers) empty();
    }

    // `view` is the name of the view the handler's screen owns ('' for the sign-in screens, in
    // front when no vault view was); null for a screen that must draw itself again whichever
    // view comes back (the list, emptied by the lock).
    function onLockRefused(view, handler) {
      if (view === null) anyRefusal.push(handler);
      else refusalHandlers.set(view, handler);
    }

    function lockRefused(view, text) {
      for (const handler of anyRefusal) handler(text, view);
      const handler = refusalHandlers.get(view) || refusalHandlers.get('');
      if (handler) handler(text);
    }

    function onVaultOpened(handler) {
      openedHandlers.push(handler);
    }

    function vaultOpened() {
      for (const handler of openedHandlers) handler();
    }

    return Object.freeze({ ticket, newest, invalidate, isCurrent, onLock, emptyAll, onLockRefused, lockRefused, onVaultOpened, vaultOpened });
  };
})((window.tuq = window.tuq || {}));
