// Copying to the clipboard, the button's 已复制 / 复制失败 feedback, and clearing the clipboard
// after the chosen delay when it still holds what the page copied. Owns: the pressed copy
// button's label while it gives feedback. Uses: the raw bridge's clipboard check, the preferences.
(function (tuq) {
  'use strict';

  tuq.clipboard = function createClipboard(win, rawBridge, preferences) {
    const COPY_FEEDBACK_MS = 1200;

    const copyFeedbackTimers = new WeakMap();

    function setCopyLabel(button, text) {
      const shownLabel = button.querySelector('[data-copy-label]');
      const labelNode = shownLabel || button.querySelector('.sr-only');
      if (labelNode) {
        labelNode.textContent = text;
        // A label on screen needs no tooltip repeating it: one would show the text of a moment
        // ago while the pointer rests on the button. A tooltip of its own (复制条目's warning)
        // stays as it is. An icon-only button's tooltip is its name, and follows it.
        if (!shownLabel) button.title = text;
        button.setAttribute('aria-label', text);
      } else {
        button.textContent = text;
      }
    }

    function copyToClipboard(value, button) {
      const resting = button.getAttribute('data-copy-default') || '复制';
      const clipboard = win.navigator && win.navigator.clipboard;
      if (!clipboard || typeof clipboard.writeText !== 'function') {
        setCopyLabel(button, '复制失败');
        return Promise.resolve(false);
      }
      const text = String(value === undefined || value === null ? '' : value);
      let writing;
      try {
        writing = Promise.resolve(clipboard.writeText(text));
      } catch (err) {
        writing = Promise.reject(err);
      }
      return writing.then(
        () => {
          setCopyLabel(button, '已复制');
          const pending = copyFeedbackTimers.get(button);
          if (pending) win.clearTimeout(pending);
          copyFeedbackTimers.set(
            button,
            win.setTimeout(() => {
              copyFeedbackTimers.delete(button);
              setCopyLabel(button, resting);
            }, COPY_FEEDBACK_MS),
          );
          armClipboardClearing(clipboard, text);
          return true;
        },
        () => {
          const pending = copyFeedbackTimers.get(button);
          if (pending) win.clearTimeout(pending);
          copyFeedbackTimers.delete(button);
          setCopyLabel(button, '复制失败');
          return false;
        },
      );
    }

    // Clears the clipboard after the chosen delay, but only when it still holds what we copied. The
    // desktop host compares and clears itself (the page cannot read the clipboard there).
    function armClipboardClearing(clipboard, text) {
      const seconds = Number(preferences.current() && preferences.current().clipboardClearSeconds) || 0;
      if (seconds === 0) return;
      const hostClear = typeof rawBridge.clearClipboardIfHolds === 'function' ? rawBridge.clearClipboardIfHolds : null;
      if (!hostClear && (typeof clipboard.readText !== 'function' || typeof clipboard.writeText !== 'function')) return;
      win.setTimeout(() => {
        if (hostClear) {
          Promise.resolve(hostClear(text)).catch(() => {});
          return;
        }
        let reading;
        try {
          reading = Promise.resolve(clipboard.readText());
        } catch (_) {
          return;
        }
        reading.then(
          (current) => {
            if (current === text) {
              try {
                Promise.resolve(clipboard.writeText('')).catch(() => {});
              } catch (_) {
                // a refused write leaves the clipboard as it is
              }
            }
          },
          () => {},
        );
      }, seconds * 1000);
    }

    return {
      copyToClipboard,
      setCopyLabel,
    };
  };
})((window.tuq = window.tuq || {}));
