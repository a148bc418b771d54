// Owns: the update gate: the version policy from the server (checking, current, optional,
// required, offline), the optional update banner, the blocking update page, the settings' update
// panel and installing an update. It publishes in the store whether the network and a login may
// be used; each screen disables its own controls from that. Uses: the raw bridge's pause, the
// store's status (an account's vault also unlocks offline) and busy flag.
(function (tuq) {
  'use strict';

  tuq.updateGate = function createUpdateGate(app) {
    const { win, api, rawBridge, store, lifecycle } = app;
    const { UPDATE_DOWNLOAD_PAGE, describeError, isHttpsUrl, isNonEmptyTrimmed, isUpgradeRequiredError, now, safeDownloadUrl, upgradeForceReason } = tuq.format;
    const { $, clearOutput, writeOutput } = app.dom;

    // This screen's own state.
    const state = {
      update: null,
      updatePolicyState: 'checking',
      updateChecking: false,
      updateCheckPromise: null,
      updateTimer: null,
    };

    const UPDATE_DEFER_MS = 24 * 60 * 60 * 1000;
    const UPDATE_DEFER_PREFIX = 'quenlet.update.defer.';


    function noticeUpgradeFailure(err) {
      const text = describeError(err);
      if (isUpgradeRequiredError(text)) pauseForUpgrade(text);
    }

    function pauseForUpgrade(message) {
      if (typeof rawBridge.pauseOnline === 'function') {
        try {
          Promise.resolve(rawBridge.pauseOnline()).catch(() => {});
        } catch (_) {
          // the blocking page shows whatever happens to the host call
        }
      }
      promoteUpgradeError(message);
    }

    function promoteUpgradeError(message) {
      const known = state.update && typeof state.update === 'object' ? state.update : {};
      const pick = (key, fallback) => (typeof known[key] === 'string' && known[key] !== '' ? known[key] : fallback);
      state.update = {
        available: true,
        required: true,
        installable: known.installable === true,
        version: pick('version', '最新版本'),
        current_version: pick('current_version', ''),
        minimum_version: pick('minimum_version', ''),
        notes: '',
        force_reason: upgradeForceReason(message),
        download_page_url: pick('download_page_url', UPDATE_DOWNLOAD_PAGE),
        check_after_seconds: 21600,
      };
      state.updatePolicyState = 'required';
      renderRequiredUpdate(state.update);
      applyNetworkAvailability();
    }

    function networkAvailable() {
      return state.updatePolicyState === 'current' || state.updatePolicyState === 'optional';
    }

    function loginAvailable() {
      return networkAvailable() || (state.updatePolicyState !== 'required' && Boolean(store.status && store.status.bound));
    }

    // Tells the screens, through the store, what the policy now allows.
    function applyNetworkAvailability() {
      store.setNetwork(networkAvailable(), loginAvailable());
    }
    // Whether a login may unlock offline follows the status: the vault may be an account's.
    store.onStatus(applyNetworkAvailability);

    function checkForUpdate(options) {
      const opts = options || {};
      if (state.updateChecking) {
        if (opts.afterCurrent) {
          const inFlight = state.updateCheckPromise;
          return Promise.resolve(inFlight)
            .catch(() => null)
            .then(() => checkForUpdate({ silent: true }));
        }
        return state.updateCheckPromise || Promise.resolve(state.update);
      }
      state.updateChecking = true;
      $('update-check').disabled = true;
      if (opts.settings) {
        $('update-install').hidden = true;
        writeOutput('update-output', '正在检查…');
      }
      const running = (async () => {
        try {
          const answer = await api.checkUpdate();
          state.update = answer;
          const info = answer && typeof answer === 'object' ? answer : {};
          if (info.required) {
            state.updatePolicyState = 'required';
            renderRequiredUpdate(info);
          } else if (info.available) {
            state.updatePolicyState = 'optional';
            renderOptionalUpdate(info);
          } else {
            state.updatePolicyState = 'current';
            $('optional-update-banner').hidden = true;
            $('required-update').hidden = true;
          }
          applyNetworkAvailability();
          scheduleUpdateCheck(info.check_after_seconds);
          if (opts.settings) {
            if (info.available) {
              let text = (info.required ? '必须更新到 ' : '有新版本 ') + (info.version || '') + '（当前 ' + (info.current_version || '') + '）。';
              if (isNonEmptyTrimmed(info.notes)) text += '\n' + info.notes;
              writeOutput('update-output', text);
              $('update-install').hidden = false;
            } else {
              writeOutput('update-output', '已经是最新版本（' + (info.current_version || '') + '）。');
            }
          }
          return answer;
        } catch (err) {
          const text = describeError(err);
          if (isUpgradeRequiredError(text)) {
            promoteUpgradeError(text);
          } else {
            state.updatePolicyState = 'offline';
            renderOfflineUpdate(text);
            applyNetworkAvailability();
            scheduleUpdateCheck(300);
          }
          if (opts.settings) writeOutput('update-output', text, true);
          if (opts.output) writeOutput(opts.output, text, true);
          return null;
        } finally {
          state.updateChecking = false;
          state.updateCheckPromise = null;
          $('update-check').disabled = false;
        }
      })();
      state.updateCheckPromise = running;
      return running;
    }

    function scheduleUpdateCheck(seconds) {
      if (state.updateTimer) {
        win.clearTimeout(state.updateTimer);
        state.updateTimer = null;
      }
      if (win.__tuqNoAutoStart) return;
      let s = Number(seconds);
      if (seconds === null || seconds === undefined || !Number.isFinite(s) || s === 0) s = 21600;
      const delay = Math.min(86400, Math.max(300, s));
      state.updateTimer = win.setTimeout(() => {
        state.updateTimer = null;
        checkForUpdate({ silent: true });
      }, delay * 1000);
    }

    function setDownloadLink(link, url) {
      link.href = safeDownloadUrl(url);
    }

    function renderOptionalUpdate(info) {
      $('required-update').hidden = true;
      const banner = $('optional-update-banner');
      banner.classList.remove('offline');
      $('optional-update-title').textContent = '发现新版本 ' + (info.version || '');
      $('optional-update-notes').textContent = isNonEmptyTrimmed(info.notes) ? info.notes : '包含稳定性和安全性改进。';
      $('optional-update-install').hidden = info.installable === false;
      const link = $('optional-update-download');
      setDownloadLink(link, info.download_page_url);
      link.hidden = info.installable !== false;
      $('optional-update-later').hidden = false;
      $('optional-update-recheck').hidden = true;
      banner.hidden = updateDeferred(info.version);
    }

    function renderOfflineUpdate(message) {
      $('required-update').hidden = true;
      const banner = $('optional-update-banner');
      banner.classList.add('offline');
      $('optional-update-title').textContent = '联网功能已暂停';
      $('optional-update-notes').textContent = message ? message : '暂时无法确认当前版本，仍可使用本地密码库。';
      $('optional-update-install').hidden = true;
      $('optional-update-download').hidden = true;
      $('optional-update-later').hidden = true;
      $('optional-update-recheck').hidden = false;
      banner.hidden = false;
    }

    function renderRequiredUpdate(info) {
      $('optional-update-banner').hidden = true;
      $('required-update').hidden = false;
      $('required-update-current').textContent = isNonEmptyTrimmed(info.current_version) ? info.current_version : '当前版本';
      $('required-update-minimum').textContent = isNonEmptyTrimmed(info.minimum_version)
        ? info.minimum_version
        : isNonEmptyTrimmed(info.version)
          ? info.version
          : '最新版本';
      $('required-update-reason').textContent = isNonEmptyTrimmed(info.force_reason)
        ? info.force_reason
        : isNonEmptyTrimmed(info.notes)
          ? info.notes
          : '为保证数据兼容与账号安全，请安装最新版本。';
      setDownloadLink($('required-update-download'), info.download_page_url);
      clearOutput('required-update-output');
    }

    function updateDeferralKey(version) {
      return UPDATE_DEFER_PREFIX + (version ? version : 'unknown');
    }

    function updateDeferred(version) {
      try {
        const until = Number(win.localStorage.getItem(updateDeferralKey(version)));
        return Number.isFinite(until) && until > now();
      } catch (_) {
        return false;
      }
    }

    function deferOptionalUpdate() {
      if (!state.update || !state.update.version) return;
      try {
        win.localStorage.setItem(updateDeferralKey(state.update.version), String(now() + UPDATE_DEFER_MS));
      } catch (_) {
        // postponing then holds for this run only
      }
      $('optional-update-banner').hidden = true;
    }

    async function runUpdateInstall(button, output) {
      if (store.busy) return;
      store.setBusy(true);
      button.disabled = true;
      writeOutput(output, '正在下载更新，装完应用会自动重新打开…');
      try {
        await api.installUpdate();
        writeOutput(output, '更新程序已启动。');
      } catch (err) {
        writeOutput(output, describeError(err), true);
      } finally {
        store.setBusy(false);
        button.disabled = false;
      }
    }

    function installUpdate() {
      return runUpdateInstall($('update-install'), $('update-output'));
    }

    function installOptionalUpdate() {
      return runUpdateInstall($('optional-update-install'), $('optional-update-notes'));
    }

    function installRequiredUpdate() {
      return runUpdateInstall($('required-update-install'), $('required-update-output'));
    }

    // Links open only https addresses, in a new browser window.
    function guardExternalLink(link) {
      link.addEventListener('click', (event) => {
        if (!isHttpsUrl(link.href)) event.preventDefault();
      });
    }

    function bindUpdateGate() {
      $('update-check').addEventListener('click', () => checkForUpdate({ settings: true }));
      $('update-install').addEventListener('click', () => installUpdate());
      $('optional-update-install').addEventListener('click', () => installOptionalUpdate());
      $('optional-update-later').addEventListener('click', () => deferOptionalUpdate());
      $('optional-update-recheck').addEventListener('click', () => checkForUpdate());
      $('required-update-install').addEventListener('click', () => installRequiredUpdate());
      $('required-update-recheck').addEventListener('click', () =>
        checkForUpdate({ output: $('required-update-output') }),
      );
      guardExternalLink($('optional-update-download'));
      guardExternalLink($('required-update-download'));
      win.addEventListener('online', () => checkForUpdate({ silent: true }));
    }

    // The version policy as last decided, and the server's answer it came from.
    function updatePolicyState() {
      return state.updatePolicyState;
    }

    function updateInfo() {
      return state.update;
    }

    // Another server (or a flow test's fresh start) may demand another minimum version: everything
    // online waits for its answer.
    function forgetUpdatePolicy() {
      state.update = null;
      state.updatePolicyState = 'checking';
      $('required-update').hidden = true;
      $('optional-update-banner').hidden = true;
      applyNetworkAvailability();
    }

    lifecycle.onLock(() => {
      clearOutput('update-output');
      clearOutput('required-update-output');
    });

    return {
      bind: bindUpdateGate,
      forgetUpdatePolicy,
      applyNetworkAvailability,
      checkForUpdate,
      loginAvailable,
      networkAvailable,
      noticeUpgradeFailure,
      pauseForUpgrade,
      promoteUpgradeError,
      renderRequiredUpdate,
      updateInfo,
      updatePolicyState,
    };
  };
})((window.tuq = window.tuq || {}));
