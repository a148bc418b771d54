// Tables of the page's pure rules, run in the page itself (the app created but not started).
import { openPage, assert, T0 } from '../harness.mjs';

async function rules(env) {
  const { page } = await openPage(env, { noAutoStart: true });
  return page;
}

async function table(page, helper, cases) {
  const results = await page.evaluate(
    ([name, inputs]) => {
      const helpers = window.tuqApp.createApp(window.tuqBridge, window).helpers;
      return inputs.map((args) => helpers[name](...args));
    },
    [helper, cases.map((c) => c[0])],
  );
  cases.forEach(([args, expected], i) => {
    assert.deepEqual(results[i], expected, `${helper}(${JSON.stringify(args)})`);
  });
}

export const tests = [
  {
    name: 'isUpgradeRequiredError',
    async run(env) {
      const page = await rules(env);
      await table(page, 'isUpgradeRequiredError', [
        [['服务器返回 426（upgrade_required）：请升级'], true],
        [['HTTP 426'], true],
        [['error 426.'], true],
        [['426'], true],
        [['UPGRADE_REQUIRED'], true],
        [['当前版本必须更新到 1.2.0，但没有找到可安装的更新包。'], true],
        [['这个版本已经停止联网'], true],
        [['code 1426'], false],
        [['4260 条记录'], false],
        [['a426b'], false],
        [['服务器返回 500（internal）：出错了'], false],
        [['连不上服务器：timeout'], false],
        [[''], false],
        [[null], false],
      ]);
    },
  },
  {
    name: 'the force_reason cut of an enforced-upgrade text',
    async run(env) {
      const page = await rules(env);
      await table(page, 'upgradeForceReason', [
        [['服务器返回 426（upgrade_required）：请升级到 1.2.0'], '请升级到 1.2.0'],
        [['服务器返回 426（upgrade_required）：  带空格的理由'], '带空格的理由'],
        [['upgrade_required: please update'], 'please update'],
        [['UPGRADE_REQUIRED：原因'], '原因'],
        [['x4260: y'], 'y'],
        [['HTTP 426 Upgrade Required'], ''],
        [['当前版本必须更新到 1.2.0，但没有找到可安装的更新包。请前往 https://x 手动下载。'], '当前版本必须更新到 1.2.0，但没有找到可安装的更新包。请前往 https://x 手动下载。'],
        [['第一行没有\n426：第二行'], '第一行没有\n426：第二行'],
        [['426 头\n原因：在第二行'], '在第二行'],
        [['服务器返回 426（upgrade_required）：第一段：第二段'], '第一段：第二段'],
      ]);
    },
  },
  {
    name: 'remaining ban time texts',
    async run(env) {
      const page = await rules(env);
      const m = 60 * 1000;
      const h = 60 * m;
      const d = 24 * h;
      await table(page, 'remainingBanTime', [
        [[T0 + 90 * 1000, T0], '剩余2分钟'],
        [[T0 + 60 * 1000, T0], '剩余1分钟'],
        [[T0 + 30 * 1000, T0], '剩余1分钟'],
        [[T0 + 1, T0], '剩余1分钟'],
        [[T0 + 59 * m, T0], '剩余59分钟'],
        [[T0 + h, T0], '剩余1小时'],
        [[T0 + 61 * m, T0], '剩余1小时1分'],
        [[T0 + 23 * h + 59 * m + 1, T0], '剩余1天'],
        [[T0 + d, T0], '剩余1天'],
        [[T0 + 25 * h, T0], '剩余1天1小时'],
        [[T0 + 2 * d + 30 * m, T0], '剩余2天'],
        [[T0, T0], ''],
        [[T0 - 5, T0], ''],
        [[null, T0], ''],
        [[undefined, T0], ''],
      ]);
    },
  },
  {
    name: 'password strength',
    async run(env) {
      const page = await rules(env);
      const label = (pw, l, score) => [[pw], { score, label: l, percent: score * 25 }];
      await table(page, 'passwordStrength', [
        label('', '未设置', 0),
        label('abcdefg', '未设置', 0),
        label('abc1', '较弱', 1),
        label('!', '较弱', 1),
        label('abcdefgh', '较弱', 1),
        label('abcdefgh1', '一般', 2),
        label('abcdefghijkl', '一般', 2),
        label('abcdefghijkl1', '良好', 3),
        label('abcdefghijklmnopqr', '良好', 3),
        label('密码密码密码密码', '一般', 2),
        label('Tuq-vault-2026!', '强', 4),
      ]);
    },
  },
  {
    name: 'describeError and the time formats',
    async run(env) {
      const page = await rules(env);
      const texts = await page.evaluate(() => {
        const d = window.tuqApp.describeError;
        return [d(null), d(undefined), d(''), d('文本'), d({ message: '命令的错误' }), d(new Error('异常')), d(42), d({ message: '' })];
      });
      assert.deepEqual(texts, ['未知错误', '未知错误', '未知错误', '文本', '命令的错误', '异常', '42', '[object Object]']);
      await table(page, 'formatTime', [
        [[0], ''],
        [[undefined], ''],
        [[T0], '2026-03-05 09:07'],
        [[new Date(2026, 11, 31, 23, 5).getTime()], '2026-12-31 23:05'],
      ]);
      await table(page, 'formatDate', [[[T0], '2026-03-05'], [[0], '']]);
      await table(page, 'isHttpsUrl', [
        [['https://dl.example.com/x'], true],
        [['HTTPS://dl.example.com/'], true],
        [['http://dl.example.com/'], false],
        [['javascript:alert(1)'], false],
        [['//dl.example.com'], false],
        [[''], false],
        [[null], false],
      ]);
      const thrown = await page.evaluate(() => {
        try {
          window.tuqApp.createApp(window.tuqBridge, null);
          return '';
        } catch (err) {
          return err.message;
        }
      });
      assert.equal(thrown, 'createApp 需要一个浏览器环境（window）');
    },
  },
];
