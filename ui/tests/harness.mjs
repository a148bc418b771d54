// Shared pieces of the page tests: opening the page with a stand-in host, talking to the
// stand-in, waiting for the page, and the default answers of a fresh installation.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

// The page and the tests read local times in the same zone.
process.env.TZ = 'Asia/Shanghai';

const here = path.dirname(fileURLToPath(import.meta.url));
const standInSource = fs.readFileSync(path.join(here, 'stand-in-host.js'), 'utf8');

// 2026-03-05 09:07 local time: the page's clock in every test unless a test says otherwise.
export const T0 = new Date(2026, 2, 5, 9, 7, 0).getTime();

export function statusDto(overrides = {}) {
  return {
    unlocked: false,
    server_authenticated: false,
    login_name: '',
    bound: false,
    entries: 0,
    pending: 0,
    conflicts: 0,
    server_url: 'https://vault.tuq.example.com',
    last_sync_at: 0,
    poll_interval_secs: 5,
    self_test: false,
    recovery_code_waiting: false,
    account_notice: null,
    ...overrides,
  };
}

const f = (key, label, ty = 'text', searchable = false) => ({ key, label, ty, searchable });

export const KINDS = [
  { value: 'login', label: '登录口令', fields: [f('username', '用户名', 'text', true), f('password', '密码', 'secret'), f('urls', '网址', 'multiline', true), f('totp', '两步验证密钥', 'secret')] },
  { value: 'bank', label: '银行信息', fields: [f('card_number', '卡号', 'secret'), f('holder', '持卡人', 'text', true), f('pin', '取款密码', 'secret'), f('phone', '预留手机号', 'text')] },
  { value: 'payment', label: '支付账户', fields: [f('account', '账号', 'text', true), f('pay_password', '支付密码', 'secret')] },
  { value: 'server', label: '服务器连接', fields: [f('host', '主机', 'text', true), f('username', '用户名', 'text', true), f('password', '密码', 'secret'), f('private_key', '私钥', 'secret')] },
  { value: 'game', label: '游戏账号', fields: [f('account', '游戏账号', 'text', true), f('password', '密码', 'secret'), f('server', '区服', 'text'), f('ban_status', '封禁状态'), f('ban_duration', '封禁时长'), f('ban_unit', '时长单位'), f('ban_until', '解封时间')] },
  { value: 'email', label: '邮箱账号', fields: [f('email', '邮箱地址', 'text', true), f('password', '密码', 'secret')] },
  { value: 'website', label: '网站账号', fields: [f('url', '网址', 'text', true), f('username', '用户名', 'text', true), f('password', '密码', 'secret')] },
  { value: 'cdkey', label: 'CDKEY', fields: [f('code', '激活码', 'secret'), f('redeemed', '已兑换', 'bool'), f('expires_at', '有效期')] },
  { value: 'note', label: '安全笔记', fields: [f('content', '内容', 'multiline')] },
  { value: 'social', label: '社交账号', fields: [f('account', '账号', 'text', true), f('password', '密码', 'secret')] },
  { value: 'identity', label: '身份证件', fields: [f('number', '证件号码', 'secret'), f('name', '姓名', 'text', true), f('valid_until', '有效期至')] },
  { value: 'wifi', label: 'Wi-Fi / 路由器', fields: [f('ssid', '网络名称', 'text', true), f('password', '密码', 'secret')] },
  { value: 'wallet', label: '数字钱包', fields: [f('address', '地址', 'text', true), f('seed', '助记词', 'secret')] },
  { value: 'api', label: 'API 密钥', fields: [f('endpoint', '接口地址', 'text', true), f('key', '密钥', 'secret'), f('expires_at', '过期时间')] },
  { value: 'other', label: '其他', fields: [] },
];

