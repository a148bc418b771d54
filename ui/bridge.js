// The page's only channel to the desktop host. The host object is captured once, here, when the
// page loads; nothing else in the page touches it. One operation per command and no general
// invocation, so this file is the complete list of what the page can ask the host for.
// Owns: the host object. Uses: nothing of the page.
(function (global) {
  'use strict';

  const OUTSIDE_DESKTOP = '这个界面必须在栖云桌面端里运行';
  const NO_EVENTS = '这个界面运行在桌面框架之外，没有事件函数可以订阅';

  const host = global.__TUQ_HOST__;
  const invokeFn = host && typeof host.invoke === 'function' ? host.invoke.bind(host) : null;
  const listenFn = host && typeof host.listen === 'function' ? host.listen.bind(host) : null;
  const hostWindow = host && host.window && typeof host.window === 'object' ? host.window : null;
  const hostClipboard =
    host && host.clipboard && typeof host.clipboard.clearIfHolds === 'function' ? host.clipboard : null;

  // `options` goes to the host only when given: {latest: SLOT} for a listing of which only the
  // newest of its slot is wanted.
  function call(command, args, options) {
    if (!invokeFn) return Promise.reject(new Error(OUTSIDE_DESKTOP));
    try {
      return Promise.resolve(
        options === undefined ? invokeFn(command, args || {}) : invokeFn(command, args || {}, options),
      );
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // Empty or absent means "no filter" for the listing.
  function textOrNull(value) {
    return value === undefined || value === null || value === '' ? null : value;
  }

  function endListening(unlisten) {
    try {
      if (typeof unlisten === 'function') {
        Promise.resolve(unlisten()).catch(() => {});
      }
    } catch (_) {
      // ending a subscription never fails the page
    }
  }

  function onSync(callback) {
    if (!listenFn) return function unsubscribe() {};
    let cancelled = false;
    let unlisten = null;
    try {
      Promise.resolve(
        listenFn('tuq://sync', (event) => {
          if (cancelled) return;
          const payload = event && event.payload !== undefined ? event.payload : null;
          callback(payload);
        }),
      ).then(
        (fn) => {
          if (cancelled) endListening(fn);
          else unlisten = fn;
        },
        () => {},
      );
    } catch (_) {
      // a failure to listen is swallowed: the page works without automatic refresh
    }
    return function unsubscribe() {
      cancelled = true;
      if (unlisten) {
        const fn = unlisten;
        unlisten = null;
        endListening(fn);
      }
    };
  }

  // The current window's operations; an operation the host lacks is simply absent.
  function windowOperation(name) {
    if (!hostWindow || typeof hostWindow[name] !== 'function') return undefined;
    return function () {
      try {
        return Promise.resolve(hostWindow[name]());
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }

  const appWindow = hostWindow
    ? Object.freeze({
        minimize: windowOperation('minimize'),
        toggleMaximize: windowOperation('toggleMaximize'),
        close: windowOperation('close'),
        isMaximized: windowOperation('isMaximized'),
      })
    : null;

  // Empties the clipboard when it still holds `text`, answering whether it did: the host compares,
  // since the page cannot read the clipboard in the desktop web view. Null without such a host.
  const clearClipboardIfHolds = hostClipboard
    ? (text) => {
        try {
          return Promise.resolve(hostClipboard.clearIfHolds(String(text)));
        } catch (err) {
          return Promise.reject(err);
        }
      }
    : null;

  const tuqBridge = {
    isDesktop: invokeFn !== null,
    appWindow,
    clearClipboardIfHolds,

    appVersion: () => call('app_version'),
    status: () => call('status'),
    lock: () => call('lock'),
    setServerUrl: (url) => call('set_server_url', { url }),
    pauseOnline: () => call('pause_online'),

    register: (loginName, password, recoveryCode) =>
      call('register', { loginName, password, recoveryCode }),
    login: (loginName, password) => call('login', { loginName, password }),
    rememberPassword: (loginName, password) => call('remember_password', { loginName, password }),
    forgetPassword: () => call('forget_password'),
    rememberedLogin: () => call('remembered_login'),
    loginWithRemembered: () => call('login_with_remembered'),

    // `latest` names a slot: a listing of it still waiting when a newer one of the same slot is
    // asked for is not built, and its promise settles as that newer one does. For a list redrawn
    // per key typed, whose older answers nobody draws any more.
    listEntries: (keyword, kind, includeDeleted, latest) =>
      call(
        'list_entries',
        {
          keyword: textOrNull(keyword),
          kind: textOrNull(kind),
          include_deleted:
            includeDeleted === undefined || includeDeleted === null ? null : Boolean(includeDeleted),
        },
        typeof latest === 'string' && latest !== '' ? { latest } : undefined,
      ),
    getEntry: (uuid) => call('get_entry', { uuid }),
    saveEntry: (payload) => call('save_entry', payload),
    setEntryFavorite: (uuid, favorite) =>
      call('set_entry_favorite', { uuid, favorite: Boolean(favorite) }),
    deleteEntry: (uuid) => call('delete_entry', { uuid }),
    entryKinds: () => call('entry_kinds'),
    parsePaste: (kind, text) => call('parse_paste', { kind, text }),
    parseImport: (kind, text) => call('parse_import', { kind, text }),

    syncNow: () => call('sync_now'),
    rebuildIndexes: () => call('rebuild_indexes'),
    setPollInterval: (seconds) => call('set_poll_interval', { seconds }),
    onSync,

    changePassword: (oldPassword, newPassword) =>
      call('change_password', { old_password: oldPassword, new_password: newPassword }),
    openVaultWithRecovery: (loginName, recoveryCode) =>
      call('open_vault_with_recovery', { login_name: loginName, recovery_code: recoveryCode }),
    completeRecovery: (newPassword) => call('complete_recovery', { new_password: newPassword }),
    regenerateRecovery: () => call('regenerate_recovery'),
    // A new recovery code the host keeps sealed until the person says it was written down (its
    // answer may have come after a lock): the code, or null; and the acknowledgement, which wipes it.
    waitingRecoveryCode: () => call('waiting_recovery_code'),
    acknowledgeRecoveryCode: () => call('acknowledge_recovery_code'),
    devices: () => call('devices'),
    revokeDevice: (deviceId) => call('revoke_device', { device_id: deviceId }),
    conflicts: () => call('conflicts'),
    resolveConflict: (uuid, useLocal) =>
      call('resolve_conflict', { uuid, use_local: Boolean(useLocal) }),
    generateRecoveryCode: () => call('generate_recovery_code'),
    generatePassword: (length) =>
      call('generate_password', {
        length: length === undefined || length === null || length === 0 ? 20 : length,
      }),

    checkUpdate: () => call('check_update'),
    installUpdate: () => call('install_update'),

    // Test modes only.
    reportSelfTest: (report) => call('report_self_test', { report }),
    flowTestPlan: () => call('flow_test_plan'),
    __selfTestWrongArgs: () => call('save_entry', { recordKind: 'login', title: 'x' }),
    __selfTestEventChannel: () => {
      if (!listenFn) return Promise.reject(new Error(NO_EVENTS));
      try {
        return Promise.resolve(listenFn('tuq://selftest', () => {})).then((unlisten) => {
          endListening(unlisten);
          return 'ok';
        });
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };

  global.tuqBridge = Object.freeze(tuqBridge);
})(window);
