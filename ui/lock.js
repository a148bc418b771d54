// Locking the vault, asked for (the account menu, the account centre) or automatic (the settings'
// timer). Whatever the host answers, every screen then empties itself through the lifecycle; a
// refusal also shows on the line of the screen in view, and the auto-lock tries again.
(function (tuq) {
  'use strict';

  tuq.lock = function createLock(app) {
    const { api, store, lifecycle } = app;
    const { writeOutput } = app.dom;
    const { describeError } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const closeAccountMenu = (...args) => app.shell.closeAccountMenu(...args);
    const isViewShown = (...args) => app.shell.isViewShown(...args);
    const showView = (...args) => app.shell.showView(...args);
    const cancelAutoLockTimer = (...args) => app.settings.cancelAutoLockTimer(...args);
    const resetAutoLockTimer = (...args) => app.settings.resetAutoLockTimer(...args);
    const cancelBanRefresh = (...args) => app.vaultList.cancelBanRefresh(...args);
    const applyStatus = (...args) => app.sync.applyStatus(...args);
    const showAccountPanel = (...args) => app.account.showAccountPanel(...args);

    async function lockVault() {
      closeAccountMenu();
      cancelAutoLockTimer();
      cancelBanRefresh();
      try {
        const status = await api.lock();
        store.startLockEpoch();
        applyStatus(status);
        lifecycle.emptyAll(true);
      } catch (err) {
        // The host kept the vault open, yet the person asked (or the timer decided) that nothing
        // secret stays on screen: the secrets go all the same.
        lifecycle.emptyAll(false);
        showLockRefusal('锁定失败：' + describeError(err));
        resetAutoLockTimer();
      }
    }

    // On the line of the screen in view: the account centre's beside its lock button, a sign-in
    // screen's own, else the vault's (the settings have no line for it).
    function showLockRefusal(text) {
      if (isViewShown('account')) {
        showAccountPanel('security');
        writeOutput('recovery-output', text, true);
      } else if (isViewShown('register')) {
        writeOutput('register-output', text, true);
      } else if (isViewShown('login')) {
        writeOutput('login-output', text, true);
      } else {
        showView('main');
        writeOutput('sync-output', text, true);
      }
    }

    return {
      lockVault,
    };
  };
})((window.tuq = window.tuq || {}));