export function defaultAnswers() {
  return {
    app_version: { value: '1.0.1' },
    status: { value: statusDto() },
    flow_test_plan: { value: null },
    check_update: {
      value: {
        available: false,
        required: false,
        installable: false,
        version: '',
        current_version: '1.0.1',
        minimum_version: '1.0.0',
        notes: '',
        force_reason: '',
        download_page_url: 'https://tuq.example.com/download',
        check_after_seconds: 3600,
      },
    },
    remembered_login: { value: null },
    entry_kinds: { value: KINDS },
    list_entries: { value: [] },
    report_self_test: { value: null },
    pause_online: { value: null },
    waiting_recovery_code: { value: null },
    acknowledge_recovery_code: { value: null },
    lock: { value: statusDto({ login_name: 'alice', bound: true }) },
  };
}

// Opens the page with the stand-in host. Options: answers (command → spec), handlers
// (command → function run in the page), clock (start time, or false), pausedClock (the page's
// clock stands at its start time and moves only through runFor / runTo), clipboard ('fake',
// 'missing', 'real'), hostClipboard (the host clears the clipboard itself), storage
// (local-storage items), outsideDesktop, viewport, zoom (the window's zoom factor: a 1080×720
// window at 200 % is a viewport of 540×360 CSS pixels with zoom 2), freshContext (a context of its own, for a
// journey that changes what a handed-on context keeps: context routes, init scripts, exposed
// functions, permissions).
//
// The runner may hand the page a context used before (reset as playwright resets a context for
// reuse; see run.mjs); scripts without the runner get a fresh context every time. What openPage
// puts on the page (its listeners, the stand-in's init script, routes) is taken off again before
// the context is handed on.
export async function openPage(env, options = {}) {
  const contextOptions = {
    viewport: options.viewport || { width: 1080, height: 720 },
    deviceScaleFactor: options.zoom || 1,
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    colorScheme: options.colorScheme || 'dark',
    reducedMotion: 'reduce',
  };
  const context =
    env.newContext && !options.freshContext
      ? await env.newContext(contextOptions, env.browser)
      : await env.browser.newContext(contextOptions);
  env.track(context);
  const clock = options.clock === undefined ? T0 : options.clock;
  if (clock !== false) {
    // Installed (and paused) before the page is loaded: the page's first instant is then
    // exactly `clock`, and a paused clock never has to catch up with a running one, so no later
    // pause or move can land in the past however slow the machine is. A context handed on
    // already holds a blank page, where the clock runs between the two calls: it is installed a
    // minute early, so that the pause still lies ahead of it.
    const early = options.pausedClock && context.pages().length > 0 ? 60 * 1000 : 0;
    await context.clock.install({ time: clock - early });
    if (options.pausedClock) await context.clock.pauseAt(clock);
  }
  const page = context.pages()[0] || (await context.newPage());
  if (env.afterwards) {
    env.afterwards(() => page.removeAllListeners(), context);
    env.afterwards(() => page.unrouteAll({ behavior: 'ignoreErrors' }), context);
  }
  const problems = [];
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && /Content.Security.Policy|Refused to/i.test(msg.text())) {
      problems.push('console: ' + msg.text());
    }
  });
  env.watch(page, problems);

  const config = {
    answers: { ...defaultAnswers(), ...(options.answers || {}) },
    clipboard: options.clipboard || 'fake',
    hostClipboard: Boolean(options.hostClipboard),
    storage: options.storage || null,
    outsideDesktop: Boolean(options.outsideDesktop),
    vault: options.vault || [],
  };
  // A caret blinking in a focused field redraws the page twice a second for as long as the
  // journey runs, a good part of a core in a headless browser without a GPU; a transparent caret
  // does not blink. Screenshots hide the caret anyway. A sheet of its own, outside the document.
  const quietCaret =
    'document.adoptedStyleSheets = [...document.adoptedStyleSheets, (() => {' +
    ' const sheet = new CSSStyleSheet();' +
    " sheet.replaceSync('*, *::before, *::after { caret-color: transparent !important; }');" +
    ' return sheet; })()];\n';
  const prelude = quietCaret + (options.noAutoStart ? 'window.__tuqNoAutoStart = true;\n' : '');
  const handlerSource = Object.entries(options.handlers || {})
    .map(([name, fn]) => `${JSON.stringify(name)}: (${fn.toString()})`)
    .join(',\n');
  const standInScript = await page.addInitScript({
    content:
      prelude +
      `window.__TUQ_TEST_CONFIG__ = ${JSON.stringify(config)};\n` +
      `window.__TUQ_TEST_HANDLERS__ = {${handlerSource}};\n` +
      standInSource,
  });
  if (env.afterwards) env.afterwards(() => standInScript.dispose(), context);
  await page.goto(env.baseUrl);
  // The page starts from a 0 ms timer, which a paused clock fires only when told to.
  if (clock !== false && options.pausedClock) await page.clock.runFor(0);
  return { page, host: standIn(page) };
}

