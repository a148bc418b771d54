// Owns: the editor overlay `editor`: a new or an edited entry, its kind, its fields, the title
// pick list of the bank and game kinds, its line `editor-output`, and saving. What the paste box
// recognised comes in only through fillRecognised. Uses: the drawer's password history and
// opening, the list's rows, kind filter and refresh, the paste box's reset, sync's status refresh.
(function (tuq) {
  'use strict';

  tuq.editor = function createEditor(app) {
    const { doc, api, store, lifecycle } = app;
    const { isCurrent, ticket } = lifecycle;
    const { $, clearNode, clearOutput, el, icon, showHideToggle, writeOutput } = app.dom;
    const { kindIcon, kindLabel, kindUi } = app.kinds;
    const { describeError, formatTime, isNonEmptyTrimmed, now } = tuq.format;
    // Other screens' operations, looked up when called: the screens are made one after another.
    const closePasswordHistory = (...args) => app.detail.closePasswordHistory(...args);
    const openPasswordHistory = (...args) => app.detail.openPasswordHistory(...args);
    const selectEntry = (...args) => app.detail.selectEntry(...args);
    const bringRowIntoView = (...args) => app.vaultList.bringRowIntoView(...args);
    const kindFilter = (...args) => app.vaultList.kindFilter(...args);
    const refreshEntries = (...args) => app.vaultList.refreshEntries(...args);
    const resetPasteBox = (...args) => app.pasteImport.resetPasteBox(...args);
    const refreshStatus = (...args) => app.sync.refreshStatus(...args);

    // This screen's own state.
    const state = {
      editor: null,
    };

    const GENERATED_PASSWORD_LENGTH = 20;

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
      const found = (store.kinds || []).find((k) => k && k.value === kind);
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

    // What the paste box recognised, put into the open editor: the kind it found, and each field,
    // the title and the notes only where nothing was typed yet (what the person typed is never
    // overwritten). Then the fields are drawn again; the title takes the focus when it is wanted.
    function fillRecognised(recognised) {
      const editor = state.editor;
      if (!editor) return;
      if (typeof recognised.kind === 'string' && recognised.kind !== '' && recognised.kind !== editorKind()) setEditorKind(recognised.kind);
      const fields = recognised.fields && typeof recognised.fields === 'object' ? recognised.fields : {};
      for (const [key, value] of Object.entries(fields)) {
        if (value === undefined || value === null) continue;
        const held = editor.values[key];
        if (held === undefined || held === null || held === '') editor.values[key] = String(value);
      }
      if (isNonEmptyTrimmed(recognised.title) && $('editor-name').value.trim() === '') $('editor-name').value = recognised.title;
      if (isNonEmptyTrimmed(recognised.notes) && $('editor-notes').value.trim() === '') $('editor-notes').value = recognised.notes;
      renderEditorFields();
      if (recognised.needsTitle === true) $('editor-name').focus();
    }

    // Fills the editor's kind selector and draws its kind navigation; called when the kinds load
    // (the batch import fills its own selector then).
    function fillKindOptions() {
      const kinds = (store.kinds || []).filter((k) => k && typeof k.value === 'string');
      const editorSelect = $('editor-kind');
      const keptEditorKind = editorSelect.value;
      clearNode(editorSelect);
      for (const kind of kinds) {
        editorSelect.appendChild(el('option', { text: typeof kind.label === 'string' ? kind.label : kind.value, attrs: { value: kind.value } }));
      }
      if (state.editor && keptEditorKind) setEditorKind(keptEditorKind);
      renderEditorKindList();
    }

    function renderEditorKindList() {
      const nav = $('editor-kind-list');
      clearNode(nav);
      let group = null;
      for (const kind of store.kinds || []) {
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
        const first = (store.kinds || []).find((k) => k && typeof k.value === 'string');
        kind = kindFilter() || (first ? first.value : 'login');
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
      // Each opening starts at the top with the title in view, and the notes at their first
      // line; the form and the notes box would otherwise keep where the last entry was scrolled.
      for (const node of $('editor').querySelectorAll('.editor-body, .editor-form, .editor-kind-list, #editor-notes')) {
        node.scrollTop = 0;
        node.scrollLeft = 0;
      }
      const kindButton = $('editor-kind-list').querySelector('[aria-pressed="true"]');
      if (kindButton) kindButton.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      $('editor-name').focus({ preventScroll: true });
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
        const secret = el('div', { className: 'secret-input' }, control, secretToggle(control));
        wrap.appendChild(isPasswordLike(key) ? el('div', { className: 'secret-row' }, secret, generateButton(control, values, key)) : secret);
      } else {
        wrap.appendChild(control);
      }
      return wrap;
    }

    // The fields whose old values the host keeps in the password history: a secret named pin or
    // passphrase, or with password in its key. These are the ones a generated password fits.
    function isPasswordLike(key) {
      return key === 'pin' || key === 'passphrase' || key.includes('password');
    }

    // 生成 fills a new 20-character password from the host; it is saved like a typed one.
    function generateButton(control, values, key) {
      const button = el('button', {
        type: 'button',
        className: 'ghost small generate-button',
        text: '生成',
        attrs: { title: '生成一个 20 位的新密码' },
      });
      button.addEventListener('click', async () => {
        const editor = state.editor;
        button.disabled = true;
        try {
          const made = await api.generatePassword(GENERATED_PASSWORD_LENGTH);
          if (state.editor !== editor || !control.isConnected) return;
          if (typeof made !== 'string' || made === '') {
            writeOutput('editor-output', '没有拿到生成的密码，请再试一次。', true);
            return;
          }
          control.value = made;
          values[key] = made;
        } catch (err) {
          if (state.editor === editor) writeOutput('editor-output', describeError(err), true);
        } finally {
          button.disabled = false;
        }
      });
      return button;
    }

    function secretToggle(input) {
      const button = showHideToggle('显示内容', (show) => {
        input.type = show ? 'text' : 'password';
        return show;
      });
      button.classList.add('secret-toggle');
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
      if (!editor || store.busy) return;
      store.setBusy(true);
      $('editor-save').disabled = true;
      writeOutput('editor-output', '正在保存…');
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
      // An edit names the version it opened: the host refuses a save based on an older copy than
      // it holds, so an edit from a stale drawer never undoes another device's change.
      if (detail && typeof detail.version === 'number') payload.opened_version = detail.version;
      const saving = ticket(null);
      try {
        const answer = await api.saveEntry(payload);
        if (!isCurrent(saving)) return;
        const uuid = answer && typeof answer.uuid === 'string' && answer.uuid !== '' ? answer.uuid : editor.uuid;
        if (state.editor === editor) closeEditor();
        // The pending count and the chip change with every save.
        await Promise.all([refreshEntries(), refreshStatus()]).catch(() => {});
        if (uuid && isCurrent(saving)) {
          selectEntry(uuid);
          // The host lists newest first: the saved entry may have moved out of view.
          bringRowIntoView(uuid, true);
        }
      } catch (err) {
        if (state.editor === editor) writeOutput('editor-output', describeError(err), true);
      } finally {
        store.setBusy(false);
        $('editor-save').disabled = false;
      }
    }

    // Closes and empties the editor (also on lock): hidden controls would still hold secrets.
    function closeEditor() {
      closePasswordHistory();
      editorEntryUuid = state.editor ? state.editor.uuid : null;
      // The fields' listeners write into these values: emptied, not only let go, so a listener
      // kept alive elsewhere reaches nothing typed.
      if (state.editor && state.editor.values) {
        for (const key of Object.keys(state.editor.values)) delete state.editor.values[key];
      }
      for (const control of $('editor-fields').querySelectorAll('input, textarea')) control.value = '';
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

    // The editor open now (null when closed), for the paste box that fills it.
    function currentEditor() {
      return state.editor;
    }

    // The entry the editor last had open: its row takes the focus when the editor closes.
    function lastEditedUuid() {
      return editorEntryUuid;
    }

    // Hidden controls would still hold secrets: a lock closes and empties the editor.
    lifecycle.onLock(() => closeEditor());

    return {
      bind: bindEditor,
      closeEditor,
      currentEditor,
      lastEditedUuid,
      editorKind,
      fillKindOptions,
      fillRecognised,
      openEditor,
      renderEditorFields,
    };
  };
})((window.tuq = window.tuq || {}));
