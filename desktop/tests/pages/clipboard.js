"use strict";
// The window tests' clipboard page. It copies a secret as the app's page does
// (navigator.clipboard.writeText on a click) and has the host clear it
// through the host object's clipboard.clearIfHolds, as the app's clearing
// timer does:
//   #copy-and-clear  copies, and asks the host to clear after a short delay
//   #copy            copies only
//   #clear           asks the host to clear now
// Each step is reported on the test channel as "[tuq-test] clipboard …".
(() => {
  const channel = window.webkit.messageHandlers.tuqtest;
  const report = (text) => channel.postMessage("report:clipboard " + text);
  const host = window.__TUQ_HOST__;
  const SECRET = "S3cret-clipboard-值";
  const CLEAR_DELAY_MS = 300;

  const clear = () =>
    host.clipboard.clearIfHolds(SECRET).then(
      (cleared) => report("cleared=" + cleared),
      (error) => report("clear-failed " + JSON.stringify(error)),
    );
  const copy = () =>
    navigator.clipboard.writeText(SECRET).then(
      () => {
        report("copied");
        return true;
      },
      (error) => {
        report("copy-failed " + String(error));
        return false;
      },
    );

  document.getElementById("copy-and-clear").addEventListener("click", () => {
    copy().then((copied) => {
      if (copied) setTimeout(clear, CLEAR_DELAY_MS);
    });
  });
  document.getElementById("copy").addEventListener("click", () => void copy());
  document.getElementById("clear").addEventListener("click", () => void clear());
  report("ready " + typeof (host && host.clipboard && host.clipboard.clearIfHolds));
})();
