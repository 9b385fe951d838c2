// The opener service for pages: window.__SHELL__.opener. Whether a page may call these is
// decided natively by the command bridge, never here.
//
// Arguments as the commands receive them:
//   plugin:opener|open_url            { url: text, with: application name or null }
//   plugin:opener|open_path           { path: text, with: application name or null }
//   plugin:opener|reveal_item_in_dir  { paths: [text, ...] }
// "with" null means the desktop's default handler for the URL's scheme or the file's type.
(function () {
    "use strict";
    const shell = window.__SHELL__;
    if (!shell) {
        return;
    }
    const opener = Object.freeze({
        openUrl: (url, openWith) =>
            shell.invoke("plugin:opener|open_url", { url: String(url), with: openWith ?? null }),
        openPath: (path, openWith) =>
            shell.invoke("plugin:opener|open_path", { path: String(path), with: openWith ?? null }),
        // Takes one path or an array of them.
        revealItemInDir: (path) =>
            shell.invoke("plugin:opener|reveal_item_in_dir", {
                paths: (Array.isArray(path) ? path : [path]).map(String),
            }),
    });
    Object.defineProperty(shell, "opener", { value: opener, configurable: true });
})();
