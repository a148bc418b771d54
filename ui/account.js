// Owns: the account centre `view-account` (overview and profile drawn from the store's status,
// devices with `devices-output`, the security panel with `recovery-output`), the password-change
// dialog `password` with `password-output`, and the new recovery-code dialog `new-recovery`. A new
// code that answered after a lock is not lost: the host keeps it until it is acknowledged, and it
// is shown after the next unlock. Uses: the shell's views, the lock, sync's status refresh, the
// sign-in screen's code check, the clipboard.
(function (tuq) {
  'use strict';

  tuq.account = function createAccount(app) {
    const { doc, api, store, lifecycle } = app;
    const { $, clearNode, clearOutput, el, icon, setText, setTitle, writeOutput } = app.dom;
    const { copyToClipboard, setCopyLabel } = app.clipboard;
    const { isCurrent, ticket } = lifecycle;
    const { codeJson, describeError, formatTime, newPasswordRefusal } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const showView = (...args) => app.shell.showView(...args);
    const lockVault = (...args) => app.lock.lockVault(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);
    const isRecoveryCodeText = (...args) => app.signIn.isRecoveryCodeText(...args);
    const sayOnList = (...args) => app.vaultList.sayOnList(...args);

    // This screen's own state.
    const state = {
      devices: [],
      pendingNewRecovery: '',
    };

    // Devices, the master password and the recovery code. A new recovery code is shown once, in
    // one dialog that lets go only after the user says it was written down: the previous code
    // stops working the moment the host answers.

    const RECOVERY_REFUSAL_TAIL =
      '如果刚才那一步是「换密码」，它已经生效了，而旧恢复码已经作废 —— ' +
      '请立刻到「设置 → 重新生成恢复码」再取一份并抄下来。';

    // What the dialog says of the old code, by what made the new one.
    const NEW_CODE_WHY = {
      password: '旧的恢复码配不上新密码了，',
      regenerate: '旧的恢复码已经作废了，',
      held: '这是上次锁定前生成、还没确认抄下的新恢复码，旧的已经作废了，',
    };

    function bindAccount() {
      for (const tab of doc.querySelectorAll('[data-account-tab]')) {
        tab.addEventListener('click', () => showAccountPanel(tab.dataset.accountTab));
      }
      $('account-back').addEventListener('click', () => showView('main'));
      $('account-refresh').addEventListener('click', () => loadAccountCenter());
      $('account-refresh-devices').addEventListener('click', () => loadDevices());
      $('to-change-password').addEventListener('click', openPasswordDialog);
      $('password-cancel').addEventListener('click', closePasswordDialog);
      $('password-save').addEventListener('click', () => savePassword());
      $('to-regenerate-recovery').addEventListener('click', () => regenerateRecovery());
      $('new-recovery-copy').addEventListener('click', (event) =>
        copyToClipboard(state.pendingNewRecovery, event.currentTarget),
      );
      $('new-recovery-ack').addEventListener('change', () => {
        $('new-recovery-done').disabled = !$('new-recovery-ack').checked;
      });
      $('new-recovery-done').addEventListener('click', finishNewRecoveryDialog);
      $('account-lock').addEventListener('click', () => lockVault());
    }

    // The overview and the profile follow every status; a text that did not change is left alone.
    function drawStatus() {
      const status = store.status;
      if (!status || typeof status !== 'object') return;
      const bound = status.bound === true;
      const login = typeof status.login_name === 'string' ? status.login_name : '';
      const name = bound && login.trim() !== '' ? login : '本地用户';
      const centreName = $('account-center-name');
      setText(centreName, name);
      setTitle(centreName, name);
      setText($('account-profile-name'), name);
      setText($('account-profile-login'), bound && login.trim() !== '' ? login : '未绑定账号');
      const conflicts = Number(status.conflicts) || 0;
      const pending = Number(status.pending) || 0;
      setText($('account-entry-count'), String(Number(status.entries) || 0));
      setText($('account-conflict-count'), conflicts + ' 项');
      setText($('account-last-sync'), status.last_sync_at ? formatTime(status.last_sync_at) : '尚未同步');
      let summary = '已同步';
      if (!bound) summary = '仅本机';
      else if (store.syncError) summary = '同步异常';
      else if (conflicts > 0) summary = conflicts + ' 项冲突';
      else if (pending > 0) summary = pending + ' 项待同步';
      setText($('account-sync-summary'), summary);
    }
    store.onStatus(drawStatus);

    function openAccount() {
      showAccountPanel('overview');
      showView('account');
      return loadAccountCenter();
    }

    // The status fills the overview and the profile; both requests go out at once.
    function loadAccountCenter() {
      return Promise.all([refreshStatus().catch(() => null), loadDevices()]);
    }

    function showAccountPanel(name) {
      for (const tab of doc.querySelectorAll('[data-account-tab]')) {
        tab.classList.toggle('active', tab.dataset.accountTab === name);
      }
      for (const panel of doc.querySelectorAll('[data-account-panel]')) {
        panel.hidden = panel.dataset.accountPanel !== name;
      }
    }

    async function loadDevices() {
      const t = ticket('devices');
      let list = [];
      let failure = '';
      // Until the server answers there is no count to show: "0 台" would be a wrong answer.
      showDevicesLoading();
      try {
        const answer = await api.devices();
        list = Array.isArray(answer) ? answer.filter((d) => d && typeof d === 'object') : [];
      } catch (err) {
        failure = describeError(err);
      }
      if (!isCurrent(t)) return;
      state.devices = list;
      drawDevices(failure);
    }

    function showDevicesLoading() {
      $('account-device-count').textContent = '—';
      $('account-device-badge').textContent = '—';
      $('account-refresh-devices').disabled = true;
      const list = $('device-list');
      list.setAttribute('aria-busy', 'true');
      if (state.devices.length === 0) {
        clearNode(list);
        list.appendChild(el('li', { className: 'device-row muted', text: '正在读取设备列表…' }));
      }
    }

    function drawDevices(failure) {
      const list = $('device-list');
      $('account-refresh-devices').disabled = false;
      list.removeAttribute('aria-busy');
      clearNode(list);
      const count = state.devices.length;
      // A list that could not be read has no count: "0" would be a wrong answer.
      $('account-device-count').textContent = failure ? '—' : count + ' 台';
      $('account-device-badge').textContent = failure ? '—' : String(count);
      if (failure) {
        list.appendChild(el('li', { className: 'device-row muted', text: '拿不到设备列表：' + failure }));
        return;
      }
      if (count === 0) {
        list.appendChild(el('li', { className: 'device-row muted', text: '还没有别的设备登录过。' }));
        return;
      }
      for (const device of state.devices) list.appendChild(deviceRow(device));
    }

    function deviceRow(device) {
      const name = typeof device.device_name === 'string' ? device.device_name : '';
      const seen = formatTime(device.last_seen_at);
      const row = el(
        'li',
        { className: 'device-row' + (device.revoked === true ? ' revoked' : '') },
        el('span', { className: 'device-icon' }, icon('monitor')),
        el(
          'div',
          { className: 'device-text' },
          el('strong', {
            className: 'device-name',
            text: name + (device.current === true ? '（当前设备）' : ''),
            attrs: { title: name + (device.current === true ? '（当前设备）' : '') },
          }),
          el('span', { className: 'muted', text: '上次活跃 ' + seen }),
        ),
      );
      // Signing this device out from here would look like an unexplained disconnection; the way
      // to leave is to lock. Revoked devices stay listed, without the action.
      if (device.current !== true && device.revoked !== true) {
        const revoke = el('button', { type: 'button', className: 'danger small', text: '踢下线' });
        revoke.addEventListener('click', () => {
          revoke.disabled = true;
          clearOutput('devices-output');
          // A lock while the host answers empties the list and its line: the answer is not drawn.
          const revoking = ticket(null);
          api.revokeDevice(device.device_id).then(
            () => {
              if (isCurrent(revoking)) loadDevices();
            },
            (err) => {
              if (!isCurrent(revoking)) return;
              revoke.disabled = false;
              writeOutput('devices-output', describeError(err), true);
            },
          );
        });
        row.appendChild(revoke);
      }
      return row;
    }

    function emptyPasswordFields() {
      $('password-old').value = '';
      $('password-new').value = '';
      $('password-new2').value = '';
    }

    function openPasswordDialog() {
      emptyPasswordFields();
      clearOutput('password-output');
      $('password').hidden = false;
      $('password-old').focus();
    }

    // Closes and empties the password-change dialog (also on lock).
    function closePasswordDialog() {
      $('password').hidden = true;
      emptyPasswordFields();
    }

    async function savePassword() {
      if (store.busy) return;
      let oldPassword = $('password-old').value;
      let newPassword = $('password-new').value;
      if (oldPassword === '') {
        writeOutput('password-output', '请填当前密码。', true);
        return;
      }
      const passwordRefusal = newPasswordRefusal(newPassword, $('password-new2').value);
      if (passwordRefusal !== '') {
        writeOutput('password-output', passwordRefusal, true);
        return;
      }
      store.setBusy(true);
      $('password-save').disabled = true;
      writeOutput('password-output', '正在修改密码…');
      // An answer after a lock opens nothing over the login: the host keeps the new code until it
      // is acknowledged, and the next unlock shows it.
      const changing = ticket(null);
      try {
        const result = await api.changePassword(oldPassword, newPassword);
        oldPassword = '';
        newPassword = '';
        if (!isCurrent(changing)) return;
        clearOutput('password-output');
        const code = result && typeof result === 'object' ? result.recovery_code : undefined;
        const refusal = showNewRecoveryDialog(code, 'password');
        if (refusal === '') {
          closePasswordDialog();
          refreshStatus().catch(() => {});
        } else {
          emptyPasswordFields();
          writeOutput('password-output', refusal, true);
        }
      } catch (err) {
        if (isCurrent(changing)) writeOutput('password-output', describeError(err), true);
      } finally {
        oldPassword = '';
        newPassword = '';
        store.setBusy(false);
        $('password-save').disabled = false;
      }
    }

    // Replaces the recovery material only; the password and the vault key stay. Also the remedy
    // when the last step of a password change failed.
    async function regenerateRecovery() {
      if (store.busy) return;
      store.setBusy(true);
      $('to-regenerate-recovery').disabled = true;
      writeOutput('recovery-output', '正在生成…');
      const making = ticket(null);
      try {
        const code = await api.regenerateRecovery();
        if (!isCurrent(making)) return;
        clearOutput('recovery-output');
        const refusal = showNewRecoveryDialog(code, 'regenerate');
        if (refusal !== '') writeOutput('recovery-output', refusal, true);
      } catch (err) {
        if (isCurrent(making)) writeOutput('recovery-output', describeError(err), true);
      } finally {
        store.setBusy(false);
        $('to-regenerate-recovery').disabled = false;
      }
    }

    // Opens the dialog with a new code and answers ''; anything that is not a code is refused
    // with the text to show instead: a tickable box under an empty code would invite the user to
    // confirm a code they never received.
    function showNewRecoveryDialog(code, why) {
      if (!isRecoveryCodeText(code)) {
        return '没有拿到新的恢复码（收到的是：' + codeJson(code) + '）。' + RECOVERY_REFUSAL_TAIL;
      }
      state.pendingNewRecovery = code;
      $('new-recovery-why').textContent = NEW_CODE_WHY[why] || NEW_CODE_WHY.regenerate;
      $('new-recovery-code').textContent = code;
      $('new-recovery-ack').checked = false;
      $('new-recovery-done').disabled = true;
      setCopyLabel($('new-recovery-copy'), '复制');
      $('new-recovery').hidden = false;
      $('new-recovery-ack').focus();
      return '';
    }

    function finishNewRecoveryDialog() {
      if (!$('new-recovery-ack').checked) return;
      closeNewRecoveryDialog();
      // The host keeps a new code until told it was written down; a host that keeps none has
      // nothing to forget.
      try {
        Promise.resolve(api.acknowledgeRecoveryCode()).catch(() => {});
      } catch (_) {
        // nothing kept, nothing to acknowledge
      }
      refreshStatus().catch(() => {});
    }

    // After an unlock: a new code the host still keeps (its answer came after a lock, or the lock
    // came before it was acknowledged) is shown now, over the vault.
    async function showHeldRecoveryCode() {
      const t = ticket('heldRecovery');
      let answer;
      try {
        answer = await api.waitingRecoveryCode();
      } catch (_) {
        return;
      }
      if (!isCurrent(t)) return;
      // How the host settled an account operation that was interrupted last time (finished or
      // undone), said once on the list's line; acknowledging the code forgets the sentence too.
      const status = store.status;
      const notice = status && typeof status.account_notice === 'string' ? status.account_notice.trim() : '';
      if (notice) sayOnList(notice, false);
      const code = answer && typeof answer === 'object' ? answer.recovery_code : answer;
      if (isRecoveryCodeText(code) && state.pendingNewRecovery !== code) {
        showNewRecoveryDialog(code, 'held');
      } else if (notice) {
        Promise.resolve(api.acknowledgeRecoveryCode()).catch(() => {});
      }
    }
    lifecycle.onVaultOpened(() => {
      showHeldRecoveryCode();
    });

    // Closes and empties the new recovery-code dialog with its pending code (also on lock).
    function closeNewRecoveryDialog() {
      $('new-recovery-code').textContent = '';
      $('new-recovery-ack').checked = false;
      $('new-recovery-done').disabled = true;
      state.pendingNewRecovery = '';
      $('new-recovery').hidden = true;
    }

    // The recovery code on screen in the dialog, for the flow test's check of what it shows.
    function pendingNewRecovery() {
      return state.pendingNewRecovery;
    }

    // The dialogs hold the new password and the new recovery code: a lock closes and empties them.
    lifecycle.onLock(() => {
      closePasswordDialog();
      closeNewRecoveryDialog();
      clearOutput('password-output');
      clearOutput('recovery-output');
      clearOutput('devices-output');
    });

    // A lock refused while the account centre was in front: it comes back on its security panel,
    // whose line stands beside the lock button.
    lifecycle.onLockRefused('account', (text) => {
      showAccountPanel('security');
      showView('account');
      writeOutput('recovery-output', text, true);
    });

    return {
      bind: bindAccount,
      closeNewRecoveryDialog,
      closePasswordDialog,
      finishNewRecoveryDialog,
      loadDevices,
      openAccount,
      pendingNewRecovery,
      regenerateRecovery,
      showAccountPanel,
    };
  };
})((window.tuq = window.tuq || {}));
