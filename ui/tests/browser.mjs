// The browser every page script drives: Debian's chromium-headless-shell, the old headless build
// of chromium. Chromium's own --headless mode runs the whole browser without a window, and the
// journeys took half as long again in it. TUQ_CHROMIUM names another browser.
export const CHROMIUM = process.env.TUQ_CHROMIUM || '/usr/bin/chromium-headless-shell';
