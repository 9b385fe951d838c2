// Records on the form when its fields were last filled and when it was submitted.
(function () {
  const form = document.querySelector("form[action='/done.html']");
  if (!form) {
    return;
  }
  form.addEventListener("input", () => { form.elements.filled_at.value = String(performance.now()); });
  form.addEventListener("submit", () => { form.elements.submitted_at.value = String(performance.now()); });
})();
