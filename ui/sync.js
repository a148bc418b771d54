// Owns: the sync chip `sync-state`, rounds on demand and in the background, the server address
// and poll interval controls of the settings' sync panel with its line `settings-output`, and
// the conflicts list. Every status snapshot passes through applyStatus into the store, where the
// screens that show part of it (the account centre, the account menu, the settings' top bar, the
// chip here) draw their own nodes. Uses: the store (status, sync failure, network), the update
// gate's policy, the list's refresh and its line, the drawer's sync mark.
(function (tuq) {
  'use strict';

  tuq.sync = function createSync(app) {
    const { doc, api, store, lifecycle } = app;
    const { $, bidiPart, clearNode, clearOutput, el, setAttr, setDisabled, setText, setTitle, writeOutput } = app.dom;
    const { describeError, formatTime, isNonEmptyTrimmed, isUpgradeRequiredError } = tuq.format;
    const { isCurrent, ticket } = lifecycle;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const checkForUpdate = (...args) => app.updateGate.checkForUpdate(...args);
    const pauseForUpgrade = (...args) => app.updateGate.pauseForUpgrade(...args);
    const promoteUpgradeError = (...args) => app.updateGate.promoteUpgradeError(...args);
    const renderRequiredUpdate = (...args) => app.updateGate.renderRequiredUpdate(...args);
    const updateInfo = (...args) => app.updateGate.updateInfo(...args);
    const updatePolicyState = (...args) => app.updateGate.updatePolicyState(...args);
    const forgetUpdatePolicy = (...args) => app.updateGate.forgetUpdatePolicy(...args);
    const report = (...args) => app.selfTest.report(...args);
    const refreshEntries = (...args) => app.vaultList.refreshEntries(...args);
    const followDrawerSyncMark = (...args) => app.detail.followDrawerSyncMark(...args);
    const noteListingFailure = (...args) => app.vaultList.noteListingFailure(...args);
    const sayOnList = (...args) => app.vaultList.sayOnList(...args);
    const networkAvailable = () => store.network.online;

    // This screen's own state.
    const state = {
      lastSync: null,
      unsubscribeSync: null,
      conflicts: [],
    };

    // The page decides nothing about synchronisation: it starts a round on demand and shows what
    // the host reports. The store's sync failure outlives status refreshes, which redraw the chip.

    function bindSync() {
      $('sync-state').addEventListener('click', () => doSync());
      $('settings-save-server').addEventListener('click', () => saveServerUrl());
      $('settings-save-poll').addEventListener('click', () => savePollInterval());
    }

    // Every status snapshot passes through here before anything else is drawn: the store tells
    // each screen that shows part of it.
    function applyStatus(status) {
      if (!status || typeof status !== 'object') return;
      store.setStatus(status);
    }

    // This screen's part of a status: the chip, and the server address unless it is being typed
    // (a background refresh must not wipe it).
    function drawStatus() {
      const status = store.status;
      if (!status) return;
      const server = $('settings-server');
      const url = typeof status.server_url === 'string' ? status.server_url : '';
      if (doc.activeElement !== server && server.value !== url) server.value = url;
      drawSyncChip();
    }
    store.onStatus(drawStatus);
    store.onNetwork(() => drawSyncChip());

    // `mark` names the shape drawn before the text, the only thing left of the chip below 900 px:
    // each state has its own, so none is told by its colour alone.
    function setChip(text, tone, title, mark) {
      const chip = $('sync-state');
      setAttr(chip, 'class', tone ? 'chip ' + tone : 'chip');
      setAttr(chip, 'data-mark', mark);
      const label = chip.querySelector('.chip-text');
      setText(label || chip, text);
      setTitle(chip, title);
      setAttr(chip, 'aria-label', text);
    }

    function isOfflineUnlock(status) {
      return Boolean(status && status.unlocked === true && status.bound === true && status.server_authenticated === false);
    }

    // First rule that applies; a failure comes before the pending count.
    function drawSyncChip() {
      const status = store.status || {};
      const conflicts = Number(status.conflicts) || 0;
      const pending = Number(status.pending) || 0;
      setAttr($('sync-state'), 'aria-busy', syncRunning ? 'true' : 'false');
      if (syncRunning) {
        // A round the person started: the chip says so and takes no second click.
        setChip('正在同步…', 'pending', '正在同步，请稍候', 'busy');
        setDisabled($('sync-state'), true);
        return;
      }
      if (isOfflineUnlock(status)) {
        setChip('离线使用中', 'pending', '本地记录可以继续查看和修改；联网后请锁定并重新登录，再进行同步', 'paused');
      } else if (store.syncError) {
        setChip('同步失败', 'warn', store.syncError, 'failed');
      } else if (conflicts > 0) {
        setChip('冲突 ' + conflicts + ' 条', 'warn', '有改动撞在一起了，去「设置 → 冲突」里选一个版本', 'conflict');
      } else if (pending > 0) {
        setChip('待同步 ' + pending + ' 条', 'pending', '点一下立即同步', 'pending');
      } else if (status.bound !== true) {
        setChip('未接账号', '', '本地库的数据不会离开这台机器', 'none');
      } else if (!roundCompleted()) {
        // Right after a recovery or a first login the entries are still on their way: nothing
        // reads as synced before a round has been through.
        setChip('首次同步中…', 'pending', '和服务器的第一轮同步还没完成，条目可能还没全部取回', 'busy');
      } else {
        setChip('已同步', 'ok', '已经是最新的', 'ok');
      }
      setDisabled($('sync-state'), !networkAvailable());
      forgetSaidFailure();
    }

    async function refreshStatus() {
      const t = ticket('status');
      const status = await api.status();
      if (isCurrent(t)) applyStatus(status);
      return status;
    }

    async function doSync() {
      if (store.busy) return;
      if (!networkAvailable()) {
        if (updatePolicyState() === 'required') renderRequiredUpdate(updateInfo() || {});
        else setChip('联网功能已暂停', 'warn', '重新连接网络并确认当前版本后会自动恢复', 'paused');
        return;
      }
      if (isOfflineUnlock(store.status)) {
        setChip('请联网后重新登录', 'warn', '当前是离线解锁。请连接网络，锁定栖云后重新登录，再同步本机修改。', 'failed');
        return;
      }
      store.setBusy(true);
      syncRunning = true;
      drawSyncChip();
      // A lock asked for while the round runs takes the vault off the screen: what the round
      // would refresh then is gone, and the host would refuse the listing.
      const vault = ticket(null);
      try {
        let report;
        try {
          report = await api.syncNow();
        } catch (err) {
          const failure = describeError(err);
          store.setSyncError(failure);
          if (isUpgradeRequiredError(failure)) promoteUpgradeError(failure);
          if (isCurrent(vault)) {
            await refreshStatus().catch(() => {});
            sayManualSyncFailure();
          }
          return;
        }
        const error = report && typeof report.error === 'string' ? report.error : '';
        store.setSyncError(error);
        state.lastSync = report;
        countRound(report);
        if (isCurrent(vault)) sayManualSyncFailure();
        // A round refused for an old version reports it inside the answer: same rule as the
        // background rounds.
        if (error !== '' && isUpgradeRequiredError(error)) pauseForUpgrade(error);
        if (!isCurrent(vault)) return;
        // The round is over: what its refreshes meet is theirs to say, never the round's failure.
        await Promise.all([
          refreshEntries()
            .then(followDrawerSyncMark)
            .catch((err) => {
              if (isCurrent(vault)) noteListingFailure(err);
            }),
          refreshStatus().catch((err) => {
            if (isCurrent(vault)) sayOnList(describeError(err), true);
          }),
        ]);
      } finally {
        syncRunning = false;
        drawSyncChip();
        store.setBusy(false);
      }
    }

    let syncRunning = false;

    // Rounds that went through since the vault was opened; with the host's time of the last one
    // they say whether this device has ever been in step with the server.
    let roundsSinceUnlock = 0;

    function roundCompleted() {
      const status = store.status || {};
      return Number(status.last_sync_at) > 0 || roundsSinceUnlock > 0;
    }

    function countRound(report) {
      if (report && typeof report === 'object' && !(typeof report.error === 'string' && report.error !== '')) roundsSinceUnlock += 1;
    }

    // The person who pressed the chip reads why the round failed on the list's line, not only in
    // the chip's tooltip, which a screen reader or a keyboard never opens. The line goes when a
    // later round clears the failure.
    let failureSaid = '';

    function sayManualSyncFailure() {
      if (store.syncError === '') return;
      failureSaid = '同步失败：' + store.syncError;
      sayOnList(failureSaid, true);
    }

    function forgetSaidFailure() {
      if (failureSaid === '' || store.syncError !== '') return;
      app.vaultList.unsayOnList(failureSaid);
      failureSaid = '';
    }

    function onPolledSync(report) {
      // The first round through: the list stops saying that its entries are on their way.
      const firstRound = !roundCompleted();
      state.lastSync = report;
      countRound(report);
      const error = report && typeof report.error === 'string' ? report.error : '';
      if (error !== '') {
        store.setSyncError(error);
        if (isUpgradeRequiredError(error)) {
          pauseForUpgrade(error);
          return;
        }
      } else if (report && (Number(report.pulled) > 0 || Number(report.pushed) > 0)) {
        // A round that moved records reached the server: an earlier failure no longer holds, and
        // the chip's tooltip must not keep saying it did.
        store.setSyncError('');
      }
      // A round that changed entries while the person waits for an operation of theirs leaves
      // its refresh owed: later rounds may change nothing, and the pulled entries must appear.
      if (roundChangedEntries(report) || firstRound) refreshOwed = true;
      if (store.busy) return;
      if (!refreshOwed) {
        refreshStatus().catch(() => {});
        return;
      }
      refreshOwed = false;
      Promise.all([refreshEntries().then(followDrawerSyncMark), refreshStatus()]).catch(() => {});
    }
    // Each time the busy flag drops, after the screens have redrawn their buttons.
    store.onIdle(payOwedRefresh);

    let refreshOwed = false;

    function payOwedRefresh() {
      if (!refreshOwed) return;
      refreshOwed = false;
      if (!store.status || store.status.unlocked !== true) return;
      Promise.all([refreshEntries().then(followDrawerSyncMark), refreshStatus()]).catch(() => {});
    }

    // A round that pulled nothing, pushed nothing and left the conflicts as they were changed no
    // entry: listing and drawing thousands of rows again every few seconds would keep an idle
    // page busy. A failed round counts as a change: it may have stored pages before it failed.
    function roundChangedEntries(report) {
      if (!report || typeof report !== 'object') return true;
      if (typeof report.error === 'string' && report.error !== '') return true;
      if (Number(report.pulled) > 0 || Number(report.pushed) > 0) return true;
      const known = store.status ? Number(store.status.conflicts) || 0 : NaN;
      return Number(report.conflicts) !== known;
    }

    function subscribeToSync() {
      if (typeof api.onSync === 'function') state.unsubscribeSync = api.onSync(onPolledSync);
    }

    async function saveServerUrl() {
      const button = $('settings-save-server');
      if (button.disabled) return;
      // Saving waits on the host and then on the new server's version policy: one at a time.
      button.disabled = true;
      try {
        await saveServerUrlOnce();
      } finally {
        button.disabled = false;
      }
    }

    async function saveServerUrlOnce() {
      let status;
      writeOutput('settings-output', '正在保存…');
      // A lock while the host answers: neither the address saved nor its refusal is said after it.
      const saving = ticket(null);
      try {
        status = await api.setServerUrl($('settings-server').value.trim());
      } catch (err) {
        if (isCurrent(saving)) writeOutput('settings-output', describeError(err), true);
        return;
      }
      // The host changed its server whatever the page shows next: the policy of the old one no
      // longer holds, and everything online waits for the new one's answer.
      forgetUpdatePolicy();
      if (!isCurrent(saving)) {
        checkForUpdate({ silent: true, afterCurrent: true });
        return;
      }
      applyStatus(status);
      writeOutput('settings-output', '已保存，正在检查新服务端的版本策略…');
      const answer = await checkForUpdate({ silent: true, afterCurrent: true });
      if (answer !== null && answer !== undefined && isCurrent(saving)) writeOutput('settings-output', '已保存。');
    }

    async function savePollInterval() {
      const seconds = parseInt($('settings-poll').value, 10);
      if (!Number.isFinite(seconds) || seconds < 0) {
        writeOutput('settings-output', '请填一个不小于 0 的秒数（0 = 关闭自动同步）。', true);
        return;
      }
      const saving = ticket(null);
      try {
        const status = await api.setPollInterval(seconds);
        if (!isCurrent(saving)) return;
        applyStatus(status);
        const effective = status && status.poll_interval_secs !== undefined ? Number(status.poll_interval_secs) : seconds;
        $('settings-poll').value = String(effective);
        writeOutput('settings-output', effective === 0 ? '自动同步已关闭。' : '每 ' + effective + ' 秒检查一次。');
      } catch (err) {
        if (isCurrent(saving)) writeOutput('settings-output', describeError(err), true);
      }
    }

    function fillSettingsFields() {
      if (store.status) $('settings-poll').value = String(store.status.poll_interval_secs);
    }

    async function loadConflicts(keepPlaces) {
      const t = ticket('conflicts');
      let list = [];
      let failure = '';
      try {
        const answer = await api.conflicts();
        list = Array.isArray(answer) ? answer.filter((c) => c && typeof c === 'object') : [];
      } catch (err) {
        failure = describeError(err);
      }
      if (!isCurrent(t)) return;
      // A listing that failed says so: "no conflicts" would contradict the chip's count.
      // A reload after a choice keeps the rows it had; a list opened anew shows none.
      conflictsFailure = failure;
      if (failure === '' || !keepPlaces) state.conflicts = list;
      drawConflicts(keepPlaces);
    }

    let conflictsFailure = '';

    // The rows on screen, in order, and those settled from here ({uuid → use_local}). A settled
    // row keeps its place, drawn as settled, until the list is opened again: were it removed,
    // the next row's buttons would move up under the pointer and a second click would settle a
    // conflict the person never looked at.
    let conflictsOnScreen = [];
    const settledHere = new Map();
    // The last refused resolution on the settings' status line: a later success takes it away.
    let conflictRefusal = '';

    function conflictRowsToDraw(keepPlaces) {
      if (!keepPlaces) {
        settledHere.clear();
        return state.conflicts.map((conflict) => ({ conflict, settled: null }));
      }
      const open = new Map(state.conflicts.map((c) => [c.uuid, c]));
      const rows = [];
      for (const shown of conflictsOnScreen) {
        const uuid = shown.conflict.uuid;
        if (open.has(uuid)) {
          rows.push({ conflict: open.get(uuid), settled: null });
          open.delete(uuid);
        } else if (settledHere.has(uuid)) {
          rows.push({ conflict: shown.conflict, settled: settledHere.get(uuid) });
        }
      }
      for (const conflict of open.values()) rows.push({ conflict, settled: null });
      return rows;
    }

    // A side that is a deletion says so: the choice that keeps it deletes the entry.
    function conflictDeletionNote(conflict) {
      const notes = [];
      if (conflict.local_deleted === true) notes.push('这台设备上删除了这一条：选「保留我的」会把它删掉');
      if (conflict.server_deleted === true) notes.push('服务器上删除了这一条：选「用服务器上的」会把它删掉');
      if (notes.length === 0) return null;
      return el('small', { className: 'conflict-note', text: notes.join('；') });
    }

    function drawConflicts(keepPlaces) {
      const list = $('conflict-list');
      clearNode(list);
      conflictsOnScreen = conflictRowsToDraw(keepPlaces === true);
      drawConflictHint();
      for (const { conflict, settled } of conflictsOnScreen) {
        const uuid = conflict.uuid;
        const title = conflictTitle(conflict);
        const keepMine = el('button', { type: 'button', className: 'ghost small', text: '保留我的' });
        const takeServer = el('button', { type: 'button', className: 'ghost small', text: '用服务器上的' });
        if (settled !== null) {
          keepMine.disabled = true;
          takeServer.disabled = true;
          (settled ? keepMine : takeServer).setAttribute('aria-pressed', 'true');
        }
        const settle = (useLocal) => {
          keepMine.disabled = true;
          takeServer.disabled = true;
          // The list is emptied by a lock: its answer then has no row and no line to go to.
          const settling = ticket(null);
          api.resolveConflict(uuid, useLocal).then(
            () => {
              if (!isCurrent(settling)) return undefined;
              if ($('settings-output').textContent === conflictRefusal) clearOutput('settings-output');
              settledHere.set(uuid, useLocal);
              return loadConflicts(true);
            },
            (err) => {
              if (!isCurrent(settling)) return;
              keepMine.disabled = false;
              takeServer.disabled = false;
              conflictRefusal = describeError(err);
              writeOutput('settings-output', conflictRefusal, true);
            },
          );
        };
        keepMine.addEventListener('click', () => settle(true));
        takeServer.addEventListener('click', () => settle(false));
        list.appendChild(
          el(
            'li',
            { className: 'conflict-row' + (settled !== null ? ' settled' : '') },
            el(
              'span',
              { className: 'conflict-text' },
              el('span', { className: 'conflict-title', attrs: { title } }, bidiPart(title)),
              conflictDeletionNote(conflict),
            ),
            el('span', { className: 'conflict-actions' }, keepMine, takeServer),
          ),
        );
      }
    }

    // The hint under the list: a failed listing says why; "no conflicts" only while no row, not
    // even a settled one kept in its place, is on screen; settled rows alone say they are done.
    function drawConflictHint() {
      const hint = $('conflict-hint');
      hint.classList.toggle('error', conflictsFailure !== '');
      if (conflictsFailure !== '') {
        hint.textContent = '没能读出冲突列表：' + conflictsFailure;
      } else if (conflictsOnScreen.length === 0) {
        hint.textContent = NO_CONFLICTS;
      } else if (conflictsOnScreen.every((row) => row.settled !== null)) {
        hint.textContent = '冲突都处理好了。';
      } else {
        hint.hidden = true;
        return;
      }
      hint.hidden = false;
    }

    const NO_CONFLICTS = '当前没有冲突。同一条记录在多台设备同时修改时，会在这里让你选择保留版本。';

    // The title as the entry has it: the host's conflict list carries the first line of the
    // search text, which is lower-cased; the entry as listed carries the title itself.
    function conflictTitle(conflict) {
      const listed = store.entries.find((entry) => entry && entry.uuid === conflict.uuid);
      if (listed && isNonEmptyTrimmed(listed.title)) return listed.title;
      return isNonEmptyTrimmed(conflict.title) ? conflict.title : String(conflict.uuid);
    }

    // The conflicts list shows entries' titles: a lock empties it.
    function emptyConflicts() {
      state.conflicts = [];
      conflictsOnScreen = [];
      settledHere.clear();
      conflictsFailure = '';
      clearNode($('conflict-list'));
      drawConflictHint();
    }

    lifecycle.onLock(() => {
      clearOutput('settings-output');
      emptyConflicts();
      roundsSinceUnlock = 0;
      failureSaid = '';
    });

    return {
      bind: bindSync,
      applyStatus,
      fillSettingsFields,
      loadConflicts,
      refreshStatus,
      roundCompleted,
      subscribeToSync,
    };
  };
})((window.tuq = window.tuq || {}));
