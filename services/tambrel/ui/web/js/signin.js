// The sign-in view: the user name, the password, the submit with its replies, the alerts, the forgotten
// password dialog and the change-user link.
(function () {
  "use strict";

  function mount(root, kit) {
    const { stores, t, el, notify } = kit;
    const init = stores.init.state;
    const notification = stores.notification;

    const password = el("input", { id: "password", name: "password", type: "password", autocomplete: "current-password" });
    const passwordHint = el("div", { class: "hint", id: "password-hint", text: t("authorization-form.password.incorrect") });
    const field = el("div", { class: "field column tight" }, [
      el("label", { for: "password", text: t("authorization-form.password") }), password, passwordHint,
    ]);
    const next = el("button", { class: "button primary", id: "next", type: "submit", text: t("authorization-form.button.next") });
    const alert = el("div", { class: "alert", id: "no-connection", role: "alert" }, [
      el("div", { class: "alert-title", text: t("authorization-form.alert.connection.title") }),
      el("div", { class: "alert-description", text: t("authorization-form.alert.connection.description") }),
    ]);
    const forgot = el("button", {
      class: "button ghost", id: "forgot", type: "button", text: t("authorization-form.button.forgot-password"),
      onclick: openForgotDialog,
    });
    const changeUser = el("a", { class: "link", id: "change-user", text: t("authorization-form.link.change-user") });
    if (init.userUrl) changeUser.setAttribute("href", init.userUrl);

    const form = el("form", { class: "card column", id: "signin", novalidate: "", onsubmit: submit }, [
      el("div", { class: "column tight" }, [
        el("h1", { class: "title", text: t("authorization-form.title") }),
        el("div", { class: "login", id: "login", text: init.login }),
      ]),
      field, alert, el("div", { class: "row" }, [next, forgot]), changeUser,
    ]);
    root.append(form);

    function render(state) {
      field.classList.toggle("error", state.isInvalidCredentials);
      passwordHint.hidden = !state.isInvalidCredentials;
      alert.hidden = !state.isNoDomainConnection;
    }
    notification.subscribe(render);
    render(notification.state);

    function openForgotDialog() {
      const close = el("button", { class: "button primary", type: "button", text: "OK" });
      const dialog = el("div", { class: "modal-backdrop", id: "forgot-dialog" }, [
        el("div", { class: "modal column", role: "dialog" }, [
          el("h2", { class: "title", text: t("authorization-form.forgot-password-modal.title") }),
          el("i", { class: "icon", "aria-hidden": "true", text: "\uf0e0" }),
          el("p", { text: t("authorization-form.forgot-password-modal.text") }),
          close,
        ]),
      ]);
      close.addEventListener("click", () => dialog.remove());
      document.body.append(dialog);
    }

    function setBusy(busy) {
      next.setAttribute("aria-busy", busy ? "true" : "false");
      next.disabled = busy;
    }

    async function submit(event) {
      event.preventDefault();
      const value = password.value.trim();
      if (!init.login) {
        notify("warning", t("authorization-form.notify.empty.cred.login.title"),
          t("authorization-form.notify.empty.cred.login.message"));
        return;
      }
      if (!value) {
        notify("info", t("authorization-form.notify.empty.cred.password.title"),
          t("authorization-form.notify.empty.cred.password.message"));
        return;
      }
      notification.set({ isInvalidCredentials: false, isNoDomainConnection: false });
      setBusy(true);
      const body = new FormData();
      body.append("login", init.login);
      body.append("password", value);
      try {
        const reply = await fetch("/oauth2/authorize/domain?req=" + encodeURIComponent(init.reqParam), {
          method: "POST", body: body, credentials: "same-origin",
        });
        const data = await reply.json().catch(() => null);
        if (reply.ok) {
          if (data && data.redirect === true && isWebAddress(data.server_url)) window.location.assign(data.server_url);
        } else {
          failed(reply, data);
        }
      } catch (err) {
        notification.set({ errorContent: { title: "", message: String(err && err.message ? err.message : err) } });
      } finally {
        setBusy(false);
      }
    }

    // Only http and https addresses: a "javascript:" one would run in this page, password field and all.
    function isWebAddress(text) {
      if (typeof text !== "string" || !text) return false;
      try {
        const url = new URL(text);
        return url.protocol === "http:" || url.protocol === "https:";
      } catch (err) {
        return false;
      }
    }

    function failed(reply, data) {
      const message = data && data.error && data.error.message ? data.error.message : reply.statusText || String(reply.status);
      if (reply.status === 401) {
        notification.set({
          errorContent: { title: t("authorization-form.notify.invalid.cred.title"), message: t("authorization-form.notify.invalid.cred.message") },
          isInvalidCredentials: true,
        });
      } else if (reply.status === 500 || reply.status === 504) {
        notification.set({ errorContent: { title: "", message: message }, isNoDomainConnection: true });
      } else {
        notification.set({ errorContent: { title: "", message: message } });
      }
    }
  }

  window.SignIn = { mount: mount };
})();
