// Fills the web application's login form with a saved credential and submits it. Evaluated in
// the page the main window shows when the credential arrives. The three @…@ marks are replaced
// by JSON string literals before evaluation: the web application's origin, the user name and the
// password.
//
// The page may hold markup somebody else wrote (a comment, a name, a message rendered as HTML),
// without any script of theirs. Such markup can add forms that send elsewhere, <base> elements
// that move where relative addresses lead, and controls named "action", "elements" or
// "requestSubmit" that shadow the form's own properties. So every form and element property is
// read through its prototype's getter, and the credential only goes into a form that submits, in
// this very window, to the web application's origin.
(function () {
    "use strict";
    // First of all: the credential belongs to the web application's origin alone, and the
    // window may have moved on to another site while the user was choosing.
    if (window.location.origin !== @ORIGIN@) {
        return;
    }
    var origin = window.location.origin;
    var user = @USER@;
    var password = @PASSWORD@;

    function getter(prototype, name) {
        return Object.getOwnPropertyDescriptor(prototype, name).get;
    }
    function method(prototype, name) {
        return Object.getOwnPropertyDescriptor(prototype, name).value;
    }
    var formOf = getter(HTMLInputElement.prototype, "form");
    var typeOf = getter(HTMLInputElement.prototype, "type");
    var actionOf = getter(HTMLFormElement.prototype, "action");
    var methodOf = getter(HTMLFormElement.prototype, "method");
    var isConnected = getter(Node.prototype, "isConnected");
    var attribute = method(Element.prototype, "getAttribute");
    var matches = method(Element.prototype, "matches");
    var selectAll = method(Document.prototype, "querySelectorAll");
    var selectOne = method(Document.prototype, "querySelector");
    var requestSubmit = method(HTMLFormElement.prototype, "requestSubmit");
    // The prototype's own setter, not the element's value property: a page framework that wraps
    // the property still sees the change through the "input" event that follows.
    var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;

    function fill(element, value) {
        setValue.call(element, value);
        element.dispatchEvent(new Event("input", { bubbles: true }));
    }

    function isNewPassword(input) {
        var tokens = (attribute.call(input, "autocomplete") || "").toLowerCase().split(/\s+/);
        return tokens.indexOf("new-password") !== -1;
    }

    // Where requestSubmit() without a submitter sends the form: its action resolved against the
    // document's base URL (the getter does both), by GET or POST, into the browsing context its
    // target (or the document's <base target>) names. Only this window itself will do: another
    // window's address goes out of the program, and "dialog" sends nothing anywhere.
    function submitsToOrigin(form) {
        var method = methodOf.call(form);
        if (method !== "get" && method !== "post") {
            return false;
        }
        var target = attribute.call(form, "target");
        if (target === null) {
            var base = selectOne.call(document, "base[target]");
            target = base ? attribute.call(base, "target") : "";
        }
        if (!/^(|_self|_top|_parent)$/i.test(target)) {
            return false;
        }
        var action;
        try {
            action = new URL(actionOf.call(form));
        } catch (error) {
            return false;
        }
        // The protocol too: a blob: address carries the origin it was made in.
        return action.protocol === "https:" && action.origin === origin;
    }

    // The form's first control that takes the user name.
    function userFieldOf(form, inputs) {
        for (var i = 0; i < inputs.length; i++) {
            if (formOf.call(inputs[i]) === form &&
                matches.call(inputs[i], "input[autocomplete=email], input[type=email], input[type=text]")) {
                return inputs[i];
            }
        }
        return null;
    }

    // The first password field, in document order, that is not for a new password and whose
    // form has a user field and submits to the web application's origin.
    var inputs = selectAll.call(document, "input");
    var passwordField = null;
    var userField = null;
    var form = null;
    for (var i = 0; i < inputs.length && !passwordField; i++) {
        var candidate = inputs[i];
        if (typeOf.call(candidate) !== "password" || isNewPassword(candidate)) {
            continue;
        }
        var owner = formOf.call(candidate);
        if (!owner || !submitsToOrigin(owner)) {
            continue;
        }
        var found = userFieldOf(owner, inputs);
        if (found) {
            passwordField = candidate;
            userField = found;
            form = owner;
        }
    }
    if (!passwordField) {
        return;
    }
    fill(userField, user);
    fill(passwordField, password);
    setTimeout(function () {
        // The page's scripts ran in between and may have moved the fields, or rendered new
        // markup (a <base>, say) that sends the form elsewhere: look again before it goes out,
        // and take the password back rather than send it anywhere else.
        var stillThere = [userField, passwordField].every(function (field) {
            return isConnected.call(field) && formOf.call(field) === form;
        });
        if (stillThere && typeOf.call(passwordField) === "password" &&
            !isNewPassword(passwordField) && submitsToOrigin(form)) {
            requestSubmit.call(form);
        } else {
            fill(passwordField, "");
        }
    }, 100);
})();
