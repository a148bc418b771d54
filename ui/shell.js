// The shell: the views (one shown at a time), the start screen, the window chrome, the account
// menu, Escape, and the focus of overlays (Tab stays inside the open one; closing it gives the
// focus back to what opened it).
(function (tuq) {
  'use strict';

  tuq.shell = function createShell(app) {
    const { win, doc, rawBridge, lifecycle } = app;
    const { $, hydrateIcons } = app.dom;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const backToList = (...args) => app.detail.backToList(...args);
    const clearDetail = (...args) => app.detail.clearDetail(...args);
    const closePasswordHistory = (...args) => app.detail.closePasswordHistory(...args);
    const selectedUuid = (...args) => app.detail.selectedUuid(...args);
    const closeImport = (...args) => app.pasteImport.closeImport(...args);
    const lastEditedUuid = (...args) => app.editor.lastEditedUuid(...args);
    const bringRowIntoView = (...args) => app.vaultList.bringRowIntoView(...args);
    const focusListOrNew = (...args) => app.vaultList.focusListOrNew(...args);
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
    }

    function isViewShown(name) {
      return !$('view-' + name).hidden;
    }

    // ---- window chrome, account menu, Escape ----

    function bindShell() {
      hydrateIcons(doc.body);
      bindWindowChrome();
      bindAccountMenu();
      bindOverlayFocus();
      doc.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape') return;
        if (!$('password-history-dialog').hidden) {
          closePasswordHistory();
        } else if (!$('import').hidden) {
          closeImport();
        } else if (isViewShown('detail')) {
          backToList();
        } else {
          closeAccountMenu();
        }
      });
    }

    // ---- overlays keep the focus: Tab and Shift+Tab cycle inside the open one, and closing it
    // gives the focus back to what opened it. The window buttons stay clickable but out of the
    // cycle, as does everything behind the dimmed backdrop.

    const MODAL_OVERLAYS = ['editor', 'import', 'password', 'new-recovery', 'new-vault-recovery', 'password-history-dialog'];
    const FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]';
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

    function focusablesIn(root) {
      return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
        (node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0,
      );
    }

    function usableOpener(node) {
      return node && node.isConnected && !node.disabled && node.getClientRects().length > 0 && node !== doc.body;
    }

    function onOverlayShown(overlay) {
      // The open code has usually focused a control inside already: the opener is the last
      // focus outside the overlay.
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

    function bindOverlayFocus() {
      doc.addEventListener(
        'focusin',
        (event) => {
          // Fields are left out: a removed password field must not live on in this list.
          const target = event.target;
          if (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA') return;
          recentFocus.push(target);
          if (recentFocus.length > 16) recentFocus.shift();
        },
        true,
      );
      doc.addEventListener('keydown', trapTab, true);
      const watcher = new win.MutationObserver((records) => {
        for (const record of records) {
          const overlay = record.target;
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

    function readWindowShape() {
      const op = windowOp('isMaximized');
      if (!op) return Promise.resolve();
      let asking;
      try {
        asking = Promise.resolve(op());
      } catch (_) {
        return Promise.resolve();
      }
      return asking.then(
        (maximized) => {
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

    function bindAccountMenu() {
      const toggle = $('account-toggle');
      const menu = $('account-menu');
      for (const node of [toggle, menu]) {
        node.addEventListener('pointerenter', openAccountMenuUnasked);
        node.addEventListener('focusin', openAccountMenuUnasked);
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
    });

    return {
      bind: bindShell,
      closeAccountMenu,
      isViewShown,
      showView,
    };
  };
})((window.tuq = window.tuq || {}));
