"use strict";
document.getElementById("close").addEventListener("click", () => {
  const host = window.__TUQ_HOST__;
  if (host) host.window.close();
});
