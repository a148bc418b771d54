// Entries of a small vault as the host answers them.
import { T0, statusDto } from './harness.mjs';

// A vault that has been in step with the server before (a minute before the page's clock).
export const UNLOCKED = statusDto({ unlocked: true, server_authenticated: true, login_name: 'alice', bound: true, entries: 5, last_sync_at: T0 - 60 * 1000 });
export const LOCKED = statusDto({ unlocked: false, login_name: 'alice', bound: true, entries: 5 });

const day = 24 * 60 * 60 * 1000;

export function summary(uuid, kind, kindLabel, title, extra = {}) {
  return {
    uuid,
    kind,
    kind_label: kindLabel,
    title,
    subtitle: null,
    website: null,
    favorite: false,
    status: null,
    sync_state: 'synced',
    deleted: false,
    created_at: T0 - 3 * day,
    updated_at: T0 - day,
    ...extra,
  };
}

export const MAIL = summary('u-mail', 'login', '登录口令', '公司邮箱', {
  website: 'https://mail.example.com/login',
  favorite: true,
});
export const BANK = summary('u-bank', 'bank', '银行信息', '招商银行', { sync_state: 'dirty' });
export const SERVER_A = summary('u-srv-a', 'server', '服务器连接', '生产数据库', { website: 'ssh-box' });
export const SERVER_B = summary('u-srv-b', 'server', '服务器连接', '测试机', { sync_state: 'conflict' });
export const GAME = summary('u-game', 'game', '游戏账号', '原神', {
  subtitle: 'traveller',
  status: { kind: 'temporary_ban', label: '临时封禁', until: T0 + 90 * 1000 },
  created_at: 0,
  updated_at: T0 - 2 * day,
});

export const ALL = [MAIL, BANK, SERVER_A, SERVER_B, GAME];

export function field(key, label, ty, value, secret = ty === 'secret') {
  return { key, label, ty, value, secret };
}

export const MAIL_DETAIL = {
  uuid: 'u-mail',
  kind: 'login',
  title: '公司邮箱',
  category: '工作',
  tags: ['邮箱', '常用'],
  notes: '第一行备注\n第二行备注',
  favorite: true,
  password_history: [
    { field_key: 'password', field_label: '密码', value: 'old-Secret-1', changed_at: T0 - 10 * day },
    { field_key: 'password', field_label: '', value: 'old-Secret-0', changed_at: T0 - 20 * day },
  ],
  fields: [
    field('username', '用户名', 'text', 'alice@example.com'),
    field('password', '密码', 'secret', 'S3cret-Value!'),
    field('urls', '网址', 'multiline', 'https://mail.example.com\nhttps://webmail.example.com'),
    field('totp', '两步验证密钥', 'secret', ''),
  ],
  created_at: T0 - 3 * day,
  updated_at: T0 - day,
  version: 7,
};

export const GAME_DETAIL = {
  uuid: 'u-game',
  kind: 'game',
  title: '原神',
  category: null,
  tags: [],
  notes: '',
  favorite: false,
  password_history: [],
  fields: [
    field('account', '游戏账号', 'text', 'traveller'),
    field('password', '密码', 'secret', 'paimon-123'),
    field('server', '区服', 'text', ''),
    field('ban_status', '封禁状态', 'text', 'temporary'),
    field('ban_duration', '封禁时长', 'text', '2'),
    field('ban_unit', '时长单位', 'text', 'minute'),
    field('ban_until', '解封时间', 'text', String(T0 + 90 * 1000)),
  ],
  created_at: T0 - 2 * day,
  updated_at: T0 - 2 * day,
  version: 0,
};

// The narrowest window the page supports and a common one: the layouts a journey checks in both.
export const VIEWPORTS = [{ width: 860, height: 560 }, { width: 1080, height: 720 }];

// The window of 1080×720 at 200 % zoom: what the page lays out is 540×360 CSS pixels.
export const ZOOMED = { viewport: { width: 540, height: 360 }, zoom: 2 };

// The server's refusal of a version below its minimum: any command refused so puts up the
// blocking update page.
export const UPGRADE_REQUIRED = '服务器返回 426（upgrade_required）：请先升级到 1.1.0 再同步';

// openPage options for the small vault, unlocked, where starring an entry meets UPGRADE_REQUIRED.
export function favouriteNeedsUpgrade(options = {}) {
  return {
    ...options,
    answers: { status: { value: UNLOCKED }, set_entry_favorite: { reject: { message: UPGRADE_REQUIRED } } },
    handlers: { list_entries: listHandler },
    vault: ALL,
  };
}

// list_entries answered from ALL, filtered by keyword (title substring) and kind.
export function listHandler(args, test) {
  const all = test.vault || [];
  return all.filter((e) =>
    (!args.keyword || e.title.includes(args.keyword) || (e.website || '').includes(args.keyword)) &&
    (!args.kind || e.kind === args.kind));
}
