// Launch at login for pages: window.__SHELL__.autostart. Whether a page may call these is
// decided natively by the command bridge, never here.
(function () {
    "use strict";
    const shell = window.__SHELL__;
    if (!shell) {
        return;
    }
    const autostart = Object.freeze({
        // Each resolves when the service has answered; isEnabled() resolves with a boolean.
        enable: () => shell.invoke("plugin:autostart|enable", {}),
        disable: () => shell.invoke("plugin:autostart|disable", {}),
        isEnabled: () => shell.invoke("plugin:autostart|is_enabled", {}),
    });
    Object.defineProperty(shell, "autostart", { value: autostart, configurable: true });
})();
