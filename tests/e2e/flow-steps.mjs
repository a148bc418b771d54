// The step names each flow role must report, in order. Kept apart from the page's own flow
// runner on purpose: a step dropped, renamed or added there has to show up as a difference
// here. The end-to-end driver and the page's flow journey both judge against this table.

export const PROLOGUE = ['设置服务端地址', '关掉后台轮询（免得和这里的同步撞车）'];

const LOCK = '锁定';
const LOGIN_BEHIND = '登录（**故意不先同步**：要的就是一个落后的 base 版本）';
const LOGIN_NEW = '用**新**主密码登录';
const DECRYPT_AGAIN = '再解开一次（新密码包着同一把库密钥）';
export const OLD_PASSWORD_REFUSED = '锁定之后用**旧**主密码登录 —— 必须失败';

const ROLE_STEPS = {
  code: ['生成一份恢复码（账号还没建，所以它此刻不是凭据）'],
  seed: [
    '生成恢复码',
    '注册云库',
    '保存一条登录口令',
    '再取一次（密文解得回来）',
    '列表里能看到它，而且标着待同步',
    '推到服务器上',
    '待同步清零',
    '设备列表里有自己',
    '没有冲突',
    LOCK,
    '用主密码重新登录',
    '重新登录之后还解得开同一条',
  ],
  verify: [
    '在空库上用主密码登录',
    '从服务器拉下来',
    '列表里有第一台设备写的那一条',
    '解开它的密文（口令逐字一致）',
    '拉下来之后补上了本地索引（搜得到）',
    '本地也是干净的（没有待推送、没有冲突）',
    '点一条打开详情抽屉：抽屉与列表同时显示（计算样式）',
  ],
  edit: [
    '登录（这台设备上还留着上一条同步下来的记录）',
    '同步一次（把本地对齐到服务端最新版本）',
    '先确认拿到的还是第一台写的那个口令',
    '把它改成第二个口令',
    '推上去（**这一步不该有冲突**：本地是以服务端最新版本为 base 改的）',
    '待同步清零',
  ],
  conflict: [
    LOGIN_BEHIND,
    '本地改一条（还没推）',
    '同步：拉取不盖掉本地改动，推送必须撞上冲突',
    '冲突列表里有这一条',
    '详情里还是**本地**那个值（没被服务端那份盖掉）',
    '列表里那条还在，标着冲突',
    '选择「保留我的」',
    '解决之后标题还在（这一格曾经丢过索引）',
    '再同步一次：把「我的」推上去',
    '冲突清了、待同步也清了',
    '推完之后标题还在',
  ],
  servercopy: [
    LOGIN_BEHIND,
    '本地改成**自己**那一份（还没推）',
    '同步：必须撞上冲突',
    '选择「用服务器上的」',
    '详情里换成了**第二台设备**那一份（口令和标题都换了）',
    '冲突清了、列表显示的是服务端那份（标题不能丢）',
    '再同步一次：什么都没得推（本地已丢弃，服务端不该涨版本）',
  ],
  bulk: [
    '登录（这一轮用它来批量导入）',
    '识别一段 CSV（三条）',
    '识别本身**不该**往库里写任何东西',
    '逐条保存（界面上是「全部导入」那一下）',
    '三条都在列表里（标题对得上）',
    '推上去',
  ],
  change: [
    '登录（用**当前**那个主密码）',
    '同步一次（对齐一下）',
    '改主密码（旧 → 新）',
    '换完之后**本机立刻还能同步**（令牌交接的那一格）',
    '新恢复码**真的显示在对话框里**（走真实界面那条路，从 DOM 读）',
    '条目还解得开（**库密钥没变**，所以不用重新加密）',
    LOCK,
    LOGIN_NEW,
    DECRYPT_AGAIN,
    OLD_PASSWORD_REFUSED,
  ],
  recover: [
    '用恢复码打开库（**没有主密码**）',
    '设一个新主密码（这一步用的是恢复流程发的那个令牌）',
    '从服务器拉下来',
    '解开那条密文（**库密钥没变**，所以条目不用重新加密也解得开）',
    LOCK,
    LOGIN_NEW,
    DECRYPT_AGAIN,
  ],
};

export const ROLES = Object.keys(ROLE_STEPS);

// Every step name the role reports, the prologue included. The recover role tries the old
// password only when its plan carries one.
export function expectedSteps(role, { withOldPassword = false } = {}) {
  const own = ROLE_STEPS[role];
  if (!own) throw new Error(`no step list for the flow role ${JSON.stringify(role)}`);
  const tail = role === 'recover' && withOldPassword ? [OLD_PASSWORD_REFUSED] : [];
  return role === 'code' ? [...own] : [...PROLOGUE, ...own, ...tail];
}
