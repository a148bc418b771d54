// The four preferences (theme, density, auto-lock, clipboard clearing). They live only in this
// web view's local storage and never reach the host. Owns: their storage record, no node.
// Uses: the window's local storage.
(function (tuq) {
  'use strict';

  tuq.preferences = function createPreferences(win) {
    const PREFERENCES_KEY = 'quenlet.desktop.preferences';
    const DEFAULT_PREFERENCES = { theme: 'system', density: 'comfortable', autoLockMinutes: 0, clipboardClearSeconds: 0 };
    const THEMES = ['system', 'dark', 'light'];
    const DENSITIES = ['comfortable', 'compact'];
    const AUTO_LOCK_MINUTES = [0, 5, 10, 30];
    const CLIPBOARD_CLEAR_SECONDS = [0, 30, 60, 300];

    // Member by member: anything unreadable or foreign keeps its default (the safe state).
    function loadPreferences() {
      const prefs = Object.assign({}, DEFAULT_PREFERENCES);
      let stored;
      try {
        const text = win.localStorage.getItem(PREFERENCES_KEY);
        stored = text === null || text === undefined ? {} : JSON.parse(text);
      } catch (_) {
        return prefs;
      }
      if (!stored || typeof stored !== 'object') return prefs;
      if (THEMES.includes(stored.theme)) prefs.theme = stored.theme;
      if (DENSITIES.includes(stored.density)) prefs.density = stored.density;
      const minutes = Number(stored.autoLockMinutes);
      if (AUTO_LOCK_MINUTES.includes(minutes)) prefs.autoLockMinutes = minutes;
      const seconds = Number(stored.clipboardClearSeconds);
      if (CLIPBOARD_CLEAR_SECONDS.includes(seconds)) prefs.clipboardClearSeconds = seconds;
      return prefs;
    }

    function savePreferences(p) {
      const text = JSON.stringify({
        theme: p.theme,
        density: p.density,
        autoLockMinutes: p.autoLockMinutes,
        clipboardClearSeconds: p.clipboardClearSeconds,
      });
      try {
        win.localStorage.setItem(PREFERENCES_KEY, text);
      } catch (_) {
        // storage refused: the values live in memory until the page closes
      }
    }

    // Read once when the page starts; a change in the settings replaces them whole.
    let current = loadPreferences();

    return Object.freeze({
      current: () => current,
      replace(next) {
        current = next;
        savePreferences(current);
      },
    });
  };
})((window.tuq = window.tuq || {}));