// Moves a paused page clock forward to `time` (page milliseconds since 1970), firing every
// timer due on the way.
export async function runTo(page, time) {
  const now = await page.evaluate(() => Date.now());
  assert.ok(time >= now, `the page clock is already at ${now}, past ${time}`);
  await page.clock.runFor(time - now);
}

// Talks to window.__tuqTest inside the page.
function standIn(page) {
  return {
    answer: (command, spec) =>
      typeof spec === 'function'
        ? page.evaluate(`window.__tuqTest.answer(${JSON.stringify(command)}, (${spec.toString()}))`)
        : page.evaluate(([c, s]) => window.__tuqTest.answer(c, s), [command, spec]),
    release: (command, spec) => page.evaluate(([c, s]) => window.__tuqTest.release(c, s), [command, spec]),
    heldCount: (command) => page.evaluate((c) => window.__tuqTest.heldCount(c), command),
    calls: (command) =>
      page.evaluate((c) => (c ? window.__tuqTest.callsOf(c) : window.__tuqTest.calls), command),
    commands: () => page.evaluate(() => window.__tuqTest.commands()),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__tuqTest.emit(e, p), [event, payload]),
    clipboard: () => page.evaluate(() => window.__tuqTest.clipboard),
    setClipboard: (patch) => page.evaluate((p) => Object.assign(window.__tuqTest.clipboard, p), patch),
    windowState: () => page.evaluate(() => window.__tuqTest.window),
  };
}

// Polls a condition in the page until it holds (real time, at most `timeout` ms).
export async function until(page, fn, arg, what, timeout = 10000) {
  try {
    await page.waitForFunction(fn, arg, { polling: 25, timeout });
  } catch (err) {
    throw new Error('等待超时：' + what);
  }
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent()) ?? '';
}

export async function isShown(page, selector) {
  return page.locator(selector).isVisible();
}

export async function expectText(page, selector, expected, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last = '';
  while (Date.now() < deadline) {
    last = ((await page.locator(selector).textContent().catch(() => '')) ?? '').trim();
    if (expected instanceof RegExp ? expected.test(last) : last === expected) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`${selector}: expected ${expected}, found ${JSON.stringify(last)}`);
}

export async function expectShown(page, selector, shown = true, timeout = 10000) {
  const state = shown ? 'visible' : 'hidden';
  await page.locator(selector).waitFor({ state, timeout }).catch(() => {
    assert.fail(`${selector} should be ${shown ? 'shown' : 'hidden'}`);
  });
}

// From the sign-in view: opens the registration form, fills it in and sends it.
export async function submitRegistration(page, name = 'alice', password = 'Tuq-vault-2026!') {
  await page.click('#to-register');
  await page.fill('#register-name', name);
  await page.fill('#register-password', password);
  await page.fill('#register-confirm', password);
  await page.click('#register-go');
}

// Lets the page's pending promise callbacks, and the tasks they queue, run: a few turns of the
// page's task queue through a message channel, which no page clock holds back or hurries, so
// nothing here waits on real time.
export async function settle(page) {
  await page.evaluate(async () => {
    for (let turn = 0; turn < 3; turn++) {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    }
  });
}

export { assert };
