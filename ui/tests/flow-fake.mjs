// A small fake of one device and its server for the flow-test journeys: enough semantics
// (accounts, passwords, recovery codes, records with versions, pending changes, conflicts) for
// the flow runner's checks to mean something. The state lives in `window.__tuqTest.vault`
// ({server, device}) so a journey can carry the server from one start of the page to the next.
// A server with `keepsOldPasswords` set is a faulty one that still lets replaced passwords in.
// Every command handler installs the fake on first use and forwards to it.

export function install(test) {
  const state = test.vault;
  const server = state.server;
  const device = state.device;
  const fail = (message) => {
    throw { message };
  };
  const code = () => {
    server.codes = (server.codes || 0) + 1;
    return 'TQ-FAKE-' + String(1000 + server.codes) + '-ABCD-EFGH';
  };
  const account = () => server.accounts[device.login];
  const replacePassword = (password) => {
    const a = account();
    a.former = (a.former || []).concat([a.password]);
    a.password = password;
  };
  const needUnlocked = () => {
    if (!device.unlocked) fail('还没有解锁');
  };
  const labelOf = { username: '用户名', password: '密码', urls: '网址' };
  const detail = (uuid) => {
    const rec = device.records[uuid];
    if (!rec) fail('找不到这一条');
    const p = rec.payload;
    return {
      uuid,
      kind: p.kind,
      title: p.title,
      category: p.category,
      tags: p.tags,
      notes: p.notes,
      favorite: false,
      password_history: [],
      fields: Object.entries(p.fields).map(([key, value]) => ({ key, label: labelOf[key] || key, ty: key === 'password' ? 'secret' : 'text', value, secret: key === 'password' })),
      created_at: 1,
      updated_at: 2,
      version: rec.version,
    };
  };
  const syncState = (uuid) => (device.conflicts[uuid] ? 'conflict' : device.records[uuid].dirty ? 'dirty' : 'synced');
  const status = () => ({
    unlocked: device.unlocked,
    server_authenticated: device.unlocked && device.bound,
    login_name: device.login || '',
    bound: device.bound,
    entries: Object.keys(device.records).length,
    pending: Object.values(device.records).filter((r) => r.dirty).length,
    conflicts: Object.keys(device.conflicts).length,
    server_url: device.server_url,
    last_sync_at: 0,
    poll_interval_secs: device.poll,
    self_test: false,
  });
  const copy = (v) => JSON.parse(JSON.stringify(v));

  const commands = {
    status,
    set_server_url: ({ url }) => {
      device.server_url = url.replace(/\/+$/, '');
      return status();
    },
    set_poll_interval: ({ seconds }) => {
      device.poll = seconds === 0 ? 0 : Math.min(3600, Math.max(5, seconds));
      return status();
    },
    generate_recovery_code: () => code(),
    register: ({ loginName, password, recoveryCode }) => {
      if (server.accounts[loginName]) fail('服务器返回 409（login_taken）：这个账号名已经有人用了');
      server.accounts[loginName] = { password, recovery: recoveryCode };
      Object.assign(device, { login: loginName, bound: true, unlocked: true });
      return status();
    },
    login: ({ loginName, password }) => {
      const a = server.accounts[loginName];
      const former = server.keepsOldPasswords && a && (a.former || []).includes(password);
      if (!a || (a.password !== password && !former)) fail('服务器返回 401（bad_credentials）：账号名或密码不正确');
      Object.assign(device, { login: loginName, bound: true, unlocked: true });
      return status();
    },
    lock: () => {
      device.unlocked = false;
      return status();
    },
    save_entry: (payload) => {
      needUnlocked();
      const uuid = payload.uuid || 'uuid-' + (Object.keys(server.records).length + Object.keys(device.records).length + 1) + '-' + device.name;
      const rec = device.records[uuid] || { version: 0 };
      rec.payload = { kind: payload.kind, title: payload.title, category: payload.category, tags: payload.tags || [], notes: payload.notes || '', fields: copy(payload.fields || {}) };
      rec.dirty = true;
      device.records[uuid] = rec;
      return detail(uuid);
    },
    get_entry: ({ uuid }) => {
      needUnlocked();
      return detail(uuid);
    },
    list_entries: ({ keyword }) => {
      needUnlocked();
      return Object.entries(device.records)
        .filter(([, r]) => !keyword || r.payload.title.includes(keyword) || String(r.payload.fields.username || '').includes(keyword))
        .map(([uuid, r]) => ({ uuid, kind: r.payload.kind, kind_label: '登录口令', title: r.payload.title, subtitle: null, website: null, favorite: false, status: null, sync_state: syncState(uuid), deleted: false, created_at: 1, updated_at: 2 }));
    },
    sync_now: () => {
      needUnlocked();
      let pulled = 0;
      let pushed = 0;
      for (const [uuid, s] of Object.entries(server.records)) {
        const mine = device.records[uuid];
        if (mine && mine.version >= s.version) continue;
        if (mine && mine.dirty) continue;
        device.records[uuid] = { version: s.version, payload: copy(s.payload), dirty: false };
        pulled += 1;
      }
      for (const [uuid, r] of Object.entries(device.records)) {
        if (!r.dirty || device.conflicts[uuid]) continue;
        const s = server.records[uuid];
        if (s && s.version !== r.version) {
          device.conflicts[uuid] = { version: s.version, payload: copy(s.payload) };
          continue;
        }
        const version = (s ? s.version : 0) + 1;
        server.records[uuid] = { version, payload: copy(r.payload) };
        Object.assign(r, { version, dirty: false });
        pushed += 1;
      }
      const conflicts = Object.keys(device.conflicts).length;
      return { pulled, pushed, conflicts, noop: pulled + pushed === 0, cursor: 1, error: '', at: 1, outcome: 'ok' };
    },
    conflicts: () => Object.entries(device.conflicts).map(([uuid, c]) => ({ uuid, title: device.records[uuid].payload.title, server_version: c.version, server_deleted: false, local_deleted: false, detected_at: 1 })),
    resolve_conflict: ({ uuid, use_local }) => {
      needUnlocked();
      const c = device.conflicts[uuid];
      if (!c) fail('这一条没有冲突');
      delete device.conflicts[uuid];
      const r = device.records[uuid];
      if (use_local) Object.assign(r, { version: c.version, dirty: true });
      else Object.assign(r, { version: c.version, payload: c.payload, dirty: false });
      return null;
    },
    devices: () => [{ device_id: 1, device_name: device.name, platform: 'linux', last_seen_at: 1, revoked: false, current: true }],
    parse_import: ({ kind, text }) => {
      const [head, ...rows] = text.split('\n');
      const keys = head.split(',');
      return rows.map((line) => {
        const cells = Object.fromEntries(line.split(',').map((v, i) => [keys[i], v]));
        return { kind, switched_from: null, title: cells.name, category: null, tags: [], notes: cells.note, fields: { username: cells.username, password: cells.password, urls: cells.url }, placed: [], unplaced: [], needs_title: false, suggested_kind: null };
      });
    },
    change_password: ({ old_password, new_password }) => {
      needUnlocked();
      if (account().password !== old_password) fail('服务器返回 401（bad_credentials）：账号名或密码不正确');
      replacePassword(new_password);
      account().recovery = code();
      return { recovery_code: account().recovery, rekeyed_records: 0 };
    },
    regenerate_recovery: () => {
      needUnlocked();
      account().recovery = code();
      return account().recovery;
    },
    open_vault_with_recovery: ({ login_name, recovery_code }) => {
      const a = server.accounts[login_name];
      if (!a || a.recovery !== recovery_code) fail('服务器返回 401（bad_recovery）：恢复码不对');
      Object.assign(device, { login: login_name, unlocked: true, bound: false, recovering: true });
      return status();
    },
    complete_recovery: ({ new_password }) => {
      if (!device.recovering) fail('还没有解锁');
      replacePassword(new_password);
      account().recovery = code();
      Object.assign(device, { bound: true, recovering: false });
      return { recovery_code: account().recovery, rekeyed_records: 0 };
    },
  };
  test.fake = commands;
}

export const FAKE_COMMANDS = [
  'status', 'set_server_url', 'set_poll_interval', 'generate_recovery_code', 'register', 'login', 'lock', 'save_entry',
  'get_entry', 'list_entries', 'sync_now', 'conflicts', 'resolve_conflict', 'devices', 'parse_import', 'change_password',
  'regenerate_recovery', 'open_vault_with_recovery', 'complete_recovery',
];

// The handler table for openPage: each command forwards to the fake.
export function fakeHandlers() {
  const handlers = { __install: install };
  for (const name of FAKE_COMMANDS) {
    handlers[name] = new Function(
      'args',
      'test',
      `if (!test.fake) window.__TUQ_TEST_HANDLERS__.__install(test); return test.fake[${JSON.stringify(name)}](args);`,
    );
  }
  return handlers;
}

export function newDevice(name) {
  return { name, server_url: 'https://vault.tuq.example.com', poll: 5, login: '', bound: false, unlocked: false, records: {}, conflicts: {} };
}
