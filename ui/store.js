// Owns: what several screens read. The last status snapshot and the text of the last
// synchronisation failure (drawn by every screen that shows them, each subscribed through
// onStatus), the entries listed, the kinds, the busy flag of the operations a person starts and
// waits for, whether the network and a login may be used (published by the update gate, each
// screen disabling its own controls through onNetwork), and the lock epoch. Each part changes
// only through the named operation below; the screens read the properties. Everything else a
// screen keeps is its own and lives in its file. Uses: nothing of the other files.
(function (tuq) {
  'use strict';

  tuq.store = function createStore() {
    let status = null;
    let syncError = '';
    let entries = [];
    let kinds = [];
    let busy = false;
    let lockEpoch = 0;
    let network = { online: false, login: false };
    const busyListeners = [];
    const idleListeners = [];
    const statusListeners = [];
    const networkListeners = [];

    function tell(listeners) {
      for (const listener of listeners) listener();
    }

    return Object.freeze({
      get status() {
        return status;
      },
      get syncError() {
        return syncError;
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
      // { online, login }: synchronisation, registration and recovery need online; a login
      // needs login (an account's vault also unlocks offline).
      get network() {
        return network;
      },
      // Only applyStatus (sync) sets it; every screen showing part of it draws it then.
      setStatus(value) {
        status = value;
        tell(statusListeners);
      },
      // Set by the sync screen after each round; it outlives status refreshes.
      setSyncError(text) {
        const value = typeof text === 'string' ? text : '';
        if (value === syncError) return;
        syncError = value;
        tell(statusListeners);
      },
      onStatus(listener) {
        statusListeners.push(listener);
      },
      // Only the update gate sets it.
      setNetwork(online, login) {
        const next = { online: Boolean(online), login: Boolean(login) };
        if (next.online === network.online && next.login === network.login) return;
        network = next;
        tell(networkListeners);
      },
      onNetwork(listener) {
        networkListeners.push(listener);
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
        tell(busyListeners);
        if (!busy) tell(idleListeners);
      },
      // A lock starts a new epoch: no answer asked for before it is drawn after it.
      startLockEpoch() {
        lockEpoch += 1;
      },
    });
  };
})((window.tuq = window.tuq || {}));
