// Owns: nothing on screen. Offers the DOM helpers every screen draws with: lookup by id ($,
// throws when missing), el, icon, hydrateIcons, clearNode, bidiPart, the one status line a screen
// has (writeOutput, written only by the screen that owns the line), the draw helpers that leave an
// unchanged text or attribute alone (setText, setAttr, setTitle, setDisabled), the one selector of
// what takes the focus (focusablesIn) and the one show/hide toggle (showHideToggle). Text from
// entries, the server or errors reaches the document only through textContent and createElement,
// never as markup. Uses: nothing of the other files.
(function (tuq) {
  'use strict';

  tuq.dom = function createDom(doc) {
    // Line drawings on a 24-unit square, stroked in the current colour. Each shape is
    // [element, attributes]. The first fifteen are the kind icons; the rest are the page's own.
    const ICON_SHAPES = {
      all: [['rect', { x: 3.5, y: 3.5, width: 7, height: 7, rx: 1.5 }], ['rect', { x: 13.5, y: 3.5, width: 7, height: 7, rx: 1.5 }], ['rect', { x: 3.5, y: 13.5, width: 7, height: 7, rx: 1.5 }], ['rect', { x: 13.5, y: 13.5, width: 7, height: 7, rx: 1.5 }]],
      key: [['circle', { cx: 7.5, cy: 15.5, r: 3.8 }], ['path', { d: 'M10.3 12.7 20 3M16.2 6.8l2.8 2.8M13.8 9.2l2 2' }]],
      bank: [['path', { d: 'M3 9.2 12 4l9 5.2M4 9.5h16M6 11v6.5M10 11v6.5M14 11v6.5M18 11v6.5M4.5 19.5h15' }]],
      wallet: [['path', { d: 'M5 6.5h13.5A2.5 2.5 0 0 1 21 9v9a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 18V8.5a2 2 0 0 1 2-2zM5 6.5 15.2 3.6a1.5 1.5 0 0 1 1.9 1.2l.3 1.7M16 12h5v4.5h-5a2.25 2.25 0 0 1 0-4.5z' }]],
      mail: [['rect', { x: 3, y: 5, width: 18, height: 14, rx: 2 }], ['path', { d: 'M3.5 6.5 12 13l8.5-6.5' }]],
      globe: [['circle', { cx: 12, cy: 12, r: 9 }], ['path', { d: 'M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z' }]],
      chat: [['path', { d: 'M4.5 4.5h15A1.5 1.5 0 0 1 21 6v9.5a1.5 1.5 0 0 1-1.5 1.5H10l-4.5 3.5V17h-1A1.5 1.5 0 0 1 3 15.5V6a1.5 1.5 0 0 1 1.5-1.5zM8 11h.01M12 11h.01M16 11h.01' }]],
      game: [['path', { d: 'M7.5 7.5h9a4.5 4.5 0 0 1 4.4 5.4l-.8 3.9a2 2 0 0 1-3.3 1.1L14.5 15.5h-5l-2.3 2.4a2 2 0 0 1-3.3-1.1l-.8-3.9a4.5 4.5 0 0 1 4.4-5.4zM8.5 10.5v3.5M6.75 12.25h3.5M15.5 11.5h.01M17.5 13.5h.01' }]],
      identity: [['rect', { x: 2.5, y: 5, width: 19, height: 14, rx: 2 }], ['circle', { cx: 8.5, cy: 10.8, r: 2.3 }], ['path', { d: 'M5 16.2a3.8 3.8 0 0 1 7 0M14.5 10h4.5M14.5 13.5h3.5' }]],
      wifi: [['path', { d: 'M4.2 10.2a11 11 0 0 1 15.6 0M7.6 13.6a6.2 6.2 0 0 1 8.8 0M12 17.8v.01' }]],
      note: [['path', { d: 'M6.5 3h8l5 5v11.5a1.5 1.5 0 0 1-1.5 1.5h-11.5a1.5 1.5 0 0 1-1.5-1.5v-15a1.5 1.5 0 0 1 1.5-1.5zM14.5 3v5h5M8.5 12.5h7M8.5 16h5' }]],
      server: [['rect', { x: 3, y: 4, width: 18, height: 7, rx: 1.5 }], ['rect', { x: 3, y: 13, width: 18, height: 7, rx: 1.5 }], ['path', { d: 'M7 7.5h.01M7 16.5h.01M11 7.5h6M11 16.5h6' }]],
      api: [['path', { d: 'M8 7 3 12l5 5M16 7l5 5-5 5M13.5 4.5l-3 15' }]],
      ticket: [['path', { d: 'M4.5 6h15A1.5 1.5 0 0 1 21 7.5V10a2 2 0 0 0 0 4v2.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 16.5V14a2 2 0 0 0 0-4V7.5A1.5 1.5 0 0 1 4.5 6zM14.5 6.5v2M14.5 11v2M14.5 15.5v2' }]],
      more: [['circle', { cx: 6, cy: 12, r: 1.2 }], ['circle', { cx: 12, cy: 12, r: 1.2 }], ['circle', { cx: 18, cy: 12, r: 1.2 }]],

      search: [['circle', { cx: 11, cy: 11, r: 6.5 }], ['path', { d: 'm20 20-4.3-4.3' }]],
      plus: [['path', { d: 'M12 5v14M5 12h14' }]],
      upload: [['path', { d: 'M12 15V4.5M7.5 9 12 4.5 16.5 9M4 14v4.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V14' }]],
      download: [['path', { d: 'M12 4v11M7.5 10.5 12 15l4.5-4.5M4 19.5h16' }]],
      close: [['path', { d: 'M6 6l12 12M18 6 6 18' }]],
      eye: [['path', { d: 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z' }], ['circle', { cx: 12, cy: 12, r: 3 }]],
      'eye-off': [['path', { d: 'M3.5 3.5l17 17M10.6 5.6c.5-.1.9-.1 1.4-.1 6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-3 3.8M6.6 6.7C4 8.5 2.5 12 2.5 12S6 18.5 12 18.5c1.6 0 3-.4 4.3-1.1M9.9 9.9a3 3 0 0 0 4.2 4.2' }]],
      copy: [['rect', { x: 8.5, y: 8.5, width: 11.5, height: 11.5, rx: 2 }], ['path', { d: 'M15.5 8.5V5.5A1.5 1.5 0 0 0 14 4H5.5A1.5 1.5 0 0 0 4 5.5V14a1.5 1.5 0 0 0 1.5 1.5h3' }]],
      pencil: [['path', { d: 'M4 20h4L19.2 8.8a2.1 2.1 0 0 0-3-3L5 17v3zM14.5 7.5l2 2' }]],
      trash: [['path', { d: 'M4 7h16M10 11v6M14 11v6M6 7l.9 11.6A1.5 1.5 0 0 0 8.4 20h7.2a1.5 1.5 0 0 0 1.5-1.4L18 7M9 7V4.5h6V7' }]],
      person: [['circle', { cx: 12, cy: 8.5, r: 3.8 }], ['path', { d: 'M4.8 20a7.2 7.2 0 0 1 14.4 0' }]],
      lock: [['rect', { x: 5, y: 10.5, width: 14, height: 10, rx: 2 }], ['path', { d: 'M8 10.5V7.5a4 4 0 0 1 8 0v3M12 14.5v2' }]],
      shield: [['path', { d: 'M12 3 19.5 6v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6L12 3zM8.8 12l2.2 2.2 4.2-4.4' }]],
      sync: [['path', { d: 'M20 11.5A8 8 0 0 0 6.3 6.3L4 8.5M4 4v4.5h4.5M4 12.5a8 8 0 0 0 13.7 5.2L20 15.5M20 20v-4.5h-4.5' }]],
      sliders: [['path', { d: 'M4 6.5h9M17 6.5h3M4 12h3M11 12h9M4 17.5h11M19 17.5h1' }], ['circle', { cx: 15, cy: 6.5, r: 2 }], ['circle', { cx: 9, cy: 12, r: 2 }], ['circle', { cx: 17, cy: 17.5, r: 2 }]],
      check: [['path', { d: 'M5 12.5 9.5 17 19 7.5' }]],
      history: [['path', { d: 'M3.5 12a8.5 8.5 0 1 0 2.6-6.1L3.5 8.5M3.5 4v4.5H8M12 7.5V12l3 2' }]],
      'arrow-right': [['path', { d: 'M5 12h14M13 6l6 6-6 6' }]],
      'arrow-left': [['path', { d: 'M19 12H5M11 6l-6 6 6 6' }]],
      monitor: [['rect', { x: 3, y: 4.5, width: 18, height: 12, rx: 1.5 }], ['path', { d: 'M9 20h6M12 16.5V20' }]],
      palette: [['path', { d: 'M12 3a9 9 0 1 0 0 18c1.2 0 1.8-.8 1.8-1.7 0-.5-.2-.9-.5-1.2-.3-.4-.5-.8-.5-1.2 0-1 .8-1.7 1.7-1.7H16.5A4.5 4.5 0 0 0 21 10.7C21 6.4 17 3 12 3z' }], ['circle', { cx: 7.5, cy: 11, r: 1.1 }], ['circle', { cx: 10.5, cy: 7.3, r: 1.1 }], ['circle', { cx: 15, cy: 7.8, r: 1.1 }]],
      'chevron-down': [['path', { d: 'm6 9 6 6 6-6' }]],
      alert: [['path', { d: 'M12 3.5 2.5 20h19L12 3.5zM12 10v4.5M12 17.5h.01' }]],
    };

    // ---- DOM helpers: text only through textContent / createElement ----

    function $(id) {
      const node = doc.getElementById(id);
      if (!node) throw new Error('界面上没有这个元素：' + id);
      return node;
    }

    // el('button', {className, text, type, attrs: {...}, dataset: {...}, on: {click}}, ...children)
    function el(tag, options, ...children) {
      const node = doc.createElement(tag);
      const opts = options || {};
      if (opts.className) node.className = opts.className;
      if (opts.text !== undefined && opts.text !== null) node.textContent = String(opts.text);
      if (opts.type) node.type = opts.type;
      if (opts.attrs) {
        for (const [name, value] of Object.entries(opts.attrs)) {
          if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value === true ? '' : String(value));
        }
      }
      if (opts.dataset) {
        for (const [name, value] of Object.entries(opts.dataset)) node.dataset[name] = String(value);
      }
      if (opts.on) {
        for (const [event, handler] of Object.entries(opts.on)) node.addEventListener(event, handler);
      }
      for (const child of children) {
        if (child === undefined || child === null || child === false) continue;
        node.appendChild(typeof child === 'string' ? doc.createTextNode(child) : child);
      }
      return node;
    }

    // Text from an entry, the server or an import, inside a line with text of our own: its
    // direction marks cannot reorder what stands around it, and a direction control inside it is
    // drawn as a visible mark instead of acting: a title "invoice\u202Efdp.exe" would otherwise
    // read as a harmless "invoiceexe.pdf".
    function bidiPart(text) {
      const part = el('span', { className: 'bidi-part', attrs: { dir: 'auto' } });
      const value = text === undefined || text === null ? '' : String(text);
      let from = 0;
      BIDI_CONTROL.lastIndex = 0;
      for (let match = BIDI_CONTROL.exec(value); match; match = BIDI_CONTROL.exec(value)) {
        if (match.index > from) part.appendChild(doc.createTextNode(value.slice(from, match.index)));
        part.appendChild(el('span', { className: 'bidi-mark', text: controlName(match[0]), attrs: { title: '方向控制符' } }));
        from = match.index + match[0].length;
      }
      if (from < value.length || from === 0) part.appendChild(doc.createTextNode(value.slice(from)));
      return part;
    }

    // The direction controls of Unicode: embeddings, overrides, isolates and the marks.
    const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

    function controlName(char) {
      return '[U+' + char.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + ']';
    }

    // The same text for a tooltip or an accessible name, where no mark can be drawn.
    function visibleControls(text) {
      return String(text === undefined || text === null ? '' : text).replace(BIDI_CONTROL, controlName);
    }

    // ---- drawing that leaves alone what did not change: a status redrawn every few seconds
    // must not make the page lay out and paint texts that are the same as before ----

    function setText(node, text) {
      const value = String(text);
      if (node.textContent !== value) node.textContent = value;
    }

    // null (or undefined) removes the attribute.
    function setAttr(node, name, value) {
      if (value === null || value === undefined) {
        if (node.hasAttribute(name)) node.removeAttribute(name);
        return;
      }
      const wanted = String(value);
      if (node.getAttribute(name) !== wanted) node.setAttribute(name, wanted);
    }

    function setTitle(node, text) {
      const value = String(text);
      if (node.title !== value) node.title = value;
    }

    function setDisabled(node, disabled) {
      const value = Boolean(disabled);
      if (node.disabled !== value) node.disabled = value;
    }

    function setHidden(node, hidden) {
      const value = Boolean(hidden);
      if (node.hidden !== value) node.hidden = value;
    }

    // ---- the one answer to "what can take the focus here" ----

    const FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]';

    // In document order, the controls of `root` that Tab reaches now.
    function focusablesIn(root) {
      return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
        (node) => node.tabIndex >= 0 && !node.disabled && node.getClientRects().length > 0,
      );
    }

    // Every control of `root` a script could focus, shown or not, in document order.
    function controlsIn(root) {
      return Array.from(root.querySelectorAll(FOCUSABLE));
    }

    // ---- the one show/hide toggle: its name says what it shows and never changes; whether the
    // value is shown is its pressed state (aria-pressed), and its eye crossed out ----

    function showHideToggle(label, onToggle) {
      const button = el('button', {
        type: 'button',
        className: 'icon-button small show-hide',
        attrs: { 'aria-label': label, title: label, 'aria-pressed': 'false' },
      });
      button.appendChild(icon('eye'));
      button.addEventListener('click', () => {
        const shown = onToggle(button.getAttribute('aria-pressed') !== 'true') === true;
        button.replaceChild(icon(shown ? 'eye-off' : 'eye'), button.firstChild);
        button.setAttribute('aria-pressed', shown ? 'true' : 'false');
      });
      return button;
    }

    function clearNode(node) {
      while (node.firstChild) node.removeChild(node.firstChild);
    }

    function setShown(node, shown) {
      node.hidden = !shown;
    }

    const SVG_NS = 'http://www.w3.org/2000/svg';

    function icon(name, className) {
      const shapes = ICON_SHAPES[name] || ICON_SHAPES.more;
      const svg = doc.createElementNS(SVG_NS, 'svg');
      svg.setAttribute('viewBox', '0 0 24 24');
      svg.setAttribute('aria-hidden', 'true');
      svg.setAttribute('focusable', 'false');
      svg.setAttribute('class', 'icon' + (className ? ' ' + className : ''));
      for (const [tag, attrs] of shapes) {
        const shape = doc.createElementNS(SVG_NS, tag);
        for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, String(v));
        svg.appendChild(shape);
      }
      return svg;
    }

    // Fills every static <span data-icon="name"> of the markup with its drawing.
    function hydrateIcons(root) {
      for (const holder of root.querySelectorAll('[data-icon]')) {
        if (holder.querySelector('svg')) continue;
        holder.insertBefore(icon(holder.dataset.icon), holder.firstChild);
      }
    }

    // ---- output lines: one status paragraph per screen ----

    function writeOutput(target, text, isError) {
      const node = typeof target === 'string' ? $(target) : target;
      const value = text === undefined || text === null ? '' : String(text);
      setText(node, value);
      const error = Boolean(isError) && value !== '';
      if (node.classList.contains('error') !== error) node.classList.toggle('error', error);
      setHidden(node, value === '');
      // A sign-in card's line sits under the form: in a short window it is scrolled to.
      if (value !== '' && node.parentElement && node.parentElement.classList.contains('auth-card')) {
        node.scrollIntoView({ block: 'nearest' });
      }
    }

    function clearOutput(target) {
      writeOutput(target, '', false);
    }

    return {
      $,
      bidiPart,
      clearNode,
      clearOutput,
      controlsIn,
      el,
      focusablesIn,
      hydrateIcons,
      icon,
      setAttr,
      setDisabled,
      setHidden,
      setText,
      setTitle,
      showHideToggle,
      visibleControls,
      writeOutput,
    };
  };
})((window.tuq = window.tuq || {}));
