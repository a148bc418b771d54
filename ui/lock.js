// Owns: locking the vault, asked for (the account menu, the account centre) or automatic (the
// settings' timer), and no node of its own. The host may first finish a command that runs: the
// vault leaves the screen the moment the lock is asked for, every screen emptying itself through
// the lifecycle and no answer of before the lock drawn after it, and the login's line says that
// the lock is on its way. A refusal gives the vault back to the screen that was in front (the
// lifecycle's onLockRefused), which says why on its own line; the auto-lock tries again.
// Uses: the shell (which view is in front, the account menu), the sign-in screen's line, the
// settings' auto-lock timer, the list's ban countdown, the sync screen's applyStatus.
(function (tuq) {
  'use strict';

  tuq.lock = function createLock(app) {
    const { api, store, lifecycle } = app;
    const { describeError } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const closeAccountMenu = (...args) => app.shell.closeAccountMenu(...args);
    const frontView = (...args) => app.shell.frontView(...args);
    const cancelAutoLockTimer = (...args) => app.settings.cancelAutoLockTimer(...args);
    const resetAutoLockTimer = (...args) => app.settings.resetAutoLockTimer(...args);
    const cancelBanRefresh = (...args) => app.vaultList.cancelBanRefresh(...args);
    const applyStatus = (...args) => app.sync.applyStatus(...args);
    const sayOnLogin = (...args) => app.signIn.sayOnLogin(...args);
    const refreshLoginButton = (...args) => app.signIn.refreshLoginButton(...args);

    // From the moment a lock is asked for until the host answers it; the login waits for it.
    let pending = false;

    function isLockPending() {
      return pending;
    }

    async function lockVault() {
      closeAccountMenu();
      cancelAutoLockTimer();
      cancelBanRefresh();
      const leftView = vaultViewShown();
      store.startLockEpoch();
      pending = true;
      lifecycle.emptyAll();
      sayOnLogin('正在锁定…');
      try {
        const status = await api.lock();
        pending = false;
        applyStatus(status);
        sayOnLogin('');
        refreshLoginButton();
      } catch (err) {
        // The host kept the vault open, yet the person asked (or the timer decided) that nothing
        // secret stays on screen: the secrets are gone all the same, the view comes back.
        pending = false;
        sayOnLogin('');
        refreshLoginButton();
        lifecycle.lockRefused(leftView, '锁定失败：' + describeError(err));
        resetAutoLockTimer();
      }
    }

    // The vault's view in front when the lock was asked for, where a refused lock returns; ''
    // when none was (the sign-in screens then say it).
    function vaultViewShown() {
      const view = frontView();
      return view === 'account' || view === 'settings' || view === 'main' || view === 'detail' ? (view === 'detail' ? 'main' : view) : '';
    }

    return {
      isLockPending,
      lockVault,
    };
  };
})((window.tuq = window.tuq || {}));
