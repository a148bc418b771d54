// The self-test and flow-test runners: modes the desktop host starts for its end-to-end runs,
// which drive the real page and report each step. A person using the app never runs them.
(function (tuq) {
  'use strict';

  tuq.selfTest = function createSelfTest(app) {
    const { win, doc, api } = app;
    const { $, clearOutput } = app.dom;
    const { describeError } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const isViewShown = (...args) => app.shell.isViewShown(...args);
    const showView = (...args) => app.shell.showView(...args);
    const isRecoveryCodeText = (...args) => app.signIn.isRecoveryCodeText(...args);
    const showLogin = (...args) => app.signIn.showLogin(...args);
    const applyStatus = (...args) => app.sync.applyStatus(...args);
    const enterMain = (...args) => app.vaultList.enterMain(...args);
    const closeNewRecoveryDialog = (...args) => app.account.closeNewRecoveryDialog(...args);
    const pendingNewRecovery = (...args) => app.account.pendingNewRecovery(...args);
    // A host that keeps no new code has nothing to acknowledge: its refusal is no step's failure.
    const acknowledgeCode = (code) => {
      try {
        Promise.resolve(app.api.acknowledgeRecoveryCode(code)).catch(() => {});
      } catch (_) {
        // nothing kept
      }
    };
    const regenerateRecovery = (...args) => app.account.regenerateRecovery(...args);
    const applyNetworkAvailability = (...args) => app.updateGate.applyNetworkAvailability(...args);
    const checkForUpdate = (...args) => app.updateGate.checkForUpdate(...args);
    const networkAvailable = (...args) => app.updateGate.networkAvailable(...args);
    const updatePolicyState = (...args) => app.updateGate.updatePolicyState(...args);
    const forgetUpdatePolicy = (...args) => app.updateGate.forgetUpdatePolicy(...args);

    // Both modes report through report_self_test, one "[selftest] {json}" line each, which an
    // outside driver reads. Reports carry step names, flags, counts, lengths, display states,
    // error texts, the login name and uuids: never a password, a secret value or a token, and a
    // recovery code only in the role that exists to hand one on (code).

    const UNBOUND_PATTERN = /missing required key|invalid args|缺少|参数/i;
    const SELFTEST_UUID = '11111111-1111-4111-8111-111111111111';
    const SELFTEST_LOGIN = 'selftest@example.com';
    const SELFTEST_NEW_PASSWORD = 'abcdefgh';
    const BODY_CHILDREN = ['view-login', 'view-register', 'view-recover', 'view-main', 'view-detail', 'view-account', 'view-settings', 'import', 'editor', 'password', 'new-recovery', 'new-vault-recovery'];
    const STARTUP_OVERLAYS = ['view-recover', 'import', 'editor', 'password', 'new-recovery', 'new-vault-recovery'];
    const FLOW_WAIT_STEP_MS = 30;
    const FLOW_WAIT_LIMIT_MS = 3000;
    const WRONG_PASSWORD_PATTERN = /bad_credentials|账号名或密码不正确/;

    function report(value) {
      return api.reportSelfTest(value);
    }

    function computedDisplay(id) {
      return win.getComputedStyle($(id)).display;
    }

    // A command's answer as a case detail: texts as they are, anything else as nothing.
    function textAnswer(promise) {
      return Promise.resolve(promise).then((answer) => (typeof answer === 'string' ? answer : ''));
    }

    // Generated secrets are described, never quoted.
    function describeCode(code) {
      const text = typeof code === 'string' ? code : '';
      return '长度 ' + text.length + '，开头 ' + text.slice(0, 3);
    }

    function checkDrawerLayout() {
      showView('detail');
      const detail = computedDisplay('view-detail');
      const list = computedDisplay('view-main');
      showLogin();
      if (detail === 'none') throw new Error('#view-detail 算出来的 display 是 none —— 用户看到的会是「整屏只剩背景色」');
      if (list === 'none') throw new Error('进了详情抽屉，底层列表（#view-main）却被藏起来：display=' + list);
      return '详情抽屉 display=' + detail + '，底层列表 display=' + list;
    }

    function checkBodyChildren() {
      const offenders = [];
      for (const id of BODY_CHILDREN) {
        const node = doc.getElementById(id);
        if (!node) offenders.push(id + ' 不存在');
        else if (node.parentElement !== doc.body) {
          const parent = node.parentElement;
          const where = parent ? parent.id || parent.tagName.toLowerCase() : '?';
          offenders.push(id + ' 挂在 #' + where + ' 里面');
        }
      }
      if (offenders.length) {
        throw new Error(
          '这些没有直接挂在 body 上：' + offenders.join('、') + '（嵌在别的屏里的屏，会随那一屏一起被藏起来，整屏空白）',
        );
      }
      return BODY_CHILDREN.length + ' 个节点都直接挂在 body 上';
    }

    function checkOverlaysHidden() {
      const offenders = [];
      for (const id of STARTUP_OVERLAYS) {
        const shown = computedDisplay(id);
        if (shown !== 'none') offenders.push(id + '=' + shown);
      }
      if (offenders.length) {
        throw new Error(
          '这些浮层在启动时是显示着的：' + offenders.join('、') + '（多半是某条样式的 display 盖过了 hidden 属性）',
        );
      }
      return STARTUP_OVERLAYS.length + ' 个浮层都藏好了';
    }

    function selfTestCases() {
      const inPromise = (check) => () => new Promise((resolve) => resolve(check()));
      return [
        { cmd: '界面：进详情时右侧抽屉与底层列表同时显示（计算样式）', run: inPromise(checkDrawerLayout) },
        { cmd: '界面：每一屏与每个浮层都必须直接挂在 body 上（嵌在别的屏里会整屏空白）', run: inPromise(checkBodyChildren) },
        { cmd: '界面：启动时所有浮层都必须是藏着的（计算样式）', run: inPromise(checkOverlaysHidden) },
        { cmd: 'status', run: () => textAnswer(api.status()) },
        { cmd: 'list_entries', run: () => textAnswer(api.listEntries(null, null, null)) },
        { cmd: 'conflicts', run: () => textAnswer(api.conflicts()) },
        { cmd: 'devices', run: () => textAnswer(api.devices()) },
        { cmd: 'entry_kinds', run: () => textAnswer(api.entryKinds()) },
        { cmd: 'generate_password', run: () => api.generatePassword(12).then((pw) => '长度 ' + String(pw || '').length) },
        { cmd: 'generate_recovery_code', run: () => api.generateRecoveryCode().then(describeCode) },
        { cmd: 'parse_paste', run: () => textAnswer(api.parsePaste('login', '用户名：a\n密码：b')) },
        { cmd: 'flow_test_plan', run: () => textAnswer(api.flowTestPlan()) },
        {
          cmd: 'check_update',
          run: () =>
            api.checkUpdate().then((info) => {
              const answer = info && typeof info === 'object' ? info : {};
              if (answer.available) return '有新版本 ' + answer.version + '（当前 ' + answer.current_version + '）';
              return '已经是最新（当前 ' + (answer.current_version || '?') + '）';
            }),
        },
        { cmd: 'install_update', run: () => textAnswer(api.installUpdate()) },
        {
          cmd: 'parse_import',
          run: () => textAnswer(api.parseImport('login', 'name,url,username,password\n自检样例,https://www.example.com/login,u,p')),
        },
        { cmd: 'set_poll_interval', run: () => textAnswer(api.setPollInterval(20)) },
        { cmd: 'rebuild_indexes', run: () => textAnswer(api.rebuildIndexes()) },
        { cmd: '事件订阅（后台同步那条通道）', run: () => textAnswer(api.__selfTestEventChannel()) },
        { cmd: 'get_entry', run: () => textAnswer(api.getEntry(SELFTEST_UUID)) },
        { cmd: 'delete_entry', run: () => textAnswer(api.deleteEntry(SELFTEST_UUID)) },
        {
          cmd: 'save_entry',
          run: () =>
            textAnswer(
              api.saveEntry({ uuid: null, kind: 'login', title: '自检', category: null, tags: [], notes: '', fields: { username: 'selftest' } }),
            ),
        },
        { cmd: 'sync_now', run: () => textAnswer(api.syncNow()) },
        { cmd: 'change_password', run: () => textAnswer(api.changePassword('a', SELFTEST_NEW_PASSWORD)) },
        { cmd: 'open_vault_with_recovery', run: () => textAnswer(api.openVaultWithRecovery(SELFTEST_LOGIN, 'TQ-1')) },
        { cmd: 'complete_recovery', run: () => textAnswer(api.completeRecovery(SELFTEST_NEW_PASSWORD)) },
        // Should it ever succeed, the new code is described, not quoted.
        { cmd: 'regenerate_recovery', run: () => api.regenerateRecovery().then(describeCode) },
        { cmd: 'waiting_recovery_code', run: () => api.waitingRecoveryCode().then((code) => (code ? describeCode(code) : '没有')) },
        { cmd: 'acknowledge_recovery_code', run: () => textAnswer(api.acknowledgeRecoveryCode()) },
        { cmd: 'revoke_device', run: () => textAnswer(api.revokeDevice(1)) },
        { cmd: 'resolve_conflict', run: () => textAnswer(api.resolveConflict('u', true)) },
        { cmd: 'set_server_url', run: () => textAnswer(api.setServerUrl('http://selftest.example.com')) },
        // A loopback port where nothing listens: the next two calls fail to connect instead of
        // creating an account anywhere.
        { cmd: 'set_server_url_到没人监听的端口', run: () => textAnswer(api.setServerUrl('http://127.0.0.1:1')) },
        { cmd: 'register', run: () => textAnswer(api.register(SELFTEST_LOGIN, 'a', 'TQ-1')) },
        { cmd: 'login', run: () => textAnswer(api.login(SELFTEST_LOGIN, 'a')) },
        { cmd: 'remember_password', run: () => textAnswer(api.rememberPassword(SELFTEST_LOGIN, 'drill-keyphrase-7')) },
        { cmd: 'remembered_login', run: () => textAnswer(api.rememberedLogin()) },
        { cmd: 'login_with_remembered', run: () => textAnswer(api.loginWithRemembered()) },
        { cmd: 'forget_password', run: () => textAnswer(api.forgetPassword()) },
        { cmd: 'pause_online', run: () => textAnswer(api.pauseOnline()) },
        { cmd: 'lock', run: () => textAnswer(api.lock()) },
      ];
    }

    // Calls every command once with harmless arguments and reports whether each one received
    // them. Failures from the missing vault, network or server address are expected; only a
    // binding failure counts against the result.
    async function runSelfTest() {
      const cases = selfTestCases();
      const results = [];
      try {
        await report({ stage: 'start', cases: cases.length });
        for (const c of cases) {
          await report({ stage: 'case', cmd: c.cmd });
          try {
            const detail = await c.run();
            results.push({ cmd: c.cmd, ok: true, error: '', detail: typeof detail === 'string' ? detail : '' });
          } catch (err) {
            results.push({ cmd: c.cmd, ok: false, error: describeError(err) });
          }
        }
        let negative;
        try {
          await api.__selfTestWrongArgs();
          negative = { rejected: false, error: '本该失败却成功了' };
        } catch (err) {
          const text = describeError(err);
          negative = { rejected: UNBOUND_PATTERN.test(text), error: text };
        }
        const unbound = results.filter((r) => !r.ok && UNBOUND_PATTERN.test(r.error));
        await report({
          stage: 'done',
          ok: unbound.length === 0 && negative.rejected,
          bound: results.length,
          unbound,
          negative,
          results,
        });
      } catch (err) {
        await report({
          stage: 'done',
          ok: false,
          bound: results.length,
          unbound: [],
          negative: { rejected: false, error: describeError(err) },
          results,
        }).catch(() => {});
      }
    }

    // ---- flow test ----

    function planText(plan, key) {
      const value = plan && typeof plan === 'object' ? plan[key] : undefined;
      return typeof value === 'string' ? value : '';
    }

    function flowCheck(condition, text) {
      if (!condition) throw new Error(text);
    }

    function fieldOf(detail, key) {
      const fields = detail && Array.isArray(detail.fields) ? detail.fields : [];
      const found = fields.find((f) => f && f.key === key);
      return found ? found.value : undefined;
    }

    // Polls a condition of the page; an exception counts as false.
    function waitForPage(condition, what) {
      return new Promise((resolve, reject) => {
        const started = Date.now();
        const poll = () => {
          let ok = false;
          try {
            ok = Boolean(condition());
          } catch (_) {
            ok = false;
          }
          if (ok) resolve();
          else if (Date.now() - started >= FLOW_WAIT_LIMIT_MS) reject(new Error('等待超时：' + what));
          else win.setTimeout(poll, FLOW_WAIT_STEP_MS);
        };
        poll();
      });
    }

    function flowSteps(plan, artifacts) {
      const login = planText(plan, 'login_name');
      const password = planText(plan, 'password');
      const secret = planText(plan, 'secret');
      const secretB = planText(plan, 'secret_b');
      const newPassword = planText(plan, 'new_password');
      // The password that must no longer work: in the change role the plan's current one (it is
      // changed away from), in the recover role the one the plan carries apart.
      const oldPassword = planText(plan, 'role') === 'change' ? password : planText(plan, 'password_old');
      const title = '流程自检条目';
      const titleB = title + '（第二台改的）';
      const step = (name, run, mustFail) => ({ name, run, mustFail: mustFail || null });
      let entryCount = 0;
      let previews = [];

      const status = async () => {
        const s = await api.status();
        applyStatus(s);
        return s || {};
      };
      const applied = (s) => {
        applyStatus(s);
        return s || {};
      };
      const listAll = async () => {
        const list = await api.listEntries(null, null);
        return Array.isArray(list) ? list : [];
      };
      const findEntry = async (uuid) => (await listAll()).find((e) => e && e.uuid === uuid);
      const openEntry = () => api.getEntry(artifacts.uuid);
      const sync = async () => {
        const r = (await api.syncNow()) || {};
        flowCheck(!r.error, '同步报错：' + r.error);
        return r;
      };
      const syncCounts = (r) => '拉下 ' + r.pulled + ' 条，推上 ' + r.pushed + ' 条，冲突 ' + r.conflicts + ' 条';
      const loginWith = async (pw) => {
        const s = applied(await api.login(login, pw));
        flowCheck(s.unlocked === true, '登录之后库没有解锁');
        flowCheck(s.bound === true, '登录之后库没有接上账号');
        return s;
      };
      const lockNow = step('锁定', async () => {
        const s = applied(await api.lock());
        flowCheck(s.unlocked !== true, '锁定之后库还是解锁的');
        return '已锁定';
      });
      const passwordIs = async (expected, what) => {
        const detail = await openEntry();
        flowCheck(fieldOf(detail, 'password') === expected, '解出来的口令不是' + what);
        return detail;
      };
      const oldPasswordRefused = step(
        '锁定之后用**旧**主密码登录 —— 必须失败',
        async () => {
          applied(await api.lock());
          return api.login(login, oldPassword);
        },
        WRONG_PASSWORD_PATTERN,
      );
      const entryFields = (detail, overrides) => {
        const fields = {};
        for (const f of detail && Array.isArray(detail.fields) ? detail.fields : []) {
          if (f && typeof f.key === 'string' && f.value !== undefined && f.value !== null && f.value !== '') fields[f.key] = f.value;
        }
        return Object.assign(fields, overrides);
      };
      const saveOwnCopy = async (newTitle, newSecret) => {
        const current = await openEntry();
        const saved = await api.saveEntry({
          uuid: artifacts.uuid,
          kind: 'login',
          title: newTitle,
          category: current && typeof current.category === 'string' ? current.category : null,
          tags: current && Array.isArray(current.tags) ? current.tags : [],
          notes: current && typeof current.notes === 'string' ? current.notes : '',
          fields: entryFields(current, { password: newSecret }),
        });
        flowCheck(saved && saved.title === newTitle, '保存回来的标题不对');
        flowCheck(fieldOf(saved, 'password') === newSecret, '保存回来的口令不是刚写进去的那个');
        return '已保存（版本 ' + saved.version + '）';
      };
      const mustCollide = async () => {
        const r = (await api.syncNow()) || {};
        flowCheck(Number(r.conflicts) >= 1, '没有撞上冲突：' + syncCounts(r) + (r.error ? '；' + r.error : ''));
        flowCheck(Number(r.pushed) === 0, '撞上冲突的那条不该被推上去：' + syncCounts(r));
        return syncCounts(r);
      };
      const titleStill = (expected) => async () => {
        const e = await findEntry(artifacts.uuid);
        flowCheck(e, '列表里找不到这一条');
        flowCheck(e.title === expected, '列表里的标题是「' + e.title + '」');
        return '标题：' + e.title;
      };
      const loginBehind = step('登录（**故意不先同步**：要的就是一个落后的 base 版本）', async () => {
        const s = await loginWith(password);
        flowCheck(Number(s.pending) === 0, '登录时就有 ' + s.pending + ' 条待同步');
        return '共 ' + s.entries + ' 条，待同步 0';
      });

      const roles = {
        code: [
          step('生成一份恢复码（账号还没建，所以它此刻不是凭据）', async () => {
            const code = await api.generateRecoveryCode();
            flowCheck(isRecoveryCodeText(code), '恢复码不是以 TQ- 开头');
            artifacts.recovery_code = code;
            return code;
          }),
        ],
        seed: (() => {
          let code = '';
          return [
            step('生成恢复码', async () => {
              code = planText(plan, 'recovery_code') || (await api.generateRecoveryCode());
              flowCheck(isRecoveryCodeText(code), '恢复码不是以 TQ- 开头');
              return describeCode(code);
            }),
            step('注册云库', async () => {
              const s = applied(await api.register(login, password, code));
              flowCheck(s.unlocked === true && s.bound === true, '注册之后库没有解锁并接上账号');
              return '已注册 ' + login;
            }),
            step('保存一条登录口令', async () => {
              const saved = await api.saveEntry({
                uuid: null,
                kind: 'login',
                title,
                category: '自检',
                tags: ['自检'],
                notes: '流程自检写进去的',
                fields: { username: login, password: secret, urls: 'https://flow.example.com/login' },
              });
              flowCheck(saved && typeof saved.uuid === 'string' && saved.uuid !== '', '保存之后没有拿到 uuid');
              artifacts.uuid = saved.uuid;
              flowCheck(fieldOf(saved, 'password') === secret, '保存回来的口令和写进去的不一样');
              flowCheck(fieldOf(saved, 'username') === login, '保存回来的用户名和写进去的不一样');
              return saved.uuid;
            }),
            step('再取一次（密文解得回来）', async () => {
              const detail = await passwordIs(secret, '写进去的那个');
              flowCheck(detail.title === title, '标题变了：' + detail.title);
              return '口令与标题一致';
            }),
            step('列表里能看到它，而且标着待同步', async () => {
              const e = await findEntry(artifacts.uuid);
              flowCheck(e, '列表里找不到这一条');
              flowCheck(e.title === title, '列表里的标题是「' + e.title + '」');
              flowCheck(e.sync_state === 'dirty', '同步状态是 ' + e.sync_state + '，不是 dirty');
              return 'sync_state=' + e.sync_state;
            }),
            step('推到服务器上', async () => {
              const r = await sync();
              flowCheck(Number(r.pushed) >= 1, '一条都没推上去');
              return syncCounts(r);
            }),
            step('待同步清零', async () => {
              const s = await status();
              flowCheck(Number(s.pending) === 0, '还有 ' + s.pending + ' 条待同步');
              flowCheck(Number(s.entries) >= 1, '库里一条都没有');
              return '待同步 0，共 ' + s.entries + ' 条';
            }),
            step('设备列表里有自己', async () => {
              const devices = await api.devices();
              const list = Array.isArray(devices) ? devices : [];
              const current = list.filter((d) => d && d.current === true);
              flowCheck(current.length === 1, '标着当前设备的有 ' + current.length + ' 台');
              return list.length + ' 台设备，当前设备 1 台';
            }),
            step('没有冲突', async () => {
              const list = await api.conflicts();
              flowCheck(Array.isArray(list) && list.length === 0, '有冲突');
              return '0 条冲突';
            }),
            lockNow,
            step('用主密码重新登录', async () => {
              await loginWith(password);
              return '已解锁';
            }),
            step('重新登录之后还解得开同一条', async () => {
              await passwordIs(secret, '写进去的那个');
              return '口令一致';
            }),
          ];
        })(),
        verify: [
          step('在空库上用主密码登录', async () => {
            const s = await loginWith(password);
            flowCheck(Number(s.entries) === 0, '空库里已经有 ' + s.entries + ' 条');
            return '已解锁，0 条';
          }),
          step('从服务器拉下来', async () => {
            const r = await sync();
            flowCheck(Number(r.pulled) >= 1, '一条都没拉下来');
            return syncCounts(r);
          }),
          step('列表里有第一台设备写的那一条', async () => {
            const e = await findEntry(artifacts.uuid);
            flowCheck(e, '列表里找不到这一条');
            flowCheck(e.deleted !== true, '这一条标着已删除');
            flowCheck(e.sync_state === 'synced', '同步状态是 ' + e.sync_state + '，不是 synced');
            return 'sync_state=' + e.sync_state;
          }),
          step('解开它的密文（口令逐字一致）', async () => {
            const detail = await passwordIs(secret, '第一台写进去的那个');
            flowCheck(fieldOf(detail, 'username') === login, '用户名对不上');
            return '口令与用户名一致';
          }),
          step('拉下来之后补上了本地索引（搜得到）', async () => {
            const found = await api.listEntries(login, null);
            flowCheck(Array.isArray(found) && found.some((e) => e && e.uuid === artifacts.uuid), '用账号名搜不到这一条');
            return '搜到了';
          }),
          step('本地也是干净的（没有待推送、没有冲突）', async () => {
            const s = await status();
            flowCheck(Number(s.pending) === 0, '还有 ' + s.pending + ' 条待同步');
            flowCheck(Number(s.conflicts) === 0, '有 ' + s.conflicts + ' 条冲突');
            return '待同步 0，冲突 0';
          }),
          step('点一条打开详情抽屉：抽屉与列表同时显示（计算样式）', async () => {
            await enterMain();
            await waitForPage(() => doc.querySelector('#entry-list .entry-row .entry-actions button'), '列表里出现条目');
            doc.querySelector('#entry-list .entry-row .entry-actions button').click();
            await waitForPage(() => !$('detail-body').hidden && $('detail-body').childNodes.length > 0, '详情抽屉有内容');
            const drawer = computedDisplay('view-detail');
            const list = computedDisplay('view-main');
            flowCheck(drawer !== 'none', '#view-detail 算出来的 display 是 none');
            flowCheck(list !== 'none', '进了详情抽屉，底层列表（#view-main）却被藏起来：display=' + list);
            $('detail-back').click();
            await waitForPage(() => isViewShown('main') && !isViewShown('detail'), '回到列表');
            return '详情抽屉 display=' + drawer + '，底层列表 display=' + list;
          }),
        ],
        edit: [
          step('登录（这台设备上还留着上一条同步下来的记录）', async () => {
            const s = await loginWith(password);
            flowCheck(Number(s.entries) >= 1, '库里一条都没有');
            return '共 ' + s.entries + ' 条';
          }),
          step('同步一次（把本地对齐到服务端最新版本）', async () => syncCounts(await sync())),
          step('先确认拿到的还是第一台写的那个口令', async () => {
            await passwordIs(secret, '第一台写的那个');
            return '口令一致';
          }),
          step('把它改成第二个口令', () => saveOwnCopy(titleB, secretB)),
          step('推上去（**这一步不该有冲突**：本地是以服务端最新版本为 base 改的）', async () => {
            const r = await sync();
            flowCheck(Number(r.conflicts) === 0, '撞上了 ' + r.conflicts + ' 条冲突');
            flowCheck(Number(r.pushed) >= 1, '一条都没推上去');
            return syncCounts(r);
          }),
          step('待同步清零', async () => {
            const s = await status();
            flowCheck(Number(s.pending) === 0, '还有 ' + s.pending + ' 条待同步');
            return '待同步 0';
          }),
        ],
        conflict: [
          loginBehind,
          step('本地改一条（还没推）', () => saveOwnCopy(title, secret)),
          step('同步：拉取不盖掉本地改动，推送必须撞上冲突', mustCollide),
          step('冲突列表里有这一条', async () => {
            const list = await api.conflicts();
            flowCheck(Array.isArray(list) && list.some((c) => c && c.uuid === artifacts.uuid), '冲突列表里没有这一条');
            return list.length + ' 条冲突';
          }),
          step('详情里还是**本地**那个值（没被服务端那份盖掉）', async () => {
            const detail = await openEntry();
            const value = fieldOf(detail, 'password');
            flowCheck(value !== secretB, '本地的口令被服务端那份盖掉了');
            flowCheck(value === secret, '解出来的口令不是本地改的那个');
            return '还是本地那份';
          }),
          step('列表里那条还在，标着冲突', async () => {
            const e = await findEntry(artifacts.uuid);
            flowCheck(e, '列表里找不到这一条');
            flowCheck(e.title === title, '列表里的标题是「' + e.title + '」');
            flowCheck(e.sync_state === 'conflict', '同步状态是 ' + e.sync_state + '，不是 conflict');
            return 'sync_state=' + e.sync_state;
          }),
          step('选择「保留我的」', async () => {
            await api.resolveConflict(artifacts.uuid, true);
            return '保留本地';
          }),
          step('解决之后标题还在（这一格曾经丢过索引）', titleStill(title)),
          step('再同步一次：把「我的」推上去', async () => {
            const r = await sync();
            flowCheck(Number(r.pushed) >= 1, '一条都没推上去');
            return syncCounts(r);
          }),
          step('冲突清了、待同步也清了', async () => {
            const s = await status();
            flowCheck(Number(s.conflicts) === 0, '还有 ' + s.conflicts + ' 条冲突');
            flowCheck(Number(s.pending) === 0, '还有 ' + s.pending + ' 条待同步');
            return '冲突 0，待同步 0';
          }),
          step('推完之后标题还在', titleStill(title)),
        ],
        servercopy: [
          loginBehind,
          step('本地改成**自己**那一份（还没推）', () => saveOwnCopy(title, secret)),
          step('同步：必须撞上冲突', mustCollide),
          step('选择「用服务器上的」', async () => {
            await api.resolveConflict(artifacts.uuid, false);
            return '用服务器上的';
          }),
          step('详情里换成了**第二台设备**那一份（口令和标题都换了）', async () => {
            const detail = await passwordIs(secretB, '第二台设备的那个');
            flowCheck(detail.title === titleB, '标题是「' + detail.title + '」');
            return '口令与标题都是第二台的';
          }),
          step('冲突清了、列表显示的是服务端那份（标题不能丢）', async () => {
            const list = await api.conflicts();
            flowCheck(Array.isArray(list) && list.length === 0, '还有冲突');
            const e = await findEntry(artifacts.uuid);
            flowCheck(e, '列表里找不到这一条');
            flowCheck(e.title === titleB, '列表里的标题是「' + e.title + '」');
            flowCheck(e.sync_state === 'synced', '同步状态是 ' + e.sync_state + '，不是 synced');
            return '标题：' + e.title + '，sync_state=' + e.sync_state;
          }),
          step('再同步一次：什么都没得推（本地已丢弃，服务端不该涨版本）', async () => {
            const r = await sync();
            flowCheck(Number(r.pushed) === 0, '推上去了 ' + r.pushed + ' 条');
            return syncCounts(r);
          }),
        ],
        bulk: [
          step('登录（这一轮用它来批量导入）', async () => {
            const s = await loginWith(password);
            entryCount = Number(s.entries) || 0;
            return '现有 ' + entryCount + ' 条';
          }),
          step('识别一段 CSV（三条）', async () => {
            const rows = [
              ['批量甲', 'https://a.example.com/login', 'bulk-a', '第一条'],
              ['批量乙', 'https://b.example.com/login', 'bulk-b', '第二条'],
              ['批量丙', 'https://c.example.com/login', 'bulk-c', '第三条'],
            ];
            const csv = ['name,url,username,password,note']
              .concat(rows.map(([name, url, user, note]) => [name, url, user, secretB, note].join(',')))
              .join('\n');
            const answer = await api.parseImport('login', csv);
            previews = Array.isArray(answer) ? answer : [];
            flowCheck(previews.length === 3, '识别出 ' + previews.length + ' 条，不是 3 条');
            flowCheck(previews[0] && previews[0].title === '批量甲', '第一条的标题不是批量甲');
            flowCheck(previews.every((p) => p && p.needs_title !== true), '有的条目还缺标题');
            return '识别出 3 条';
          }),
          step('识别本身**不该**往库里写任何东西', async () => {
            const s = await status();
            flowCheck(Number(s.entries) === entryCount, '识别之后库里变成了 ' + s.entries + ' 条');
            return '仍是 ' + entryCount + ' 条';
          }),
          step('逐条保存（界面上是「全部导入」那一下）', async () => {
            for (const p of previews) {
              await api.saveEntry({
                uuid: null,
                kind: typeof p.kind === 'string' && p.kind !== '' ? p.kind : 'login',
                title: p.title,
                category: typeof p.category === 'string' ? p.category : null,
                tags: Array.isArray(p.tags) ? p.tags : [],
                notes: typeof p.notes === 'string' ? p.notes : '',
                fields: p.fields && typeof p.fields === 'object' ? p.fields : {},
              });
            }
            const s = await status();
            flowCheck(Number(s.entries) === entryCount + 3, '保存之后是 ' + s.entries + ' 条，不是 ' + (entryCount + 3) + ' 条');
            return '共 ' + s.entries + ' 条';
          }),
          step('三条都在列表里（标题对得上）', async () => {
            const titles = (await listAll()).map((e) => e && e.title);
            const missing = ['批量甲', '批量乙', '批量丙'].filter((t) => !titles.includes(t));
            flowCheck(missing.length === 0, '列表里没有：' + missing.join('、'));
            return '三条都在';
          }),
          step('推上去', async () => {
            const r = await sync();
            flowCheck(Number(r.pushed) >= 3, '只推上去 ' + r.pushed + ' 条');
            return syncCounts(r);
          }),
        ],
        change: [
          step('登录（用**当前**那个主密码）', async () => {
            await loginWith(password);
            return '已解锁';
          }),
          step('同步一次（对齐一下）', async () => syncCounts(await sync())),
          step('改主密码（旧 → 新）', async () => {
            const result = (await api.changePassword(password, newPassword)) || {};
            flowCheck(isRecoveryCodeText(result.recovery_code), '新恢复码不是以 TQ- 开头');
            // Read here, so written down: the host need not keep it for the next unlock.
            acknowledgeCode(result.recovery_code);
            return '新恢复码长度 ' + result.recovery_code.length + '，重新加密 ' + result.rekeyed_records + ' 条';
          }),
          step('换完之后**本机立刻还能同步**（令牌交接的那一格）', async () => syncCounts(await sync())),
          step('新恢复码**真的显示在对话框里**（走真实界面那条路，从 DOM 读）', async () => {
            await regenerateRecovery();
            const why = () => {
              const text = $('recovery-output').textContent;
              return text ? '（' + text + '）' : '';
            };
            flowCheck(!$('new-recovery').hidden, '新恢复码的对话框没有打开' + why());
            const shown = $('new-recovery-code').textContent;
            flowCheck(isRecoveryCodeText(shown), '对话框里的恢复码不是以 TQ- 开头' + why());
            flowCheck(shown === pendingNewRecovery(), '对话框里的恢复码和页面手里的那份不一样');
            const length = shown.length;
            // Read and checked: the code leaves the document before the next step.
            closeNewRecoveryDialog();
            acknowledgeCode(shown);
            return '对话框里显示了新恢复码（长度 ' + length + '）';
          }),
          step('条目还解得开（**库密钥没变**，所以不用重新加密）', async () => {
            await passwordIs(secret, '原来那个');
            return '口令一致';
          }),
          lockNow,
          step('用**新**主密码登录', async () => {
            await loginWith(newPassword);
            return '已解锁';
          }),
          step('再解开一次（新密码包着同一把库密钥）', async () => {
            await passwordIs(secret, '原来那个');
            return '口令一致';
          }),
          oldPasswordRefused,
        ],
        recover: [
          step('用恢复码打开库（**没有主密码**）', async () => {
            const s = applied(await api.openVaultWithRecovery(login, planText(plan, 'recovery_code')));
            flowCheck(s.unlocked === true, '库没有打开');
            flowCheck(Number(s.entries) === 0, '新设备上已经有 ' + s.entries + ' 条');
            flowCheck(s.bound !== true, '还没设新密码，库就已经接上了账号');
            return '已打开，0 条，尚未接上账号';
          }),
          step('设一个新主密码（这一步用的是恢复流程发的那个令牌）', async () => {
            const result = (await api.completeRecovery(newPassword)) || {};
            flowCheck(isRecoveryCodeText(result.recovery_code), '新恢复码不是以 TQ- 开头');
            const s = await status();
            flowCheck(s.bound === true, '设完新密码，库还没有接上账号');
            return '新恢复码长度 ' + result.recovery_code.length + '，已接上账号';
          }),
          step('从服务器拉下来', async () => {
            const r = await sync();
            flowCheck(Number(r.pulled) >= 1, '一条都没拉下来');
            return syncCounts(r);
          }),
          step('解开那条密文（**库密钥没变**，所以条目不用重新加密也解得开）', async () => {
            await passwordIs(secret, '原来那个');
            return '口令一致';
          }),
          lockNow,
          step('用**新**主密码登录', async () => {
            await loginWith(newPassword);
            return '已解锁';
          }),
          step('再解开一次（新密码包着同一把库密钥）', async () => {
            await passwordIs(secret, '原来那个');
            return '口令一致';
          }),
        ].concat(oldPassword !== '' ? [oldPasswordRefused] : []),
      };
      return roles;
    }

    function flowPrologue(plan) {
      const url = planText(plan, 'server_url');
      return [
        {
          name: '设置服务端地址',
          mustFail: null,
          run: async () => {
            const s = (await api.setServerUrl(url)) || {};
            applyStatus(s);
            flowCheck(s.server_url === url, '状态里的服务端地址是「' + s.server_url + '」，不是「' + url + '」');
            // As the settings screen does after a new address: the online features wait for the
            // new server's version policy, and only an accepted one lets registration through.
            forgetUpdatePolicy();
            applyNetworkAvailability();
            clearOutput('settings-output');
            const answer = await checkForUpdate({ silent: true, afterCurrent: true, output: 'settings-output' });
            flowCheck(answer !== null && answer !== undefined, '版本策略检查没通过：' + $('settings-output').textContent);
            flowCheck(networkAvailable(), '服务端要求先更新：' + describeError(answer && answer.force_reason));
            return url + '（版本策略：' + updatePolicyState() + '）';
          },
        },
        {
          name: '关掉后台轮询（免得和这里的同步撞车）',
          mustFail: null,
          run: async () => {
            const s = (await api.setPollInterval(0)) || {};
            applyStatus(s);
            flowCheck(Number(s.poll_interval_secs) === 0, '轮询间隔是 ' + s.poll_interval_secs + ' 秒');
            return '每 0 秒（已关闭）';
          },
        },
      ];
    }

    function stepDetail(answer) {
      if (answer === undefined || answer === null) return '';
      return typeof answer === 'string' ? answer : String(answer);
    }

    async function runFlowTest(plan) {
      const role = planText(plan, 'role');
      const artifacts = { login_name: planText(plan, 'login_name'), uuid: planText(plan, 'uuid') };
      const roles = flowSteps(plan, artifacts);
      if (!Object.prototype.hasOwnProperty.call(roles, role)) {
        await report({ stage: 'done', kind: 'flow', role, ok: false, error: '认不出来的角色：' + role, stopped: '', steps: [], artifacts });
        return;
      }
      const steps = role === 'code' ? roles.code : flowPrologue(plan).concat(roles[role]);
      await report({ stage: 'flow-start', role, steps: steps.length });
      const records = [];
      let error = '';
      let stopped = '';
      for (const s of steps) {
        let failure = '';
        try {
          const answer = await s.run();
          if (s.mustFail) failure = '本该失败却成功了';
          else records.push({ name: s.name, ok: true, detail: stepDetail(answer) });
        } catch (err) {
          const text = describeError(err);
          if (!s.mustFail) failure = text;
          else if (s.mustFail.test(text)) records.push({ name: s.name, ok: true, detail: '按预期被拒绝了：' + text });
          else failure = '失败的原因不对：' + text;
        }
        if (failure !== '') {
          records.push({ name: s.name, ok: false, detail: failure });
          error = s.name + '：' + failure;
          stopped = s.name;
          break;
        }
      }
      await report({ stage: 'done', kind: 'flow', role, ok: error === '', error, stopped, steps: records, artifacts });
    }

    return {
      report,
      runSelfTest,
      runFlowTest,
    };
  };
})((window.tuq = window.tuq || {}));
