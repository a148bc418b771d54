// Owns: the detail drawer of one entry (`view-detail`: its fields with reveal and copy, the game
// status, the sync mark, deleting the entry, its close button) and the password history dialog
// (`password-history-dialog`, which the editor opens too). Uses: the list's rows and refresh and
// its line (sayOnList), the shell's views, the editor's opener, sync's status refresh, the
// clipboard.
(function (tuq) {
  'use strict';

  tuq.detail = function createDetail(app) {
    const { doc, api, lifecycle } = app;
    const { $, bidiPart, clearNode, controlsIn, el, icon, showHideToggle, visibleControls, writeOutput } = app.dom;
    const { invalidate, isCurrent, ticket } = app.lifecycle;
    const { describeError, formatTime, isNonEmptyTrimmed, now, remainingBanTime } = tuq.format;
    const { kindIcon, kindLabel } = app.kinds;
    const { copyToClipboard } = app.clipboard;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const badge = (...args) => app.vaultList.badge(...args);
    const bringRowIntoView = (...args) => app.vaultList.bringRowIntoView(...args);
    const drawList = (...args) => app.vaultList.drawList(...args);
    const focusListOrNew = (...args) => app.vaultList.focusListOrNew(...args);
    const listedEntries = (...args) => app.vaultList.listedEntries(...args);
    const refreshEntries = (...args) => app.vaultList.refreshEntries(...args);
    const isViewShown = (...args) => app.shell.isViewShown(...args);
    const showView = (...args) => app.shell.showView(...args);
    const openEditor = (...args) => app.editor.openEditor(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);
    const sayOnList = (...args) => app.vaultList.sayOnList(...args);

    // This screen's own state.
    const state = {
      selected: null,
      detail: null,
    };

    function bindDetail() {
      $('detail-back').addEventListener('click', () => backToList());
      $('password-history-close').addEventListener('click', closePasswordHistory);
      $('password-history-dialog').addEventListener('click', (event) => {
        if (event.target === event.currentTarget) closePasswordHistory();
      });
    }

    const BULLETS = '••••••••••••';
    const GAME_INTERNAL_KEYS = ['ban_status', 'ban_duration', 'ban_unit', 'ban_until'];

    // The countdown redraws the drawer under a person reading it: what they revealed, the control
    // they were on and where they had scrolled stay as they were.
    function redrawDetailKeepingView() {
      const body = $('detail-body');
      const controls = () => controlsIn(body);
      const revealed = Array.from(body.querySelectorAll('.reveal-button')).map((b) => b.getAttribute('aria-pressed') === 'true');
      const focusedAt = controls().indexOf(doc.activeElement);
      const scrolled = [body, body.parentElement].map((node) => node.scrollTop);
      renderDetail(state.detail);
      Array.from(body.querySelectorAll('.reveal-button')).forEach((button, i) => {
        if (revealed[i]) button.click();
      });
      [body, body.parentElement].forEach((node, i) => {
        node.scrollTop = scrolled[i];
      });
      const again = focusedAt >= 0 ? controls()[focusedAt] : null;
      if (again) again.focus({ preventScroll: true });
    }

    async function selectEntry(uuid) {
      clearDetail();
      state.selected = uuid;
      drawList();
      showView('detail');
      const t = ticket('entry');
      try {
        const detail = await api.getEntry(uuid);
        if (!isCurrent(t)) return;
        state.detail = detail;
        renderDetail(detail);
      } catch (err) {
        if (!isCurrent(t)) return;
        showDetailError(describeError(err));
      }
    }

    function showDetailError(text) {
      const body = $('detail-body');
      clearNode(body);
      body.appendChild(el('p', { className: 'detail-error', text }));
      body.hidden = false;
      $('detail-empty').hidden = true;
    }

    function clearDetail() {
      closePasswordHistory();
      invalidate('entry');
      state.selected = null;
      state.detail = null;
      const body = $('detail-body');
      clearNode(body);
      forgetHeld('drawer');
      body.hidden = true;
      $('detail-empty').hidden = false;
    }

    function backToList() {
      // The focus was in the drawer (or fell out of it): it goes to the row of the entry shown.
      const active = doc.activeElement;
      const fromDrawer = !active || active === doc.body || $('view-detail').contains(active);
      if (fromDrawer && state.selected) bringRowIntoView(state.selected, true);
      clearDetail();
      showView('main');
      refreshEntries().catch(() => {});
    }

    function detailGameStatus(detail) {
      if (!detail || detail.kind !== 'game') return null;
      const fields = Array.isArray(detail.fields) ? detail.fields : [];
      const field = (key) => fields.find((f) => f && f.key === key);
      const banStatus = field('ban_status') ? field('ban_status').value : undefined;
      if (banStatus === 'temporary') {
        const untilField = field('ban_until');
        const until = untilField && untilField.value ? Number(untilField.value) : 0;
        const left = Number.isFinite(until) ? remainingBanTime(until, now()) : '';
        if (left !== '') return { kind: 'temporary_ban', label: '临时封禁 · ' + left, until };
        return { kind: 'normal', label: '正常', until: null };
      }
      if (banStatus === 'permanent') return { kind: 'permanent_ban', label: '永久封禁', until: null };
      return { kind: 'normal', label: '正常', until: null };
    }

    function visibleFields(detail) {
      const fields = Array.isArray(detail.fields) ? detail.fields : [];
      return fields.filter(
        (f) => f && typeof f.value === 'string' && f.value !== '' && !GAME_INTERNAL_KEYS.includes(f.key),
      );
    }

    function copyableEntryText(detail) {
      const pieces = [];
      const add = (label, value) => {
        if (value === undefined || value === null) return;
        const text = String(value);
        if (text.trim() === '') return;
        pieces.push(label + ':' + text.replace(/[\r\n]+/g, ' '));
      };
      add('标题', detail.title);
      add('类型', kindLabel(detail.kind));
      const fields = Array.isArray(detail.fields) ? detail.fields : [];
      for (const f of fields) {
        if (!f || GAME_INTERNAL_KEYS.includes(f.key)) continue;
        add(f.label ? f.label : f.key, f.value);
      }
      if (detail.kind === 'game') {
        const status = detailGameStatus(detail);
        if (status) add('账号状态', status.label);
      }
      return pieces.join(' ');
    }

    // What the listeners of the drawer and of the history need of the entry shown, held so that
    // emptying the screen forgets it: a detached button keeps its listeners for as long as
    // anything keeps the button, and they must not reach the values it showed.
    const held = { drawer: [], history: [] };

    function hold(screen, value) {
      const holder = { value };
      held[screen].push(holder);
      return holder;
    }

    function forgetHeld(screen) {
      for (const holder of held[screen]) holder.value = null;
      held[screen] = [];
    }

    // A value cell that holds the secret only while revealed; `secret` holds it for the screen.
    function secretValue(value, multiline, screen) {
      const secret = hold(screen, value);
      const cell = el('span', { className: 'field-value secret' + (multiline ? ' multiline' : ''), text: BULLETS, attrs: { dir: 'auto' } });
      const button = showHideToggle('显示', (reveal) => {
        const revealed = reveal && typeof secret.value === 'string';
        cell.textContent = revealed ? secret.value : BULLETS;
        cell.classList.toggle('revealed', revealed);
        return revealed;
      });
      button.classList.add('reveal-button');
      return { cell, button, secret };
    }

    function copyButton(getValue, restingLabel) {
      const resting = restingLabel || '复制';
      const button = el('button', {
        type: 'button',
        className: 'icon-button small copy-button',
        attrs: { 'aria-label': resting, title: resting, 'data-copy-default': resting },
      });
      button.appendChild(icon('copy'));
      button.appendChild(el('span', { className: 'sr-only', text: resting }));
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        const value = getValue();
        if (typeof value === 'string') copyToClipboard(value, button);
      });
      return button;
    }

    function section(title, ...children) {
      return el('section', { className: 'detail-section' }, el('h3', { text: title }), ...children);
    }

    function renderDetail(detail) {
      const body = $('detail-body');
      clearNode(body);
      forgetHeld('drawer');
      const shown = hold('drawer', detail);
      const title = isNonEmptyTrimmed(detail.title) ? detail.title : '(无标题)';
      const category = isNonEmptyTrimmed(detail.category) ? detail.category : '';
      const kindText = kindLabel(detail.kind) + (category ? ' · ' + category : '');

      // Long texts are cut to a few lines with the whole text in the tooltip, so the actions stay
      // in view; each outside text is isolated, so its direction marks stay inside it.
      body.appendChild(
        el(
          'header',
          { className: 'detail-head' },
          el('span', { className: 'detail-tile' }, icon(kindIcon(detail.kind))),
          el(
            'div',
            { className: 'detail-titles' },
            el('h2', { attrs: { title: visibleControls(title) } }, bidiPart(title)),
            el(
              'p',
              { attrs: { title: kindText } },
              bidiPart(kindLabel(detail.kind)),
              category ? ' · ' : null,
              category ? bidiPart(category) : null,
            ),
          ),
        ),
      );

      const whenShown = (act) => () => {
        if (shown.value) act(shown.value);
      };
      const edit = el('button', { type: 'button', className: 'primary', on: { click: whenShown(openEditor) } }, icon('pencil'), '编辑');
      const copyAll = el(
        'button',
        {
          type: 'button',
          className: 'ghost',
          attrs: { title: '复制条目（包含密码等敏感字段）', 'data-copy-default': '复制条目' },
        },
        icon('copy'),
        el('span', { attrs: { 'data-copy-label': true }, text: '复制条目' }),
      );
      copyAll.addEventListener('click', whenShown((d) => copyToClipboard(copyableEntryText(d), copyAll)));
      const uuid = detail.uuid;
      const remove = el('button', { type: 'button', className: 'danger', on: { click: () => removeEntry(uuid, remove) } }, icon('trash'), '删除');
      body.appendChild(el('div', { className: 'detail-actions' }, edit, copyAll, remove));
      // The drawer's own line: what an action on this entry could not do is said here.
      body.appendChild(el('p', { className: 'output', attrs: { id: 'detail-output', role: 'status', hidden: true } }));

      const fields = visibleFields(detail);
      if (fields.length > 0) {
        const rows = el('dl', { className: 'field-list' });
        for (const field of fields) {
          const multiline = field.ty === 'multiline';
          let valueCell;
          let reveal = null;
          let value;
          if (field.secret === true) {
            const secret = secretValue(field.value, multiline, 'drawer');
            valueCell = secret.cell;
            reveal = secret.button;
            value = secret.secret;
          } else {
            valueCell = el('span', { className: 'field-value' + (multiline ? ' multiline' : ''), text: field.value, attrs: { dir: 'auto' } });
            value = hold('drawer', field.value);
          }
          rows.appendChild(
            el(
              'div',
              { className: 'field-row' },
              el('dt', { text: field.label || field.key }),
              // Each 复制 says which field it copies.
              el('dd', {}, valueCell, el('span', { className: 'field-buttons' }, reveal, copyButton(() => value.value, '复制' + (field.label || field.key)))),
            ),
          );
        }
        body.appendChild(section('条目信息', rows));
      }

      const game = detailGameStatus(detail);
      if (game) {
        body.appendChild(
          section(
            '账号状态',
            el(
              'div',
              { className: 'game-status' },
              badge(game),
              game.until ? el('span', { className: 'dim', text: '预计解封：' + formatTime(game.until) }) : null,
            ),
          ),
        );
      }

      const history = Array.isArray(detail.password_history) ? detail.password_history : [];
      if (history.length > 0) {
        body.appendChild(
          el(
            'button',
            { type: 'button', className: 'ghost history-button', on: { click: whenShown(openPasswordHistory) } },
            icon('history'),
            '密码历史 · ' + history.length + ' 条',
          ),
        );
      }

      if (typeof detail.notes === 'string' && detail.notes !== '') {
        body.appendChild(section('备注', el('pre', { className: 'notes', text: detail.notes })));
      }

      const tags = Array.isArray(detail.tags) ? detail.tags.filter((t) => typeof t === 'string' && t !== '') : [];
      if (tags.length > 0) {
        body.appendChild(section('标签', el('div', { className: 'tags' }, ...tags.map((t) => el('span', { className: 'tag', text: t })))));
      }

      body.appendChild(detailFooter(detail));

      body.hidden = false;
      $('detail-empty').hidden = true;
    }

    function detailFooter(detail) {
      const version = Number(detail.version) || 0;
      return el(
        'footer',
        { className: 'detail-foot' },
        el('span', { text: '更新于 ' + formatTime(detail.updated_at) }),
        version !== 0
          ? el('span', { className: 'version' }, el('span', { className: 'dot dot-ok' }), '版本 ' + version)
          : // Version 0 is every copy with a change not yet on the server, an entry synced before
            // and edited since as much as a new one: "first" would be wrong for most of them.
            el('span', { className: 'version' }, el('span', { className: 'dot dot-warn' }), '等待同步'),
      );
    }

    // After a round changed entries, the open drawer follows the entry's newest copy. When only
    // its version or time moved, the footer alone is redrawn, so a revealed value or the focus
    // inside it is not disturbed. When the values changed, the drawer shows the new copy with every
    // value hidden again (a revealed value may be one that no longer holds), and the focus stays
    // on the same control of the drawer, so an edit starts from what the other device saved.
    async function followDrawerSyncMark() {
      const shown = state.detail;
      if (!shown || state.selected !== shown.uuid) return;
      const t = ticket('drawerMark', () => state.detail);
      let fresh;
      try {
        fresh = await api.getEntry(shown.uuid);
      } catch (_) {
        return;
      }
      if (!isCurrent(t) || !fresh || typeof fresh !== 'object') return;
      if (sameEntryContent(shown, fresh)) {
        shown.version = fresh.version;
        shown.updated_at = fresh.updated_at;
        const footer = $('detail-body').querySelector(':scope > .detail-foot');
        if (footer) footer.replaceWith(detailFooter(shown));
        return;
      }
      closePasswordHistory();
      const body = $('detail-body');
      const controls = () => controlsIn($('view-detail'));
      const focusedAt = controls().indexOf(doc.activeElement);
      const scrolled = [body, body.parentElement].map((node) => node.scrollTop);
      state.detail = fresh;
      renderDetail(fresh);
      [body, body.parentElement].forEach((node, i) => {
        node.scrollTop = scrolled[i];
      });
      if (focusedAt >= 0) {
        const again = controls()[focusedAt] || $('detail-back');
        again.focus({ preventScroll: true });
      }
    }

    // What the drawer shows of an entry, leaving out its version and times.
    function sameEntryContent(a, b) {
      const shape = (d) => JSON.stringify([d.kind, d.title, d.category, d.tags, d.notes, d.favorite, d.fields, d.password_history]);
      return shape(a) === shape(b);
    }

    function openPasswordHistory(detail) {
      const list = $('password-history-list');
      clearNode(list);
      forgetHeld('history');
      const title = isNonEmptyTrimmed(detail.title) ? detail.title : '(无标题)';
      const records = Array.isArray(detail.password_history) ? detail.password_history : [];
      const heading = $('password-history-title');
      clearNode(heading);
      heading.append('密码历史 · ', bidiPart(title));
      heading.title = '密码历史 · ' + visibleControls(title);
      $('password-history-subtitle').textContent = records.length + ' 条记录';
      if (records.length === 0) {
        list.appendChild(el('li', { className: 'history-empty' }, el('p', { text: '暂无历史密码' })));
      }
      for (const record of records) {
        if (!record) continue;
        const secret = secretValue(typeof record.value === 'string' ? record.value : '', false, 'history');
        list.appendChild(
          el(
            'li',
            { className: 'history-row' },
            el(
              'div',
              { className: 'history-text' },
              el('strong', { text: record.field_label ? record.field_label : '密码' }),
              secret.cell,
              el('small', { text: '修改于 ' + formatTime(record.changed_at) }),
            ),
            el('span', { className: 'field-buttons' }, secret.button, copyButton(() => secret.secret.value)),
          ),
        );
      }
      $('password-history-dialog').hidden = false;
      $('password-history-close').focus();
    }

    function closePasswordHistory() {
      $('password-history-dialog').hidden = true;
      clearNode($('password-history-list'));
      forgetHeld('history');
    }

    async function removeEntry(uuid, button) {
      // One delete at a time: the button says it is waiting, and a second press sends nothing.
      if (button) {
        if (button.disabled) return;
        button.disabled = true;
        button.setAttribute('aria-busy', 'true');
        button.lastChild.textContent = '正在删除…';
      }
      // The drawer may show another entry by the time the host answers: the answer touches only
      // what concerns the deleted one. The list is refreshed after any delete that no lock
      // overtook; the drawer closes only while it still shows what was deleted, and a refusal
      // goes where the person now is.
      const listing = ticket(null);
      const drawer = ticket(null, () => state.detail);
      const title = state.detail && isNonEmptyTrimmed(state.detail.title) ? state.detail.title : '(无标题)';
      const at = listedEntries().findIndex((entry) => entry.uuid === uuid);
      try {
        await api.deleteEntry(uuid);
        if (!isCurrent(listing)) return;
        const wasShown = isCurrent(drawer);
        if (wasShown) {
          clearDetail();
          showView('main');
        }
        await Promise.all([refreshEntries(), refreshStatus()]);
        // The row that took the deleted one's place, else the list's last, else 新建.
        const active = doc.activeElement;
        if (wasShown && isCurrent(listing) && isViewShown('main') && (!active || active === doc.body)) {
          const listed = listedEntries();
          const next = listed[Math.min(Math.max(at, 0), listed.length - 1)];
          if (!next || !bringRowIntoView(next.uuid, true)) focusListOrNew();
        }
      } catch (err) {
        if (isCurrent(drawer)) {
          // The entry is still there: the drawer stays with it, says why on its line and lets
          // the person try again.
          if (button && button.isConnected) {
            button.disabled = false;
            button.removeAttribute('aria-busy');
            button.lastChild.textContent = '删除';
            // Disabled while it waited, the button let the focus fall to the page.
            if (!doc.activeElement || doc.activeElement === doc.body) button.focus();
          }
          writeOutput('detail-output', '没能删除：' + describeError(err), true);
        } else if (isCurrent(listing)) sayOnList('没能删除「' + title + '」：' + describeError(err), true);
      }
    }

    // What the drawer shows, for the list's marks and the shell's focus.
    function selectedUuid() {
      return state.selected;
    }

    function shownDetail() {
      return state.detail;
    }

    // The drawer goes with the lock; a refused lock still leaves the vault's list in view.
    lifecycle.onLock(() => clearDetail());

    return {
      bind: bindDetail,
      backToList,
      clearDetail,
      closePasswordHistory,
      followDrawerSyncMark,
      openPasswordHistory,
      redrawDetailKeepingView,
      selectEntry,
      selectedUuid,
      shownDetail,
    };
  };
})((window.tuq = window.tuq || {}));
