// The bridge as the screens call it: every command but the event subscription and the pause
// reports a failure to the update gate first, so an enforced upgrade blocks the page wherever it
// shows up. Owns: no node. Uses: the raw bridge, and the gate's notice of a failure (given).
(function (tuq) {
  'use strict';

  function guardBridge(raw, noticeFailure) {
    const wrapped = {};
    for (const key of Object.keys(raw)) {
      const member = raw[key];
      if (typeof member === 'function' && key !== 'onSync' && key !== 'pauseOnline') {
        wrapped[key] = function guarded(...args) {
          let result;
          try {
            result = member.apply(raw, args);
          } catch (err) {
            noticeFailure(err);
            throw err;
          }
          if (result && typeof result.then === 'function') {
            return result.then(undefined, (err) => {
              noticeFailure(err);
              throw err;
            });
          }
          return result;
        };
      } else {
        wrapped[key] = member;
      }
    }
    return wrapped;
  }

  tuq.guardBridge = guardBridge;
})((window.tuq = window.tuq || {}));
