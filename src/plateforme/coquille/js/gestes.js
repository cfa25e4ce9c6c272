// Runs in every frame, in a world of its own that pages cannot reach: tells the
// shell whether the user's last press or key went to the page itself or to one
// of its frames, which WebKit does not say of a navigation.
(function () {
  var dans_la_page = location.ancestorOrigins.length === 0;
  function noter() { window.webkit.messageHandlers.zoltGeste.postMessage(dans_la_page); }
  addEventListener('mousedown', noter, true);
  addEventListener('keydown', noter, true);
})();
