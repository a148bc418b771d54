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
  const THEMES = ['system', 'dark', 'light'];
  const DENSITIES = ['comfortable', 'compact'];
  const AUTO_LOCK_MINUTES = [0, 5, 10, 30];
  const CLIPBOARD_CLEAR_SECONDS = [0, 30, 60, 300];
  const PRIVACY_OFF = '当前已关闭，可在“通用”中设置';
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
    'arrow-left': [['path', { d: 'M19 12H5M11 6l-6 6 6 6' }]],
    monitor: [['rect', { x: 3, y: 4.5, width: 18, height: 12, rx: 1.5 }], ['path', { d: 'M9 20h6M12 16.5V20' }]],
    palette: [['path', { d: 'M12 3a9 9 0 1 0 0 18c1.2 0 1.8-.8 1.8-1.7 0-.5-.2-.9-.5-1.2-.3-.4-.5-.8-.5-1.2 0-1 .8-1.7 1.7-1.7H16.5A4.5 4.5 0 0 0 21 10.7C21 6.4 17 3 12 3z' }], ['circle', { cx: 7.5, cy: 11, r: 1.1 }], ['circle', { cx: 10.5, cy: 7.3, r: 1.1 }], ['circle', { cx: 15, cy: 7.8, r: 1.1 }]],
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

  // The check of a new master password and its repetition before recovery or a password change:
  // the refusal to show, or '' when both pass. The repetition is compared here and never leaves
  // the page.
  function newPasswordRefusal(password, repetition) {
    if (password.length < 8) return '新密码太短了，至少 8 个字符。';
    if (repetition !== password) return '两遍新密码不一样。';
    return '';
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

    // Text from an entry, the server or an import, inside a line with text of our own: its
    // direction marks cannot reorder what stands around it.
    function bidiPart(text) {
      return el('span', { className: 'bidi-part', text, attrs: { dir: 'auto' } });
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
      // A sign-in card's line sits under the form: in a short window it is scrolled to.
      if (value !== '' && node.parentElement && node.parentElement.classList.contains('auth-card')) {
        node.scrollIntoView({ block: 'nearest' });
      }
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
      if (!state.busy) payOwedRefresh();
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
      const seconds = Number(state.preferences && state.preferences.clipboardClearSeconds) || 0;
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

    // ==== screen: shell — window chrome, account menu, Escape ====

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
        const uuid = overlay.id === 'editor' ? editorEntryUuid : state.selected;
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
      // A login may wait on the server: the line says so while the button is disabled.
      writeOutput('login-output', '正在登录…');
      const name = $('login-name').value.trim();
      let password = $('login-password').value;
      const remember = $('login-remember').checked;
      try {
        const status = await api.login(name, password);
        clearOutput('login-output');
        $('login-password').value = '';
        applyStatus(status);
        if (remember) {
          const failure = await rememberLogin(name, password);
          // The sign-in line is hidden with the view: the note goes where the vault opens.
          if (failure !== '' && status && status.bound) writeOutput('sync-output', failure, true);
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
        return '';
      } catch (err) {
        const failure = '这次登录没能记住密码（' + describeError(err) + '）—— 不影响使用。';
        writeOutput('login-output', failure, true);
        return failure;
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
      writeOutput('register-output', '正在创建加密云库…');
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
        clearOutput('register-output');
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

    // A recovery code breaks only between its groups of four, and its lines come out even.
    function writeRecoveryCode(node, code) {
      clearNode(node);
      const groups = String(code).split('-');
      groups.forEach((group, i) => {
        node.appendChild(el('span', { className: 'code-group', text: i < groups.length - 1 ? group + '-' : group }));
      });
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
      writeRecoveryCode($('new-vault-recovery-code'), code);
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
      const passwordRefusal = newPasswordRefusal(password, $('recover-new2').value);
      if (passwordRefusal !== '') {
        writeOutput('recover-output', passwordRefusal, true);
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
          writeRecoveryCode($('recover-new-code'), code);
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

    // Every screen's status line: a lock empties them with the secrets, so no message of the
    // last session greets the next one.
    const STATUS_LINES = [
      'login-output', 'register-output', 'recover-output', 'editor-output', 'paste-output', 'import-output',
      'password-output', 'recovery-output', 'settings-output', 'update-output', 'required-update-output', 'sync-output',
    ];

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
        for (const id of STATUS_LINES) clearOutput(id);
        refreshLoginButton();
      } catch (err) {
        // The host kept the vault open, yet the person asked (or the timer decided) that nothing
        // secret stays on screen: the secrets go all the same, the refusal shows on the screen in
        // view, and the auto-lock tries again.
        emptySecretScreens();
        showLockRefusal('锁定失败：' + describeError(err));
        resetAutoLockTimer();
      }
    }

    function emptySecretScreens() {
      clearDetail();
      if (isViewShown('detail')) showView('main');
      closeEditor();
      closeImport();
      closePasswordDialog();
      closeNewRecoveryDialog();
      emptyRecoverFields();
      if (isViewShown('recover')) showLogin();
      $('login-password').value = '';
      $('register-password').value = '';
      $('register-confirm').value = '';
      renderStrength();
      emptyVaultRecoveryDialog();
    }

    // On the line of the screen in view: the account centre's beside its lock button, a sign-in
    // screen's own, else the vault's (the settings have no line for it).
    function showLockRefusal(text) {
      if (isViewShown('account')) {
        showAccountPanel('security');
        writeOutput('recovery-output', text, true);
      } else if (isViewShown('register')) {
        writeOutput('register-output', text, true);
      } else if (isViewShown('login')) {
        writeOutput('login-output', text, true);
      } else {
        showView('main');
        writeOutput('sync-output', text, true);
      }
    }

    // ==== screen: vault list and detail ====

    function bindVault() {
      bindListWindow();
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
      const listing = refreshEntries();
      const listingTicket = sequences.entries;
      // A failed first listing must not read as an empty vault: it shows as a failure here.
      const shown = listing.catch((err) => {
        if (sequences.entries === listingTicket && isViewShown('main')) showListingFailure(err);
      });
      const [, , status] = await Promise.all([loadKinds(), shown, refreshStatus()]);
      return status;
    }

    // Set while the list on screen stands for a listing that failed, not for an empty vault.
    let listingFailure = '';

    function showListingFailure(err) {
      listingFailure = '没能读出条目列表：' + describeError(err);
      state.entries = [];
      drawRail();
      drawList();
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
      // Another keyword or kind is another list: it starts at its top, not where the last one was.
      const anotherList = keyword !== listedKeyword || state.kindFilter !== listedKind;
      listedKeyword = keyword;
      listedKind = state.kindFilter;
      forgetListingFailure();
      drawRail();
      if (anotherList) $('entry-list').scrollTop = 0;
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
          el('span', { className: 'kind-count', text: listingFailure ? '—' : String(row.count) }),
        );
        list.appendChild(el('li', {}, button));
      }
      // With a keyword the title counts the matches it lists; the rail keeps the vault's counts.
      const searched = listedKeyword !== '' ? state.entries.length : null;
      $('list-title').textContent = listingFailure
        ? (state.kindFilter ? active.label : '全部条目')
        : state.kindFilter
          ? active.label + '（' + (searched === null ? active.count : searched) + '）'
          : '全部条目（' + (searched === null ? state.total : searched) + '）';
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
      const kindEmpty = state.kindFilter ? !state.counts[state.kindFilter] : state.total === 0;
      if (listedKeyword !== '' && !kindEmpty) return '没有找到匹配的条目。';
      return state.kindFilter ? '这个类型下还没有条目。' : '还没有条目。点「新建」开始。';
    }

    function drawList() {
      const list = $('entry-list');
      const empty = $('list-empty');
      listed = state.entries.filter((entry) => entry);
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
      drawListWindow(list, true, false);
      armBanRefresh();
    }

    // A locked page keeps no entry rows; the next unlock draws them again.
    function emptyList() {
      invalidate('entries');
      listingFailure = '';
      state.entries = [];
      state.counts = {};
      state.total = 0;
      listed = [];
      listOffsets = null;
      listRows.clear();
      rowHeights.clear();
      listWindowKey = '';
      rovingUuid = null;
      clearNode($('entry-list'));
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
      for (const wanted of [rovingUuid, state.selected]) {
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
      node.classList.toggle('active', entry.uuid === state.selected);
      node.setAttribute('aria-selected', entry.uuid === state.selected ? 'true' : 'false');
      markTabStop(node, entry.uuid === listTabStop);
      node.setAttribute('aria-posinset', String(index + 1));
      node.setAttribute('aria-setsize', String(listed.length));
      return node;
    }

    // New spacers for every draw: a spacer reused at another place let the browser clamp the
    // scroll position to the list's old height while the rows were swapped.
    function spacer(height) {
      const node = el('li', { className: 'entry-spacer', attrs: { 'aria-hidden': 'true' } });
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
        }).observe(list);
      }
    }

    // Arrow keys move one row, Page Up/Down about a view, Home and End to the ends.
    function moveInList(list, event) {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const row = event.target.closest('.entry-row');
      if (!row) return;
      const at = listed.findIndex((entry) => entry.uuid === row.dataset.uuid);
      if (at < 0) return;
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
          attrs: { tabindex: '-1', role: 'option' },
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
          el('strong', { attrs: { title } }, bidiPart(title)),
          secondary.length ? el('small', {}, ...secondary) : null,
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
        if (state.detail) redrawDetailKeepingView();
      }, delay);
    }

    // The countdown redraws the drawer under a person reading it: what they revealed, the control
    // they were on and where they had scrolled stay as they were.
    function redrawDetailKeepingView() {
      const body = $('detail-body');
      const controls = () => Array.from(body.querySelectorAll('button, [href], [tabindex]'));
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

    async function toggleFavorite(uuid) {
      const entry = state.entries.find((e) => e && e.uuid === uuid);
      if (!entry) return;
      const wanted = !(entry.favorite === true);
      entry.favorite = wanted;
      drawList();
      try {
        await api.setEntryFavorite(uuid, wanted);
        // An earlier refused favourite's message no longer holds once one goes through.
        if ($('sync-output').classList.contains('error')) clearOutput('sync-output');
        // The change waits in the outbox: the pending count and the chip follow it.
        refreshStatus().catch(() => {});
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

    // Scrolls an entry's row into view by the known row heights (so a row not drawn yet is found
    // too), draws it there and, when asked, focuses it. Answers whether the row is listed.
    function bringRowIntoView(uuid, focus) {
      const list = $('entry-list');
      const index = uuid ? listed.findIndex((entry) => entry.uuid === uuid) : -1;
      if (index < 0) return false;
      const tops = offsets();
      if (tops[index] < list.scrollTop) list.scrollTop = tops[index];
      else if (tops[index + 1] > list.scrollTop + list.clientHeight) list.scrollTop = tops[index + 1] - list.clientHeight;
      drawListWindow(list, true, false);
      const kept = listRows.get(uuid);
      if (!kept) return false;
      if (focus) kept.node.focus({ preventScroll: true });
      kept.node.scrollIntoView({ block: 'nearest' });
      return true;
    }

    // The first row in view, else 新建 of an empty list.
    function focusListOrNew() {
      const row = firstRowInView($('entry-list'));
      if (row) row.node.focus({ preventScroll: true });
      else $('new-entry').focus();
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
      const cell = el('span', { className: 'field-value secret' + (multiline ? ' multiline' : ''), text: BULLETS, attrs: { dir: 'auto' } });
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
            el('h2', { attrs: { title } }, bidiPart(title)),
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
      const remove = el('button', { type: 'button', className: 'danger', on: { click: () => removeEntry(detail.uuid, remove) } }, icon('trash'), '删除');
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
            valueCell = el('span', { className: 'field-value' + (multiline ? ' multiline' : ''), text: field.value, attrs: { dir: 'auto' } });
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
          : el('span', { className: 'version' }, el('span', { className: 'dot dot-warn' }), '等待首次同步'),
      );
    }

    // After a round changed entries, the open drawer's version and sync mark follow; the rest of
    // the drawer stays as it is, so a revealed value or the focus inside it is not disturbed.
    async function followDrawerSyncMark() {
      const shown = state.detail;
      if (!shown || state.selected !== shown.uuid) return;
      const t = ticket('drawerMark');
      let fresh;
      try {
        fresh = await api.getEntry(shown.uuid);
      } catch (_) {
        return;
      }
      if (!isCurrent(t) || state.detail !== shown || !fresh) return;
      shown.version = fresh.version;
      shown.updated_at = fresh.updated_at;
      const footer = $('detail-body').querySelector(':scope > .detail-foot');
      if (footer) footer.replaceWith(detailFooter(shown));
    }

    function openPasswordHistory(detail) {
      const list = $('password-history-list');
      clearNode(list);
      const title = isNonEmptyTrimmed(detail.title) ? detail.title : '(无标题)';
      const records = Array.isArray(detail.password_history) ? detail.password_history : [];
      const heading = $('password-history-title');
      clearNode(heading);
      heading.append('密码历史 · ', bidiPart(title));
      heading.title = '密码历史 · ' + title;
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

    async function removeEntry(uuid, button) {
      // One delete at a time: the button says it is waiting, and a second press sends nothing.
      if (button) {
        if (button.disabled) return;
        button.disabled = true;
        button.setAttribute('aria-busy', 'true');
        button.lastChild.textContent = '正在删除…';
      }
      const t = ticket('entry');
      const at = listed.findIndex((entry) => entry.uuid === uuid);
      try {
        await api.deleteEntry(uuid);
        if (lockEpoch !== t.epoch) return;
        clearDetail();
        showView('main');
        await Promise.all([refreshEntries(), refreshStatus()]);
        // The row that took the deleted one's place, else the list's last, else 新建.
        const active = doc.activeElement;
        if (lockEpoch === t.epoch && isViewShown('main') && (!active || active === doc.body)) {
          const next = listed[Math.min(Math.max(at, 0), listed.length - 1)];
          if (!next || !bringRowIntoView(next.uuid, true)) focusListOrNew();
        }
      } catch (err) {
        if (!isCurrent(t)) return;
        showDetailError(describeError(err));
      }
    }

    // ==== screen: editor ====
    // The editor overlay: kind navigation, title picker, fields, notes, save. `state.editor.values`
    // keeps every key typed or loaded during one opening, whatever kind it belongs to; only the
    // keys of the current kind's table are ever sent, so a login password never lands in a bank
    // entry, while switching back shows it again.

    // Title choices of the kinds bank and game: free typing always wins, these only speed it up.
    const BANK_NAMES = [
      '国家开发银行', '中国进出口银行', '中国农业发展银行', '中国工商银行', '中国农业银行', '中国银行', '中国建设银行', '交通银行', '中国邮政储蓄银行', '招商银行',
      '上海浦东发展银行', '中信银行', '中国光大银行', '华夏银行', '中国民生银行', '广发银行', '平安银行', '兴业银行', '浙商银行', '恒丰银行', '渤海银行', '微众银行',
      '网商银行', '上海华瑞银行', '天津金城银行', '温州民商银行', '重庆富民银行', '四川新网银行', '湖南三湘银行', '安徽新安银行', '福建华通银行', '武汉众邦银行',
      '北京中关村银行', '江苏苏宁银行', '威海蓝海银行', '辽宁振兴银行', '吉林亿联银行', '梅州客商银行', '江西裕民银行', '无锡锡商银行', '北京银行', '天津银行', '河北银行',
      '唐山银行', '秦皇岛银行', '承德银行', '沧州银行', '邢台银行', '保定银行', '张家口银行', '衡水银行', '廊坊银行', '山西银行', '晋商银行', '内蒙古银行',
      '蒙商银行', '鄂尔多斯银行', '乌海银行', '盛京银行', '大连银行', '鞍山银行', '抚顺银行', '丹东银行', '锦州银行', '营口银行', '阜新银行', '辽沈银行', '铁岭银行',
      '朝阳银行', '盘锦银行', '葫芦岛银行', '吉林银行', '哈尔滨银行', '龙江银行', '上海银行', '江苏银行', '南京银行', '苏州银行', '江苏长江商业银行', '杭州银行',
      '宁波银行', '温州银行', '嘉兴银行', '湖州银行', '绍兴银行', '金华银行', '台州银行', '浙江泰隆商业银行', '浙江民泰商业银行', '浙江稠州商业银行', '宁波通商银行',
      '宁波东海银行', '徽商银行', '厦门国际银行', '厦门银行', '福建海峡银行', '泉州银行', '江西银行', '九江银行', '上饶银行', '赣州银行', '齐鲁银行', '青岛银行',
      '威海市商业银行', '日照银行', '烟台银行', '潍坊银行', '齐商银行', '东营银行', '泰安银行', '莱商银行', '德州银行', '枣庄银行', '济宁银行', '临商银行',
      '中原银行', '郑州银行', '洛阳银行', '焦作中旅银行', '汉口银行', '湖北银行', '长沙银行', '湖南银行', '广州银行', '珠海华润银行', '东莞银行', '广东南粤银行',
      '广东华兴银行', '广西北部湾银行', '柳州银行', '桂林银行', '海南银行', '重庆银行', '重庆三峡银行', '成都银行', '四川银行', '遂宁银行', '自贡银行', '泸州银行',
      '乐山市商业银行', '宜宾市商业银行', '雅安市商业银行', '达州银行', '绵阳市商业银行', '贵州银行', '贵阳银行', '富滇银行', '曲靖市商业银行', '西藏银行', '长安银行',
      '西安银行', '甘肃银行', '兰州银行', '青海银行', '宁夏银行', '石嘴山银行', '新疆银行', '乌鲁木齐银行', '昆仑银行', '哈密市商业银行', '库尔勒银行',
      '北京农村商业银行', '天津农村商业银行', '上海农村商业银行', '重庆农村商业银行', '深圳农村商业银行', '广州农村商业银行', '成都农村商业银行', '东莞农村商业银行',
      '青岛农村商业银行', '武汉农村商业银行', '无锡农村商业银行', '常熟农村商业银行', '张家港农村商业银行', '江阴农村商业银行', '苏州农村商业银行', '昆山农村商业银行',
      '紫金农村商业银行', '江南农村商业银行', '杭州联合农村商业银行', '宁波鄞州农村商业银行', '浙江农商联合银行', '浙江长兴农村商业银行', '浙江萧山农村商业银行',
      '浙江绍兴瑞丰农村商业银行', '浙江台州路桥农村商业银行', '浙江温州鹿城农村商业银行', '佛山农村商业银行', '广东南海农村商业银行', '广东顺德农村商业银行', '珠海农村商业银行',
      '中山农村商业银行', '厦门农村商业银行', '泉州农村商业银行', '海南农村商业银行', '辽宁农村商业银行', '河南农村商业银行', '贵州农村商业联合银行', '四川农村商业联合银行',
      '山西农村商业联合银行', '广西农村商业联合银行', '福建省农村信用社联合社', '广东省农村信用社联合社', '河北省农村信用社联合社', '江苏省农村信用社联合社', '江西省农村信用社联合社',
      '山东省农村信用社联合社', '湖北省农村信用社联合社', '湖南省农村信用社联合社', '云南省农村信用社联合社', '青海省农村信用社联合社', '新疆维吾尔自治区农村信用社联合社',
      '内蒙古自治区农村信用社联合社', '宁夏黄河农村商业银行', '陕西秦农农村商业银行', '汇丰银行（中国）', '渣打银行（中国）', '花旗银行（中国）', '东亚银行（中国）', '恒生银行（中国）',
      '星展银行（中国）', '华侨银行（中国）', '大华银行（中国）', '南洋商业银行（中国）', '富邦华一银行', '韩亚银行（中国）', '友利银行（中国）', '新韩银行（中国）',
      '企业银行（中国）', '三菱日联银行（中国）', '三井住友银行（中国）', '瑞穗银行（中国）', '法国兴业银行（中国）', '德意志银行（中国）', '摩根大通银行（中国）',
      '摩根士丹利国际银行（中国）', '瑞士银行（中国）', '国民银行（中国）', '盘谷银行（中国）',
    ];
    const BANK_SEARCH_WORDS = {
      中国工商银行: '工行 icbc',
      中国农业银行: '农行 abc',
      中国银行: '中行 boc',
      中国建设银行: '建行 ccb',
      交通银行: '交行 bcm',
      中国邮政储蓄银行: '邮储 邮政 psbc',
      招商银行: '招行 cmb',
      上海浦东发展银行: '浦发 spdb',
      中信银行: 'citic',
      中国光大银行: '光大 ceb',
      中国民生银行: '民生 cmbc',
      广发银行: '广发 gdb cgb',
      平安银行: '平安 pab',
      兴业银行: '兴业 cib',
      微众银行: '微众 webank',
      网商银行: '网商 mybank',
    };
    // [name, search words]; the first GAME_PLATFORM_COUNT are platforms, the rest games.
    const GAME_CHOICES = [
      ['Steam', 'steam 蒸汽'], ['WeGame', 'wegame 腾讯游戏平台'], ['Epic Games', 'epic'],
      ['PlayStation Network', 'psn playstation 索尼'], ['Xbox', 'xbox microsoft 微软'],
      ['Nintendo Account', 'switch 任天堂'], ['战网', 'battle.net 暴雪'], ['EA app', 'ea origin'],
      ['Ubisoft Connect', 'ubisoft uplay 育碧'], ['GOG', 'gog'], ['米哈游通行证', 'mihoyo hoyoverse'],
      ['网易游戏', 'netease'], ['腾讯游戏', 'tencent'], ['完美世界通行证', 'perfect world'], ['TapTap', 'taptap'],
      ['哔哩哔哩游戏', 'bilibili b服'], ['4399 游戏', '4399'], ['九游', '9game'], ['英雄联盟', 'lol league of legends'],
      ['王者荣耀', 'honor of kings'], ['和平精英', 'pubg mobile'], ['原神', 'genshin impact'],
      ['崩坏：星穹铁道', '星铁 honkai star rail'], ['崩坏3', 'honkai impact'], ['绝区零', 'zenless zone zero zzz'],
      ['地下城与勇士', 'dnf'], ['穿越火线', 'cf crossfire'], ['QQ 飞车', 'qq飞车'], ['逆战', 'nz'], ['永劫无间', 'naraka'],
      ['梦幻西游', '梦幻'], ['大话西游', '大话'], ['剑网3', '剑侠情缘网络版叁 jx3'], ['天涯明月刀', '天刀'], ['逆水寒', 'justice online'],
      ['魔兽世界', 'wow world of warcraft'], ['炉石传说', 'hearthstone'], ['守望先锋', 'overwatch'], ['暗黑破坏神', 'diablo'],
      ['星际争霸', 'starcraft'], ['DOTA 2', 'dota'], ['反恐精英 2', 'cs2 counter strike'], ['绝地求生', 'pubg'],
      ['Apex 英雄', 'apex legends'], ['无畏契约', 'valorant 瓦罗兰特'], ['使命召唤', 'call of duty cod'],
      ['彩虹六号：围攻', 'rainbow six siege r6'], ['战地', 'battlefield bf'], ['堡垒之夜', 'fortnite'],
      ['我的世界', 'minecraft mc'], ['Roblox', 'roblox'], ['最终幻想14', 'ff14 final fantasy xiv'],
      ['黑色沙漠', 'black desert'], ['激战2', 'guild wars 2 gw2'], ['流放之路', 'path of exile poe'],
      ['艾尔登法环', 'elden ring'], ['赛博朋克 2077', 'cyberpunk 2077'], ['巫师3', 'witcher 3'],
      ['GTA Online', 'gta5 grand theft auto'], ['荒野大镖客 Online', 'red dead redemption rdr2'],
      ['怪物猎人', 'monster hunter mh'], ['只狼', 'sekiro'], ['塞尔达传说', 'zelda'], ['宝可梦', 'pokemon'],
      ['动物森友会', 'animal crossing 动森'], ['马力欧卡丁车', 'mario kart'], ['第五人格', 'identity v'], ['阴阳师', 'onmyoji'],
      ['明日方舟', 'arknights'], ['碧蓝航线', 'azur lane'], ['少女前线', 'girls frontline'], ['蛋仔派对', 'egg party'],
      ['光·遇', 'sky 光遇'], ['部落冲突', 'clash of clans coc'], ['皇室战争', 'clash royale'], ['荒野乱斗', 'brawl stars'],
      ['糖豆人', 'fall guys'], ['Among Us', 'among us'],
    ];
    const GAME_PLATFORM_COUNT = 18;
    // Fields that take both columns besides the multiline ones.
    const WIDE_FIELD_KEYS = ['urls', 'private_key', 'bind_info', 'recovery_codes', 'address', 'mnemonic', 'api_token', 'console_url'];
    const BAN_DETAIL_KEYS = ['ban_duration', 'ban_unit', 'ban_until'];
    const BAN_UNIT_MS = { hour: 3600000, day: 86400000 };
    const DEFAULT_BAN_HOURS = '24';

    // The open pick list: the matches shown and the active position (-1 for none).
    const picker = { open: false, matches: [], active: -1 };
    const titleChoiceCache = {};
    // Set while the page itself moves the focus into the title, so that does not reopen the list.
    let focusingTitle = false;
    // The entry of the editor that closed last: focus goes back to its row.
    let editorEntryUuid = null;

    function bindEditor() {
      $('editor-kind').addEventListener('change', () => renderEditorFields());
      const name = $('editor-name');
      name.addEventListener('focus', () => {
        if (!focusingTitle) openBankNameOptions();
      });
      name.addEventListener('click', () => openBankNameOptions());
      name.addEventListener('input', () => openBankNameOptions());
      name.addEventListener('keydown', onTitleKeydown);
      const toggle = $('title-picker-toggle');
      // The toggle keeps the focus in the title input.
      toggle.addEventListener('mousedown', (event) => event.preventDefault());
      toggle.addEventListener('click', (event) => {
        event.stopPropagation();
        if (picker.open) closeBankNameOptions();
        else openBankNameOptions();
      });
      // Capturing, so a kind button that reopens the list is not closed by its own click.
      doc.addEventListener(
        'click',
        (event) => {
          if (!picker.open) return;
          const field = name.parentElement;
          if (field && field.contains(event.target)) return;
          closeBankNameOptions();
        },
        true,
      );
      $('editor-password-history').addEventListener('click', () => {
        if (state.editor && state.editor.detail) openPasswordHistory(state.editor.detail);
      });
      $('editor-cancel').addEventListener('click', () => closeEditor());
      $('editor-close').addEventListener('click', () => closeEditor());
      $('editor-save').addEventListener('click', () => saveEditor());
    }

    function kindFields(kind) {
      const found = (state.kinds || []).find((k) => k && k.value === kind);
      return found && Array.isArray(found.fields) ? found.fields.filter((f) => f && typeof f.key === 'string') : [];
    }

    function editorKind() {
      return $('editor-kind').value;
    }

    // The hidden selector is the one source of the kind; a kind it does not list yet (the kinds
    // failed to load) gets an option of its own rather than silently becoming another.
    function setEditorKind(kind) {
      const select = $('editor-kind');
      if (!Array.from(select.options).some((o) => o.value === kind)) {
        select.appendChild(el('option', { text: kindLabel(kind), attrs: { value: kind } }));
      }
      select.value = kind;
    }

    // Fills the editor's and the batch import's kind selectors; called when the kinds load.
    function fillKindOptions() {
      const kinds = (state.kinds || []).filter((k) => k && typeof k.value === 'string');
      const editorSelect = $('editor-kind');
      const keptEditorKind = editorSelect.value;
      const importSelect = $('import-kind');
      const keptImportKind = importSelect.value;
      for (const select of [editorSelect, importSelect]) {
        clearNode(select);
        for (const kind of kinds) {
          select.appendChild(el('option', { text: typeof kind.label === 'string' ? kind.label : kind.value, attrs: { value: kind.value } }));
        }
      }
      if (kinds.some((k) => k.value === keptImportKind)) importSelect.value = keptImportKind;
      if (state.editor && keptEditorKind) setEditorKind(keptEditorKind);
      renderEditorKindList();
    }

    function renderEditorKindList() {
      const nav = $('editor-kind-list');
      clearNode(nav);
      let group = null;
      for (const kind of state.kinds || []) {
        if (!kind || typeof kind.value !== 'string') continue;
        const ui = kindUi(kind.value);
        if (ui.group !== group) {
          group = ui.group;
          nav.appendChild(el('p', { className: 'editor-kind-group', text: group }));
        }
        nav.appendChild(
          el(
            'button',
            {
              type: 'button',
              className: 'editor-kind-button',
              dataset: { kind: kind.value },
              attrs: { 'aria-pressed': 'false' },
              on: {
                click: () => {
                  setEditorKind(kind.value);
                  renderEditorFields();
                  $('editor-name').focus();
                },
              },
            },
            icon(kindIcon(kind.value), 'kind-icon'),
            el('span', { text: typeof kind.label === 'string' ? kind.label : kind.value }),
          ),
        );
      }
    }

    function openEditor(detail) {
      const editing = Boolean(detail && typeof detail === 'object');
      let kind;
      if (editing) {
        kind = typeof detail.kind === 'string' && detail.kind !== '' ? detail.kind : 'login';
      } else {
        const first = (state.kinds || []).find((k) => k && typeof k.value === 'string');
        kind = state.kindFilter || (first ? first.value : 'login');
      }
      const values = {};
      if (editing && Array.isArray(detail.fields)) {
        for (const f of detail.fields) {
          if (f && typeof f.key === 'string') values[f.key] = typeof f.value === 'string' ? f.value : '';
        }
      }
      state.editor = { uuid: editing ? detail.uuid : null, isNew: !editing, detail: editing ? detail : null, values };
      $('editor-title').textContent = editing ? '编辑条目' : '新建条目';
      $('editor-save').textContent = editing ? '保存修改' : '保存条目';
      $('editor-mode-note').textContent = editing ? '修改会同步到已登录设备' : '保存后将自动加入当前类型';
      setEditorKind(kind);
      $('editor-name').value = editing && typeof detail.title === 'string' ? detail.title : '';
      $('editor-notes').value = editing && typeof detail.notes === 'string' ? detail.notes : '';
      resetPasteBox();
      clearOutput('editor-output');
      closeBankNameOptions();
      renderEditorFields();
      $('editor').hidden = false;
      $('editor-name').focus();
    }

    // Rebuilds the whole field area for the current kind; `values` keeps what was typed.
    function renderEditorFields() {
      const editor = state.editor;
      if (!editor) return;
      const kind = editorKind();
      const table = kindFields(kind);
      const ui = kindUi(kind);
      const ownCount = kind === 'game' ? Math.max(0, table.length - 3) : table.length;
      $('editor-subtitle').textContent = kindLabel(kind) + ' · ' + ownCount + ' 个专属字段';
      $('editor-detail-heading').textContent = ui.heading;

      const history = editor.detail && Array.isArray(editor.detail.password_history) ? editor.detail.password_history : [];
      const historyButton = $('editor-password-history');
      historyButton.hidden = history.length === 0;
      historyButton.textContent = history.length ? '密码历史 · ' + history.length : '';

      for (const button of $('editor-kind-list').querySelectorAll('button[data-kind]')) {
        const active = button.dataset.kind === kind;
        button.setAttribute('aria-pressed', active ? 'true' : 'false');
        button.classList.toggle('active', active);
        if (active && typeof button.scrollIntoView === 'function') button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      }

      drawTitleField(kind, ui);

      const container = $('editor-fields');
      clearNode(container);
      for (const def of table) {
        if (kind === 'game' && BAN_DETAIL_KEYS.includes(def.key)) continue;
        if (kind === 'game' && def.key === 'ban_status') {
          container.appendChild(banEditor(editor.values));
          continue;
        }
        container.appendChild(editorField(def, editor.values));
      }
    }

    function drawTitleField(kind, ui) {
      $('editor-name-label').textContent = ui.titleLabel || '标题';
      const input = $('editor-name');
      input.placeholder = ui.titlePlaceholder || '给这一条起个容易辨认的名称';
      const pickerMode = kind === 'bank' || kind === 'game';
      $('title-picker-toggle').hidden = !pickerMode;
      if (pickerMode) {
        input.setAttribute('role', 'combobox');
        input.setAttribute('aria-controls', 'bank-name-options');
        input.setAttribute('aria-autocomplete', 'list');
        // A list left open for the other picker kind is filtered again for this one.
        if (picker.open) openBankNameOptions();
        else input.setAttribute('aria-expanded', 'false');
      } else {
        closeBankNameOptions();
        for (const name of ['role', 'aria-controls', 'aria-autocomplete', 'aria-expanded', 'aria-activedescendant']) {
          input.removeAttribute(name);
        }
      }
    }

    function editorField(def, values) {
      const key = def.key;
      const id = 'field-' + key;
      const value = typeof values[key] === 'string' ? values[key] : '';
      const wide = def.ty === 'multiline' || WIDE_FIELD_KEYS.includes(key);
      const label = typeof def.label === 'string' && def.label !== '' ? def.label : key;
      const wrap = el('div', { className: 'editor-field' + (wide ? ' wide' : ''), dataset: { key } });
      if (def.ty === 'bool') {
        const box = el('input', { type: 'checkbox', attrs: { id } });
        box.checked = value === 'true';
        box.addEventListener('change', () => {
          values[key] = box.checked ? 'true' : 'false';
        });
        wrap.appendChild(el('label', { className: 'check editor-check' }, box, el('span', { text: label })));
        return wrap;
      }
      wrap.appendChild(el('label', { className: 'field-label', text: label, attrs: { for: id } }));
      let control;
      if (def.ty === 'multiline') {
        control = el('textarea', { attrs: { id, rows: 3, spellcheck: 'false', dir: 'auto' } });
      } else {
        control = el('input', {
          type: def.ty === 'secret' ? 'password' : 'text',
          attrs: { id, autocomplete: def.ty === 'secret' ? 'new-password' : 'off', spellcheck: 'false', dir: 'auto' },
        });
      }
      control.value = value;
      control.addEventListener('input', () => {
        values[key] = control.value;
      });
      if (def.ty === 'secret') {
        wrap.appendChild(el('div', { className: 'secret-input' }, control, secretToggle(control)));
      } else {
        wrap.appendChild(control);
      }
      return wrap;
    }

    function secretToggle(input) {
      const button = el('button', {
        type: 'button',
        className: 'icon-button small secret-toggle',
        attrs: { 'aria-label': '显示内容', title: '显示内容', 'aria-pressed': 'false' },
      });
      button.appendChild(icon('eye'));
      button.addEventListener('click', () => {
        const show = input.type === 'password';
        input.type = show ? 'text' : 'password';
        const text = show ? '隐藏内容' : '显示内容';
        clearNode(button);
        button.appendChild(icon(show ? 'eye-off' : 'eye'));
        button.setAttribute('aria-label', text);
        button.title = text;
        button.setAttribute('aria-pressed', show ? 'true' : 'false');
      });
      return button;
    }

    function option(value, text) {
      return el('option', { text, attrs: { value } });
    }

    // The game's ban: one selector standing for ban_status, with the duration row for a
    // temporary ban. A stored end is kept until the user changes something; any change counts
    // the duration again from now.
    function banEditor(values) {
      if (values.ban_status === 'temporary') {
        const until = Number(values.ban_until);
        if (!isNonEmptyTrimmed(values.ban_until) || !Number.isFinite(until) || until <= now()) {
          values.ban_status = 'none';
          for (const key of BAN_DETAIL_KEYS) values[key] = '';
        }
      }
      const select = el(
        'select',
        { attrs: { id: 'field-ban_status' } },
        option('none', '未封禁'),
        option('temporary', '临时封禁'),
        option('permanent', '永久封禁'),
      );
      select.value = ['none', 'temporary', 'permanent'].includes(values.ban_status) ? values.ban_status : 'none';
      const duration = el('input', {
        type: 'number',
        className: 'ban-duration',
        attrs: { id: 'field-ban_duration', min: 1, step: 1, 'aria-label': '封禁时长' },
      });
      duration.value = isNonEmptyTrimmed(values.ban_duration) ? values.ban_duration : DEFAULT_BAN_HOURS;
      const unit = el(
        'select',
        { className: 'ban-unit', attrs: { id: 'field-ban_unit', 'aria-label': '封禁时长单位' } },
        option('hour', '小时'),
        option('day', '天'),
      );
      unit.value = values.ban_unit === 'day' ? 'day' : 'hour';
      const preview = el('p', { className: 'ban-preview' });
      const row = el('div', { className: 'ban-duration-row' }, duration, unit, preview);

      function update(recalculate) {
        values.ban_status = select.value;
        if (select.value !== 'temporary') {
          row.hidden = true;
          for (const key of BAN_DETAIL_KEYS) values[key] = '';
          preview.textContent = '';
          return;
        }
        row.hidden = false;
        let amount = Number(duration.value);
        if (duration.value.trim() === '' || !Number.isFinite(amount)) amount = 1;
        amount = Math.max(1, amount);
        if (recalculate || !isNonEmptyTrimmed(values.ban_until)) {
          values.ban_duration = String(amount);
          values.ban_unit = unit.value;
          values.ban_until = String(now() + amount * BAN_UNIT_MS[unit.value === 'day' ? 'day' : 'hour']);
        }
        preview.textContent = '预计解封：' + formatTime(Number(values.ban_until));
      }
      select.addEventListener('change', () => update(true));
      duration.addEventListener('input', () => update(true));
      unit.addEventListener('change', () => update(true));
      update(false);

      return el(
        'div',
        { className: 'editor-field wide ban-field', dataset: { key: 'ban_status' } },
        el('label', { className: 'field-label', text: '账号状态', attrs: { for: 'field-ban_status' } }),
        select,
        row,
      );
    }

    // ---- title pick list (kinds bank and game) ----

    function lowerForUser(text) {
      return String(text).toLocaleLowerCase();
    }

    function titleChoices(kind) {
      if (titleChoiceCache[kind]) return titleChoiceCache[kind];
      let choices = [];
      if (kind === 'bank') {
        choices = BANK_NAMES.map((name) => ({ name, category: '', words: BANK_SEARCH_WORDS[name] || '' }));
      } else if (kind === 'game') {
        choices = GAME_CHOICES.map(([name, words], i) => ({ name, category: i < GAME_PLATFORM_COUNT ? '游戏平台' : '游戏', words }));
      }
      for (const choice of choices) choice.haystack = lowerForUser(choice.name + ' ' + choice.words);
      titleChoiceCache[kind] = choices;
      return choices;
    }

    function pickerKind() {
      const kind = editorKind();
      return kind === 'bank' || kind === 'game' ? kind : '';
    }

    function openBankNameOptions() {
      const kind = pickerKind();
      if (!state.editor || !kind) return;
      const input = $('editor-name');
      const query = lowerForUser(input.value.trim());
      const matches = titleChoices(kind).filter((c) => query === '' || c.haystack.includes(query));
      picker.matches = matches;
      picker.active = -1;
      const list = $('bank-name-options');
      clearNode(list);
      if (matches.length === 0) {
        const none = kind === 'bank' ? '没有匹配的银行，可直接使用当前名称' : '没有匹配的游戏或平台，可直接使用当前名称';
        list.appendChild(el('li', { className: 'title-option-empty', text: none, attrs: { role: 'presentation' } }));
      }
      matches.forEach((choice, i) => {
        list.appendChild(
          el(
            'li',
            {
              className: 'title-option',
              attrs: { id: 'bank-name-option-' + i, role: 'option', 'aria-selected': 'false' },
              on: {
                mousedown: (event) => event.preventDefault(),
                click: () => pickTitle(choice.name),
              },
            },
            el('span', { className: 'title-option-name', text: choice.name }),
            choice.category ? el('span', { className: 'title-option-category', text: choice.category }) : null,
          ),
        );
      });
      list.hidden = false;
      list.scrollTop = 0;
      picker.open = true;
      input.setAttribute('aria-expanded', 'true');
      input.removeAttribute('aria-activedescendant');
    }

    function closeBankNameOptions() {
      const list = $('bank-name-options');
      list.hidden = true;
      clearNode(list);
      picker.open = false;
      picker.matches = [];
      picker.active = -1;
      const input = $('editor-name');
      input.removeAttribute('aria-activedescendant');
      if (input.hasAttribute('role')) input.setAttribute('aria-expanded', 'false');
    }

    function pickTitle(name) {
      const input = $('editor-name');
      input.value = name;
      closeBankNameOptions();
      focusingTitle = true;
      try {
        input.focus();
      } finally {
        focusingTitle = false;
      }
    }

    function markActiveOption() {
      const input = $('editor-name');
      const items = $('bank-name-options').querySelectorAll('[role="option"]');
      items.forEach((item, i) => {
        const active = i === picker.active;
        item.setAttribute('aria-selected', active ? 'true' : 'false');
        item.classList.toggle('active', active);
        if (active) {
          if (typeof item.scrollIntoView === 'function') item.scrollIntoView({ block: 'nearest' });
          input.setAttribute('aria-activedescendant', item.id);
        }
      });
      if (picker.active < 0) input.removeAttribute('aria-activedescendant');
    }

    function onTitleKeydown(event) {
      if (!state.editor || !pickerKind()) return;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (!picker.open) openBankNameOptions();
        const n = picker.matches.length;
        if (n === 0) return;
        if (event.key === 'ArrowDown') picker.active = picker.active < 0 || picker.active >= n - 1 ? 0 : picker.active + 1;
        else picker.active = picker.active <= 0 ? n - 1 : picker.active - 1;
        markActiveOption();
      } else if (event.key === 'Enter') {
        if (picker.open && picker.active >= 0 && picker.matches[picker.active]) {
          event.preventDefault();
          pickTitle(picker.matches[picker.active].name);
        }
      } else if (event.key === 'Escape') {
        // Only closes the list: the drawer behind the editor stays open.
        event.preventDefault();
        event.stopPropagation();
        closeBankNameOptions();
      }
    }

    // ---- collect and save ----

    function collectFields() {
      const editor = state.editor;
      const fields = {};
      if (!editor) return fields;
      for (const def of kindFields(editorKind())) {
        const value = editor.values[def.key];
        if (value !== undefined && value !== null && value !== '') fields[def.key] = value;
      }
      return fields;
    }

    async function saveEditor() {
      const editor = state.editor;
      if (!editor || state.busy) return;
      setBusy(true);
      $('editor-save').disabled = true;
      clearOutput('editor-output');
      const detail = editor.detail;
      // The editor has no controls for the category and the tags: an edited entry keeps its own.
      const payload = {
        uuid: editor.uuid,
        kind: editorKind(),
        title: $('editor-name').value,
        category: detail && typeof detail.category === 'string' && detail.category !== '' ? detail.category : null,
        tags: detail && Array.isArray(detail.tags) ? detail.tags.filter((t) => typeof t === 'string') : [],
        notes: $('editor-notes').value,
        fields: collectFields(),
      };
      const epoch = lockEpoch;
      try {
        const answer = await api.saveEntry(payload);
        if (lockEpoch !== epoch) return;
        const uuid = answer && typeof answer.uuid === 'string' && answer.uuid !== '' ? answer.uuid : editor.uuid;
        if (state.editor === editor) closeEditor();
        // The pending count and the chip change with every save.
        await Promise.all([refreshEntries(), refreshStatus()]).catch(() => {});
        if (uuid && lockEpoch === epoch) {
          selectEntry(uuid);
          // The host lists newest first: the saved entry may have moved out of view.
          bringRowIntoView(uuid, true);
        }
      } catch (err) {
        if (state.editor === editor) writeOutput('editor-output', describeError(err), true);
      } finally {
        setBusy(false);
        $('editor-save').disabled = false;
      }
    }

    // Closes and empties the editor (also on lock): hidden controls would still hold secrets.
    function closeEditor() {
      closePasswordHistory();
      editorEntryUuid = state.editor ? state.editor.uuid : null;
      state.editor = null;
      closeBankNameOptions();
      $('editor').hidden = true;
      resetPasteBox();
      clearNode($('editor-fields'));
      $('editor-name').value = '';
      $('editor-notes').value = '';
      $('editor-password-history').hidden = true;
      clearOutput('editor-output');
    }

    // ==== screen: paste and import ====
    // Neither recognition stores anything: the paste box only fills the open editor, and the
    // batch import saves only after the user has seen (and could correct) every title.

    // Set after an import with failures: the button waits for a title to be edited.
    let importAwaitsEdit = false;

    function bindImport() {
      $('paste-fill').addEventListener('click', () => fillFromPaste());
      $('import-parse').addEventListener('click', () => parseImport());
      $('import-run').addEventListener('click', () => runImport());
      $('import-cancel').addEventListener('click', () => closeImport());
      onBusyChange(refreshImportButton);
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
      const editor = state.editor;
      if (!editor || state.busy) return;
      const text = $('paste-text').value;
      if (text.trim() === '') {
        writeOutput('paste-output', '先把要识别的内容粘到上面的框里。', true);
        return;
      }
      const kind = editorKind();
      setBusy(true);
      $('paste-fill').disabled = true;
      writeOutput('paste-output', '正在识别…');
      try {
        const answer = await api.parsePaste(kind, text);
        if (state.editor !== editor) return;
        const preview = answer && typeof answer === 'object' ? answer : {};
        if (typeof preview.kind === 'string' && preview.kind !== '' && preview.kind !== editorKind()) setEditorKind(preview.kind);
        const fields = preview.fields && typeof preview.fields === 'object' ? preview.fields : {};
        for (const [key, value] of Object.entries(fields)) {
          if (value === undefined || value === null) continue;
          const held = editor.values[key];
          // What the user already typed is never overwritten.
          if (held === undefined || held === null || held === '') editor.values[key] = String(value);
        }
        if (isNonEmptyTrimmed(preview.title) && $('editor-name').value.trim() === '') $('editor-name').value = preview.title;
        if (isNonEmptyTrimmed(preview.notes) && $('editor-notes').value.trim() === '') $('editor-notes').value = preview.notes;
        renderEditorFields();
        writeOutput('paste-output', pasteSummary(preview), false);
        if (preview.needs_title === true) $('editor-name').focus();
      } catch (err) {
        if (state.editor === editor) writeOutput('paste-output', describeError(err), true);
      } finally {
        setBusy(false);
        $('paste-fill').disabled = false;
      }
    }

    function emptyImport() {
      invalidate('import');
      state.import = null;
      importAwaitsEdit = false;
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

    function refreshImportButton() {
      const rows = state.import || [];
      $('import-run').disabled = !(
        rows.length > 0 &&
        rows.every((row) => row.title.trim() !== '') &&
        !state.busy &&
        !importAwaitsEdit
      );
    }

    async function parseImport() {
      if (state.busy) return;
      const text = $('import-text').value;
      if (text.trim() === '') {
        writeOutput('import-output', '先把要导入的内容粘到上面的框里。', true);
        return;
      }
      const t = ticket('import');
      setBusy(true);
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
        setBusy(false);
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
      if (!rows || rows.length === 0 || state.busy) return;
      const epoch = lockEpoch;
      setBusy(true);
      refreshImportButton();
      // 取消 stays usable: it closes the overlay and the run stops after the row on its way.
      writeOutput('import-output', '正在导入…');
      let saved = 0;
      const failed = [];
      const notes = [];
      try {
        // One at a time, in preview order; a failure does not stop the rows after it.
        for (const row of rows) {
          if (lockEpoch !== epoch || state.import !== rows) break;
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
          } catch (err) {
            failed.push(row);
            notes.push(title + '：' + describeError(err));
          }
        }
        await Promise.all([refreshEntries(), refreshStatus()]).catch(() => {});
      } finally {
        setBusy(false);
      }
      if (lockEpoch !== epoch || state.import !== rows) return;
      if (failed.length === 0) {
        closeImport();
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

    // ==== screen: sync and conflicts ====
    // The page decides nothing about synchronisation: it starts a round on demand and shows what
    // the host reports. `state.syncError` outlives status refreshes, which redraw the chip.

    function bindSync() {
      $('sync-state').addEventListener('click', () => doSync());
      $('settings-save-server').addEventListener('click', () => saveServerUrl());
      $('settings-save-poll').addEventListener('click', () => savePollInterval());
    }

    // The account centre and the settings' top bar draw these lines; until their markup holds
    // them there is nothing to write.
    function writeIfPresent(id, text) {
      const node = doc.getElementById(id);
      if (node) node.textContent = text;
    }

    // Every status snapshot passes through here before anything else is drawn.
    function applyStatus(status) {
      if (!status || typeof status !== 'object') return;
      state.status = status;
      const bound = status.bound === true;
      const login = typeof status.login_name === 'string' ? status.login_name : '';
      writeIfPresent('settings-account', bound ? '已接账号：' + login : '本地库（还没有接账号）');
      const name = bound && login.trim() !== '' ? login : '本地用户';
      $('account-name').textContent = name;
      writeIfPresent('account-center-name', name);
      // These lines are cut to one line: the tooltip carries the whole text.
      for (const id of ['settings-account', 'account-name', 'account-center-name']) {
        const node = doc.getElementById(id);
        if (node) node.title = node.textContent;
      }
      writeIfPresent('account-profile-name', name);
      $('account-id').textContent = bound ? '密库已安全解锁' : '仅保存在这台设备';
      writeIfPresent('account-profile-login', bound && login.trim() !== '' ? login : '未绑定账号');
      const conflicts = Number(status.conflicts) || 0;
      const pending = Number(status.pending) || 0;
      writeIfPresent('account-entry-count', String(Number(status.entries) || 0));
      writeIfPresent('account-conflict-count', conflicts + ' 项');
      writeIfPresent('account-last-sync', status.last_sync_at ? formatTime(status.last_sync_at) : '尚未同步');
      let summary = '已同步';
      if (!bound) summary = '仅本机';
      else if (state.syncError) summary = '同步异常';
      else if (conflicts > 0) summary = conflicts + ' 项冲突';
      else if (pending > 0) summary = pending + ' 项待同步';
      writeIfPresent('account-sync-summary', summary);
      // A background refresh must not wipe an address the user is typing.
      const server = $('settings-server');
      if (doc.activeElement !== server) server.value = typeof status.server_url === 'string' ? status.server_url : '';
      drawSyncChip();
      syncAutoLockWithStatus();
    }

    function setChip(text, tone, title) {
      const chip = $('sync-state');
      chip.className = tone ? 'chip ' + tone : 'chip';
      const label = chip.querySelector('.chip-text');
      if (label) label.textContent = text;
      else chip.textContent = text;
      chip.title = title;
      chip.setAttribute('aria-label', text);
    }

    function isOfflineUnlock(status) {
      return Boolean(status && status.unlocked === true && status.bound === true && status.server_authenticated === false);
    }

    // First rule that applies; a failure comes before the pending count.
    function drawSyncChip() {
      const status = state.status || {};
      const conflicts = Number(status.conflicts) || 0;
      const pending = Number(status.pending) || 0;
      $('sync-state').setAttribute('aria-busy', syncRunning ? 'true' : 'false');
      if (syncRunning) {
        // A round the person started: the chip says so and takes no second click.
        setChip('正在同步…', 'pending', '正在同步，请稍候');
        $('sync-state').disabled = true;
        return;
      }
      if (isOfflineUnlock(status)) {
        setChip('离线使用中', 'pending', '本地记录可以继续查看和修改；联网后请锁定并重新登录，再进行同步');
      } else if (state.syncError) {
        setChip('同步失败', 'warn', state.syncError);
      } else if (conflicts > 0) {
        setChip('冲突 ' + conflicts + ' 条', 'warn', '有改动撞在一起了，去「设置 → 冲突」里选一个版本');
      } else if (pending > 0) {
        setChip('待同步 ' + pending + ' 条', 'pending', '点一下立即同步');
      } else if (status.bound !== true) {
        setChip('未接账号', '', '本地库的数据不会离开这台机器');
      } else {
        setChip('已同步', 'ok', '已经是最新的');
      }
      $('sync-state').disabled = !networkAvailable();
    }

    async function refreshStatus() {
      const t = ticket('status');
      const status = await api.status();
      if (isCurrent(t)) applyStatus(status);
      return status;
    }

    async function doSync() {
      if (state.busy) return;
      if (!networkAvailable()) {
        if (state.updatePolicyState === 'required') renderRequiredUpdate(state.update || {});
        else setChip('联网功能已暂停', 'warn', '重新连接网络并确认当前版本后会自动恢复');
        return;
      }
      if (isOfflineUnlock(state.status)) {
        setChip('请联网后重新登录', 'warn', '当前是离线解锁。请连接网络，锁定栖云后重新登录，再同步本机修改。');
        return;
      }
      setBusy(true);
      syncRunning = true;
      drawSyncChip();
      try {
        const report = await api.syncNow();
        const error = report && typeof report.error === 'string' ? report.error : '';
        state.syncError = error;
        state.lastSync = report;
        // A round refused for an old version reports it inside the answer: same rule as the
        // background rounds.
        if (error !== '' && isUpgradeRequiredError(error)) pauseForUpgrade(error);
        await Promise.all([refreshEntries().then(followDrawerSyncMark), refreshStatus()]);
      } catch (err) {
        state.syncError = describeError(err);
        if (isUpgradeRequiredError(state.syncError)) promoteUpgradeError(state.syncError);
        await refreshStatus().catch(() => {});
      } finally {
        syncRunning = false;
        drawSyncChip();
        setBusy(false);
      }
    }

    let syncRunning = false;

    function onPolledSync(report) {
      state.lastSync = report;
      const error = report && typeof report.error === 'string' ? report.error : '';
      if (error !== '') {
        state.syncError = error;
        if (isUpgradeRequiredError(error)) {
          pauseForUpgrade(error);
          return;
        }
      } else if (report && (Number(report.pulled) > 0 || Number(report.pushed) > 0)) {
        // A round that moved records reached the server: an earlier failure no longer holds, and
        // the chip's tooltip must not keep saying it did.
        state.syncError = '';
      }
      // A round that changed entries while the person waits for an operation of theirs leaves
      // its refresh owed: later rounds may change nothing, and the pulled entries must appear.
      if (roundChangedEntries(report)) refreshOwed = true;
      if (state.busy) return;
      if (!refreshOwed) {
        refreshStatus().catch(() => {});
        return;
      }
      refreshOwed = false;
      Promise.all([refreshEntries().then(followDrawerSyncMark), refreshStatus()]).catch(() => {});
    }

    let refreshOwed = false;

    function payOwedRefresh() {
      if (!refreshOwed) return;
      refreshOwed = false;
      if (!state.status || state.status.unlocked !== true) return;
      Promise.all([refreshEntries().then(followDrawerSyncMark), refreshStatus()]).catch(() => {});
    }

    // A round that pulled nothing, pushed nothing and left the conflicts as they were changed no
    // entry: listing and drawing thousands of rows again every few seconds would keep an idle
    // page busy. A failed round counts as a change: it may have stored pages before it failed.
    function roundChangedEntries(report) {
      if (!report || typeof report !== 'object') return true;
      if (typeof report.error === 'string' && report.error !== '') return true;
      if (Number(report.pulled) > 0 || Number(report.pushed) > 0) return true;
      const known = state.status ? Number(state.status.conflicts) || 0 : NaN;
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
      try {
        status = await api.setServerUrl($('settings-server').value.trim());
      } catch (err) {
        writeOutput('settings-output', describeError(err), true);
        return;
      }
      applyStatus(status);
      // The new server may demand another minimum version: everything online waits for its answer.
      state.update = null;
      state.updatePolicyState = 'checking';
      applyNetworkAvailability();
      $('required-update').hidden = true;
      $('optional-update-banner').hidden = true;
      writeOutput('settings-output', '已保存，正在检查新服务端的版本策略…');
      const answer = await checkForUpdate({ silent: true, afterCurrent: true });
      if (answer !== null && answer !== undefined) writeOutput('settings-output', '已保存。');
    }

    async function savePollInterval() {
      const seconds = parseInt($('settings-poll').value, 10);
      if (!Number.isFinite(seconds) || seconds < 0) {
        writeOutput('settings-output', '请填一个不小于 0 的秒数（0 = 关闭自动同步）。', true);
        return;
      }
      try {
        const status = await api.setPollInterval(seconds);
        applyStatus(status);
        const effective = status && status.poll_interval_secs !== undefined ? Number(status.poll_interval_secs) : seconds;
        $('settings-poll').value = String(effective);
        writeOutput('settings-output', effective === 0 ? '自动同步已关闭。' : '每 ' + effective + ' 秒检查一次。');
      } catch (err) {
        writeOutput('settings-output', describeError(err), true);
      }
    }

    function fillSettingsFields() {
      if (state.status) $('settings-poll').value = String(state.status.poll_interval_secs);
    }

    async function loadConflicts(keepPlaces) {
      const t = ticket('conflicts');
      let list = [];
      try {
        const answer = await api.conflicts();
        list = Array.isArray(answer) ? answer.filter((c) => c && typeof c === 'object') : [];
      } catch (_) {
        list = [];
      }
      if (!isCurrent(t)) return;
      state.conflicts = list;
      drawConflicts(keepPlaces);
    }

    // The rows on screen, in order, and those settled from here ({uuid → use_local}). A settled
    // row keeps its place, drawn as settled, until the list is opened again: were it removed,
    // the next row's buttons would move up under the pointer and a second click would settle a
    // conflict the person never looked at.
    let conflictsOnScreen = [];
    const settledHere = new Map();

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

    function drawConflicts(keepPlaces) {
      const list = $('conflict-list');
      clearNode(list);
      $('conflict-hint').hidden = state.conflicts.length > 0;
      conflictsOnScreen = conflictRowsToDraw(keepPlaces === true);
      for (const { conflict, settled } of conflictsOnScreen) {
        const uuid = conflict.uuid;
        const title = isNonEmptyTrimmed(conflict.title) ? conflict.title : String(uuid);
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
          api.resolveConflict(uuid, useLocal).then(
            () => {
              settledHere.set(uuid, useLocal);
              return loadConflicts(true);
            },
            () => {
              keepMine.disabled = false;
              takeServer.disabled = false;
            },
          );
        };
        keepMine.addEventListener('click', () => settle(true));
        takeServer.addEventListener('click', () => settle(false));
        list.appendChild(
          el(
            'li',
            { className: 'conflict-row' + (settled !== null ? ' settled' : '') },
            el('span', { className: 'conflict-title', attrs: { title } }, bidiPart(title)),
            el('span', { className: 'conflict-actions' }, keepMine, takeServer),
          ),
        );
      }
    }

    // ==== screen: account centre ====
    // Devices, the master password and the recovery code. A new recovery code is shown once, in
    // one dialog that lets go only after the user says it was written down: the previous code
    // stops working the moment the host answers.

    const RECOVERY_REFUSAL_TAIL =
      '如果刚才那一步是「换密码」，它**已经生效**了，而旧恢复码已经作废 —— ' +
      '请立刻到「设置 → 重新生成恢复码」再取一份并抄下来。';

    function bindAccount() {
      for (const tab of doc.querySelectorAll('[data-account-tab]')) {
        tab.addEventListener('click', () => showAccountPanel(tab.dataset.accountTab));
      }
      $('account-back').addEventListener('click', () => showView('main'));
      $('account-refresh').addEventListener('click', () => loadAccountCenter());
      $('account-refresh-devices').addEventListener('click', () => loadDevices());
      $('to-change-password').addEventListener('click', openPasswordDialog);
      $('password-cancel').addEventListener('click', closePasswordDialog);
      $('password-save').addEventListener('click', () => savePassword());
      $('to-regenerate-recovery').addEventListener('click', () => regenerateRecovery());
      $('new-recovery-copy').addEventListener('click', (event) =>
        copyToClipboard(state.pendingNewRecovery, event.currentTarget),
      );
      $('new-recovery-ack').addEventListener('change', () => {
        $('new-recovery-done').disabled = !$('new-recovery-ack').checked;
      });
      $('new-recovery-done').addEventListener('click', finishNewRecoveryDialog);
      $('account-lock').addEventListener('click', () => lockVault());
    }

    function openAccount() {
      showAccountPanel('overview');
      showView('account');
      return loadAccountCenter();
    }

    // The status fills the overview and the profile; both requests go out at once.
    function loadAccountCenter() {
      return Promise.all([refreshStatus().catch(() => null), loadDevices()]);
    }

    function showAccountPanel(name) {
      for (const tab of doc.querySelectorAll('[data-account-tab]')) {
        tab.classList.toggle('active', tab.dataset.accountTab === name);
      }
      for (const panel of doc.querySelectorAll('[data-account-panel]')) {
        panel.hidden = panel.dataset.accountPanel !== name;
      }
    }

    async function loadDevices() {
      const t = ticket('devices');
      let list = [];
      let failure = '';
      // Until the server answers there is no count to show: "0 台" would be a wrong answer.
      showDevicesLoading();
      try {
        const answer = await api.devices();
        list = Array.isArray(answer) ? answer.filter((d) => d && typeof d === 'object') : [];
      } catch (err) {
        failure = describeError(err);
      }
      if (!isCurrent(t)) return;
      state.devices = list;
      drawDevices(failure);
    }

    function showDevicesLoading() {
      $('account-device-count').textContent = '—';
      $('account-device-badge').textContent = '—';
      $('account-refresh-devices').disabled = true;
      const list = $('device-list');
      list.setAttribute('aria-busy', 'true');
      if (state.devices.length === 0) {
        clearNode(list);
        list.appendChild(el('li', { className: 'device-row muted', text: '正在读取设备列表…' }));
      }
    }

    function drawDevices(failure) {
      const list = $('device-list');
      $('account-refresh-devices').disabled = false;
      list.removeAttribute('aria-busy');
      clearNode(list);
      const count = state.devices.length;
      $('account-device-count').textContent = count + ' 台';
      $('account-device-badge').textContent = String(count);
      if (failure) {
        list.appendChild(el('li', { className: 'device-row muted', text: '拿不到设备列表：' + failure }));
        return;
      }
      if (count === 0) {
        list.appendChild(el('li', { className: 'device-row muted', text: '还没有别的设备登录过。' }));
        return;
      }
      for (const device of state.devices) list.appendChild(deviceRow(device));
    }

    function deviceRow(device) {
      const name = typeof device.device_name === 'string' ? device.device_name : '';
      const seen = formatTime(device.last_seen_at);
      const row = el(
        'li',
        { className: 'device-row' + (device.revoked === true ? ' revoked' : '') },
        el('span', { className: 'device-icon' }, icon('monitor')),
        el(
          'div',
          { className: 'device-text' },
          el('strong', {
            className: 'device-name',
            text: name + (device.current === true ? '（当前设备）' : ''),
            attrs: { title: name + (device.current === true ? '（当前设备）' : '') },
          }),
          el('span', { className: 'muted', text: '上次活跃 ' + seen }),
        ),
      );
      // Signing this device out from here would look like an unexplained disconnection; the way
      // to leave is to lock. Revoked devices stay listed, without the action.
      if (device.current !== true && device.revoked !== true) {
        const revoke = el('button', { type: 'button', className: 'danger small', text: '踢下线' });
        revoke.addEventListener('click', () => {
          revoke.disabled = true;
          api.revokeDevice(device.device_id).then(
            () => loadDevices(),
            () => {
              revoke.disabled = false;
            },
          );
        });
        row.appendChild(revoke);
      }
      return row;
    }

    function emptyPasswordFields() {
      $('password-old').value = '';
      $('password-new').value = '';
      $('password-new2').value = '';
    }

    function openPasswordDialog() {
      emptyPasswordFields();
      clearOutput('password-output');
      $('password').hidden = false;
      $('password-old').focus();
    }

    // Closes and empties the password-change dialog (also on lock).
    function closePasswordDialog() {
      $('password').hidden = true;
      emptyPasswordFields();
    }

    async function savePassword() {
      if (state.busy) return;
      let oldPassword = $('password-old').value;
      let newPassword = $('password-new').value;
      if (oldPassword === '') {
        writeOutput('password-output', '请填当前密码。', true);
        return;
      }
      const passwordRefusal = newPasswordRefusal(newPassword, $('password-new2').value);
      if (passwordRefusal !== '') {
        writeOutput('password-output', passwordRefusal, true);
        return;
      }
      setBusy(true);
      $('password-save').disabled = true;
      writeOutput('password-output', '正在修改密码…');
      try {
        const result = await api.changePassword(oldPassword, newPassword);
        clearOutput('password-output');
        oldPassword = '';
        newPassword = '';
        const code = result && typeof result === 'object' ? result.recovery_code : undefined;
        const refusal = showNewRecoveryDialog(code);
        if (refusal === '') {
          closePasswordDialog();
          refreshStatus().catch(() => {});
        } else {
          emptyPasswordFields();
          writeOutput('password-output', refusal, true);
        }
      } catch (err) {
        writeOutput('password-output', describeError(err), true);
      } finally {
        oldPassword = '';
        newPassword = '';
        setBusy(false);
        $('password-save').disabled = false;
      }
    }

    // Replaces the recovery material only; the password and the vault key stay. Also the remedy
    // when the last step of a password change failed.
    async function regenerateRecovery() {
      if (state.busy) return;
      setBusy(true);
      $('to-regenerate-recovery').disabled = true;
      writeOutput('recovery-output', '正在生成…');
      try {
        const code = await api.regenerateRecovery();
        clearOutput('recovery-output');
        const refusal = showNewRecoveryDialog(code);
        if (refusal !== '') writeOutput('recovery-output', refusal, true);
      } catch (err) {
        writeOutput('recovery-output', describeError(err), true);
      } finally {
        setBusy(false);
        $('to-regenerate-recovery').disabled = false;
      }
    }

    // Opens the dialog with a new code and answers ''; anything that is not a code is refused
    // with the text to show instead: a tickable box under an empty code would invite the user to
    // confirm a code they never received.
    function showNewRecoveryDialog(code) {
      if (!isRecoveryCodeText(code)) {
        return '没有拿到新的恢复码（收到的是：' + codeJson(code) + '）。' + RECOVERY_REFUSAL_TAIL;
      }
      state.pendingNewRecovery = code;
      $('new-recovery-code').textContent = code;
      $('new-recovery-ack').checked = false;
      $('new-recovery-done').disabled = true;
      setCopyLabel($('new-recovery-copy'), '复制');
      $('new-recovery').hidden = false;
      $('new-recovery-ack').focus();
      return '';
    }

    function finishNewRecoveryDialog() {
      if (!$('new-recovery-ack').checked) return;
      closeNewRecoveryDialog();
      refreshStatus().catch(() => {});
    }

    // Closes and empties the new recovery-code dialog with its pending code (also on lock).
    function closeNewRecoveryDialog() {
      $('new-recovery-code').textContent = '';
      $('new-recovery-ack').checked = false;
      $('new-recovery-done').disabled = true;
      state.pendingNewRecovery = '';
      $('new-recovery').hidden = true;
    }

    // ==== screen: settings ====
    // The four preferences live only in this web view's local storage: they never reach the host.

    // Member by member: anything unreadable or foreign keeps its default (the safe state).
    function loadPreferences() {
      const prefs = Object.assign({}, DEFAULT_PREFERENCES);
      let stored;
      try {
        const text = win.localStorage.getItem(PREFERENCES_KEY);
        stored = text === null || text === undefined ? {} : JSON.parse(text);
      } catch (_) {
        return prefs;
      }
      if (!stored || typeof stored !== 'object') return prefs;
      if (THEMES.includes(stored.theme)) prefs.theme = stored.theme;
      if (DENSITIES.includes(stored.density)) prefs.density = stored.density;
      const minutes = Number(stored.autoLockMinutes);
      if (AUTO_LOCK_MINUTES.includes(minutes)) prefs.autoLockMinutes = minutes;
      const seconds = Number(stored.clipboardClearSeconds);
      if (CLIPBOARD_CLEAR_SECONDS.includes(seconds)) prefs.clipboardClearSeconds = seconds;
      return prefs;
    }

    function savePreferences() {
      const p = state.preferences;
      const text = JSON.stringify({
        theme: p.theme,
        density: p.density,
        autoLockMinutes: p.autoLockMinutes,
        clipboardClearSeconds: p.clipboardClearSeconds,
      });
      try {
        win.localStorage.setItem(PREFERENCES_KEY, text);
      } catch (_) {
        // storage refused: the values live in memory until the page closes
      }
    }

    function colorSchemeQuery() {
      return typeof win.matchMedia === 'function' ? win.matchMedia('(prefers-color-scheme: light)') : null;
    }

    function bindSettings() {
      for (const tab of doc.querySelectorAll('[data-settings-tab]')) {
        tab.addEventListener('click', () => showSettingsPanel(tab.dataset.settingsTab));
      }
      $('settings-back').addEventListener('click', () => showView('main'));
      for (const id of ['settings-theme', 'settings-density', 'settings-auto-lock', 'settings-clipboard-clear']) {
        $(id).addEventListener('change', updatePreferencesFromControls);
      }
      const query = colorSchemeQuery();
      if (query) {
        const follow = () => {
          if (state.preferences.theme === 'system') applyPreferences();
        };
        if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
        else if (typeof query.addListener === 'function') query.addListener(follow);
      }
      // Only presses count as input: pointer moves and wheel scrolling do not keep a vault open.
      doc.addEventListener('pointerdown', resetAutoLockTimer, true);
      doc.addEventListener('keydown', resetAutoLockTimer, true);
    }

    function openSettings() {
      showSettingsPanel('general');
      showView('settings');
      // No control shows an empty value while the refresh runs.
      fillSettingsFields();
      applyPreferences();
      return Promise.all([refreshStatus().catch(() => null), loadDevices(), loadConflicts()]).then(() =>
        fillSettingsFields(),
      );
    }

    function showSettingsPanel(name) {
      for (const tab of doc.querySelectorAll('[data-settings-tab]')) {
        tab.classList.toggle('active', tab.dataset.settingsTab === name);
      }
      for (const panel of doc.querySelectorAll('[data-settings-panel]')) {
        panel.hidden = panel.dataset.settingsPanel !== name;
      }
    }

    function resolvedTheme() {
      const theme = state.preferences.theme;
      if (theme === 'dark' || theme === 'light') return theme;
      const query = colorSchemeQuery();
      return query && query.matches ? 'light' : 'dark';
    }

    function applyPreferences() {
      const p = state.preferences;
      doc.body.setAttribute('data-app-theme', resolvedTheme());
      doc.body.classList.toggle('management-compact', p.density === 'compact');
      $('settings-theme').value = p.theme;
      $('settings-density').value = p.density;
      $('settings-auto-lock').value = String(p.autoLockMinutes);
      $('settings-clipboard-clear').value = String(p.clipboardClearSeconds);
      $('privacy-lock-summary').textContent =
        p.autoLockMinutes === 0 ? PRIVACY_OFF : '无操作 ' + p.autoLockMinutes + ' 分钟后自动锁定';
      $('privacy-clipboard-summary').textContent =
        p.clipboardClearSeconds === 0 ? PRIVACY_OFF : '复制敏感信息后 ' + p.clipboardClearSeconds + ' 秒自动清除';
      resetAutoLockTimer();
    }

    function numberOrZero(text) {
      const n = Number(text);
      return Number.isFinite(n) ? n : 0;
    }

    // A change takes effect at once; there is no save button.
    function updatePreferencesFromControls() {
      state.preferences = {
        theme: $('settings-theme').value,
        density: $('settings-density').value,
        autoLockMinutes: numberOrZero($('settings-auto-lock').value),
        clipboardClearSeconds: numberOrZero($('settings-clipboard-clear').value),
      };
      savePreferences();
      applyPreferences();
    }

    function cancelAutoLockTimer() {
      if (state.autoLockTimer) {
        win.clearTimeout(state.autoLockTimer);
        state.autoLockTimer = null;
      }
    }

    function autoLockWanted() {
      const minutes = Number(state.preferences && state.preferences.autoLockMinutes) || 0;
      return Boolean(state.status && state.status.unlocked === true) && minutes !== 0 ? minutes : 0;
    }

    function armAutoLockTimer(minutes) {
      state.autoLockTimer = win.setTimeout(() => {
        state.autoLockTimer = null;
        lockVault();
      }, minutes * 60 * 1000);
    }

    // On every press in the page and every application of the preferences.
    function resetAutoLockTimer() {
      cancelAutoLockTimer();
      const minutes = autoLockWanted();
      if (minutes !== 0) armAutoLockTimer(minutes);
    }

    // Keeps the auto-lock timer in step with the vault on every applied status. A pending timer
    // runs on: the refreshes after background rounds must never postpone the lock.
    function syncAutoLockWithStatus() {
      const minutes = autoLockWanted();
      if (minutes === 0) cancelAutoLockTimer();
      else if (!state.autoLockTimer) armAutoLockTimer(minutes);
    }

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
      $('sync-state').disabled = !online || syncRunning;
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
            flowCheck(shown === state.pendingNewRecovery, '对话框里的恢复码和页面手里的那份不一样');
            const length = shown.length;
            // Read and checked: the code leaves the document before the next step.
            closeNewRecoveryDialog();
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
            state.update = null;
            state.updatePolicyState = 'checking';
            applyNetworkAvailability();
            clearOutput('settings-output');
            const answer = await checkForUpdate({ silent: true, afterCurrent: true, output: 'settings-output' });
            flowCheck(answer !== null && answer !== undefined, '版本策略检查没通过：' + $('settings-output').textContent);
            flowCheck(networkAvailable(), '服务端要求先更新：' + describeError(answer && answer.force_reason));
            return url + '（版本策略：' + state.updatePolicyState + '）';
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
      $('settings-sidebar-version').textContent = '栖云 v' + text + ' · Linux x64';
      $('about-version').textContent = '版本 ' + text + ' · Linux x64';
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
