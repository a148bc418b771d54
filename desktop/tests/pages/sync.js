"use strict";
// Two devices through the real commands: the first registers, saves an entry
// and pushes it; the second logs in to the same account and pulls it. Each
// finding goes out as "[tuq-test] …" on the test channel.
(() => {
  const channel = window.webkit.messageHandlers.tuqtest;
  const log = document.getElementById("log");
  const report = (text) => {
    const item = document.createElement("li");
    item.textContent = text;
    log.appendChild(item);
    channel.postMessage("report:" + text);
  };
  const host = window.__TUQ_HOST__;
  const call = (command, args) => host.invoke(command, args || {});
  const text = (error) => (error && error.message) || (typeof error === "string" ? error : JSON.stringify(error));

  async function online(env) {
    // Background rounds off, so the counts below are this page's own rounds.
    await call("set_poll_interval", { seconds: 0 });
    await call("set_server_url", { url: env.server });
    const update = await call("check_update");
    report("online required=" + update.required);
  }

  async function first(env) {
    await online(env);
    const code = await call("generate_recovery_code");
    await call("register", { loginName: env.login, password: env.password, recoveryCode: code });
    const saved = await call("save_entry", {
      uuid: null, kind: "login", title: "两台设备的条目", category: null, tags: [], notes: "",
      fields: { username: env.login, password: "s3cret-from-first" },
    });
    const sync = await call("sync_now");
    report("first pushed=" + sync.pushed + " error=" + sync.error + " uuid=" + saved.uuid);
  }

  async function second(env) {
    await online(env);
    await call("login", { loginName: env.login, password: env.password });
    const sync = await call("sync_now");
    const list = await call("list_entries", { keyword: null, kind: null, include_deleted: null });
    const entry = list.find((row) => row.title === "两台设备的条目");
    const detail = entry ? await call("get_entry", { uuid: entry.uuid }) : null;
    const password = detail ? detail.fields.find((field) => field.key === "password") : null;
    report("second pulled=" + sync.pulled + " found=" + Boolean(entry) +
      " password-matches=" + Boolean(password && password.value === "s3cret-from-first"));
  }

  call("__test_env")
    .then((env) => (env.role === "first" ? first(env) : second(env)))
    .catch((error) => report("error " + text(error)));
})();
