// Owns: the settings view `view-settings` with its navigation, its top bar's account line and the
// general, privacy and appearance panels (theme, density, auto-lock, clipboard), and the auto-lock
// timer. The sync panel's controls and line are the sync screen's, the update panel the gate's.
// Uses: the shell's views, the store's status, sync's fields and conflicts, the account's
// devices, the lock, the local preferences.
(function (tuq) {
  'use strict';

  tuq.settings = function createSettings(app) {
    const { win, doc, store, preferences } = app;
    const { $, setText, setTitle } = app.dom;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const showView = (...args) => app.shell.showView(...args);
    const fillSettingsFields = (...args) => app.sync.fillSettingsFields(...args);
    const loadConflicts = (...args) => app.sync.loadConflicts(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);
    const loadDevices = (...args) => app.account.loadDevices(...args);
    const lockVault = (...args) => app.lock.lockVault(...args);

    // This screen's own state.
    const state = {
      autoLockTimer: null,
    };

    const PRIVACY_OFF = '当前已关闭，可在“通用”中设置';

    function colorSchemeQuery() {
      return typeof win.matchMedia === 'function' ? win.matchMedia('(prefers-color-scheme: light)') : null;
    }

    function bindSettings() {
      for (const tab of doc.querySelectorAll('[data-settings-tab]')) {
        tab.addEventListener('click', () => showSettingsPanel(tab.dataset.settingsTab));
      }
      $('settings-back').addEventListener('click', () => showView('main'));
      for (const id of ['settings-theme', 'settings-density', 'settings-auto-lock', 'settings-clipboard-clear']) {
        $(id).addEventListener('change', updatePreferencesFromControls);
      }
      const query = colorSchemeQuery();
      if (query) {
        const follow = () => {
          if (preferences.current().theme === 'system') applyPreferences();
        };
        if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
        else if (typeof query.addListener === 'function') query.addListener(follow);
      }
      // Only presses count as input: pointer moves and wheel scrolling do not keep a vault open.
      doc.addEventListener('pointerdown', resetAutoLockTimer, true);
      doc.addEventListener('keydown', resetAutoLockTimer, true);
    }

    function openSettings() {
      showSettingsPanel('general');
      showView('settings');
      // No control shows an empty value while the refresh runs.
      fillSettingsFields();
      applyPreferences();
      return Promise.all([refreshStatus().catch(() => null), loadDevices(), loadConflicts()]).then(() =>
        fillSettingsFields(),
      );
    }

    function showSettingsPanel(name) {
      for (const tab of doc.querySelectorAll('[data-settings-tab]')) {
        tab.classList.toggle('active', tab.dataset.settingsTab === name);
      }
      for (const panel of doc.querySelectorAll('[data-settings-panel]')) {
        panel.hidden = panel.dataset.settingsPanel !== name;
      }
    }

    function resolvedTheme() {
      const theme = preferences.current().theme;
      if (theme === 'dark' || theme === 'light') return theme;
      const query = colorSchemeQuery();
      return query && query.matches ? 'light' : 'dark';
    }

    function applyPreferences() {
      const p = preferences.current();
      doc.body.setAttribute('data-app-theme', resolvedTheme());
      doc.body.classList.toggle('management-compact', p.density === 'compact');
      $('settings-theme').value = p.theme;
      $('settings-density').value = p.density;
      $('settings-auto-lock').value = String(p.autoLockMinutes);
      $('settings-clipboard-clear').value = String(p.clipboardClearSeconds);
      $('privacy-lock-summary').textContent =
        p.autoLockMinutes === 0 ? PRIVACY_OFF : '无操作 ' + p.autoLockMinutes + ' 分钟后自动锁定';
      $('privacy-clipboard-summary').textContent =
        p.clipboardClearSeconds === 0 ? PRIVACY_OFF : '复制敏感信息后 ' + p.clipboardClearSeconds + ' 秒自动清除';
      resetAutoLockTimer();
    }

    function numberOrZero(text) {
      const n = Number(text);
      return Number.isFinite(n) ? n : 0;
    }

    // A change takes effect at once; there is no save button.
    function updatePreferencesFromControls() {
      preferences.replace({
        theme: $('settings-theme').value,
        density: $('settings-density').value,
        autoLockMinutes: numberOrZero($('settings-auto-lock').value),
        clipboardClearSeconds: numberOrZero($('settings-clipboard-clear').value),
      });
      applyPreferences();
    }

    function cancelAutoLockTimer() {
      if (state.autoLockTimer) {
        win.clearTimeout(state.autoLockTimer);
        state.autoLockTimer = null;
      }
    }

    function autoLockWanted() {
      const minutes = Number(preferences.current() && preferences.current().autoLockMinutes) || 0;
      return Boolean(store.status && store.status.unlocked === true) && minutes !== 0 ? minutes : 0;
    }

    function armAutoLockTimer(minutes) {
      state.autoLockTimer = win.setTimeout(() => {
        state.autoLockTimer = null;
        lockVault();
      }, minutes * 60 * 1000);
    }

    // On every press in the page and every application of the preferences.
    function resetAutoLockTimer() {
      cancelAutoLockTimer();
      const minutes = autoLockWanted();
      if (minutes !== 0) armAutoLockTimer(minutes);
    }

    // Keeps the auto-lock timer in step with the vault on every applied status. A pending timer
    // runs on: the refreshes after background rounds must never postpone the lock.
    function syncAutoLockWithStatus() {
      const minutes = autoLockWanted();
      if (minutes === 0) cancelAutoLockTimer();
      else if (!state.autoLockTimer) armAutoLockTimer(minutes);
    }

    // The top bar's account line, and the auto-lock timer, follow every status.
    function drawStatus() {
      const status = store.status;
      if (!status || typeof status !== 'object') return;
      const bound = status.bound === true;
      const login = typeof status.login_name === 'string' ? status.login_name : '';
      const line = $('settings-account');
      setText(line, bound ? '已接账号：' + login : '本地库（还没有接账号）');
      // Cut to one line: the tooltip carries the whole text.
      setTitle(line, line.textContent);
      syncAutoLockWithStatus();
    }
    store.onStatus(drawStatus);

    return {
      bind: bindSettings,
      cancelAutoLockTimer,
      openSettings,
      resetAutoLockTimer,
      syncAutoLockWithStatus,
      applyPreferences,
    };
  };
})((window.tuq = window.tuq || {}));
