// Fills the web application's login form with a saved credential and submits it. Evaluated in
// the page the main window shows when the credential arrives. The three @…@ marks are replaced
// by JSON string literals before evaluation: the web application's origin, the user name and the
// password.
(function () {
    "use strict";
    // First of all: the credential belongs to the web application's origin alone, and the
    // window may have moved on to another site while the user was choosing.
    if (window.location.origin !== @ORIGIN@) {
        return;
    }
    var user = @USER@;
    var password = @PASSWORD@;

    // The prototype's own setter, not the element's value property: a page framework that wraps
    // the property still sees the change through the "input" event that follows.
    var setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    function fill(element, value) {
        setValue.call(element, value);
        element.dispatchEvent(new Event("input", { bubbles: true }));
    }

    var passwordField = document.querySelector("input[type=password]");
    var form = passwordField ? passwordField.form : null;
    var userField = null;
    if (form) {
        // The form's own controls in document order; the first that matches any of the three
        // selectors wins.
        var controls = form.elements;
        for (var i = 0; i < controls.length; i++) {
            if (controls[i].matches("input[autocomplete=email], input[type=email], input[type=text]")) {
                userField = controls[i];
                break;
            }
        }
    }
    if (!userField) {
        return;
    }
    fill(userField, user);
    fill(passwordField, password);
    setTimeout(function () {
        form.requestSubmit();
    }, 100);
})();
