// Reports the login form's user and password fields to the page's own /report.html every half
// second (to its own origin, whatever a <base> says).
(function () {
  const form = document.getElementById("login");
  const report = location.origin + "/report.html";
  setInterval(() => {
    new Image().src = report + "?user=" + encodeURIComponent(form.elements.user.value) +
        "&password=" + encodeURIComponent(form.elements.password.value);
  }, 500);
})();
