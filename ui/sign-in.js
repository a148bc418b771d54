// Owns: the sign-in screens: the login view with its remembered account and its line
// `login-output`, registration with `register-output` and the new vault's recovery-code dialog,
// and recovery by code with `recover-output`. Other screens say something on the login's line
// only through sayOnLogin. Its buttons that need the network follow what the update gate
// publishes in the store. Uses: the shell's views and focus, the store (busy, network, status),
// sync's applyStatus, the list's enterMain and its line, the lock's pending state.
(function (tuq) {
  'use strict';

  tuq.signIn = function createSignIn(app) {
    const { doc, api, store, lifecycle } = app;
    const { $, clearNode, clearOutput, el, writeOutput } = app.dom;
    const { copyToClipboard, setCopyLabel } = app.clipboard;
    const { isCurrent, ticket } = lifecycle;
    const { codeJson, describeError, newPasswordRefusal, passwordStrength } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const loginAvailable = () => store.network.login;
    const networkAvailable = () => store.network.online;
    const isViewShown = (...args) => app.shell.isViewShown(...args);
    const showView = (...args) => app.shell.showView(...args);
    const applyStatus = (...args) => app.sync.applyStatus(...args);
    const enterMain = (...args) => app.vaultList.enterMain(...args);
    const focusShownView = (...args) => app.shell.focusShownView(...args);
    const isLockPending = (...args) => app.lock.isLockPending(...args);
    const sayOnList = (...args) => app.vaultList.sayOnList(...args);

    // This screen's own state.
    const state = {
      remembered: null,
      recover: null,
      pendingVaultRecovery: '',
    };

    function bindSignIn() {
      $('login-name').addEventListener('input', refreshLoginButton);
      $('login-password').addEventListener('input', refreshLoginButton);
      $('login-manual-form').addEventListener('submit', (event) => event.preventDefault());
      $('login-go').addEventListener('click', (event) => {
        event.preventDefault();
        submitLogin();
      });
      $('login-use-remembered').addEventListener('click', () => submitLoginWithRemembered());
      $('login-forget').addEventListener('click', () => forgetRemembered());
      $('login-use-other').addEventListener('click', useOtherAccount);
      $('to-register').addEventListener('click', showRegister);
      $('to-recover').addEventListener('click', openRecover);
      $('wechat-login').addEventListener('click', () =>
        writeOutput('login-output', '微信登录服务尚未接入，请先使用账号名和密码登录。'),
      );

      $('register-form').addEventListener('submit', (event) => event.preventDefault());
      $('register-name').addEventListener('input', refreshRegisterButton);
      $('register-confirm').addEventListener('input', refreshRegisterButton);
      $('register-password').addEventListener('input', () => {
        renderStrength();
        refreshRegisterButton();
      });
      $('register-go').addEventListener('click', (event) => {
        event.preventDefault();
        submitRegister();
      });
      $('to-login').addEventListener('click', leaveRegister);

      $('new-vault-recovery-copy').addEventListener('click', (event) =>
        copyToClipboard(state.pendingVaultRecovery, event.currentTarget),
      );
      $('new-vault-recovery-ack').addEventListener('change', () => {
        $('new-vault-recovery-done').disabled = !$('new-vault-recovery-ack').checked;
      });
      $('new-vault-recovery-done').addEventListener('click', finishVaultRecoveryDialog);

      $('recover-go').addEventListener('click', () => submitRecoverCode());
      $('recover-finish').addEventListener('click', () => submitRecoverPassword());
      $('recover-new-copy').addEventListener('click', (event) =>
        copyToClipboard($('recover-new-code').textContent, event.currentTarget),
      );
      $('recover-new-ack').addEventListener('change', () => {
        $('recover-done').disabled = !$('recover-new-ack').checked;
      });
      $('recover-done').addEventListener('click', () => finishRecovery());
      $('recover-cancel').addEventListener('click', leaveRecover);

      // The buttons that need the network or an idle page follow every change of either.
      store.onBusyChange(drawNetworkControls);
      store.onNetwork(drawNetworkControls);
    }

    function drawNetworkControls() {
      $('login-use-remembered').disabled = !loginAvailable() || store.busy;
      $('recover-go').disabled = !networkAvailable() || store.busy;
      refreshLoginButton();
      refreshRegisterButton();
    }

    // The login's line, for what another screen has to say there (a lock on its way, a page
    // that could not start).
    function sayOnLogin(text, isError) {
      writeOutput('login-output', text, isError);
    }

    function showLogin() {
      showView('login');
      refreshLoginButton();
      focusLoginStart();
      refreshRemembered().then(() => {
        if (isViewShown('login')) focusLoginStart();
      });
    }

    // The login view starts on its first control: the remembered account's 继续登录, else the
    // login name. Focus a person already put somewhere in the view stays there.
    function focusLoginStart() {
      const view = $('view-login');
      const active = doc.activeElement;
      if (active && active !== doc.body && view.contains(active) && active.getClientRects().length > 0) return;
      const first = $('login-remembered').hidden ? $('login-name') : $('login-use-remembered');
      first.focus();
    }

    function setLoginHeading(title, subtitle) {
      $('login-title').textContent = title;
      $('login-subtitle').textContent = subtitle;
    }

    function showRememberedBox(shown) {
      $('login-remembered').hidden = !shown;
      $('login-manual-form').hidden = shown;
      if (isViewShown('login')) focusShownView(true);
    }

    function rememberedName(answer) {
      if (!answer || typeof answer.login_name !== 'string') return '';
      return answer.login_name.trim();
    }

    function refreshRemembered() {
      const t = ticket('remembered');
      return api.rememberedLogin().then(
        (answer) => {
          if (!isCurrent(t)) return;
          const name = rememberedName(answer);
          if (name !== '') {
            state.remembered = answer;
            $('login-remembered-who').textContent = name;
            if ($('login-name').value.trim() === '') $('login-name').value = name;
            $('login-remember').checked = true;
            showRememberedBox(true);
            setLoginHeading('欢迎回来', '使用这台设备保存的账号快速进入。');
          } else {
            state.remembered = null;
            $('login-remember').checked = false;
            showRememberedBox(false);
            setLoginHeading('欢迎回来', '登录后继续访问你的加密密码库。');
          }
          refreshLoginButton();
        },
        () => {
          if (!isCurrent(t)) return;
          state.remembered = null;
          showRememberedBox(false);
          refreshLoginButton();
        },
      );
    }

    function useOtherAccount() {
      showRememberedBox(false);
      setLoginHeading('登录密库', '输入其他账号与密码。登录成功后可替换当前保存的账号。');
      $('login-name').focus();
    }

    function refreshLoginButton() {
      $('login-go').disabled = !(
        $('login-name').value.trim() !== '' &&
        $('login-password').value !== '' &&
        !store.busy &&
        !isLockPending() &&
        loginAvailable()
      );
    }

    const OFFLINE_LOGIN_REFUSED = '当前无法联网确认版本；这台设备还没有可离线打开的本地库。';

    async function submitLogin() {
      if (store.busy) return;
      if (!loginAvailable()) {
        writeOutput('login-output', OFFLINE_LOGIN_REFUSED, true);
        return;
      }
      // The button is disabled while the login waits, and a disabled button drops the focus to
      // the page: it goes to the password, where a refused login is tried again.
      if (doc.activeElement === $('login-go')) $('login-password').focus();
      store.setBusy(true);
      // A login may wait on the server: the line says so while the button is disabled.
      writeOutput('login-output', '正在登录…');
      const name = $('login-name').value.trim();
      let password = $('login-password').value;
      const remember = $('login-remember').checked;
      try {
        const status = await api.login(name, password);
        clearOutput('login-output');
        $('login-password').value = '';
        applyStatus(status);
        if (remember) {
          const failure = await rememberLogin(name, password);
          // The sign-in line is hidden with the view: the note goes where the vault opens.
          if (failure !== '' && status && status.bound) sayOnList(failure, true);
        } else if (state.remembered) {
          await forgetRemembered();
        }
        password = '';
        if (status && status.bound) await enterVault('login-output');
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
      } finally {
        password = '';
        store.setBusy(false);
        refreshLoginButton();
      }
    }

    async function rememberLogin(name, password) {
      try {
        const answer = await api.rememberPassword(name, password);
        state.remembered = rememberedName(answer) !== '' ? answer : null;
        return '';
      } catch (err) {
        const failure = '这次登录没能记住密码（' + describeError(err) + '）—— 不影响使用。';
        writeOutput('login-output', failure, true);
        return failure;
      }
    }

    async function submitLoginWithRemembered() {
      if (store.busy) return;
      if (!loginAvailable()) {
        writeOutput('login-output', OFFLINE_LOGIN_REFUSED, true);
        return;
      }
      store.setBusy(true);
      $('login-use-remembered').disabled = true;
      refreshLoginButton();
      writeOutput('login-output', '正在用记住的密码登录…');
      try {
        const status = await api.loginWithRemembered();
        clearOutput('login-output');
        applyStatus(status);
        if (status && status.bound) await enterVault('login-output');
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
        refreshRemembered();
      } finally {
        store.setBusy(false);
        $('login-use-remembered').disabled = !loginAvailable();
        refreshLoginButton();
      }
    }

    async function forgetRemembered() {
      try {
        const existed = await api.forgetPassword();
        writeOutput(
          'login-output',
          existed === true ? '已经忘掉这台机器上记住的密码。' : '这台机器上本来就没有记住密码。',
        );
        await refreshRemembered();
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
      }
    }

    // A view that took a password is emptied when it is left, not merely hidden.
    function leaveLoginView() {
      $('login-password').value = '';
      refreshLoginButton();
    }

    function leaveRegister() {
      $('register-password').value = '';
      $('register-confirm').value = '';
      renderStrength();
      refreshRegisterButton();
      showLogin();
    }

    function showRegister() {
      const typed = $('login-name').value.trim();
      if (typed !== '' && $('register-name').value.trim() === '') $('register-name').value = typed;
      leaveLoginView();
      showView('register');
      renderStrength();
      refreshRegisterButton();
    }

    function renderStrength() {
      const strength = passwordStrength($('register-password').value);
      $('register-strength-label').textContent = strength.label;
      $('register-strength-label').dataset.score = String(strength.score);
      $('register-strength-bar').style.width = strength.percent + '%';
      $('register-strength-bar').dataset.score = String(strength.score);
    }

    function refreshRegisterButton() {
      const password = $('register-password').value;
      $('register-go').disabled = !(
        $('register-name').value.trim() !== '' &&
        password.length >= 8 &&
        $('register-confirm').value === password &&
        !store.busy &&
        networkAvailable()
      );
    }

    function isRecoveryCodeText(code) {
      return typeof code === 'string' && code.startsWith('TQ-');
    }

    async function submitRegister() {
      if (store.busy) return;
      if (!networkAvailable()) {
        writeOutput('register-output', '当前无法确认版本策略，注册暂时不可用。', true);
        return;
      }
      store.setBusy(true);
      refreshRegisterButton();
      clearOutput('register-output');
      const name = $('register-name').value.trim();
      let password = $('register-password').value;
      const confirm = $('register-confirm').value;
      if (password.length < 8) {
        store.setBusy(false);
        writeOutput('register-output', '密码至少需要 8 位。', true);
        refreshRegisterButton();
        return;
      }
      if (confirm !== password) {
        store.setBusy(false);
        writeOutput('register-output', '两次输入的密码不一致。', true);
        refreshRegisterButton();
        return;
      }
      writeOutput('register-output', '正在创建加密云库…');
      try {
        const code = await api.generateRecoveryCode();
        // Checked before the account exists, so no account is made whose code we could not show.
        if (!isRecoveryCodeText(code)) {
          throw new Error('没有拿到可用的备用密钥（收到的是：' + codeJson(code) + '），账号还没有创建，请再试一次。');
        }
        const status = await api.register(name, password, code);
        password = '';
        $('register-password').value = '';
        $('register-confirm').value = '';
        renderStrength();
        clearOutput('register-output');
        applyStatus(status);
        openVaultRecoveryDialog(code);
      } catch (err) {
        writeOutput('register-output', describeError(err), true);
      } finally {
        password = '';
        store.setBusy(false);
        refreshRegisterButton();
      }
    }

    // A recovery code breaks only between its groups of four, and its lines come out even.
    function writeRecoveryCode(node, code) {
      clearNode(node);
      const groups = String(code).split('-');
      groups.forEach((group, i) => {
        node.appendChild(el('span', { className: 'code-group', text: i < groups.length - 1 ? group + '-' : group }));
      });
    }

    function openVaultRecoveryDialog(code) {
      if (!isRecoveryCodeText(code)) {
        throw new Error(
          '云库已经建好了，但没有拿到备用密钥（收到的是：' +
            codeJson(code) +
            '）。请到「设置 → 重新生成备用密钥」再取一份并保存 —— ' +
            '在那之前，忘掉密码就找不回来了。',
        );
      }
      state.pendingVaultRecovery = code;
      writeRecoveryCode($('new-vault-recovery-code'), code);
      $('new-vault-recovery-ack').checked = false;
      $('new-vault-recovery-done').disabled = true;
      setCopyLabel($('new-vault-recovery-copy'), '复制密钥');
      $('new-vault-recovery').hidden = false;
      $('new-vault-recovery-ack').focus();
    }

    function emptyVaultRecoveryDialog() {
      $('new-vault-recovery-code').textContent = '';
      $('new-vault-recovery-ack').checked = false;
      $('new-vault-recovery-done').disabled = true;
      state.pendingVaultRecovery = '';
      $('new-vault-recovery').hidden = true;
    }

    async function finishVaultRecoveryDialog() {
      emptyVaultRecoveryDialog();
      await enterVault('register-output');
    }

    // Opens the vault after a login, a registration or a recovery that worked. What fails while
    // it loads is said in the vault, where the person now is; only a vault that did not open says
    // it on the sign-in screen's line.
    async function enterVault(signInLine) {
      try {
        await enterMain();
      } catch (err) {
        if (isViewShown('main')) sayOnList(describeError(err), true);
        else writeOutput(signInLine, describeError(err), true);
      }
    }

    function emptyRecoverFields() {
      $('recover-code').value = '';
      $('recover-new').value = '';
      $('recover-new2').value = '';
      $('recover-new-code').textContent = '';
    }

    function showRecoverStep(step) {
      $('recover-step-code').hidden = step !== 1;
      $('recover-step-password').hidden = step !== 2;
      $('recover-step-code-new').hidden = step !== 3;
    }

    function openRecover() {
      state.recover = { loginName: '' };
      $('recover-name').value = $('login-name').value.trim();
      leaveLoginView();
      $('recover-code').value = '';
      $('recover-new').value = '';
      $('recover-new2').value = '';
      $('recover-new-ack').checked = false;
      $('recover-done').disabled = true;
      showRecoverStep(1);
      clearOutput('recover-output');
      showView('recover');
      $('recover-name').focus();
    }

    async function submitRecoverCode() {
      if (store.busy) return;
      if (!networkAvailable()) {
        writeOutput('recover-output', '当前无法确认版本策略，账号恢复暂时不可用。', true);
        return;
      }
      const name = $('recover-name').value.trim();
      const code = $('recover-code').value.trim();
      if (name === '' || code === '') {
        writeOutput('recover-output', '账号名和恢复码都要填。', true);
        return;
      }
      store.setBusy(true);
      $('recover-go').disabled = true;
      writeOutput('recover-output', '正在核对恢复码…');
      try {
        const status = await api.openVaultWithRecovery(name, code);
        clearOutput('recover-output');
        state.recover = { loginName: name };
        applyStatus(status);
        showRecoverStep(2);
        $('recover-new').focus();
      } catch (err) {
        writeOutput('recover-output', describeError(err), true);
      } finally {
        store.setBusy(false);
        $('recover-go').disabled = !networkAvailable();
      }
    }

    async function submitRecoverPassword() {
      if (store.busy) return;
      let password = $('recover-new').value;
      const passwordRefusal = newPasswordRefusal(password, $('recover-new2').value);
      if (passwordRefusal !== '') {
        writeOutput('recover-output', passwordRefusal, true);
        return;
      }
      store.setBusy(true);
      $('recover-finish').disabled = true;
      writeOutput('recover-output', '正在设置新密码…');
      try {
        const result = await api.completeRecovery(password);
        clearOutput('recover-output');
        password = '';
        const code = result ? result.recovery_code : undefined;
        if (!isRecoveryCodeText(code)) {
          writeOutput(
            'recover-output',
            '恢复完成了，但没有拿到新的恢复码（收到的是：' +
              codeJson(code) +
              '）。' +
              '旧恢复码已经作废，请到「设置 → 重新生成恢复码」再取一份并抄下来。',
            true,
          );
        } else {
          writeRecoveryCode($('recover-new-code'), code);
          showRecoverStep(3);
          $('recover-code').value = '';
          $('recover-new').value = '';
          $('recover-new2').value = '';
        }
      } catch (err) {
        writeOutput('recover-output', describeError(err), true);
      } finally {
        password = '';
        store.setBusy(false);
        $('recover-finish').disabled = false;
      }
    }

    async function finishRecovery() {
      $('recover-new-code').textContent = '';
      $('recover-code').value = '';
      await enterVault('recover-output');
    }

    function leaveRecover() {
      showLogin();
      emptyRecoverFields();
    }

    // Every screen's status line: a lock empties them with the secrets, so no message of the
    // last session greets the next one.

    // The passwords and codes these screens took go with every lock. A lock that went through
    // shows the login, with the account name of a registration begun and every line emptied; a
    // refused one leaves the vault open and only a recovery in view gives way to the login.
    lifecycle.onLock(() => {
      emptyRecoverFields();
      showLogin();
      $('login-password').value = '';
      $('register-password').value = '';
      $('register-confirm').value = '';
      $('register-name').value = '';
      renderStrength();
      emptyVaultRecoveryDialog();
      for (const id of ['login-output', 'register-output', 'recover-output']) clearOutput(id);
      refreshLoginButton();
    });

    // A lock refused while no vault view was in front: the login's line says why.
    lifecycle.onLockRefused('', (text) => sayOnLogin(text, true));

    return {
      bind: bindSignIn,
      emptyRecoverFields,
      emptyVaultRecoveryDialog,
      finishVaultRecoveryDialog,
      isRecoveryCodeText,
      refreshLoginButton,
      refreshRegisterButton,
      renderStrength,
      sayOnLogin,
      showLogin,
    };
  };
})((window.tuq = window.tuq || {}));
