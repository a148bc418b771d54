"use strict";
// The window tests' page: it walks through the host's bridge and reports
// each finding on the test channel, which the test host prints as
// "[tuq-test] …" lines for the driver to read.
(() => {
  const channel = window.webkit.messageHandlers.tuqtest;
  const log = document.getElementById("log");
  const report = (text) => {
    const item = document.createElement("li");
    item.textContent = text;
    log.appendChild(item);
    channel.postMessage("report:" + text);
  };
  const control = (text) => channel.postMessage(text);
  const hidden = () => document.visibilityState === "hidden";
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  document.addEventListener("securitypolicyviolation", (event) => {
    report("csp-violation " + event.violatedDirective);
  });
  let onClick = null;
  document.getElementById("target").addEventListener("click", () => {
    const resolve = onClick;
    onClick = null;
    if (resolve) resolve();
  });
  const nextClick = () => new Promise((resolve) => { onClick = resolve; });
  document.getElementById("bar").addEventListener("mousedown", (event) => {
    report("pressed " + event.target.id + " detail=" + event.detail);
  });

  const host = window.__TUQ_HOST__;
  let lastShape = null;
  window.addEventListener("resize", () => {
    host.window.isMaximized().then((maximized) => {
      if (maximized !== lastShape) report("shape maximized=" + maximized);
      lastShape = maximized;
    });
  });

  // Waits, within a bound, for the window manager to carry out a change.
  const settle = async (want) => {
    for (let i = 0; i < 200; ++i) {
      if ((await host.window.isMaximized()) === want) return want;
      await pause(25);
    }
    return !want;
  };

  async function main() {
    report("loaded " + location.href);
    report("host " + Object.keys(host).join(",") + " window " + Object.keys(host.window).join(","));
    report("app_version " + JSON.stringify(await host.invoke("app_version")));
    // By now the parser has passed the inline script at the end of the body.
    report("inline-script " + (window.__inlineRan ? "ran" : "refused"));
    await host.invoke("no_such_command", { a: 1 }).then(
      (value) => report("unknown resolved " + JSON.stringify(value)),
      (error) => report("unknown rejected " + typeof error + " " + JSON.stringify(error)));

    // Listings handed over in pieces arrive as the text that was written:
    // again, fewer rows, rows changed, a new text, two at once, after a lock;
    // then rows of the command's shape, sent in the compact form and reused.
    const listings = [0, 0, 1, 2, 0, 3, 3, 4, [3, 1], [0, 3], "lock", 1, 1, 5, 5, 6, 5, 6];
    const differ = [];
    const listed = async (variant) => {
      const [value, text] = await Promise.all([
        host.invoke("list_entries", { variant }),
        host.invoke("__test_listing_text", { variant }),
      ]);
      if (JSON.stringify(value) !== JSON.stringify(JSON.parse(text))) differ.push(variant);
    };
    for (const step of listings) {
      if (step === "lock") await host.invoke("lock").catch(() => {});
      else if (Array.isArray(step)) await Promise.all(step.map(listed));
      else await listed(step);
    }
    report("listings " + (differ.length ? "differ " + differ.join(",") : "as written"));

    // Listings that name a slot, queued behind a slow command: only the
    // newest of each slot is built, and those it replaced settle as it does,
    // with its value or its error; a listing without a slot is built.
    await host.invoke("__test_built");
    const holding = host.invoke("__test_block");
    const outcome = (asked) => asked.then(
      (value) => "resolved " + JSON.stringify(value).length,
      (error) => "rejected " + JSON.stringify(error));
    const slotted = [
      host.invoke("list_entries", { variant: 1 }, { latest: "found" }),
      host.invoke("list_entries", { variant: 2 }, { latest: "found" }),
      host.invoke("list_entries", { variant: 3 }, { latest: "all" }),
      host.invoke("list_entries", { variant: 0 }),
      host.invoke("list_entries", { variant: 4 }, { latest: "found" }),
    ];
    // The vault is locked: the real listing refuses.
    const refused = [
      outcome(host.invoke("list_entries", { keyword: "a" }, { latest: "locked" })),
      outcome(host.invoke("list_entries", { keyword: "b" }, { latest: "locked" })),
    ];
    control("release");
    await holding;
    const values = await Promise.all(slotted);
    const texts = await Promise.all(
      [4, 4, 3, 0, 4].map((variant) => host.invoke("__test_listing_text", { variant })));
    const same = values.map((value, i) => JSON.stringify(value) === JSON.stringify(JSON.parse(texts[i])));
    const [first, second] = await Promise.all(refused);
    report("slots built " + (await host.invoke("__test_built")).join(",") + " as the newest " + same.join(",") +
      " refused alike " + (first === second && first.startsWith("rejected ")));

    // A listing a newer one of its slot replaced while it was built, and
    // one whose answer was already on its way when the newer one was asked
    // for: neither is parsed (each case parses one listing, the newer one),
    // and both settle as the newer one. The newer one is parsed once, or not
    // at all when it is built from rows the page already holds.
    const parse = JSON.parse;
    let parsed = 0;
    JSON.parse = function (text, reviver) {
      if (typeof text === "string" && text.length > 10000) parsed += 1;
      return parse.call(this, text, reviver);
    };
    const overtaken = [];
    for (const [announce, older, newer] of [["hold", 1, 2], ["answer", 3, 0]]) {
      parsed = 0;
      // The newer one is asked for as soon as the host says it is building
      // the older one, before the older one's answer can reach the page.
      let newest = null;
      let built = null;
      const building = new Promise((resolve) => { built = resolve; });
      const unlisten = await host.listen("tuq://test-building", () => {
        if (newest === null) newest = host.invoke("list_entries", { variant: newer }, { latest: "late" });
        built();
      });
      const first = host.invoke("list_entries", { variant: older, announce }, { latest: "late" });
      await building;
      unlisten();
      if (announce === "hold") control("release");
      const values = await Promise.all([first, newest]);
      const count = parsed;
      const text = await host.invoke("__test_listing_text", { variant: newer });
      const same = values.every((value) => JSON.stringify(value) === JSON.stringify(parse(text)));
      overtaken.push(announce + " parsed " + (count <= 1 ? "at most 1" : count) + " as the newer " + same);
    }
    JSON.parse = parse;
    report("overtaken " + overtaken.join(", "));

    const visits = Number(localStorage.getItem("probe.visits") || "0") + 1;
    localStorage.setItem("probe.visits", String(visits));
    report("visits " + visits);

    const event = await new Promise((resolve) => {
      host.listen("tuq://sync", resolve).then((unlisten) => {
        window.__unlisten = unlisten;
        control("emit-sync");
      });
    });
    window.__unlisten();
    report("event " + event.event + " " + JSON.stringify(event.payload));

    // A slow command holds the command thread; the window keeps answering,
    // asynchronous commands go past it and the queue keeps its order.
    const order = [];
    const blocked = host.invoke("__test_block").then(() => order.push("block"));
    const queued = host.invoke("app_version").then(() => order.push("app_version"));
    const checked = host.invoke("check_update").then(() => {}, () => {})
      .then(() => order.push("check_update"));
    await host.window.isMaximized();
    order.push("isMaximized");
    await checked;
    // Two frames, so the window shows the page when the driver looks (a
    // hidden window draws none).
    if (!hidden()) {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
    report("while-blocked " + order.join(","));
    if (!hidden()) {
      await nextClick();
      report("clicked while blocked");
    }
    control("release");
    await Promise.all([blocked, queued]);
    report("after-release " + order.join(","));

    if (!hidden()) {
      await host.window.toggleMaximize();
      report("maximized " + (await settle(true)));
      await host.window.toggleMaximize();
      report("maximized " + (await settle(false)));
    }
    report("ready-for-driver");
    await nextClick();
    report("closing");
    await host.window.close();
  }

  main().catch((error) => report("error " + (error && error.message ? error.message : JSON.stringify(error))));
})();
