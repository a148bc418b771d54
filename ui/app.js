// The composition root: createApp(bridge, win) makes the shared parts and then every screen, each
// from its own file (see index.html for the order they load in), binds them and starts the page.
// A screen reaches another only through the functions that one returns; what several read lives
// in the store; a lock empties every screen through the lifecycle, and a late answer is dropped
// through its tickets. Owns: the start-up and the version lines of the settings. Uses: every
// screen's bind, the sign-in screen's line for a start that failed.
(function (global) {
  'use strict';

  const tuq = global.tuq;
  const { describeError } = tuq.format;

  function createApp(bridge, win) {
    if (!win || !win.document) throw new Error('createApp 需要一个浏览器环境（window）');
    const doc = win.document;
    const app = { win, doc, rawBridge: bridge };

    app.store = tuq.store();
    app.lifecycle = tuq.lifecycle(app.store);
    app.preferences = tuq.preferences(win);
    app.dom = tuq.dom(doc);
    app.kinds = tuq.kinds(app.store);
    app.clipboard = tuq.clipboard(win, bridge, app.preferences);
    app.api = tuq.guardBridge(bridge, (err) => app.updateGate.noticeUpgradeFailure(err));

    // The order the screens are made in is the order a lock empties them in: the drawer and the
    // list, the overlays, then the sign-in screens, which show the login over what is left.
    app.shell = tuq.shell(app);
    app.detail = tuq.detail(app);
    app.vaultList = tuq.vaultList(app);
    app.editor = tuq.editor(app);
    app.pasteImport = tuq.pasteImport(app);
    app.account = tuq.account(app);
    app.signIn = tuq.signIn(app);
    app.sync = tuq.sync(app);
    app.settings = tuq.settings(app);
    app.updateGate = tuq.updateGate(app);
    app.lock = tuq.lock(app);
    app.selfTest = tuq.selfTest(app);

    const api = app.api;
    const rawBridge = bridge;
    const { $ } = app.dom;
    const { showView } = app.shell;
    const { refreshLoginButton, sayOnLogin, showLogin } = app.signIn;
    const { enterMain } = app.vaultList;
    const { subscribeToSync, applyStatus } = app.sync;
    const { applyPreferences } = app.settings;
    const { checkForUpdate } = app.updateGate;
    const { runSelfTest, runFlowTest } = app.selfTest;

    // The order the screens' listeners are bound in.
    function bindAll() {
      for (const screen of [app.shell, app.signIn, app.vaultList, app.detail, app.editor, app.pasteImport, app.sync, app.account, app.settings, app.updateGate]) {
        screen.bind();
      }
    }

    function showVersion(version) {
      const text = typeof version === 'string' ? version.trim() : '';
      if (text === '') return;
      $('settings-sidebar-version').textContent = '栖云 v' + text + ' · Linux x64';
      $('about-version').textContent = '版本 ' + text + ' · Linux x64';
    }

    async function start() {
      bindAll();
      applyPreferences();
      if (!rawBridge.isDesktop) {
        showView('login');
        refreshLoginButton();
        sayOnLogin('这个界面要在栖云桌面端里打开。', true);
        return;
      }
      subscribeToSync();
      try {
        showVersion(await api.appVersion());
        const status = await api.status();
        applyStatus(status);
        if (status && status.self_test) {
          $('boot').hidden = true;
          await runSelfTest();
          return;
        }
        const plan = await api.flowTestPlan();
        if (plan) {
          $('boot').hidden = true;
          await runFlowTest(plan);
          return;
        }
        await checkForUpdate({ startup: true });
        if (status && status.unlocked) await enterMain();
        else showLogin();
      } catch (err) {
        const text = describeError(err);
        try {
          Promise.resolve(api.reportSelfTest({ stage: 'start-failed', error: text })).catch(() => {});
        } catch (_) {
          // a failed report is not handled further
        }
        showLogin();
        sayOnLogin(text, true);
      }
    }

    return {
      start,
      // Pure rules, exposed for the page tests' tables.
      helpers: {
        describeError,
        isUpgradeRequiredError: tuq.format.isUpgradeRequiredError,
        upgradeForceReason: tuq.format.upgradeForceReason,
        remainingBanTime: tuq.format.remainingBanTime,
        passwordStrength: tuq.format.passwordStrength,
        formatTime: tuq.format.formatTime,
        formatDate: tuq.format.formatDate,
        isHttpsUrl: tuq.format.isHttpsUrl,
      },
    };
  }

  global.tuqApp = Object.freeze({ createApp, describeError });

  if (global.document) {
    global.setTimeout(() => {
      if (global.__tuqNoAutoStart || !global.tuqBridge) return;
      const fail = (err) => {
        const boot = global.document.getElementById('boot-text');
        if (boot) boot.textContent = '界面启动失败：' + describeError(err);
        const screen = global.document.getElementById('boot');
        if (screen) screen.hidden = false;
      };
      try {
        const app = createApp(global.tuqBridge, global);
        Promise.resolve(app.start()).catch(fail);
      } catch (err) {
        fail(err);
      }
    }, 0);
  }
})(window);
