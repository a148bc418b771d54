// Owns: the paste box in the editor's head (`paste-text`, `paste-fill`, `paste-output`) and the
// batch import overlay `import`, which previews pasted rows and saves them one at a time. What the
// paste box recognised goes into the editor only through its fillRecognised; how many rows an
// import saved is said on the list's line (sayOnList). Uses: the editor's open record and kind,
// the list's refresh and line, sync's status refresh.
(function (tuq) {
  'use strict';

  tuq.pasteImport = function createPasteImport(app) {
    const { api, store, lifecycle } = app;
    const { $, clearNode, clearOutput, el, writeOutput } = app.dom;
    const { describeError, isNonEmptyTrimmed } = tuq.format;
    const { kindLabel } = app.kinds;
    const { invalidate, isCurrent, ticket } = lifecycle;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const currentEditor = (...args) => app.editor.currentEditor(...args);
    const editorKind = (...args) => app.editor.editorKind(...args);
    const fillRecognised = (...args) => app.editor.fillRecognised(...args);
    const refreshEntries = (...args) => app.vaultList.refreshEntries(...args);
    const sayOnList = (...args) => app.vaultList.sayOnList(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);

    // This screen's own state.
    const state = {
      import: null,
    };

    // Neither recognition stores anything: the paste box only fills the open editor, and the
    // batch import saves only after the user has seen (and could correct) every title.

    // Set after an import with failures: the button waits for a title to be edited.
    let importAwaitsEdit = false;

    function bindImport() {
      $('paste-fill').addEventListener('click', () => fillFromPaste());
      $('import-parse').addEventListener('click', () => parseImport());
      $('import-run').addEventListener('click', () => runImport());
      $('import-cancel').addEventListener('click', () => cancelImport());
      store.onBusyChange(refreshImportButton);
    }

    // Fills the batch import's kind selector, keeping the kind chosen; called when the kinds load.
    function fillImportKinds() {
      const kinds = (store.kinds || []).filter((k) => k && typeof k.value === 'string');
      const select = $('import-kind');
      const kept = select.value;
      clearNode(select);
      for (const kind of kinds) {
        select.appendChild(el('option', { text: typeof kind.label === 'string' ? kind.label : kind.value, attrs: { value: kind.value } }));
      }
      if (kinds.some((k) => k.value === kept)) select.value = kept;
    }

    // Escape in the editor folds the paste box first; answers whether it was open.
    function foldPasteBox() {
      if (!$('paste-box').open) return false;
      $('paste-box').open = false;
      return true;
    }

    function resetPasteBox() {
      $('paste-box').open = false;
      $('paste-text').value = '';
      clearOutput('paste-output');
    }

    function placedText(preview) {
      const placed = Array.isArray(preview.placed) ? preview.placed.filter((p) => p && typeof p === 'object') : [];
      if (placed.length === 0) return '什么也没认出来';
      return '识别到 ' + placed.map((p) => (typeof p.label === 'string' && p.label !== '' ? p.label : p.key)).join('、');
    }

    function unplacedText(preview) {
      const count = Array.isArray(preview.unplaced) ? preview.unplaced.length : 0;
      return count > 0 ? '有 ' + count + ' 行没敢放进去（已放进备注）' : '';
    }

    function pasteSummary(preview) {
      const pieces = [];
      if (isNonEmptyTrimmed(preview.switched_from)) pieces.push('内容看起来是「' + kindLabel(preview.kind) + '」，已经按它填了');
      pieces.push(placedText(preview));
      const unplaced = unplacedText(preview);
      if (unplaced) pieces.push(unplaced);
      if (preview.needs_title === true) pieces.push('还要给这一条起个标题');
      return pieces.join('；') + '。';
    }

    async function fillFromPaste() {
      const editor = currentEditor();
      if (!editor || store.busy) return;
      const text = $('paste-text').value;
      if (text.trim() === '') {
        writeOutput('paste-output', '先把要识别的内容粘到上面的框里。', true);
        return;
      }
      const kind = editorKind();
      store.setBusy(true);
      $('paste-fill').disabled = true;
      writeOutput('paste-output', '正在识别…');
      // The answer fills only the editor it was asked for.
      const filling = ticket(null, currentEditor);
      try {
        const answer = await api.parsePaste(kind, text);
        if (!isCurrent(filling)) return;
        const preview = answer && typeof answer === 'object' ? answer : {};
        writeOutput('paste-output', pasteSummary(preview), false);
        fillRecognised({
          kind: preview.kind,
          fields: preview.fields,
          title: preview.title,
          notes: preview.notes,
          needsTitle: preview.needs_title === true,
        });
      } catch (err) {
        if (isCurrent(filling)) writeOutput('paste-output', describeError(err), true);
      } finally {
        store.setBusy(false);
        $('paste-fill').disabled = false;
      }
    }

    function emptyImport() {
      invalidate('import');
      state.import = null;
      importAwaitsEdit = false;
      importedHere = 0;
      ranHere = false;
      $('import-text').value = '';
      clearNode($('import-list'));
      $('import-summary').textContent = '';
      clearOutput('import-output');
    }

    function openImport() {
      emptyImport();
      refreshImportButton();
      $('import').hidden = false;
      $('import-text').focus();
    }

    // Closes and empties the batch import overlay (also on lock): the text may hold passwords.
    function closeImport() {
      emptyImport();
      $('import').hidden = true;
      refreshImportButton();
    }

    // Rows saved since the overlay opened, and whether a run was started in it: leaving it says
    // how many went in, so a second import does not save them twice unnoticed.
    let importedHere = 0;
    let ranHere = false;
    // The run on its way, told when the person leaves during it: it says the count when it stops.
    let runInFlight = null;

    function importCountText(saved, left) {
      return '导入了 ' + saved + ' 条，' + left + ' 条没导入';
    }

    function sayImported(saved, left) {
      sayOnList(importCountText(saved, left), left > 0);
    }

    // 取消 (and Escape): closes the overlay; after a run, the list's line says what went in.
    function cancelImport() {
      const running = runInFlight;
      const saved = importedHere;
      const left = state.import ? state.import.length : 0;
      const ran = ranHere;
      closeImport();
      if (running) running.cancelled = true;
      else if (ran) sayImported(saved, left);
    }

    function refreshImportButton() {
      const rows = state.import || [];
      $('import-run').disabled = !(
        rows.length > 0 &&
        rows.every((row) => row.title.trim() !== '') &&
        !store.busy &&
        !importAwaitsEdit
      );
    }

    async function parseImport() {
      if (store.busy) return;
      const text = $('import-text').value;
      if (text.trim() === '') {
        writeOutput('import-output', '先把要导入的内容粘到上面的框里。', true);
        return;
      }
      const t = ticket('import');
      store.setBusy(true);
      $('import-parse').disabled = true;
      writeOutput('import-output', '正在识别…');
      try {
        const answer = await api.parseImport($('import-kind').value, text);
        if (!isCurrent(t)) return;
        const previews = (Array.isArray(answer) ? answer : []).map((p) => (p && typeof p === 'object' ? p : {}));
        // A preview with an error is the part of the text the host could not read (a quote left
        // open): no entry to import, only the reason, shown on the status line.
        const unread = previews.filter((p) => isNonEmptyTrimmed(p.error));
        state.import = previews
          .filter((p) => !isNonEmptyTrimmed(p.error))
          .map((preview) => ({ preview, title: typeof preview.title === 'string' ? preview.title : '' }));
        importAwaitsEdit = false;
        renderImport();
        if (unread.length > 0) {
          writeOutput('import-output', unread.map((p) => p.error).join(' '), true);
        } else {
          clearOutput('import-output');
        }
      } catch (err) {
        if (!isCurrent(t)) return;
        state.import = null;
        clearNode($('import-list'));
        $('import-summary').textContent = '';
        writeOutput('import-output', describeError(err), true);
      } finally {
        store.setBusy(false);
        $('import-parse').disabled = false;
        refreshImportButton();
      }
    }

    function importRowLine(preview) {
      const pieces = [kindLabel(preview.kind)];
      if (isNonEmptyTrimmed(preview.switched_from)) pieces.push('（内容看起来是这种，已经按它认了）');
      pieces.push(placedText(preview));
      const unplaced = unplacedText(preview);
      if (unplaced) pieces.push(unplaced);
      return pieces.join('；');
    }

    function renderImport() {
      const list = $('import-list');
      clearNode(list);
      const rows = state.import || [];
      for (const row of rows) {
        const preview = row.preview;
        const input = el('input', {
          type: 'text',
          attrs: {
            placeholder: preview.needs_title === true ? '这一条要你起个标题' : '标题',
            'aria-label': '标题',
            autocomplete: 'off',
            spellcheck: 'false',
          },
        });
        input.value = row.title;
        const item = el(
          'li',
          { className: 'import-row' + (row.title.trim() === '' ? ' needs-title' : '') },
          input,
          el('p', { className: 'dim import-row-line', text: importRowLine(preview) }),
        );
        input.addEventListener('input', () => {
          row.title = input.value;
          importAwaitsEdit = false;
          item.classList.toggle('needs-title', row.title.trim() === '');
          refreshImportButton();
        });
        list.appendChild(item);
      }
      $('import-summary').textContent =
        rows.length === 0
          ? '什么都没识别出来。检查一下内容的格式，或者换一种起始类型。'
          : '识别到 ' + rows.length + ' 条。核对一下标题，然后点「全部导入」。';
      refreshImportButton();
    }

    async function runImport() {
      const rows = state.import;
      if (!rows || rows.length === 0 || store.busy) return;
      // The run stops once a lock came or the preview was closed or replaced; a close by the
      // person (取消) is told, and the count is said when the row on its way is through.
      const running = ticket(null, () => state.import);
      const vault = ticket(null);
      const run = { cancelled: false };
      runInFlight = run;
      ranHere = true;
      const before = importedHere;
      store.setBusy(true);
      refreshImportButton();
      // 取消 stays usable: it closes the overlay and the run stops after the row on its way.
      writeOutput('import-output', '正在导入…');
      let saved = 0;
      const failed = [];
      const notes = [];
      // How many rows are through, after each row, in the summary line: a long import is seen to move.
      const progress = () => {
        $('import-summary').textContent = '进度 ' + (saved + failed.length) + ' / ' + rows.length + ' 条';
      };
      progress();
      try {
        // One at a time, in preview order; a failure does not stop the rows after it.
        for (const row of rows) {
          if (!isCurrent(running)) break;
          const preview = row.preview;
          const title = row.title.trim();
          try {
            await api.saveEntry({
              uuid: null,
              kind: typeof preview.kind === 'string' && preview.kind !== '' ? preview.kind : $('import-kind').value,
              title,
              category: typeof preview.category === 'string' ? preview.category : null,
              tags: Array.isArray(preview.tags) ? preview.tags : [],
              notes: typeof preview.notes === 'string' ? preview.notes : '',
              fields: preview.fields && typeof preview.fields === 'object' ? preview.fields : {},
            });
            saved += 1;
            if (isCurrent(running)) importedHere = before + saved;
          } catch (err) {
            failed.push(row);
            notes.push(title + '：' + describeError(err));
          }
          if (isCurrent(running)) progress();
        }
        await Promise.all([refreshEntries(), refreshStatus()]).catch(() => {});
      } finally {
        if (runInFlight === run) runInFlight = null;
        store.setBusy(false);
      }
      if (!isCurrent(running)) {
        if (run.cancelled && isCurrent(vault)) sayImported(before + saved, rows.length - saved);
        return;
      }
      if (failed.length === 0) {
        closeImport();
        sayImported(before + saved, 0);
        return;
      }
      // Only the rows that did not go in stay in the preview, so a second run cannot save the
      // others twice.
      state.import = failed;
      renderImport();
      importAwaitsEdit = true;
      refreshImportButton();
      $('import-summary').textContent = '导入完成：成功 ' + saved + ' 条，失败 ' + failed.length + ' 条。';
      writeOutput('import-output', notes.join('；'), true);
      // The failed rows' line, the summary and the rows left follow each other: start the view at it.
      const output = $('import-output');
      const body = output.closest('.import-body');
      if (body) body.scrollTop += output.getBoundingClientRect().top - body.getBoundingClientRect().top - 8;
    }

    // The pasted and previewed text may hold passwords: a lock empties both boxes and their lines.
    lifecycle.onLock(() => {
      closeImport();
      clearOutput('paste-output');
      clearOutput('import-output');
    });

    return {
      bind: bindImport,
      cancelImport,
      closeImport,
      fillImportKinds,
      foldPasteBox,
      openImport,
      resetPasteBox,
    };
  };
})((window.tuq = window.tuq || {}));
