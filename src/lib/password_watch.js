// Asks for the saved password once the web application's login form shows its current-password
// field: at once when the field is there already, else as soon as it is inserted anywhere in the
// document. Evaluated after every finished page load; defines nothing in the page.
(function () {
    var observer;
    function check() {
        if (document.querySelector("input[type=password][autocomplete=current-password]")) {
            // Disconnect first: this evaluation asks at most once.
            observer.disconnect();
            // The answer carries nothing; a refusal is left unnoticed, also by the page's own
            // handlers of unhandled rejections.
            window.__SHELL__.invoke("request_saved_password").then(null, function () {});
        }
    }
    observer = new MutationObserver(check);
    observer.observe(document.documentElement, { childList: true, subtree: true });
    check();
})();
