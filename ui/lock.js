// Locking the vault, asked for (the account menu, the account centre) or automatic (the settings'
// timer). The host may first finish a command that runs: the vault leaves the screen the moment
// the lock is asked for, every screen emptying itself through the lifecycle and no answer of
// before the lock drawn after it, and the login view says that the lock is on its way. A refusal
// brings back the view the person was on, says why on its line, and the auto-lock tries again.
(function (tuq) {
  'use strict';

  tuq.lock = function createLock(app) {
    const { api, store, lifecycle } = app;
    const { clearOutput, writeOutput } = app.dom;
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
    const refreshEntries = (...args) => app.vaultList.refreshEntries(...args);
    const noteListingFailure = (...args) => app.vaultList.noteListingFailure(...args);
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
      writeOutput('login-output', '正在锁定…');
      try {
        const status = await api.lock();
        pending = false;
        applyStatus(status);
        clearOutput('login-output');
        refreshLoginButton();
      } catch (err) {
        // The host kept the vault open, yet the person asked (or the timer decided) that nothing
        // secret stays on screen: the secrets are gone all the same, the view comes back.
        pending = false;
        clearOutput('login-output');
        refreshLoginButton();
        returnTo(leftView);
        showLockRefusal('锁定失败：' + describeError(err));
        resetAutoLockTimer();
      }
    }

    // The vault's view in front when the lock was asked for, where a refused lock returns.
    function vaultViewShown() {
      for (const view of ['account', 'settings', 'main']) if (isViewShown(view)) return view;
      return '';
    }

    function returnTo(view) {
      if (view === '') return;
      showView(view);
      refreshEntries().catch(noteListingFailure);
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
      isLockPending,
      lockVault,
    };
  };
})((window.tuq = window.tuq || {}));
