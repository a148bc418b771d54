// Owns: the views (one shown at a time, showView), the start screen, the window chrome, the
// account menu (its name and state lines, drawn from the store's status), Escape, and the focus of
// overlays (Tab stays inside the open one; closing it gives the focus back to what opened it).
// Uses: the closers and openers the other screens offer (drawer, editor, import, account,
// settings, lock), the list's focus, the store's status.
(function (tuq) {
  'use strict';

  tuq.shell = function createShell(app) {
    const { win, doc, rawBridge, lifecycle, store } = app;
    const { $, focusablesIn, hydrateIcons, setText, setTitle } = app.dom;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const backToList = (...args) => app.detail.backToList(...args);
    const clearDetail = (...args) => app.detail.clearDetail(...args);
    const closePasswordHistory = (...args) => app.detail.closePasswordHistory(...args);
    const selectedUuid = (...args) => app.detail.selectedUuid(...args);
    const cancelImport = (...args) => app.pasteImport.cancelImport(...args);
    const foldPasteBox = (...args) => app.pasteImport.foldPasteBox(...args);
    const closeEditor = (...args) => app.editor.closeEditor(...args);
    const closePasswordDialog = (...args) => app.account.closePasswordDialog(...args);
    const finishNewRecoveryDialog = (...args) => app.account.finishNewRecoveryDialog(...args);
    const finishVaultRecoveryDialog = (...args) => app.signIn.finishVaultRecoveryDialog(...args);
    const lastEditedUuid = (...args) => app.editor.lastEditedUuid(...args);
    const bringRowIntoView = (...args) => app.vaultList.bringRowIntoView(...args);
    const focusListOrNew = (...args) => app.vaultList.focusListOrNew(...args);
    const focusList = (...args) => app.vaultList.focusList(...args);
    const openAccount = (...args) => app.account.openAccount(...args);
    const openSettings = (...args) => app.settings.openSettings(...args);
    const lockVault = (...args) => app.lock.lockVault(...args);

    const MENU_CLOSE_MS = 120;

    const VIEWS = ['login', 'register', 'main', 'detail', 'account', 'settings', 'recover'];

    // ---- views ----

    let firstViewShown = false;

    function showView(name) {
      const active = doc.activeElement;
      for (const view of VIEWS) {
        const shown = view === name || (name === 'detail' && view === 'main');
        const section = $('view-' + view);
        section.hidden = !shown;
        // A text field left focused in a view gone from the screen keeps its caret blinking
        // unseen, and each blink is a frame drawn for nothing: the view takes its focus along.
        if (!shown && active && active !== doc.body && section.contains(active)) active.blur();
      }
      if (name !== 'main' && name !== 'detail') closeAccountMenu();
      if (!firstViewShown) {
        // The start screen stays until there is something to show instead of it.
        firstViewShown = true;
        $('boot').hidden = true;
      }
      focusShownView();
    }

    // ---- the focus never falls to the body: after a change of view, a control of what is shown
    // now takes it when the control that had it went with the view left.

    // The control the page last put the focus on by itself.
    let focusPlaced = null;

    function focusLost() {
      const active = doc.activeElement;
      return !active || active === doc.body || active === doc.documentElement || active.getClientRects().length === 0;
    }

    function placeFocus(node) {
      if (!node) return;
      node.focus({ preventScroll: true });
      focusPlaced = doc.activeElement === node ? node : null;
    }

    // The first control a view offers: the login's first field, the first control of the panel
    // shown in the account centre or the settings, else the view's first control.
    function firstControlOf(view) {
      if (view === 'login') return $('login-remembered').hidden ? $('login-name') : $('login-use-remembered');
      if (view === 'account' || view === 'settings') {
        const panel = $('view-' + view).querySelector('[data-' + view + '-panel]:not([hidden])');
        return panel ? focusablesIn(panel)[0] || null : null;
      }
      return focusablesIn($('view-' + view))[0] || null;
    }

    // Gives the focus to what is shown when it has none there. `again`: also when it stands where
    // this function put it last (the list's rows arrive after the view, the remembered account
    // after the login view).
    function focusShownView(again) {
      if (topOverlay()) return;
      if (!focusLost() && !(again && focusPlaced !== null && doc.activeElement === focusPlaced)) return;
      if (isViewShown('main')) {
        focusPlaced = focusList();
        return;
      }
      const view = VIEWS.find((name) => name !== 'main' && name !== 'detail' && isViewShown(name));
      if (view) placeFocus(firstControlOf(view));
    }

    function isViewShown(name) {
      return !$('view-' + name).hidden;
    }

    // The view in front ('main' while the drawer lies over it), '' before the first.
    function frontView() {
      return VIEWS.find((name) => name !== 'detail' && isViewShown(name)) || '';
    }

    // The account menu's head follows every status; a text that did not change is left alone.
    function drawAccountMenu() {
      const status = store.status;
      if (!status || typeof status !== 'object') return;
      const bound = status.bound === true;
      const login = typeof status.login_name === 'string' ? status.login_name : '';
      const name = $('account-name');
      setText(name, bound && login.trim() !== '' ? login : '本地用户');
      // Cut to one line: the tooltip carries the whole text.
      setTitle(name, name.textContent);
      setText($('account-id'), bound ? '密库已安全解锁' : '仅保存在这台设备');
    }
    store.onStatus(drawAccountMenu);

    // ---- window chrome, account menu, Escape ----

    function bindShell() {
      hydrateIcons(doc.body);
      bindWindowChrome();
      bindAccountMenu();
      bindOverlayFocus();
      doc.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || event.defaultPrevented) return;
        escapeTopmost();
      });
    }

    // Escape closes what lies on top, and only it: an overlay as its own cancel or close button
    // would, else the account menu, else the drawer. What may not be left so stays: the blocking
    // update page, an import that is saving, a new recovery code not yet acknowledged.
    const ESCAPE_CLOSERS = {
      'password-history-dialog': () => closePasswordHistory(),
      editor: () => {
        if (!foldPasteBox()) closeEditor();
      },
      import: () => {
        if (!$('import-cancel').disabled) cancelImport();
      },
      password: () => closePasswordDialog(),
      'new-recovery': () => finishNewRecoveryDialog(),
      'new-vault-recovery': () => {
        if ($('new-vault-recovery-ack').checked) finishVaultRecoveryDialog();
      },
    };

    function escapeTopmost() {
      const overlay = topOverlay();
      if (overlay) {
        const close = ESCAPE_CLOSERS[overlay.id];
        if (close) close();
      } else if (!$('account-menu').hidden) {
        closeAccountMenu();
      } else if (isViewShown('detail')) {
        backToList();
      }
    }

    // ---- overlays keep the focus: Tab and Shift+Tab cycle inside the open one, and closing it
    // gives the focus back to what opened it. The window buttons stay clickable but out of the
    // cycle, as does everything behind the dimmed backdrop.

    const MODAL_OVERLAYS = ['editor', 'import', 'password', 'new-recovery', 'new-vault-recovery', 'password-history-dialog'];
    const recentFocus = [];
    const overlayOpeners = new Map();

    // The overlay on top: the last open one in document order (they share one stacking level).
    // The blocking update page lies above every view and overlay but the window buttons.
    const BLOCKING_PAGE = 'required-update';

    function topOverlay() {
      const gate = doc.getElementById(BLOCKING_PAGE);
      if (gate && !gate.hidden) return gate;
      let top = null;
      for (const id of MODAL_OVERLAYS) {
        const node = doc.getElementById(id);
        if (node && !node.hidden && (!top || top.compareDocumentPosition(node) & 4)) top = node;
      }
      return top;
    }

    function usableOpener(node) {
      return node && node.isConnected && !node.disabled && node.getClientRects().length > 0 && node !== doc.body;
    }

    function forgetRemovedFocus() {
      for (let i = recentFocus.length - 1; i >= 0; i -= 1) {
        if (!recentFocus[i].isConnected) recentFocus.splice(i, 1);
      }
    }

    function onOverlayShown(overlay) {
      // The open code has usually focused a control inside already: the opener is the last
      // focus outside the overlay.
      forgetRemovedFocus();
      let opener = null;
      for (let i = recentFocus.length - 1; i >= 0; i -= 1) {
        if (!overlay.contains(recentFocus[i])) {
          opener = recentFocus[i];
          break;
        }
      }
      overlayOpeners.set(overlay, opener);
      if (!overlay.contains(doc.activeElement)) {
        const first = focusablesIn(overlay)[0];
        if (first) first.focus();
      }
    }

    function onOverlayHidden(overlay) {
      // A closed editor has removed its fields, with what was typed into them.
      forgetRemovedFocus();
      const opener = overlayOpeners.get(overlay);
      overlayOpeners.delete(overlay);
      const active = doc.activeElement;
      const lost = !active || active === doc.body || overlay.contains(active);
      if (lost && usableOpener(opener)) opener.focus();
      else if (lost) focusInstead(overlay);
    }

    // The opener went with what it stood on (a drawer drawn again, a view left, a dialog that
    // closed under this one): a control of the screen in view takes the focus, not the body.
    function focusInstead(overlay) {
      if (isViewShown('main')) {
        const uuid = overlay.id === 'editor' ? lastEditedUuid() : selectedUuid();
        if (!bringRowIntoView(uuid, true)) focusListOrNew();
        return;
      }
      for (const view of ['account', 'settings']) {
        if (!isViewShown(view)) continue;
        const panel = $('view-' + view).querySelector('[data-' + view + '-panel]:not([hidden])');
        const first = panel ? focusablesIn(panel)[0] : null;
        if (first) first.focus();
      }
    }

    // What Tab walks in a layer; on the blocking page also the window buttons, which stay usable.
    function trapItems(overlay) {
      const items = focusablesIn(overlay);
      if (overlay.id !== BLOCKING_PAGE) return items;
      return items.concat(focusablesIn(doc.querySelector('.window-controls')));
    }

    // Enter or Space on a control left behind the blocking page (focus put there by code) must
    // not start what that control does under the page.
    function holdKeysUnderGate(event) {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      const overlay = topOverlay();
      if (!overlay || overlay.id !== BLOCKING_PAGE || trapItems(overlay).includes(doc.activeElement)) return;
      event.preventDefault();
      event.stopPropagation();
      const first = focusablesIn(overlay)[0];
      if (first) first.focus();
    }

    function trapTab(event) {
      holdKeysUnderGate(event);
      if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
      const overlay = topOverlay();
      if (!overlay) return;
      const items = trapItems(overlay);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = doc.activeElement;
      const inside = overlay.contains(active) || items.includes(active);
      // The window buttons stand before the page in the document: walk the cycle by hand.
      if (overlay.id === BLOCKING_PAGE && inside) {
        event.preventDefault();
        const at = items.indexOf(active);
        items[(at + (event.shiftKey ? items.length - 1 : 1)) % items.length].focus();
        return;
      }
      if (!inside || (event.shiftKey && active === first) || (!event.shiftKey && active === last)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    }

    // Under the blocking update page the rest of the page is inert: out of reach of the pointer,
    // the keyboard and assistive technology alike. The window buttons and the drag strip stay.
    // aria-hidden too, for web views that know no inert yet.
    const hiddenUnderGate = new Set();

    function inertUnderGate(on) {
      for (const node of Array.from(doc.body.children)) {
        if (node.id === BLOCKING_PAGE || node.matches('.window-controls, .window-drag-region, script')) continue;
        node.inert = on;
        if (on && !node.hasAttribute('aria-hidden')) {
          node.setAttribute('aria-hidden', 'true');
          hiddenUnderGate.add(node);
        } else if (!on && hiddenUnderGate.delete(node)) {
          node.removeAttribute('aria-hidden');
        }
      }
    }

    function bindOverlayFocus() {
      doc.addEventListener(
        'focusin',
        (event) => {
          // Fields count too: the blocking update page over an open editor gives the focus back
          // to the field that had it. Controls gone from the document leave the list at the next
          // focus and at every overlay shown (a removed password field must not live on in it,
          // nor the listeners a removed control keeps); a lock empties it.
          const target = event.target;
          forgetRemovedFocus();
          recentFocus.push(target);
          if (recentFocus.length > 16) recentFocus.shift();
        },
        true,
      );
      doc.addEventListener('keydown', trapTab, true);
      const watcher = new win.MutationObserver((records) => {
        for (const record of records) {
          const overlay = record.target;
          if (overlay.id === BLOCKING_PAGE) inertUnderGate(!overlay.hidden);
          if (overlay.hidden && overlayOpeners.has(overlay)) onOverlayHidden(overlay);
          else if (!overlay.hidden && !overlayOpeners.has(overlay)) onOverlayShown(overlay);
        }
      });
      for (const id of [...MODAL_OVERLAYS, BLOCKING_PAGE]) watcher.observe($(id), { attributes: true, attributeFilter: ['hidden'] });
    }

    function windowOp(name) {
      const ops = rawBridge.appWindow;
      if (!ops || typeof ops[name] !== 'function') return null;
      return ops[name];
    }

    function runWindowOp(name) {
      const op = windowOp(name);
      if (!op) return Promise.resolve(undefined);
      try {
        return Promise.resolve(op()).catch(() => undefined);
      } catch (_) {
        return Promise.resolve(undefined);
      }
    }

    // Only the newest read of the window's shape is drawn: an earlier answer arriving late (a
    // resize's, or the first toggle's after a second one) would undo the newer state.
    let shapeReads = 0;

    function readWindowShape() {
      const op = windowOp('isMaximized');
      if (!op) return Promise.resolve();
      const read = ++shapeReads;
      let asking;
      try {
        asking = Promise.resolve(op());
      } catch (_) {
        return Promise.resolve();
      }
      return asking.then(
        (maximized) => {
          if (read !== shapeReads) return;
          const on = maximized === true;
          doc.body.classList.toggle('window-maximized', on);
          const button = $('window-maximize');
          const label = on ? '还原' : '最大化';
          button.setAttribute('aria-label', label);
          button.title = label;
        },
        () => {},
      );
    }

    function bindWindowChrome() {
      $('window-minimize').addEventListener('click', () => runWindowOp('minimize'));
      $('window-maximize').addEventListener('click', () =>
        runWindowOp('toggleMaximize').then(() => readWindowShape()),
      );
      $('window-close').addEventListener('click', () => runWindowOp('close'));
      win.addEventListener('resize', () => readWindowShape());
      readWindowShape();
    }

    let menuCloseTimer = null;

    // Opened by the pointer coming over it or the focus moving in: the click that naturally
    // follows is that person confirming, not asking to close it again.
    let menuOpenedUnasked = false;

    function openAccountMenuUnasked() {
      if ($('account-menu').hidden) menuOpenedUnasked = true;
      openAccountMenu();
    }

    function openAccountMenu() {
      if (menuCloseTimer) {
        win.clearTimeout(menuCloseTimer);
        menuCloseTimer = null;
      }
      $('account-menu').hidden = false;
      $('account-toggle').setAttribute('aria-expanded', 'true');
    }

    function closeAccountMenu() {
      if (menuCloseTimer) {
        win.clearTimeout(menuCloseTimer);
        menuCloseTimer = null;
      }
      $('account-menu').hidden = true;
      $('account-toggle').setAttribute('aria-expanded', 'false');
      menuOpenedUnasked = false;
    }

    function closeAccountMenuSoon() {
      if (menuCloseTimer) win.clearTimeout(menuCloseTimer);
      menuCloseTimer = win.setTimeout(() => {
        menuCloseTimer = null;
        closeAccountMenu();
      }, MENU_CLOSE_MS);
    }

    function accountMenuItems() {
      return Array.from($('account-menu').querySelectorAll('[role="menuitem"]'));
    }

    // Opened from the keyboard on its first or last item, as a menu button does.
    function openAccountMenuAt(which) {
      openAccountMenu();
      const items = accountMenuItems();
      const item = which === 'last' ? items[items.length - 1] : items[0];
      if (item) item.focus();
    }

    // Arrow keys walk the items round, Home and End go to the ends, Escape closes the menu and
    // gives the focus back to the button; the items are no Tab stops of their own.
    function onAccountMenuKey(event) {
      const items = accountMenuItems();
      const at = items.indexOf(doc.activeElement);
      let to = -1;
      if (event.key === 'ArrowDown') to = (at + 1) % items.length;
      else if (event.key === 'ArrowUp') to = (at - 1 + items.length) % items.length;
      else if (event.key === 'Home') to = 0;
      else if (event.key === 'End') to = items.length - 1;
      else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeAccountMenu();
        $('account-toggle').focus();
        return;
      } else return;
      event.preventDefault();
      if (items[to]) items[to].focus();
    }

    function bindAccountMenu() {
      const toggle = $('account-toggle');
      const menu = $('account-menu');
      toggle.addEventListener('keydown', (event) => {
        if (event.altKey || event.ctrlKey || event.metaKey) return;
        if (event.key === 'Enter' || event.key === ' ' || event.key === 'ArrowDown') {
          event.preventDefault();
          openAccountMenuAt('first');
        } else if (event.key === 'ArrowUp') {
          event.preventDefault();
          openAccountMenuAt('last');
        }
      });
      // Space would click the button again on its release and shut the menu it just opened.
      toggle.addEventListener('keyup', (event) => {
        if (event.key === ' ') event.preventDefault();
      });
      menu.addEventListener('keydown', onAccountMenuKey);
      // The pointer coming over it opens it; the focus landing on the button does not, or every
      // Tab through the top bar would unfold it.
      for (const node of [toggle, menu]) {
        node.addEventListener('pointerenter', openAccountMenuUnasked);
        node.addEventListener('pointerleave', closeAccountMenuSoon);
        node.addEventListener('focusout', (event) => {
          if (event.relatedTarget && (toggle.contains(event.relatedTarget) || menu.contains(event.relatedTarget))) return;
          closeAccountMenuSoon();
        });
      }
      toggle.addEventListener('click', () => {
        if (menu.hidden) openAccountMenu();
        else if (menuOpenedUnasked) menuOpenedUnasked = false;
        else closeAccountMenu();
      });
      doc.addEventListener('click', (event) => {
        if (menu.hidden) return;
        if (toggle.contains(event.target) || menu.contains(event.target)) return;
        closeAccountMenu();
      });
      $('to-account').addEventListener('click', () => {
        closeAccountMenu();
        clearDetail();
        openAccount();
      });
      $('to-settings').addEventListener('click', () => {
        closeAccountMenu();
        clearDetail();
        openSettings();
      });
      $('do-lock').addEventListener('click', () => lockVault());
    }

    // The focus history may hold a control of a drawer or a dialog that showed a secret: it goes
    // with the lock like the screens themselves.
    lifecycle.onLock(() => {
      recentFocus.length = 0;
      for (const overlay of overlayOpeners.keys()) overlayOpeners.set(overlay, null);
    });

    return {
      bind: bindShell,
      closeAccountMenu,
      focusShownView,
      frontView,
      isViewShown,
      showView,
    };
  };
})((window.tuq = window.tuq || {}));
