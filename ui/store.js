// What several screens read: the last status snapshot, the entries listed, the kinds, the busy
// flag of the operations a person starts and waits for, and the lock epoch. Each part changes
// only through the named operation below; the screens read the properties. Everything else a
// screen keeps is its own and lives in its file.
(function (tuq) {
  'use strict';

  tuq.store = function createStore() {
    let status = null;
    let entries = [];
    let kinds = [];
    let busy = false;
    let lockEpoch = 0;
    const busyListeners = [];
    const idleListeners = [];

    return Object.freeze({
      get status() {
        return status;
      },
      get entries() {
        return entries;
      },
      get kinds() {
        return kinds;
      },
      get busy() {
        return busy;
      },
      get lockEpoch() {
        return lockEpoch;
      },
      // Only applyStatus (sync) sets it: every snapshot is drawn there before anything else.
      setStatus(value) {
        status = value;
      },
      // The list on screen: the vault list sets it after a listing, empties it on lock.
      setEntries(list) {
        entries = list;
      },
      setKinds(list) {
        kinds = list;
      },
      // Screens register a function that redraws their flag-dependent buttons; the idle ones run
      // after them each time the flag drops.
      onBusyChange(listener) {
        busyListeners.push(listener);
      },
      onIdle(listener) {
        idleListeners.push(listener);
      },
      setBusy(flag) {
        busy = Boolean(flag);
        for (const listener of busyListeners) listener();
        if (!busy) for (const listener of idleListeners) listener();
      },
      // A lock starts a new epoch: no answer asked for before it is drawn after it.
      startLockEpoch() {
        lockEpoch += 1;
      },
    });
  };
})((window.tuq = window.tuq || {}));
