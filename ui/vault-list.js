// Owns: the vault list: the main view, the kind rail with its counts, search, the list window
// (only the rows near the view are drawn), keyboard moves in it, favourites, the ban countdown,
// and the list's line `sync-output`, on which other screens say something only through sayOnList.
// Uses: the drawer's open entry and its opening (detail), the editor's and the import's openers,
// the shell's views and focus, the store (entries, kinds), sync's status refresh.
(function (tuq) {
  'use strict';

  tuq.vaultList = function createVaultList(app) {
    const { win, doc, api, rawBridge, store, lifecycle } = app;
    const { $, bidiPart, clearNode, clearOutput, el, icon, visibleControls, writeOutput } = app.dom;
    const { describeError, displayEntryStatus, entrySecondaryText, formatDate, hostNameOf, isNonEmptyTrimmed, now } =
      tuq.format;
    const { invalidate, isCurrent, newest, ticket } = app.lifecycle;
    const { kindIcon, kindLabel } = app.kinds;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const openImport = (...args) => app.pasteImport.openImport(...args);
    const fillKindOptions = (...args) => app.editor.fillKindOptions(...args);
    const fillImportKinds = (...args) => app.pasteImport.fillImportKinds(...args);
    const openEditor = (...args) => app.editor.openEditor(...args);
    const redrawDetailKeepingView = (...args) => app.detail.redrawDetailKeepingView(...args);
    const selectEntry = (...args) => app.detail.selectEntry(...args);
    const selectedUuid = (...args) => app.detail.selectedUuid(...args);
    const shownDetail = (...args) => app.detail.shownDetail(...args);
    const isViewShown = (...args) => app.shell.isViewShown(...args);
    const showView = (...args) => app.shell.showView(...args);
    const focusShownView = (...args) => app.shell.focusShownView(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);
    const roundCompleted = (...args) => app.sync.roundCompleted(...args);

    // This screen's own state.
    const state = {
      kindFilter: '',
      counts: {},
      total: 0,
      banStatusTimer: null,
    };

    function bindVault() {
      bindListWindow();
      bindSearch();
      $('to-import').addEventListener('click', () => openImport());
      $('new-entry').addEventListener('click', () => openEditor(null));
    }

    // The list's line: what the list, or another screen whose news belongs to the vault, says.
    function sayOnList(text, isError) {
      writeOutput('sync-output', text, isError);
    }

    // Takes back what another screen said on the line, if the line still says it.
    function unsayOnList(text) {
      if (text !== '' && $('sync-output').textContent === text) clearOutput('sync-output');
    }

    // Search runs on every input, except while an input method composes a word: the letters typed
    // for it are no keyword. The word picked ends the composition and is searched once; an input
    // event that some engines send after compositionend with that same text is no second search.
    function bindSearch() {
      const search = $('search');
      let composing = false;
      let composed = null;
      const run = () => refreshEntries().catch(() => {});
      search.addEventListener('compositionstart', () => {
        composing = true;
        composed = null;
      });
      search.addEventListener('compositionend', () => {
        composing = false;
        composed = search.value;
        run();
      });
      search.addEventListener('input', (event) => {
        if (composing || event.isComposing) return;
        const already = composed !== null && composed === search.value;
        composed = null;
        if (!already) run();
      });
    }

    async function enterMain() {
      showView('main');
      // Until the first listing answers, the list says it is being read.
      if (listingPending) {
        drawRail();
        drawList();
      }
      const listing = refreshEntries();
      const listingTicket = newest('entries');
      // A failed first listing must not read as an empty vault: it shows as a failure here.
      const shown = listing.catch((err) => {
        if (isCurrent(listingTicket) && isViewShown('main')) showListingFailure(err);
      });
      // The view came before its rows: the focus it gave 新建 of the empty list goes to a row.
      shown.then(() => {
        if (isViewShown('main')) focusShownView(true);
      });
      // What the screens owe an opened vault (a recovery code the host still keeps) does not
      // wait on the listing, nor go missing with a kind list that failed to load.
      lifecycle.vaultOpened();
      const [, , status] = await Promise.all([loadKinds(), shown, refreshStatus()]);
      return status;
    }

    // Set while the list on screen stands for a listing that failed, not for an empty vault.
    let listingFailure = '';
    // Set from the opening of the vault until its first listing answers: the list and the rail
    // then say the entries are being read, not that there are none.
    let listingPending = true;

    function showListingFailure(err) {
      listingPending = false;
      listingFailure = '没能读出条目列表：' + describeError(err);
      store.setEntries([]);
      drawRail();
      drawList();
      writeOutput('sync-output', listingFailure, true);
    }

    // A refresh that failed: the list stays as it was drawn last and the line says why, until the
    // next listing that works.
    function noteListingFailure(err) {
      listingFailure = '没能读出条目列表：' + describeError(err);
      writeOutput('sync-output', listingFailure, true);
    }

    function forgetListingFailure() {
      if (listingFailure === '') return;
      if ($('sync-output').textContent === listingFailure) clearOutput('sync-output');
      listingFailure = '';
    }

    async function loadKinds() {
      const t = ticket('kinds');
      const kinds = await api.entryKinds();
      if (!isCurrent(t)) return;
      store.setKinds(Array.isArray(kinds) ? kinds : []);
      fillKindOptions();
      fillImportKinds();
      drawRail();
    }

    async function refreshEntries() {
      const t = ticket('entries');
      const keyword = $('search').value.trim();
      // Each list refresh replaces the last: the host need build no listing of a refresh that a
      // newer one overtook while it waited, and the ticket keeps any late answer off the screen.
      const everything = api.listEntries(null, null, null, 'entries:all');
      const searched = keyword !== '' ? api.listEntries(keyword, null, null, 'entries:found') : everything;
      const [all, found] = await Promise.all([everything, searched]);
      if (!isCurrent(t)) return;
      const unfiltered = Array.isArray(all) ? all : [];
      const counts = {};
      for (const entry of unfiltered) {
        if (!entry) continue;
        counts[entry.kind] = (counts[entry.kind] || 0) + 1;
      }
      state.counts = counts;
      state.total = unfiltered.length;
      const list = Array.isArray(found) ? found : [];
      store.setEntries(state.kindFilter ? list.filter((e) => e && e.kind === state.kindFilter) : list);
      // Another keyword or kind is another list: it starts at its top, not where the last one was.
      const anotherList = keyword !== listedKeyword || state.kindFilter !== listedKind;
      listedKeyword = keyword;
      listedKind = state.kindFilter;
      const first = listingPending;
      listingPending = false;
      forgetListingFailure();
      drawRail();
      if (anotherList) $('entry-list').scrollTop = 0;
      drawList();
      // Where an unlock's time goes (User Timing, read by profilers and the benchmarks); held
      // once, so marks never pile up.
      const timing = win.performance;
      if (first && timing && typeof timing.mark === 'function') {
        timing.clearMarks('tuq:list-drawn');
        timing.mark('tuq:list-drawn');
      }
    }

    function drawRail() {
      const list = $('kind-tree-list');
      clearNode(list);
      const rows = [{ key: '', label: '全部', iconName: 'all', count: state.total }];
      for (const kind of store.kinds) {
        if (!kind || typeof kind.value !== 'string') continue;
        rows.push({
          key: kind.value,
          label: typeof kind.label === 'string' ? kind.label : kind.value,
          iconName: kindIcon(kind.value),
          count: state.counts[kind.value] || 0,
        });
      }
      let active = rows[0];
      for (const row of rows) {
        const isActive = row.key === state.kindFilter;
        if (isActive) active = row;
        const button = el(
          'button',
          {
            type: 'button',
            className: 'kind-row' + (isActive ? ' active' : ''),
            dataset: { kind: row.key },
            attrs: { 'aria-pressed': isActive ? 'true' : 'false' },
            on: {
              click: () => {
                state.kindFilter = row.key;
                refreshEntries().catch(() => {});
              },
            },
          },
          icon(row.iconName, 'kind-icon'),
          el('span', { className: 'kind-name', text: row.label }),
          el('span', { className: 'kind-count', text: listingFailure || listingPending ? '—' : String(row.count) }),
        );
        list.appendChild(el('li', {}, button));
      }
      // With a keyword the title counts the matches it lists; the rail keeps the vault's counts.
      const searched = listedKeyword !== '' ? store.entries.length : null;
      $('list-title').textContent = listingFailure || listingPending
        ? (state.kindFilter ? active.label : '全部条目')
        : state.kindFilter
          ? active.label + '（' + (searched === null ? active.count : searched) + '）'
          : '全部条目（' + (searched === null ? state.total : searched) + '）';
    }

    function badge(status) {
      return el('span', { className: 'badge badge-' + String(status.kind).replace(/[^a-z_]/g, ''), text: status.label });
    }

    // The row's second line as nodes: each text from the entry in a part of its own, so that a
    // direction mark in the account cannot reorder the host name after it.
    function entrySecondaryLine(entry) {
      const parts = [];
      if (entry.kind === 'game' && isNonEmptyTrimmed(entry.subtitle)) parts.push(['账号：', bidiPart(entry.subtitle)]);
      if (isNonEmptyTrimmed(entry.website)) parts.push([bidiPart(hostNameOf(entry.website))]);
      return parts.flatMap((part, i) => (i === 0 ? part : [' · ', ...part]));
    }

    // The keyword of the listing on screen: the empty note says whether a search found nothing.
    let listedKeyword = '';
    let listedKind = '';

    // An empty vault and an empty kind keep their own texts; otherwise the search found nothing.
    function emptyListText() {
      if (listingPending) return '正在读取条目…';
      // Right after a recovery or a first login on this device the entries come with the first
      // round: an empty vault then is one still being fetched.
      const status = store.status || {};
      if (state.total === 0 && status.bound === true && status.unlocked === true && !roundCompleted()) {
        return '正在从服务器取回条目…';
      }
      const kindEmpty = state.kindFilter ? !state.counts[state.kindFilter] : state.total === 0;
      if (listedKeyword !== '' && !kindEmpty) return '没有找到匹配的条目。';
      return state.kindFilter ? '这个类型下还没有条目。' : '还没有条目。点「新建」开始。';
    }

    function drawList() {
      const list = $('entry-list');
      const empty = $('list-empty');
      listed = store.entries.filter((entry) => entry);
      listOffsets = null;
      if (listed.length === 0 && listingFailure === '') {
        // A live region: shown first, then written, so that the note is read out.
        empty.hidden = false;
        empty.textContent = emptyListText();
      } else {
        empty.hidden = true;
        empty.textContent = '';
      }
      listWindowKey = '';
      // Only a window of the rows is in the document: the grid says how many there are.
      list.setAttribute('aria-rowcount', String(listed.length));
      drawListWindow(list, true, false);
      armBanRefresh();
    }

    // A locked page keeps no entry rows; the next unlock draws them again.
    function emptyList() {
      invalidate('entries');
      listingFailure = '';
      listingPending = true;
      store.setEntries([]);
      state.counts = {};
      state.total = 0;
      listed = [];
      listOffsets = null;
      listRows.clear();
      rowHeights.clear();
      listWindowKey = '';
      rovingUuid = null;
      rowAwaitingRoom = null;
      clearNode($('entry-list'));
      $('entry-list').removeAttribute('aria-rowcount');
      $('list-empty').hidden = true;
      drawRail();
    }

    // ---- the list window ----
    // Only the rows in view, a few around them and the focused one are in the document; spacers
    // stand for the others, so a vault of thousands draws as fast as a short one. Rows are kept by
    // uuid between draws: a row that stays keeps its node, and with it the keyboard focus.
    const LIST_OVERSCAN_PX = 480;
    const ROW_HEIGHT_GUESS = 58;
    let listed = [];
    let listOffsets = null;
    let listWindowKey = '';
    const listRows = new Map(); // uuid → {node, sig}
    const rowHeights = new Map(); // uuid → measured height of its row
    // The list is one Tab stop: the row last focused holds it (else the open entry, else the
    // first row); the arrow keys move it. That row is always drawn, however far from the view,
    // so Tab into the list always finds it.
    let rovingUuid = null;
    let listTabStop = null;
    // Pixels to draw ahead in the direction the list is moving: a fast wheel fling moves the
    // view further between two scroll events than the margin covers, and the window would show
    // an empty stretch until it stopped. Each wheel event draws where it is about to land.
    let scrollLead = 0;
    let lastScrollTop = 0;

    function leadWithin(list, px) {
      const most = 4 * (list.clientHeight || win.innerHeight || 800);
      return Math.max(-most, Math.min(most, px));
    }

    function tabStopUuid() {
      if (listed.length === 0) return null;
      for (const wanted of [rovingUuid, selectedUuid()]) {
        if (wanted !== null && listed.some((entry) => entry.uuid === wanted)) return wanted;
      }
      return listed[0].uuid;
    }

    // The tab stop row and its 详情 and star buttons take Tab; the other rows only the arrow keys.
    function markTabStop(node, on) {
      node.tabIndex = on ? 0 : -1;
      for (const button of node.querySelectorAll('button')) button.tabIndex = on ? 0 : -1;
    }

    function markTabStops() {
      listTabStop = tabStopUuid();
      for (const [uuid, kept] of listRows) markTabStop(kept.node, uuid === listTabStop);
    }

    // Rows not drawn yet count as the rows' minimum height; a guess that moved with every
    // measurement would shift everything above the view.
    function rowHeightOf(uuid) {
      const known = rowHeights.get(uuid);
      return known !== undefined ? known : ROW_HEIGHT_GUESS;
    }

    // listOffsets[i] is the top of row i in the list's content; the last element is the full height.
    function offsets() {
      if (listOffsets) return listOffsets;
      const tops = new Float64Array(listed.length + 1);
      for (let i = 0; i < listed.length; i += 1) tops[i + 1] = tops[i] + rowHeightOf(listed[i].uuid);
      listOffsets = tops;
      return tops;
    }

    function rowAt(tops, y) {
      let low = 0;
      let high = listed.length - 1;
      while (low < high) {
        const mid = (low + high + 1) >> 1;
        if (tops[mid] <= y) low = mid;
        else high = mid - 1;
      }
      return Math.max(0, low);
    }

    // The ranges of row indexes to draw: the view with its margins, and the focused row with a
    // neighbour on each side so that Tab and Shift+Tab always find the next row in the document.
    function wantedRanges(list) {
      const tops = offsets();
      const height = list.clientHeight || win.innerHeight || 800;
      const first = rowAt(tops, list.scrollTop - LIST_OVERSCAN_PX + Math.min(0, scrollLead));
      const last = rowAt(tops, list.scrollTop + height + LIST_OVERSCAN_PX + Math.max(0, scrollLead));
      const ranges = [[first, last + 1]];
      listTabStop = tabStopUuid();
      for (const focused of new Set([focusedRowUuid(list), listTabStop])) {
        if (focused === null) continue;
        const at = listed.findIndex((entry) => entry.uuid === focused);
        if (at >= 0) ranges.push([Math.max(0, at - 2), Math.min(listed.length, at + 3)]);
      }
      ranges.sort((a, b) => a[0] - b[0]);
      const merged = [];
      for (const range of ranges) {
        const previous = merged[merged.length - 1];
        if (previous && range[0] <= previous[1]) previous[1] = Math.max(previous[1], range[1]);
        else merged.push(range.slice());
      }
      return merged;
    }

    function focusedRowUuid(list) {
      const active = doc.activeElement;
      if (!active || !list.contains(active)) return null;
      const row = active.closest('.entry-row');
      return row ? row.dataset.uuid : null;
    }

    function rowSignature(entry) {
      const shown = displayEntryStatus(entry.status);
      return JSON.stringify([
        entry.kind,
        entry.kind_label,
        entry.title,
        entry.subtitle,
        entry.website,
        entry.favorite === true,
        entry.sync_state,
        entry.deleted === true,
        entry.created_at,
        entry.updated_at,
        shown ? [shown.kind, shown.label] : null,
        kindLabel(entry.kind),
      ]);
    }

    // The row of an entry, reused when it is in the document already; a changed entry gets new
    // contents in the same node, and focus goes back to the same control inside it.
    function rowFor(entry, index) {
      const sig = rowSignature(entry);
      let kept = listRows.get(entry.uuid);
      if (!kept || kept.sig !== sig) {
        const fresh = entryRow(entry);
        if (kept) {
          const active = doc.activeElement;
          const control = active && active !== kept.node && kept.node.contains(active) ? active.classList[0] : null;
          kept.node.replaceChildren(...fresh.childNodes);
          if (control) {
            const again = kept.node.querySelector('button.' + control);
            if (again) again.focus({ preventScroll: true });
          }
          kept.sig = sig;
        } else {
          kept = { node: fresh, sig };
          listRows.set(entry.uuid, kept);
        }
        rowHeights.delete(entry.uuid);
      }
      const node = kept.node;
      node.classList.toggle('active', entry.uuid === selectedUuid());
      node.setAttribute('aria-selected', entry.uuid === selectedUuid() ? 'true' : 'false');
      markTabStop(node, entry.uuid === listTabStop);
      node.setAttribute('aria-rowindex', String(index + 1));
      return node;
    }

    // New spacers for every draw: a spacer reused at another place let the browser clamp the
    // scroll position to the list's old height while the rows were swapped.
    function spacer(height) {
      const node = el('div', { className: 'entry-spacer', attrs: { 'aria-hidden': 'true' } });
      node.style.height = height + 'px';
      return node;
    }

    // Puts the wanted rows and spacers into the list. Nodes that stay are never moved unless the
    // order changed: moving a focused node would drop its focus.
    let drawingList = false;

    // `anchored`: the same listing drawn at another scroll position or width; the first row in
    // view then stays where it is while rows above it get their real heights.
    function drawListWindow(list, force, anchored) {
      // Focus moved back while drawing fires focusin: the draw under way already covers it.
      if (drawingList) return;
      drawingList = true;
      try {
        // Scrolled to the end, the list stays at its end when the last rows turn out taller.
        const atEnd = anchored && list.scrollTop > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
        const anchor = anchored && !atEnd ? firstRowInView(list) : null;
        placeListWindow(list, force);
        if (atEnd) list.scrollTop = list.scrollHeight;
        if (anchor && anchor.node.isConnected) {
          const moved = anchor.node.getBoundingClientRect().top - anchor.top;
          if (Math.abs(moved) >= 1) list.scrollTop += moved;
        }
      } finally {
        drawingList = false;
      }
    }

    function firstRowInView(list) {
      const top = list.getBoundingClientRect().top;
      for (const node of list.children) {
        if (!node.classList.contains('entry-row')) continue;
        const box = node.getBoundingClientRect();
        if (box.bottom > top) return { node, top: box.top };
      }
      return null;
    }

    function placeListWindow(list, force) {
      if (listed.length === 0) {
        listRows.clear();
        clearNode(list);
        listWindowKey = '';
        return;
      }
      for (let pass = 0; pass < 3; pass += 1) {
        const ranges = wantedRanges(list);
        const key = JSON.stringify(ranges);
        if (!force && key === listWindowKey) return;
        force = false;
        listWindowKey = key;
        const tops = offsets();
        const wanted = [];
        const drawn = new Set();
        let from = 0;
        for (const [start, end] of ranges) {
          if (start > from) wanted.push(spacer(tops[start] - tops[from]));
          for (let i = start; i < end; i += 1) {
            wanted.push(rowFor(listed[i], i));
            drawn.add(listed[i].uuid);
          }
          from = end;
        }
        if (from < listed.length) wanted.push(spacer(tops[listed.length] - tops[from]));
        for (const uuid of Array.from(listRows.keys())) if (!drawn.has(uuid)) listRows.delete(uuid);

        const focused = doc.activeElement && list.contains(doc.activeElement) ? doc.activeElement : null;
        const keep = new Set(wanted);
        for (const child of Array.from(list.childNodes)) if (!keep.has(child)) list.removeChild(child);
        let cursor = list.firstChild;
        for (const node of wanted) {
          if (node === cursor) cursor = cursor.nextSibling;
          else list.insertBefore(node, cursor);
        }
        if (focused && focused.isConnected && doc.activeElement !== focused) focused.focus({ preventScroll: true });

        // Rows drawn for the first time are measured once; the spacers then follow their real size.
        let changed = false;
        for (const uuid of drawn) {
          if (rowHeights.has(uuid)) continue;
          const height = listRows.get(uuid).node.getBoundingClientRect().height;
          if (!(height > 0)) continue;
          rowHeights.set(uuid, height);
          changed = true;
        }
        if (!changed) return;
        listOffsets = null;
        force = true;
      }
    }

    function bindListWindow() {
      const list = $('entry-list');
      list.addEventListener('scroll', () => {
        scrollLead = leadWithin(list, 3 * (list.scrollTop - lastScrollTop));
        lastScrollTop = list.scrollTop;
        drawListWindow(list, false, true);
      });
      list.addEventListener(
        'wheel',
        (event) => {
          const unit = event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? list.clientHeight : 1;
          const delta = event.deltaY * unit;
          if (delta === 0) return;
          // Wheel events in a row add up until the scroll catches up with them.
          const ahead = Math.sign(delta) === Math.sign(scrollLead) ? scrollLead : 0;
          scrollLead = leadWithin(list, ahead + delta);
          drawListWindow(list, false, true);
        },
        { passive: true },
      );
      // Tab onto a row at the edge of what is drawn: draw its neighbours before the next Tab.
      list.addEventListener('focusin', (event) => {
        const row = event.target.closest('.entry-row');
        if (row && row.dataset.uuid !== rovingUuid) {
          rovingUuid = row.dataset.uuid;
          markTabStops();
        }
        drawListWindow(list, false, true);
      });
      list.addEventListener('keydown', (event) => moveInList(list, event));
      if (typeof win.ResizeObserver === 'function') {
        let width = -1;
        new win.ResizeObserver(() => {
          // Another width wraps rows differently: measure them again.
          if (list.clientWidth !== width) {
            width = list.clientWidth;
            rowHeights.clear();
            listOffsets = null;
          }
          drawListWindow(list, true, true);
          bringAwaitedRow(list);
        }).observe(list);
      }
    }

    // Type-ahead: letters typed on a row within half a second of each other make one prefix,
    // and the focus goes to the next title that starts with it; one letter typed again moves
    // on to the next title with that letter.
    const TYPE_AHEAD_MS = 500;
    let typedPrefix = '';
    let typedAt = 0;

    function titleForTyping(entry) {
      return (isNonEmptyTrimmed(entry.title) ? entry.title.trim() : '(无标题)').toLocaleLowerCase();
    }

    function typeAhead(list, at, key) {
      const t = now();
      typedPrefix = t - typedAt > TYPE_AHEAD_MS ? key : typedPrefix + key;
      typedAt = t;
      const repeated = typedPrefix.split('').every((c) => c === typedPrefix[0]);
      const wanted = repeated ? typedPrefix[0] : typedPrefix;
      // A longer prefix may still fit the row in focus; a single letter looks past it.
      const from = repeated ? at + 1 : at;
      for (let i = 0; i < listed.length; i += 1) {
        const index = (from + i) % listed.length;
        if (titleForTyping(listed[index]).startsWith(wanted)) {
          if (index !== at) focusListRow(list, index);
          return;
        }
      }
    }

    // Arrow keys move one row, Page Up/Down about a view, Home and End to the ends.
    function moveInList(list, event) {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const row = event.target.closest('.entry-row');
      if (!row) return;
      const at = listed.findIndex((entry) => entry.uuid === row.dataset.uuid);
      if (at < 0) return;
      if (event.target === row && event.key.length === 1 && event.key !== ' ' && !event.isComposing) {
        event.preventDefault();
        typeAhead(list, at, event.key.toLocaleLowerCase());
        return;
      }
      if (event.shiftKey) return;
      const tops = offsets();
      const last = listed.length - 1;
      let to;
      if (event.key === 'ArrowDown') to = at + 1;
      else if (event.key === 'ArrowUp') to = at - 1;
      else if (event.key === 'Home') to = 0;
      else if (event.key === 'End') to = last;
      else if (event.key === 'PageDown') to = Math.max(at + 1, rowAt(tops, tops[at] + list.clientHeight));
      else if (event.key === 'PageUp') {
        // The first row that starts within a view above: Page Up undoes a Page Down.
        const y = tops[at] - list.clientHeight;
        const above = rowAt(tops, Math.max(0, y));
        to = Math.min(at - 1, tops[above] < y ? above + 1 : above);
      }
      else return;
      event.preventDefault();
      focusListRow(list, Math.max(0, Math.min(last, to)));
    }

    // Scrolls the row's place into view by the known heights, draws it there and focuses it.
    function focusListRow(list, index) {
      const uuid = listed[index].uuid;
      rovingUuid = uuid;
      const tops = offsets();
      if (tops[index] < list.scrollTop) list.scrollTop = tops[index];
      else if (tops[index + 1] > list.scrollTop + list.clientHeight) list.scrollTop = tops[index + 1] - list.clientHeight;
      drawListWindow(list, true, false);
      const kept = listRows.get(uuid);
      if (!kept) return;
      kept.node.focus({ preventScroll: true });
      kept.node.scrollIntoView({ block: 'nearest' });
    }

    function entryRow(entry) {
      const uuid = entry.uuid;
      const title = isNonEmptyTrimmed(entry.title) ? entry.title : '(无标题)';
      const secondary = entrySecondaryLine(entry);
      const marks = [];
      if (entry.sync_state === 'dirty') marks.push('待同步');
      if (entry.sync_state === 'conflict') marks.push('冲突');
      if (entry.deleted) marks.push('已删除');
      const shown = displayEntryStatus(entry.status);
      const date = formatDate(entry.created_at ? entry.created_at : entry.updated_at);
      const favorite = entry.favorite === true;

      // Twenty rows each with a 详情 and a star: each says which entry it acts on.
      const detailButton = el('button', {
        type: 'button',
        className: 'ghost small',
        text: '详情',
        attrs: { 'aria-label': '详情：' + title },
        on: {
          click: (event) => {
            event.stopPropagation();
            selectEntry(uuid);
          },
        },
      });
      const star = el('button', {
        type: 'button',
        className: 'star-button' + (favorite ? ' on' : ''),
        text: favorite ? '★' : '☆',
        attrs: { 'aria-label': (favorite ? '取消收藏：' : '收藏条目：') + title, title: favorite ? '取消收藏' : '收藏条目' },
        on: {
          click: (event) => {
            event.stopPropagation();
            toggleFavorite(uuid);
          },
        },
      });

      // The row is named by what it shows, not by its buttons' names after it.
      const kindText = entry.kind_label || kindLabel(entry.kind);
      const spoken = [title, entrySecondaryText(entry), kindText, shown ? shown.label : '', marks.join('、'), date ? '添加于 ' + date : '']
        .filter((part) => part !== '')
        .join('，');
      const row = el(
        'div',
        {
          className: 'entry-row' + (uuid === selectedUuid() ? ' active' : ''),
          dataset: { uuid },
          attrs: { tabindex: '-1', role: 'row', 'aria-label': spoken },
          on: {
            click: () => selectEntry(uuid),
            keydown: (event) => {
              if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
                event.preventDefault();
                selectEntry(uuid);
              }
            },
          },
        },
        el('span', { className: 'entry-icon', attrs: { role: 'gridcell' } }, icon(kindIcon(entry.kind))),
        el(
          'div',
          { className: 'entry-title', attrs: { role: 'gridcell' } },
          el('strong', { attrs: { title: visibleControls(title) } }, bidiPart(title)),
          secondary.length ? el('small', {}, ...secondary) : null,
        ),
        el(
          'div',
          { className: 'entry-meta', attrs: { role: 'gridcell' } },
          el('span', { className: 'entry-kind', text: kindText }),
          shown ? badge(shown) : null,
          marks.length ? el('small', { className: 'entry-marks', text: marks.join(' · ') }) : null,
        ),
        el('span', { className: 'entry-date', text: date, attrs: { role: 'gridcell' } }),
        el('div', { className: 'entry-actions', attrs: { role: 'gridcell' } }, detailButton, star),
      );
      return row;
    }

    function cancelBanRefresh() {
      if (state.banStatusTimer) {
        win.clearTimeout(state.banStatusTimer);
        state.banStatusTimer = null;
      }
    }

    // One pending timer: redraw at least once a minute and just after the earliest ban ends.
    function armBanRefresh() {
      cancelBanRefresh();
      if (!rawBridge.isDesktop) return;
      const current = now();
      let earliest = Infinity;
      for (const entry of store.entries) {
        const status = entry && entry.status;
        if (!status || status.kind !== 'temporary_ban') continue;
        const until = Number(status.until);
        if (Number.isFinite(until) && until > current && until < earliest) earliest = until;
      }
      if (earliest === Infinity) return;
      const delay = Math.min(60000, Math.max(1000, earliest - current + 50));
      state.banStatusTimer = win.setTimeout(() => {
        state.banStatusTimer = null;
        drawList();
        if (shownDetail()) redrawDetailKeepingView();
      }, delay);
    }

    // The last refused favourite's message on the list's line: one that goes through takes it away.
    let favoriteRefusal = '';

    // A listing's rows are shared with the listings after it (and frozen by the desktop host):
    // a favourite flipped replaces its row in the list rather than changing it.
    function setListedFavorite(uuid, favorite) {
      const at = store.entries.findIndex((e) => e && e.uuid === uuid);
      if (at >= 0) store.entries[at] = { ...store.entries[at], favorite };
    }

    async function toggleFavorite(uuid) {
      const entry = store.entries.find((e) => e && e.uuid === uuid);
      if (!entry) return;
      const wanted = !(entry.favorite === true);
      setListedFavorite(uuid, wanted);
      drawList();
      // A lock while the host answers empties the list: the answer then has no star to set back
      // and no line to speak on.
      const setting = ticket(null);
      try {
        await api.setEntryFavorite(uuid, wanted);
        if (!isCurrent(setting)) return;
        if (favoriteRefusal !== '' && $('sync-output').textContent === favoriteRefusal) clearOutput('sync-output');
        favoriteRefusal = '';
        // The change waits in the outbox: the pending count and the chip follow it.
        refreshStatus().catch(() => {});
      } catch (err) {
        if (!isCurrent(setting)) return;
        setListedFavorite(uuid, !wanted);
        drawList();
        favoriteRefusal = describeError(err);
        sayOnList(favoriteRefusal, true);
      }
    }

    // Scrolls an entry's row into view by the known row heights (so a row not drawn yet is found
    // too), draws it there and, when asked, focuses it. Answers whether the row is listed.
    function bringRowIntoView(uuid, focus) {
      const list = $('entry-list');
      const index = uuid ? listed.findIndex((entry) => entry.uuid === uuid) : -1;
      if (index < 0) return false;
      const tops = offsets();
      // A list the browser has not given its height yet has no room for any row: scrolled "into
      // view" now, the row would end up above the view once the list has its height. The row is
      // brought into view when the list gets a size that holds it.
      const room = list.clientHeight >= tops[index + 1] - tops[index];
      rowAwaitingRoom = room ? null : uuid;
      if (room) {
        if (tops[index] < list.scrollTop) list.scrollTop = tops[index];
        else if (tops[index + 1] > list.scrollTop + list.clientHeight) list.scrollTop = tops[index + 1] - list.clientHeight;
      }
      drawListWindow(list, true, false);
      const kept = listRows.get(uuid);
      if (!kept) return false;
      if (focus) kept.node.focus({ preventScroll: true });
      if (room) kept.node.scrollIntoView({ block: 'nearest' });
      return true;
    }

    let rowAwaitingRoom = null;

    // The list got a size: a row that was to be brought into view before it had one is now.
    function bringAwaitedRow(list) {
      if (rowAwaitingRoom === null || list.clientHeight === 0) return;
      const uuid = rowAwaitingRoom;
      rowAwaitingRoom = null;
      bringRowIntoView(uuid, false);
    }

    // The list's tab stop row, else 新建 of an empty list; answers the control focused.
    function focusList() {
      const uuid = tabStopUuid();
      if (!uuid || !bringRowIntoView(uuid, true)) $('new-entry').focus({ preventScroll: true });
      return doc.activeElement;
    }

    // The first row in view, else 新建 of an empty list.
    function focusListOrNew() {
      const row = firstRowInView($('entry-list'));
      if (row) row.node.focus({ preventScroll: true });
      else $('new-entry').focus();
    }

    // The kind picked in the rail: a new entry starts in it.
    function kindFilter() {
      return state.kindFilter;
    }

    // The entries of the list as drawn, in their order.
    function listedEntries() {
      return listed;
    }

    // A lock empties the list and its line; a refused one draws the list again whichever view
    // comes back, and takes the refusal on its line when the list or the settings were in front
    // (the settings have no line for it).
    lifecycle.onLock(() => {
      emptyList();
      favoriteRefusal = '';
      clearOutput('sync-output');
    });
    lifecycle.onLockRefused(null, () => refreshEntries().catch(noteListingFailure));
    const listTakesRefusal = (text) => {
      showView('main');
      sayOnList(text, true);
    };
    lifecycle.onLockRefused('main', listTakesRefusal);
    lifecycle.onLockRefused('settings', listTakesRefusal);

    return {
      bind: bindVault,
      badge,
      bringRowIntoView,
      cancelBanRefresh,
      drawList,
      emptyList,
      enterMain,
      focusList,
      focusListOrNew,
      kindFilter,
      noteListingFailure,
      listedEntries,
      refreshEntries,
      sayOnList,
      unsayOnList,
    };
  };
})((window.tuq = window.tuq || {}));
