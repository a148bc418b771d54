// The presentation of the entry kinds (group, heading, icon); the kinds and their fields
// themselves come from the host, kept in the store. Owns: no node. Uses: the store's kinds.
(function (tuq) {
  'use strict';

  tuq.kinds = function createKinds(store) {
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

    function kindUi(key) {
      return Object.prototype.hasOwnProperty.call(KIND_UI, key) ? KIND_UI[key] : KIND_UI_FALLBACK;
    }

    function kindLabel(key) {
      const kind = (store.kinds || []).find((k) => k && k.value === key);
      return kind && typeof kind.label === 'string' ? kind.label : key;
    }

    function kindIcon(key) {
      return kindUi(key).icon;
    }

    return {
      kindIcon,
      kindLabel,
      kindUi,
    };
  };
})((window.tuq = window.tuq || {}));
