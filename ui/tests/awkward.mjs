// Awkward content for the page: long unbroken texts, right-to-left marks, long labels from the
// host, a running ban. Used by the as-seen journeys and the screenshot tool.
import { T0 } from './harness.mjs';
import { summary, field } from './fixtures.mjs';

export const RLO_TITLE = '\u202Eevil.exe\u202C 正常';
export const LONG_URL = 'https://accounts.example.com/' + 'a'.repeat(52);
export const UNBROKEN = 'x'.repeat(600);
export const LONG_KIND_LABEL = 'Wi-Fi / 路由器（家里的主路由和客厅的中继）';
export const CODE = 'TQ-ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345-6789-YZ23';

export const AWKWARD_ENTRIES = [
  summary('u-long', 'wifi', LONG_KIND_LABEL, LONG_URL, { website: LONG_URL }),
  summary('u-rlo', 'login', '登录口令', RLO_TITLE),
  summary('u-ban', 'game', '游戏账号', '王者荣耀', {
    subtitle: 'player-one',
    status: { kind: 'temporary_ban', label: '临时封禁', until: T0 + 25 * 60 * 60 * 1000 },
  }),
];

export const AWKWARD_DETAIL = {
  uuid: 'u-long',
  kind: 'wifi',
  title: LONG_URL + UNBROKEN,
  category: UNBROKEN,
  tags: [UNBROKEN, '家里'],
  notes: UNBROKEN,
  favorite: false,
  password_history: [{ field_key: 'password', field_label: '', value: 'old-Secret-1', changed_at: T0 - 86400000 }],
  fields: [field('ssid', '网络名称', 'text', UNBROKEN), field('password', '密码', 'secret', 'S3cret-Value!')],
  created_at: T0 - 3 * 86400000,
  updated_at: T0 - 86400000,
  version: 3,
};

function preview(title, extra = {}) {
  return {
    kind: 'login',
    switched_from: null,
    title,
    category: null,
    tags: [],
    notes: '',
    fields: { username: 'quobe' },
    placed: [{ key: 'username', label: '用户名', secret: false }],
    unplaced: [],
    needs_title: title === '',
    suggested_kind: null,
    ...extra,
  };
}

export const IMPORT_PREVIEWS = [
  preview('GitHub'),
  preview(''),
  preview(UNBROKEN),
  preview('公司邮箱', { unplaced: [{ line: 'x', reason: 'y' }] }),
  preview('网银'),
  preview('路由器'),
];
