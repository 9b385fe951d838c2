// Fills the web application's login form with a saved credential and submits it. Evaluated in
// the page the main window shows when the credential arrives. The three @…@ marks are replaced
// by JSON string literals before evaluation: the web application's origin, the user name and the
// password.
//
// The page may hold markup somebody else wrote (a comment, a name, a message rendered as HTML),
// without any script of theirs. Such markup can add forms that send elsewhere, <base> elements
// that move where relative addresses lead, submit buttons joined to the login form from anywhere
// in the page (form=) that send it elsewhere, required fields that hold up its submit, and
// controls named "action", "elements" or "requestSubmit" that shadow the form's own properties.
// So every form and element property is read through its prototype's getter, and the credential
// only goes into a form that is sent by POST (GET would put the password in the address, and
// from there in the history, in logs and in the referrer of the next page's requests), in this
// very window, to the web application's origin, whichever way it is submitted: by the form
// itself or by any of its submit buttons, which Enter in one of its fields may press. Should the
// fill's own submit not take the window away, the password is taken back out of its field, so
// that a later Enter cannot send it.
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
    var valueOf = getter(HTMLInputElement.prototype, "value");
    var inputFormAction = getter(HTMLInputElement.prototype, "formAction");
    var buttonFormOf = getter(HTMLButtonElement.prototype, "form");
    var buttonTypeOf = getter(HTMLButtonElement.prototype, "type");
    var buttonFormAction = getter(HTMLButtonElement.prototype, "formAction");
    var actionOf = getter(HTMLFormElement.prototype, "action");
    var methodOf = getter(HTMLFormElement.prototype, "method");
    var isConnected = getter(Node.prototype, "isConnected");
    var defaultPrevented = getter(Event.prototype, "defaultPrevented");
    var attribute = method(Element.prototype, "getAttribute");
    var matches = method(Element.prototype, "matches");
    var hasAttribute = method(Element.prototype, "hasAttribute");
    var byTagName = method(Document.prototype, "getElementsByTagNameNS");
    var listen = method(EventTarget.prototype, "addEventListener");
    var unlisten = method(EventTarget.prototype, "removeEventListener");
    var requestSubmit = method(HTMLFormElement.prototype, "requestSubmit");
    // The prototype's own setter, not the element's value property: a page framework that wraps
    // the property still sees the change through the "input" event that follows.
    var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;

    // The document's HTML elements of a kind, in document order. Only the HTML namespace's: an
    // element of that name inside <svg> or <math> is neither a form control nor a <base>, and
    // the getters above refuse it.
    function htmlElements(name) {
        return byTagName.call(document, "http://www.w3.org/1999/xhtml", name);
    }

    function fill(element, value) {
        setValue.call(element, value);
        element.dispatchEvent(new Event("input", { bubbles: true }));
    }

    function isNewPassword(input) {
        var tokens = (attribute.call(input, "autocomplete") || "").toLowerCase().split(/\s+/);
        return tokens.indexOf("new-password") !== -1;
    }

    // A target that names this window itself: another window's address goes out of the program.
    // (The fill runs in the top frame, whose parent and top are itself.)
    function isThisWindow(target) {
        return /^(|_self|_top|_parent)$/i.test(target);
    }

    // An address, resolved by the engine, of the web application's origin.
    function isOfOrigin(address) {
        var url;
        try {
            url = new URL(address);
        } catch (error) {
            return false;
        }
        // The protocol too: a blob: address carries the origin it was made in.
        return url.protocol === "https:" && url.origin === origin;
    }

    // The controls that submit the form when pressed, and one of which Enter in a field of the
    // form presses (the first in the document): the <button>s of the submit type (the type of a
    // button without one) and the <input>s of the submit and image types whose form it is, inside
    // it or joined to it by form=, whether shown, disabled or not. Each with its formAction
    // getter. (The form's elements collection leaves out image inputs.)
    function submitButtonsOf(form) {
        var found = [];
        var buttons = htmlElements("button");
        for (var i = 0; i < buttons.length; i++) {
            if (buttonFormOf.call(buttons[i]) === form &&
                buttonTypeOf.call(buttons[i]) === "submit") {
                found.push({ element: buttons[i], formAction: buttonFormAction });
            }
        }
        var inputs = htmlElements("input");
        for (var j = 0; j < inputs.length; j++) {
            var type = typeOf.call(inputs[j]);
            if (formOf.call(inputs[j]) === form && (type === "submit" || type === "image")) {
                found.push({ element: inputs[j], formAction: inputFormAction });
            }
        }
        return found;
    }

    // Whether the form, however it is submitted, goes by POST into this very window to the web
    // application's origin. Submitted by the form itself (requestSubmit() without a submitter,
    // Enter in a form without a submit button): its action resolved against the document's base
    // URL (the getter does both), its method, and the browsing context its target (or the
    // document's <base target>) names. Submitted by a button: each of those the button's
    // formaction, formmethod or formtarget replaces. "dialog" sends nothing anywhere, and is
    // refused with everything else that is not POST.
    function qualifies(form) {
        var target = attribute.call(form, "target");
        if (target === null) {
            // The first <base> that has a target.
            target = "";
            var bases = htmlElements("base");
            for (var i = 0; i < bases.length; i++) {
                if (hasAttribute.call(bases[i], "target")) {
                    target = attribute.call(bases[i], "target");
                    break;
                }
            }
        }
        if (methodOf.call(form) !== "post" || !isThisWindow(target) ||
            !isOfOrigin(actionOf.call(form))) {
            return false;
        }
        return submitButtonsOf(form).every(function (button) {
            // As the engine reads them: a method is POST by these four letters in any case alone,
            // and a formaction attribute that is there, empty or not, replaces the form's action.
            var buttonMethod = attribute.call(button.element, "formmethod");
            var buttonTarget = attribute.call(button.element, "formtarget");
            return (buttonMethod === null || /^post$/i.test(buttonMethod)) &&
                (buttonTarget === null || isThisWindow(buttonTarget)) &&
                (attribute.call(button.element, "formaction") === null ||
                    isOfOrigin(button.formAction.call(button.element)));
        });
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
    // form has a user field and qualifies.
    var inputs = htmlElements("input");
    var passwordField = null;
    var userField = null;
    var form = null;
    for (var i = 0; i < inputs.length && !passwordField; i++) {
        var candidate = inputs[i];
        if (typeOf.call(candidate) !== "password" || isNewPassword(candidate)) {
            continue;
        }
        var owner = formOf.call(candidate);
        if (!owner || !qualifies(owner)) {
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

    // Takes the password back out of its field.
    function takeBack() {
        if (valueOf.call(passwordField) !== "") {
            fill(passwordField, "");
        }
    }

    // Submits the form by itself, when it is still the same login form and still qualifies;
    // whether the submit went out.
    function submitIfStillQualifies() {
        // The page's scripts ran since the fill and may have moved the fields, or rendered new
        // markup (a <base>, a submit button) that sends the form elsewhere: look again before it
        // goes out.
        var stillThere = [userField, passwordField].every(function (field) {
            return isConnected.call(field) && formOf.call(field) === form;
        });
        if (!stillThere || typeOf.call(passwordField) !== "password" ||
            isNewPassword(passwordField) || !qualifies(form)) {
            return false;
        }
        // With no submitter: the form's own action, method and target, which have just qualified
        // with those of every button. The submit event tells whether it went out: there is none
        // when a field is not valid (a required field left empty, say), and the page may cancel
        // it.
        var submitEvent = null;
        function onSubmit(event) {
            submitEvent = event;
        }
        listen.call(form, "submit", onSubmit);
        requestSubmit.call(form);
        unlisten.call(form, "submit", onSubmit);
        return submitEvent !== null && !defaultPrevented.call(submitEvent);
    }

    fill(userField, user);
    fill(passwordField, password);
    setTimeout(function () {
        var wentOut = false;
        try {
            wentOut = submitIfStillQualifies();
        } finally {
            // A form that did not go out keeps no password for a later Enter to send, whatever
            // stopped it (an error in here too). One that went out was sent with what its fields
            // held; the window goes to the answer when it comes, and this page with its timers
            // is gone. Unless the answer leaves the page where it is ("204 No Content"), or is
            // slow to come: either way the field need not hold the password any longer.
            if (wentOut) {
                setTimeout(takeBack, 500);
            } else {
                takeBack();
            }
        }
    }, 100);
})();
