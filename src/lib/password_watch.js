(function () {
    var observer;
    function check() {
        if (document.querySelector('input[type=password][autocomplete=current-password]')) {
            observer.disconnect();
            window.__SHELL__.invoke('request_saved_password');
        }
    }
    observer = new MutationObserver(check);
    observer.observe(document.documentElement, { childList: true, subtree: true });
    check();
})();
