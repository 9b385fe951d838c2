// Asks for the saved password once the web application's login form shows its current-password
// field: at once when the field is there already, else as soon as it is inserted anywhere in the
// document. Evaluated after every finished page load; defines nothing in the page.
(function () {
    // The document's own method and getter, not its properties: markup such as
    // <img name="querySelector"> shadows those, and no script is needed for that.
    var select = Document.prototype.querySelector;
    var root = Object.getOwnPropertyDescriptor(Document.prototype, "documentElement").get;
    var observer;
    function check() {
        if (select.call(document, "input[type=password][autocomplete=current-password]")) {
            // Disconnect first: this evaluation asks at most once.
            observer.disconnect();
            // The answer carries nothing; a refusal is left unnoticed, also by the page's own
            // handlers of unhandled rejections.
            window.__SHELL__.invoke("request_saved_password").then(null, function () {});
        }
    }
    observer = new MutationObserver(check);
    observer.observe(root.call(document), { childList: true, subtree: true });
    check();
})();
