// Takes over certain link clicks: a link meant for a new window (target _blank, or Ctrl or Shift
// held) to a web, mail or phone address. Every other click is left alone, so the web view
// navigates or asks for a new window as usual.
//
// A click taken over becomes the web view's own new-window request for the link's address, so
// that it ends where every new-window request ends: the native new-window handler, the one place
// that hands addresses to the desktop. It also calls `plugin:opener|open_url`, the opener's
// command for this, which the permission table grants to no page.
(function () {
    "use strict";
    const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
    // Taken now, before any page script runs: a page may replace window.open later.
    const openWindow = window.open;

    // Bubble phase on window: the page's own handlers have run by then, and a click they
    // cancelled is theirs.
    window.addEventListener("click", (event) => {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        // The path crosses open shadow roots, so a link inside a component is found too.
        const link = event.composedPath().find((node) => node.nodeName === "A");
        if (!link || !link.href) {
            return;
        }
        // Target keywords such as "_blank" are matched case-insensitively by browsers.
        const target = (link.target || "").toLowerCase();
        if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
            return;
        }
        let url;
        try {
            url = new URL(link.href, document.baseURI);
        } catch {
            return;
        }
        if (!schemes.has(url.protocol)) {
            return;
        }
        event.preventDefault();
        // Still inside the user's click, so the engine lets the request through; "noopener"
        // keeps the page from holding on to whatever would answer it.
        openWindow.call(window, url.href, "_blank", "noopener");
        // Not awaited: the click must not wait for the answer. The refusal is expected; swallow
        // it so it is not reported as unhandled.
        const shell = window.__SHELL__;
        if (!shell) {
            return;
        }
        try {
            Promise.resolve(shell.invoke("plugin:opener|open_url", { url: url.href })).catch(() => {});
        } catch {
            // An invoke that throws instead of rejecting is treated the same.
        }
    });
})();
