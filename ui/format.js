// Pure rules with no page state: error texts, the enforced-upgrade reason, times and dates,
// ban countdowns, password strength, address checks. The page tests' tables read them through
// createApp(...).helpers. Owns: no node and no state. Uses: nothing of the other files.
(function (tuq) {
  'use strict';

  // The product's download page; a build setting. Only https addresses are ever opened.
  const UPDATE_DOWNLOAD_PAGE = 'https://tuq.example.com/download';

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

  function now() {
    return Date.now();
  }

  // The badge of an entry's summary: a passed temporary ban reads as normal.
  function displayEntryStatus(status) {
    if (!status || typeof status !== 'object') return null;
    if (status.kind === 'temporary_ban') {
      const left = remainingBanTime(status.until, now());
      if (left === '') return { kind: 'normal', label: '正常' };
      return { kind: 'temporary_ban', label: status.label + ' · ' + left };
    }
    return { kind: status.kind, label: status.label };
  }

  // An entry's second line as one text (what a list row says of it to a screen reader).
  function entrySecondaryText(entry) {
    const parts = [];
    if (entry.kind === 'game' && isNonEmptyTrimmed(entry.subtitle)) parts.push('账号：' + entry.subtitle);
    if (isNonEmptyTrimmed(entry.website)) parts.push(hostNameOf(entry.website));
    return parts.join(' · ');
  }

  tuq.format = Object.freeze({
    UPDATE_DOWNLOAD_PAGE,
    codeJson,
    describeError,
    displayEntryStatus,
    entrySecondaryText,
    formatDate,
    formatTime,
    hostNameOf,
    isHttpsUrl,
    isNonEmptyTrimmed,
    isUpgradeRequiredError,
    newPasswordRefusal,
    now,
    passwordStrength,
    remainingBanTime,
    safeDownloadUrl,
    upgradeForceReason,
  });
})((window.tuq = window.tuq || {}));
