// All behaviour of the page. One composition root, createApp(bridge, win), holds the page state
// and the shared helpers; each screen has its own delimited section below with a bind… function
// that the root calls at start (bindAll). Text from entries, the server or errors reaches the
// document only through textContent and createElement, never as markup.
//
// Shared inside createApp: state, api (the guarded bridge), rawBridge, $ (lookup by id, throws
// when missing), el/clearNode/icon/hydrateIcons, writeOutput/clearOutput, showView/isViewShown,
// setBusy/onBusyChange, ticket/isCurrent/invalidate (drop late answers), kindUi/kindLabel/kindIcon,
// copyToClipboard/setCopyLabel, formatTime/formatDate, describeError. Screens call each other's
// functions by name (they are hoisted within createApp).
(function (global) {
  'use strict';

  // ==== constants ====

  // The product's download page; a build setting. Only https addresses are ever opened.
  const UPDATE_DOWNLOAD_PAGE = 'https://tuq.example.com/download';
  const UPDATE_DEFER_MS = 24 * 60 * 60 * 1000;
  const UPDATE_DEFER_PREFIX = 'quenlet.update.defer.';
  const PREFERENCES_KEY = 'quenlet.desktop.preferences';
  const DEFAULT_PREFERENCES = { theme: 'system', density: 'comfortable', autoLockMinutes: 0, clipboardClearSeconds: 0 };
  const BULLETS = '••••••••••••';
  const GAME_INTERNAL_KEYS = ['ban_status', 'ban_duration', 'ban_unit', 'ban_until'];
  const COPY_FEEDBACK_MS = 1200;
  const MENU_CLOSE_MS = 120;

  const VIEWS = ['login', 'register', 'main', 'detail', 'account', 'settings', 'recover'];

  const GROUP_MONEY = '账号与财务';
  const GROUP_IDENTITY = '身份与设备';
  const GROUP_TECH = '技术与授权';

  // Presentation only; the kinds and their fields come from the host.
  const KIND_UI = {
    login: { group: GROUP_MONEY, heading: '登录资料', titleLabel: '', titlePlaceholder: '', icon: 'key' },
    bank: { group: GROUP_MONEY, heading: '账户资料', titleLabel: '银行名称', titlePlaceholder: '搜索或输入银行名称', icon: 'bank' },
    payment: { group: GROUP_MONEY, heading: '支付资料', titleLabel: '支付平台', titlePlaceholder: '例如：微信支付、支付宝、PayPal', icon: 'wallet' },
    email: { group: GROUP_MONEY, heading: '邮箱资料', titleLabel: '', titlePlaceholder: '', icon: 'mail' },
    website: { group: GROUP_MONEY, heading: '网站资料', titleLabel: '', titlePlaceholder: '', icon: 'globe' },
    social: { group: GROUP_MONEY, heading: '账号资料', titleLabel: '社交平台', titlePlaceholder: '例如：微信、QQ、微博、抖音', icon: 'chat' },
    game: { group: GROUP_MONEY, heading: '账号资料', titleLabel: '游戏 / 平台', titlePlaceholder: '搜索或输入游戏名称、游戏平台', icon: 'game' },
    identity: { group: GROUP_IDENTITY, heading: '证件资料', titleLabel: '证件名称', titlePlaceholder: '例如：本人身份证、护照', icon: 'identity' },
    wifi: { group: GROUP_IDENTITY, heading: '网络资料', titleLabel: '网络名称（SSID）', titlePlaceholder: '输入 Wi-Fi 名称', icon: 'wifi' },
    wallet: { group: GROUP_IDENTITY, heading: '钱包资料', titleLabel: '钱包名称', titlePlaceholder: '例如：Ledger 主钱包', icon: 'wallet' },
    note: { group: GROUP_IDENTITY, heading: '笔记内容', titleLabel: '', titlePlaceholder: '', icon: 'note' },
    server: { group: GROUP_TECH, heading: '连接资料', titleLabel: '', titlePlaceholder: '', icon: 'server' },
    api: { group: GROUP_TECH, heading: '密钥资料', titleLabel: '服务 / 项目名称', titlePlaceholder: '例如：阿里云生产环境', icon: 'api' },
    cdkey: { group: GROUP_TECH, heading: '授权资料', titleLabel: '', titlePlaceholder: '', icon: 'ticket' },
    other: { group: GROUP_TECH, heading: '其他信息', titleLabel: '', titlePlaceholder: '', icon: 'more' },
  };
  const KIND_UI_FALLBACK = { group: GROUP_TECH, heading: '专属资料', titleLabel: '', titlePlaceholder: '', icon: 'more' };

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
    'chevron-down': [['path', { d: 'm6 9 6 6 6-6' }]],
    alert: [['path', { d: 'M12 3.5 2.5 20h19L12 3.5zM12 10v4.5M12 17.5h.01' }]],
  };

  // ==== pure helpers (no page state) ====

  // The one text shown for any failure.
  function describeError(err) {
    if (err === undefined || err === null || err === '') return '未知错误';
    if (typeof err === 'string') return err;
    if (typeof err === 'object' && err.message !== undefined && err.message !== null && String(err.message) !== '') {
      return String(err.message);
    }
    try {
      return String(err);
    } catch (_) {
      return '未知错误';
    }
  }

  const UPGRADE_PATTERN = /(?:\b426\b|upgrade_required|必须更新|停止联网)/i;

  function isUpgradeRequiredError(text) {
    return UPGRADE_PATTERN.test(String(text === undefined || text === null ? '' : text));
  }

  // The reason an enforced upgrade gives: the message without its head. The head runs through
  // the first "upgrade_required" or "426" on the first line, up to and including the next colon
  // (ASCII or full-width) and the white space after it. No such word: the whole message; no
  // colon after it: empty, so the blocking page shows its default reason.
  function upgradeForceReason(message) {
    const text = String(message === undefined || message === null ? '' : message);
    const lineEnd = text.search(/[\r\n]/);
    const firstLine = lineEnd < 0 ? text : text.slice(0, lineEnd);
    const word = /upgrade_required|426/i.exec(firstLine);
    if (!word) return text;
    const rest = text.slice(word.index + word[0].length);
    const colon = rest.search(/[:：]/);
    if (colon < 0) return '';
    return rest.slice(colon + 1).replace(/^\s+/, '');
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // Local time as 2026-03-05 09:07; empty for 0 or an absent value.
  function formatTime(ms) {
    const value = Number(ms);
    if (!ms || !Number.isFinite(value)) return '';
    const d = new Date(value);
    if (Number.isNaN(d.getTime())) return '';
    const year = String(d.getFullYear()).padStart(4, '0');
    return `${year}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  }

  function formatDate(ms) {
    return formatTime(ms).slice(0, 10);
  }

  // "剩余…" for a ban that ends at `until`; empty when none or already over.
  function remainingBanTime(until, now) {
    if (until === undefined || until === null) return '';
    const left = Number(until) - now;
    if (!Number.isFinite(left) || left <= 0) return '';
    const totalMinutes = Math.max(1, Math.ceil(left / 60000));
    const days = Math.floor(totalMinutes / 1440);
    const hours = Math.floor((totalMinutes - days * 1440) / 60);
    const minutes = totalMinutes - days * 1440 - hours * 60;
    if (days > 0) return '剩余' + days + '天' + (hours !== 0 ? hours + '小时' : '');
    if (hours > 0) return '剩余' + hours + '小时' + (minutes !== 0 ? minutes + '分' : '');
    return '剩余' + minutes + '分钟';
  }

  const STRENGTH_LABELS = ['未设置', '较弱', '一般', '良好', '强'];

  // Score 0 to 4: length 8, length 12, letters with digits, a symbol or length 18.
  function passwordStrength(password) {
    const pw = String(password || '');
    let score = 0;
    if (pw.length >= 8) score += 1;
    if (pw.length >= 12) score += 1;
    if (/[A-Za-z]/.test(pw) && /[0-9]/.test(pw)) score += 1;
    if (/[^A-Za-z0-9]/.test(pw) || pw.length >= 18) score += 1;
    return { score, label: STRENGTH_LABELS[score], percent: score * 25 };
  }

  // Only https addresses are opened from the page; anything else falls back to our own page.
  function isHttpsUrl(url) {
    if (typeof url !== 'string') return false;
    try {
      return new URL(url).protocol === 'https:';
    } catch (_) {
      return false;
    }
  }

  function safeDownloadUrl(url) {
    return isHttpsUrl(url) ? url : UPDATE_DOWNLOAD_PAGE;
  }

  function hostNameOf(address) {
    try {
      const host = new URL(address).hostname;
      return host || address;
    } catch (_) {
      return address;
    }
  }

  function isNonEmptyTrimmed(value) {
    return typeof value === 'string' && value.trim() !== '';
  }

  function codeJson(value) {
    if (value === undefined) return 'null';
    try {
      const text = JSON.stringify(value);
      return text === undefined ? 'null' : text;
    } catch (_) {
      return 'null';
    }
  }

  // ==== composition root ====

  function createApp(bridge, win) {
    if (!win || !win.document) throw new Error('createApp 需要一个浏览器环境（window）');
    const doc = win.document;
    const rawBridge = bridge;

    // ---- the page state ----
    const state = {
      status: null,
      entries: [],
      selected: null,
      detail: null,
      kinds: [],
      devices: [],
      conflicts: [],
      busy: false,
      editor: null,
      import: null,
      recover: null,
      pendingNewRecovery: '',
      remembered: null,
      pendingVaultRecovery: '',
      syncError: '',
      update: null,
      updatePolicyState: 'checking',
      updateChecking: false,
      updateCheckPromise: null,
      updateTimer: null,
      lastSync: null,
      unsubscribeSync: null,
      kindFilter: '',
      counts: {},
      total: 0,
      preferences: null,
      autoLockTimer: null,
      banStatusTimer: null,
    };

    const api = guardBridge(bridge);
    state.preferences = loadPreferences();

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
      node.textContent = value;
      node.classList.toggle('error', Boolean(isError) && value !== '');
      node.hidden = value === '';
    }

    function clearOutput(target) {
      writeOutput(target, '', false);
    }

    // ---- views ----

    let firstViewShown = false;

    function showView(name) {
      for (const view of VIEWS) {
        const shown = view === name || (name === 'detail' && view === 'main');
        $('view-' + view).hidden = !shown;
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

    // ---- busy: one flag for the operations the user starts and waits for ----

    const busyListeners = [];

    // Screens register a function that redraws their flag-dependent buttons.
    function onBusyChange(listener) {
      busyListeners.push(listener);
    }

    function setBusy(flag) {
      state.busy = Boolean(flag);
      for (const listener of busyListeners) listener();
    }

    // ---- answers that arrive too late ----
    // Each request kind has a sequence; a lock starts a new epoch. An answer is drawn only when
    // it is the newest of its kind and no lock came in between, so a secret never shows after a
    // lock and a slow search never overwrites a newer one.
    const sequences = {};
    let lockEpoch = 0;

    function ticket(kind) {
      sequences[kind] = (sequences[kind] || 0) + 1;
      return { kind, n: sequences[kind], epoch: lockEpoch };
    }

    function invalidate(kind) {
      sequences[kind] = (sequences[kind] || 0) + 1;
    }

    function isCurrent(t) {
      return sequences[t.kind] === t.n && lockEpoch === t.epoch;
    }

    function startLockEpoch() {
      lockEpoch += 1;
    }

    // ---- time, kinds ----

    function now() {
      return Date.now();
    }

    function kindUi(key) {
      return Object.prototype.hasOwnProperty.call(KIND_UI, key) ? KIND_UI[key] : KIND_UI_FALLBACK;
    }

    function kindLabel(key) {
      const kind = (state.kinds || []).find((k) => k && k.value === key);
      return kind && typeof kind.label === 'string' ? kind.label : key;
    }

    function kindIcon(key) {
      return kindUi(key).icon;
    }

    // ---- clipboard ----

    const copyFeedbackTimers = new WeakMap();

    function setCopyLabel(button, text) {
      const labelNode = button.querySelector('[data-copy-label]') || button.querySelector('.sr-only');
      if (labelNode) {
        labelNode.textContent = text;
        button.title = text;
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

    // Clears the clipboard after the chosen delay, but only when it still holds what we copied.
    function armClipboardClearing(clipboard, text) {
      const seconds = Number(state.preferences && state.preferences.clipboardClearSeconds) || 0;
      if (seconds === 0) return;
      if (typeof clipboard.readText !== 'function' || typeof clipboard.writeText !== 'function') return;
      win.setTimeout(() => {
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

    // ==== screen: shell — window chrome, account menu, Escape ====

    function bindShell() {
      hydrateIcons(doc.body);
      bindWindowChrome();
      bindAccountMenu();
      doc.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape') return;
        if (!$('password-history-dialog').hidden) {
          closePasswordHistory();
        } else if (isViewShown('detail')) {
          backToList();
        } else {
          closeAccountMenu();
        }
      });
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
        node.addEventListener('pointerenter', openAccountMenu);
        node.addEventListener('focusin', openAccountMenu);
        node.addEventListener('pointerleave', closeAccountMenuSoon);
        node.addEventListener('focusout', (event) => {
          if (event.relatedTarget && (toggle.contains(event.relatedTarget) || menu.contains(event.relatedTarget))) return;
          closeAccountMenuSoon();
        });
      }
      toggle.addEventListener('click', () => {
        if (menu.hidden) openAccountMenu();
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

    // ==== screen: sign-in — login, registration, recovery, lock ====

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

      // The flag-dependent buttons of these screens, and the gate's, follow every change.
      onBusyChange(applyNetworkAvailability);
    }

    function showLogin() {
      showView('login');
      refreshLoginButton();
      refreshRemembered();
    }

    function setLoginHeading(title, subtitle) {
      $('login-title').textContent = title;
      $('login-subtitle').textContent = subtitle;
    }

    function showRememberedBox(shown) {
      $('login-remembered').hidden = !shown;
      $('login-manual-form').hidden = shown;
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
        !state.busy &&
        loginAvailable()
      );
    }

    const OFFLINE_LOGIN_REFUSED = '当前无法联网确认版本；这台设备还没有可离线打开的本地库。';

    async function submitLogin() {
      if (state.busy) return;
      if (!loginAvailable()) {
        writeOutput('login-output', OFFLINE_LOGIN_REFUSED, true);
        return;
      }
      setBusy(true);
      clearOutput('login-output');
      const name = $('login-name').value.trim();
      let password = $('login-password').value;
      const remember = $('login-remember').checked;
      try {
        const status = await api.login(name, password);
        $('login-password').value = '';
        applyStatus(status);
        if (remember) {
          await rememberLogin(name, password);
        } else if (state.remembered) {
          await forgetRemembered();
        }
        password = '';
        if (status && status.bound) await enterMain();
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
      } finally {
        password = '';
        setBusy(false);
        refreshLoginButton();
      }
    }

    async function rememberLogin(name, password) {
      try {
        const answer = await api.rememberPassword(name, password);
        state.remembered = rememberedName(answer) !== '' ? answer : null;
      } catch (err) {
        writeOutput('login-output', '这次登录没能记住密码（' + describeError(err) + '）—— 不影响使用。', true);
      }
    }

    async function submitLoginWithRemembered() {
      if (state.busy) return;
      if (!loginAvailable()) {
        writeOutput('login-output', OFFLINE_LOGIN_REFUSED, true);
        return;
      }
      setBusy(true);
      $('login-use-remembered').disabled = true;
      refreshLoginButton();
      writeOutput('login-output', '正在用记住的密码登录…');
      try {
        const status = await api.loginWithRemembered();
        clearOutput('login-output');
        applyStatus(status);
        if (status && status.bound) await enterMain();
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
        refreshRemembered();
      } finally {
        setBusy(false);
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
        !state.busy &&
        networkAvailable()
      );
    }

    function isRecoveryCodeText(code) {
      return typeof code === 'string' && code.startsWith('TQ-');
    }

    async function submitRegister() {
      if (state.busy) return;
      if (!networkAvailable()) {
        writeOutput('register-output', '当前无法确认版本策略，注册暂时不可用。', true);
        return;
      }
      setBusy(true);
      refreshRegisterButton();
      clearOutput('register-output');
      const name = $('register-name').value.trim();
      let password = $('register-password').value;
      const confirm = $('register-confirm').value;
      if (password.length < 8) {
        setBusy(false);
        writeOutput('register-output', '密码至少需要 8 位。', true);
        refreshRegisterButton();
        return;
      }
      if (confirm !== password) {
        setBusy(false);
        writeOutput('register-output', '两次输入的密码不一致。', true);
        refreshRegisterButton();
        return;
      }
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
        applyStatus(status);
        openVaultRecoveryDialog(code);
      } catch (err) {
        writeOutput('register-output', describeError(err), true);
      } finally {
        password = '';
        setBusy(false);
        refreshRegisterButton();
      }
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
      $('new-vault-recovery-code').textContent = code;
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
      try {
        await enterMain();
      } catch (err) {
        writeOutput('register-output', describeError(err), true);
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
      if (state.busy) return;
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
      setBusy(true);
      $('recover-go').disabled = true;
      clearOutput('recover-output');
      try {
        const status = await api.openVaultWithRecovery(name, code);
        state.recover = { loginName: name };
        applyStatus(status);
        showRecoverStep(2);
        $('recover-new').focus();
      } catch (err) {
        writeOutput('recover-output', describeError(err), true);
      } finally {
        setBusy(false);
        $('recover-go').disabled = !networkAvailable();
      }
    }

    async function submitRecoverPassword() {
      if (state.busy) return;
      let password = $('recover-new').value;
      if (password.length < 8) {
        writeOutput('recover-output', '新密码太短了，至少 8 个字符。', true);
        return;
      }
      if ($('recover-new2').value !== password) {
        writeOutput('recover-output', '两遍新密码不一样。', true);
        return;
      }
      setBusy(true);
      $('recover-finish').disabled = true;
      clearOutput('recover-output');
      try {
        const result = await api.completeRecovery(password);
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
          $('recover-new-code').textContent = code;
          showRecoverStep(3);
          $('recover-code').value = '';
          $('recover-new').value = '';
          $('recover-new2').value = '';
        }
      } catch (err) {
        writeOutput('recover-output', describeError(err), true);
      } finally {
        password = '';
        setBusy(false);
        $('recover-finish').disabled = false;
      }
    }

    async function finishRecovery() {
      $('recover-new-code').textContent = '';
      $('recover-code').value = '';
      try {
        await enterMain();
      } catch (err) {
        writeOutput('recover-output', describeError(err), true);
      }
    }

    function leaveRecover() {
      showLogin();
      emptyRecoverFields();
    }

    async function lockVault() {
      closeAccountMenu();
      cancelAutoLockTimer();
      cancelBanRefresh();
      try {
        const status = await api.lock();
        startLockEpoch();
        applyStatus(status);
        clearDetail();
        emptyList();
        closeEditor();
        closeImport();
        closePasswordDialog();
        closeNewRecoveryDialog();
        emptyRecoverFields();
        showLogin();
        $('login-password').value = '';
        $('register-password').value = '';
        $('register-confirm').value = '';
        $('register-name').value = '';
        renderStrength();
        emptyVaultRecoveryDialog();
        refreshLoginButton();
      } catch (err) {
        writeOutput('login-output', describeError(err), true);
      }
    }

    // ==== screen: vault list and detail ====

    function bindVault() {
      $('search').addEventListener('input', () => {
        refreshEntries().catch(() => {});
      });
      $('to-import').addEventListener('click', () => openImport());
      $('new-entry').addEventListener('click', () => openEditor(null));
      $('detail-back').addEventListener('click', () => backToList());
      $('password-history-close').addEventListener('click', closePasswordHistory);
      $('password-history-dialog').addEventListener('click', (event) => {
        if (event.target === event.currentTarget) closePasswordHistory();
      });
    }

    async function enterMain() {
      showView('main');
      const [, , status] = await Promise.all([loadKinds(), refreshEntries(), refreshStatus()]);
      return status;
    }

    async function loadKinds() {
      const t = ticket('kinds');
      const kinds = await api.entryKinds();
      if (!isCurrent(t)) return;
      state.kinds = Array.isArray(kinds) ? kinds : [];
      fillKindOptions();
      drawRail();
    }

    async function refreshEntries() {
      const t = ticket('entries');
      const keyword = $('search').value.trim();
      const everything = api.listEntries(null, null);
      const searched = keyword !== '' ? api.listEntries(keyword, null) : everything;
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
      state.entries = state.kindFilter ? list.filter((e) => e && e.kind === state.kindFilter) : list;
      drawRail();
      drawList();
    }

    function drawRail() {
      const list = $('kind-tree-list');
      clearNode(list);
      const rows = [{ key: '', label: '全部', iconName: 'all', count: state.total }];
      for (const kind of state.kinds) {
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
          el('span', { className: 'kind-count', text: String(row.count) }),
        );
        list.appendChild(el('li', {}, button));
      }
      $('list-title').textContent = state.kindFilter
        ? active.label + '（' + active.count + '）'
        : '全部条目（' + state.total + '）';
    }

    // The badge of a summary: a passed temporary ban reads as normal.
    function displayEntryStatus(status) {
      if (!status || typeof status !== 'object') return null;
      if (status.kind === 'temporary_ban') {
        const left = remainingBanTime(status.until, now());
        if (left === '') return { kind: 'normal', label: '正常' };
        return { kind: 'temporary_ban', label: status.label + ' · ' + left };
      }
      return { kind: status.kind, label: status.label };
    }

    function badge(status) {
      return el('span', { className: 'badge badge-' + String(status.kind).replace(/[^a-z_]/g, ''), text: status.label });
    }

    function entrySecondaryLine(entry) {
      const parts = [];
      if (entry.kind === 'game' && isNonEmptyTrimmed(entry.subtitle)) parts.push('账号：' + entry.subtitle);
      if (isNonEmptyTrimmed(entry.website)) parts.push(hostNameOf(entry.website));
      return parts.join(' · ');
    }

    function drawList() {
      const list = $('entry-list');
      clearNode(list);
      const empty = $('list-empty');
      if (state.entries.length === 0) {
        empty.textContent = state.kindFilter ? '这个类型下还没有条目。' : '还没有条目。点「新建」开始。';
        empty.hidden = false;
      } else {
        empty.hidden = true;
        empty.textContent = '';
      }
      for (const entry of state.entries) {
        if (!entry) continue;
        list.appendChild(entryRow(entry));
      }
      armBanRefresh();
    }

    // A locked page keeps no entry rows; the next unlock draws them again.
    function emptyList() {
      invalidate('entries');
      state.entries = [];
      state.counts = {};
      state.total = 0;
      clearNode($('entry-list'));
      $('list-empty').hidden = true;
      drawRail();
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

      const detailButton = el('button', {
        type: 'button',
        className: 'ghost small',
        text: '详情',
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
        attrs: { 'aria-label': favorite ? '取消收藏' : '收藏条目', title: favorite ? '取消收藏' : '收藏条目' },
        on: {
          click: (event) => {
            event.stopPropagation();
            toggleFavorite(uuid);
          },
        },
      });

      const row = el(
        'li',
        {
          className: 'entry-row' + (uuid === state.selected ? ' active' : ''),
          dataset: { uuid },
          attrs: { tabindex: '0' },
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
        el('span', { className: 'entry-icon' }, icon(kindIcon(entry.kind))),
        el(
          'div',
          { className: 'entry-title' },
          el('strong', { text: title }),
          secondary ? el('small', { text: secondary }) : null,
        ),
        el(
          'div',
          { className: 'entry-meta' },
          el('span', { className: 'entry-kind', text: entry.kind_label || kindLabel(entry.kind) }),
          shown ? badge(shown) : null,
          marks.length ? el('small', { className: 'entry-marks', text: marks.join(' · ') }) : null,
        ),
        el('span', { className: 'entry-date', text: date }),
        el('div', { className: 'entry-actions' }, detailButton, star),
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
      for (const entry of state.entries) {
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
        if (state.detail) renderDetail(state.detail);
      }, delay);
    }

    async function toggleFavorite(uuid) {
      const entry = state.entries.find((e) => e && e.uuid === uuid);
      if (!entry) return;
      const wanted = !(entry.favorite === true);
      entry.favorite = wanted;
      drawList();
      try {
        await api.setEntryFavorite(uuid, wanted);
      } catch (err) {
        const again = state.entries.find((e) => e && e.uuid === uuid);
        if (again) again.favorite = !wanted;
        drawList();
        writeOutput('sync-output', describeError(err), true);
      }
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
      body.hidden = true;
      $('detail-empty').hidden = false;
    }

    function backToList() {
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

    // A value cell that holds the secret only while revealed.
    function secretValue(value, multiline) {
      const cell = el('span', { className: 'field-value secret' + (multiline ? ' multiline' : ''), text: BULLETS });
      let revealed = false;
      const label = el('span', { className: 'sr-only', text: '显示' });
      const button = el('button', {
        type: 'button',
        className: 'icon-button small reveal-button',
        attrs: { 'aria-label': '显示', title: '显示', 'aria-pressed': 'false' },
      });
      button.appendChild(icon('eye'));
      button.appendChild(label);
      button.addEventListener('click', () => {
        revealed = !revealed;
        cell.textContent = revealed ? value : BULLETS;
        cell.classList.toggle('revealed', revealed);
        clearNode(button);
        button.appendChild(icon(revealed ? 'eye-off' : 'eye'));
        const text = revealed ? '隐藏' : '显示';
        label.textContent = text;
        button.appendChild(label);
        button.setAttribute('aria-label', text);
        button.title = text;
        button.setAttribute('aria-pressed', revealed ? 'true' : 'false');
      });
      return { cell, button };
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
        copyToClipboard(getValue(), button);
      });
      return button;
    }

    function section(title, ...children) {
      return el('section', { className: 'detail-section' }, el('h3', { text: title }), ...children);
    }

    function renderDetail(detail) {
      const body = $('detail-body');
      clearNode(body);
      const title = isNonEmptyTrimmed(detail.title) ? detail.title : '(无标题)';
      const category = isNonEmptyTrimmed(detail.category) ? detail.category : '';
      const kindText = kindLabel(detail.kind) + (category ? ' · ' + category : '');

      body.appendChild(
        el(
          'header',
          { className: 'detail-head' },
          el('span', { className: 'detail-tile' }, icon(kindIcon(detail.kind))),
          el('div', { className: 'detail-titles' }, el('h2', { text: title }), el('p', { text: kindText })),
        ),
      );

      const edit = el('button', { type: 'button', className: 'primary', on: { click: () => openEditor(detail) } }, icon('pencil'), '编辑');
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
      copyAll.addEventListener('click', () => copyToClipboard(copyableEntryText(detail), copyAll));
      const remove = el('button', { type: 'button', className: 'danger', on: { click: () => removeEntry(detail.uuid) } }, icon('trash'), '删除');
      body.appendChild(el('div', { className: 'detail-actions' }, edit, copyAll, remove));

      const fields = visibleFields(detail);
      if (fields.length > 0) {
        const rows = el('dl', { className: 'field-list' });
        for (const field of fields) {
          const multiline = field.ty === 'multiline';
          let valueCell;
          let reveal = null;
          if (field.secret === true) {
            const secret = secretValue(field.value, multiline);
            valueCell = secret.cell;
            reveal = secret.button;
          } else {
            valueCell = el('span', { className: 'field-value' + (multiline ? ' multiline' : ''), text: field.value });
          }
          const value = field.value;
          rows.appendChild(
            el(
              'div',
              { className: 'field-row' },
              el('dt', { text: field.label || field.key }),
              el('dd', {}, valueCell, el('span', { className: 'field-buttons' }, reveal, copyButton(() => value))),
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
            { type: 'button', className: 'ghost history-button', on: { click: () => openPasswordHistory(detail) } },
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

      const version = Number(detail.version) || 0;
      body.appendChild(
        el(
          'footer',
          { className: 'detail-foot' },
          el('span', { text: '更新于 ' + formatTime(detail.updated_at) }),
          version !== 0
            ? el('span', { className: 'version' }, el('span', { className: 'dot dot-ok' }), '版本 ' + version)
            : el('span', { className: 'version' }, el('span', { className: 'dot dot-warn' }), '等待首次同步'),
        ),
      );

      body.hidden = false;
      $('detail-empty').hidden = true;
    }

    function openPasswordHistory(detail) {
      const list = $('password-history-list');
      clearNode(list);
      const title = isNonEmptyTrimmed(detail.title) ? detail.title : '(无标题)';
      const records = Array.isArray(detail.password_history) ? detail.password_history : [];
      $('password-history-title').textContent = '密码历史 · ' + title;
      $('password-history-subtitle').textContent = records.length + ' 条记录';
      if (records.length === 0) {
        list.appendChild(el('li', { className: 'history-empty' }, el('p', { text: '暂无历史密码' })));
      }
      for (const record of records) {
        if (!record) continue;
        const value = typeof record.value === 'string' ? record.value : '';
        const secret = secretValue(value, false);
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
            el('span', { className: 'field-buttons' }, secret.button, copyButton(() => value)),
          ),
        );
      }
      $('password-history-dialog').hidden = false;
      $('password-history-close').focus();
    }

    function closePasswordHistory() {
      $('password-history-dialog').hidden = true;
      clearNode($('password-history-list'));
    }

    async function removeEntry(uuid) {
      const t = ticket('entry');
      try {
        await api.deleteEntry(uuid);
        if (lockEpoch !== t.epoch) return;
        clearDetail();
        showView('main');
        await Promise.all([refreshEntries(), refreshStatus()]);
      } catch (err) {
        if (!isCurrent(t)) return;
        showDetailError(describeError(err));
      }
    }

    // ==== screen: editor ====
    // The editor overlay: kind navigation, title picker, fields, notes, save.

    function bindEditor() {}

    function openEditor(detail) {
      void detail;
    }

    // Closes and empties the editor (also on lock).
    function closeEditor() {
      state.editor = null;
      $('editor').hidden = true;
    }

    // Fills the editor's and the batch import's kind selectors; called when the kinds load.
    function fillKindOptions() {}

    // ==== screen: paste and import ====

    function bindImport() {}

    function openImport() {}

    // Closes and empties the batch import overlay (also on lock).
    function closeImport() {
      state.import = null;
      $('import').hidden = true;
    }

    // ==== screen: sync and conflicts ====

    function bindSync() {
      $('sync-state').addEventListener('click', () => doSync());
    }

    // Every status snapshot passes through here before anything else is drawn.
    function applyStatus(status) {
      if (!status || typeof status !== 'object') return;
      state.status = status;
      const name = status.bound && isNonEmptyTrimmed(status.login_name) ? status.login_name : '本地用户';
      $('account-name').textContent = name;
      $('account-id').textContent = status.bound ? '密库已安全解锁' : '仅保存在这台设备';
      drawSyncChip();
      syncAutoLockWithStatus();
    }

    function drawSyncChip() {
      $('sync-state').disabled = !networkAvailable();
    }

    async function refreshStatus() {
      const t = ticket('status');
      const status = await api.status();
      if (isCurrent(t)) applyStatus(status);
      return status;
    }

    async function doSync() {}

    function onPolledSync(report) {
      state.lastSync = report;
    }

    function subscribeToSync() {
      if (typeof api.onSync === 'function') state.unsubscribeSync = api.onSync(onPolledSync);
    }

    // ==== screen: account centre ====

    function bindAccount() {}

    function openAccount() {
      showView('account');
    }

    // Closes and empties the password-change dialog (also on lock).
    function closePasswordDialog() {
      $('password').hidden = true;
    }

    // Closes and empties the new recovery-code dialog with its pending code (also on lock).
    function closeNewRecoveryDialog() {
      state.pendingNewRecovery = '';
      $('new-recovery').hidden = true;
    }

    // ==== screen: settings ====

    function loadPreferences() {
      const prefs = Object.assign({}, DEFAULT_PREFERENCES);
      let stored = {};
      try {
        const text = win.localStorage.getItem(PREFERENCES_KEY);
        stored = text ? JSON.parse(text) : {};
      } catch (_) {
        return prefs;
      }
      if (!stored || typeof stored !== 'object') return prefs;
      if (['system', 'dark', 'light'].includes(stored.theme)) prefs.theme = stored.theme;
      if (['comfortable', 'compact'].includes(stored.density)) prefs.density = stored.density;
      const minutes = Number(stored.autoLockMinutes);
      if ([0, 5, 10, 30].includes(minutes)) prefs.autoLockMinutes = minutes;
      const seconds = Number(stored.clipboardClearSeconds);
      if ([0, 30, 60, 300].includes(seconds)) prefs.clipboardClearSeconds = seconds;
      return prefs;
    }

    function bindSettings() {
      $('settings-sidebar-version');
    }

    function openSettings() {
      showView('settings');
    }

    function resolvedTheme() {
      if (state.preferences.theme === 'dark' || state.preferences.theme === 'light') return state.preferences.theme;
      const query = typeof win.matchMedia === 'function' ? win.matchMedia('(prefers-color-scheme: light)') : null;
      return query && query.matches ? 'light' : 'dark';
    }

    function applyPreferences() {
      doc.body.setAttribute('data-app-theme', resolvedTheme());
      doc.body.classList.toggle('management-compact', state.preferences.density === 'compact');
    }

    function cancelAutoLockTimer() {
      if (state.autoLockTimer) {
        win.clearTimeout(state.autoLockTimer);
        state.autoLockTimer = null;
      }
    }

    // Keeps the auto-lock timer in step with the vault on every applied status.
    function syncAutoLockWithStatus() {}

    // ==== screen: update gate ====

    function guardBridge(raw) {
      const wrapped = {};
      for (const key of Object.keys(raw)) {
        const member = raw[key];
        if (typeof member === 'function' && key !== 'onSync' && key !== 'pauseOnline') {
          wrapped[key] = function guarded(...args) {
            let result;
            try {
              result = member.apply(raw, args);
            } catch (err) {
              noticeUpgradeFailure(err);
              throw err;
            }
            if (result && typeof result.then === 'function') {
              return result.then(undefined, (err) => {
                noticeUpgradeFailure(err);
                throw err;
              });
            }
            return result;
          };
        } else {
          wrapped[key] = member;
        }
      }
      return wrapped;
    }

    function noticeUpgradeFailure(err) {
      const text = describeError(err);
      if (isUpgradeRequiredError(text)) pauseForUpgrade(text);
    }

    function pauseForUpgrade(message) {
      if (typeof rawBridge.pauseOnline === 'function') {
        try {
          Promise.resolve(rawBridge.pauseOnline()).catch(() => {});
        } catch (_) {
          // the blocking page shows whatever happens to the host call
        }
      }
      promoteUpgradeError(message);
    }

    function promoteUpgradeError(message) {
      const known = state.update && typeof state.update === 'object' ? state.update : {};
      const pick = (key, fallback) => (typeof known[key] === 'string' && known[key] !== '' ? known[key] : fallback);
      state.update = {
        available: true,
        required: true,
        installable: known.installable === true,
        version: pick('version', '最新版本'),
        current_version: pick('current_version', ''),
        minimum_version: pick('minimum_version', ''),
        notes: '',
        force_reason: upgradeForceReason(message),
        download_page_url: pick('download_page_url', UPDATE_DOWNLOAD_PAGE),
        check_after_seconds: 21600,
      };
      state.updatePolicyState = 'required';
      renderRequiredUpdate(state.update);
      applyNetworkAvailability();
    }

    function networkAvailable() {
      return state.updatePolicyState === 'current' || state.updatePolicyState === 'optional';
    }

    function loginAvailable() {
      return networkAvailable() || (state.updatePolicyState !== 'required' && Boolean(state.status && state.status.bound));
    }

    function applyNetworkAvailability() {
      const online = networkAvailable();
      $('sync-state').disabled = !online;
      $('login-use-remembered').disabled = !loginAvailable() || state.busy;
      $('recover-go').disabled = !online || state.busy;
      refreshLoginButton();
      refreshRegisterButton();
    }

    function checkForUpdate(options) {
      const opts = options || {};
      if (state.updateChecking) {
        if (opts.afterCurrent) {
          const inFlight = state.updateCheckPromise;
          return Promise.resolve(inFlight)
            .catch(() => null)
            .then(() => checkForUpdate({ silent: true }));
        }
        return state.updateCheckPromise || Promise.resolve(state.update);
      }
      state.updateChecking = true;
      $('update-check').disabled = true;
      if (opts.settings) {
        $('update-install').hidden = true;
        writeOutput('update-output', '正在检查…');
      }
      const running = (async () => {
        try {
          const answer = await api.checkUpdate();
          state.update = answer;
          const info = answer && typeof answer === 'object' ? answer : {};
          if (info.required) {
            state.updatePolicyState = 'required';
            renderRequiredUpdate(info);
          } else if (info.available) {
            state.updatePolicyState = 'optional';
            renderOptionalUpdate(info);
          } else {
            state.updatePolicyState = 'current';
            $('optional-update-banner').hidden = true;
            $('required-update').hidden = true;
          }
          applyNetworkAvailability();
          scheduleUpdateCheck(info.check_after_seconds);
          if (opts.settings) {
            if (info.available) {
              let text = (info.required ? '必须更新到 ' : '有新版本 ') + (info.version || '') + '（当前 ' + (info.current_version || '') + '）。';
              if (isNonEmptyTrimmed(info.notes)) text += '\n' + info.notes;
              writeOutput('update-output', text);
              $('update-install').hidden = false;
            } else {
              writeOutput('update-output', '已经是最新版本（' + (info.current_version || '') + '）。');
            }
          }
          return answer;
        } catch (err) {
          const text = describeError(err);
          if (isUpgradeRequiredError(text)) {
            promoteUpgradeError(text);
          } else {
            state.updatePolicyState = 'offline';
            renderOfflineUpdate(text);
            applyNetworkAvailability();
            scheduleUpdateCheck(300);
          }
          if (opts.settings) writeOutput('update-output', text, true);
          if (opts.output) writeOutput(opts.output, text, true);
          return null;
        } finally {
          state.updateChecking = false;
          state.updateCheckPromise = null;
          $('update-check').disabled = false;
        }
      })();
      state.updateCheckPromise = running;
      return running;
    }

    function scheduleUpdateCheck(seconds) {
      if (state.updateTimer) {
        win.clearTimeout(state.updateTimer);
        state.updateTimer = null;
      }
      if (win.__tuqNoAutoStart) return;
      let s = Number(seconds);
      if (seconds === null || seconds === undefined || !Number.isFinite(s) || s === 0) s = 21600;
      const delay = Math.min(86400, Math.max(300, s));
      state.updateTimer = win.setTimeout(() => {
        state.updateTimer = null;
        checkForUpdate({ silent: true });
      }, delay * 1000);
    }

    function setDownloadLink(link, url) {
      link.href = safeDownloadUrl(url);
    }

    function renderOptionalUpdate(info) {
      $('required-update').hidden = true;
      const banner = $('optional-update-banner');
      banner.classList.remove('offline');
      $('optional-update-title').textContent = '发现新版本 ' + (info.version || '');
      $('optional-update-notes').textContent = isNonEmptyTrimmed(info.notes) ? info.notes : '包含稳定性和安全性改进。';
      $('optional-update-install').hidden = info.installable === false;
      const link = $('optional-update-download');
      setDownloadLink(link, info.download_page_url);
      link.hidden = info.installable !== false;
      $('optional-update-later').hidden = false;
      $('optional-update-recheck').hidden = true;
      banner.hidden = updateDeferred(info.version);
    }

    function renderOfflineUpdate(message) {
      $('required-update').hidden = true;
      const banner = $('optional-update-banner');
      banner.classList.add('offline');
      $('optional-update-title').textContent = '联网功能已暂停';
      $('optional-update-notes').textContent = message ? message : '暂时无法确认当前版本，仍可使用本地密码库。';
      $('optional-update-install').hidden = true;
      $('optional-update-download').hidden = true;
      $('optional-update-later').hidden = true;
      $('optional-update-recheck').hidden = false;
      banner.hidden = false;
    }

    function renderRequiredUpdate(info) {
      $('optional-update-banner').hidden = true;
      $('required-update').hidden = false;
      $('required-update-current').textContent = isNonEmptyTrimmed(info.current_version) ? info.current_version : '当前版本';
      $('required-update-minimum').textContent = isNonEmptyTrimmed(info.minimum_version)
        ? info.minimum_version
        : isNonEmptyTrimmed(info.version)
          ? info.version
          : '最新版本';
      $('required-update-reason').textContent = isNonEmptyTrimmed(info.force_reason)
        ? info.force_reason
        : isNonEmptyTrimmed(info.notes)
          ? info.notes
          : '为保证数据兼容与账号安全，请安装最新版本。';
      setDownloadLink($('required-update-download'), info.download_page_url);
      clearOutput('required-update-output');
    }

    function updateDeferralKey(version) {
      return UPDATE_DEFER_PREFIX + (version ? version : 'unknown');
    }

    function updateDeferred(version) {
      try {
        const until = Number(win.localStorage.getItem(updateDeferralKey(version)));
        return Number.isFinite(until) && until > now();
      } catch (_) {
        return false;
      }
    }

    function deferOptionalUpdate() {
      if (!state.update || !state.update.version) return;
      try {
        win.localStorage.setItem(updateDeferralKey(state.update.version), String(now() + UPDATE_DEFER_MS));
      } catch (_) {
        // postponing then holds for this run only
      }
      $('optional-update-banner').hidden = true;
    }

    async function runUpdateInstall(button, output) {
      if (state.busy) return;
      setBusy(true);
      button.disabled = true;
      writeOutput(output, '正在下载更新，装完应用会自动重新打开…');
      try {
        await api.installUpdate();
        writeOutput(output, '更新程序已启动。');
      } catch (err) {
        writeOutput(output, describeError(err), true);
      } finally {
        setBusy(false);
        button.disabled = false;
        applyNetworkAvailability();
      }
    }

    function installUpdate() {
      return runUpdateInstall($('update-install'), $('update-output'));
    }

    function installOptionalUpdate() {
      return runUpdateInstall($('optional-update-install'), $('optional-update-notes'));
    }

    function installRequiredUpdate() {
      return runUpdateInstall($('required-update-install'), $('required-update-output'));
    }

    // Links open only https addresses, in a new browser window.
    function guardExternalLink(link) {
      link.addEventListener('click', (event) => {
        if (!isHttpsUrl(link.href)) event.preventDefault();
      });
    }

    function bindUpdateGate() {
      $('update-check').addEventListener('click', () => checkForUpdate({ settings: true }));
      $('update-install').addEventListener('click', () => installUpdate());
      $('optional-update-install').addEventListener('click', () => installOptionalUpdate());
      $('optional-update-later').addEventListener('click', () => deferOptionalUpdate());
      $('optional-update-recheck').addEventListener('click', () => checkForUpdate());
      $('required-update-install').addEventListener('click', () => installRequiredUpdate());
      $('required-update-recheck').addEventListener('click', () =>
        checkForUpdate({ output: $('required-update-output') }),
      );
      guardExternalLink($('optional-update-download'));
      guardExternalLink($('required-update-download'));
      win.addEventListener('online', () => checkForUpdate({ silent: true }));
    }

    // ==== screen: self-test and flow-test runners ====

    async function runSelfTest() {}

    async function runFlowTest(plan) {
      void plan;
    }

    // ==== start-up ====

    function bindAll() {
      bindShell();
      bindSignIn();
      bindVault();
      bindEditor();
      bindImport();
      bindSync();
      bindAccount();
      bindSettings();
      bindUpdateGate();
    }

    function showVersion(version) {
      const text = typeof version === 'string' ? version.trim() : '';
      if (text === '') return;
      $('settings-sidebar-version').textContent = '栖云 v' + text + ' · Windows x64';
      $('about-version').textContent = '版本 ' + text + ' · Windows x64';
    }

    async function start() {
      bindAll();
      applyPreferences();
      if (!rawBridge.isDesktop) {
        showView('login');
        refreshLoginButton();
        writeOutput('login-output', '这个界面要在栖云桌面端里打开。', true);
        return;
      }
      subscribeToSync();
      try {
        showVersion(await api.appVersion());
        const status = await api.status();
        applyStatus(status);
        if (status && status.self_test) {
          $('boot').hidden = true;
          await runSelfTest();
          return;
        }
        const plan = await api.flowTestPlan();
        if (plan) {
          $('boot').hidden = true;
          await runFlowTest(plan);
          return;
        }
        await checkForUpdate({ startup: true });
        if (status && status.unlocked) await enterMain();
        else showLogin();
      } catch (err) {
        const text = describeError(err);
        try {
          Promise.resolve(api.reportSelfTest({ stage: 'start-failed', error: text })).catch(() => {});
        } catch (_) {
          // a failed report is not handled further
        }
        showLogin();
        writeOutput('login-output', text, true);
      }
    }

    return {
      start,
      state,
      // Pure rules, exposed for the page tests' tables.
      helpers: {
        describeError,
        isUpgradeRequiredError,
        upgradeForceReason,
        remainingBanTime,
        passwordStrength,
        formatTime,
        formatDate,
        isHttpsUrl,
      },
    };
  }

  global.tuqApp = Object.freeze({ createApp, describeError });

  if (global.document) {
    global.setTimeout(() => {
      if (global.__tuqNoAutoStart || !global.tuqBridge) return;
      const fail = (err) => {
        const boot = global.document.getElementById('boot-text');
        if (boot) boot.textContent = '界面启动失败：' + describeError(err);
        const screen = global.document.getElementById('boot');
        if (screen) screen.hidden = false;
      };
      try {
        const app = createApp(global.tuqBridge, global);
        Promise.resolve(app.start()).catch(fail);
      } catch (err) {
        fail(err);
      }
    }, 0);
  }
})(window);
