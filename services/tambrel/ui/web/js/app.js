// The login page's application: state stores, message catalogues, notifications, and the sign-in view
// loaded on demand from /js/signin.js.
(function () {
  "use strict";

  // A store module: named fields, and listeners called after every change.
  function createStore(fields) {
    const state = Object.assign({}, fields);
    const listeners = [];
    return {
      state: state,
      set(changes) {
        Object.assign(state, changes);
        listeners.forEach((fn) => fn(state));
      },
      subscribe(fn) { listeners.push(fn); },
    };
  }

  const stores = {
    init: createStore({ locale: "ru-RU", login: "", reqParam: "", userUrl: "" }),
    notification: createStore({
      errorContent: { message: "", title: "" },
      isNoDomainConnection: false,
      isInvalidCredentials: false,
    }),
  };

  const catalogues = {
    "en-US": {
      "authorization-form.title": "Sign in",
      "authorization-form.password": "Password",
      "authorization-form.button.next": "Next",
      "authorization-form.button.forgot-password": "Forgot password?",
      "authorization-form.link.change-user": "Change user",
      "authorization-form.password.incorrect": "The password is incorrect",
      "authorization-form.forgot-password-modal.title": "Password reset",
      "authorization-form.forgot-password-modal.text":
        "The password of a domain user cannot be changed here. Contact the administrator of your domain account.",
      "authorization-form.alert.connection.title": "Login is not possible: there is no connection to the domain",
      "authorization-form.alert.connection.description":
        "Check the LDAP settings or contact the domain administrator.",
      "authorization-form.alert.block.title": "The account is blocked",
      "authorization-form.alert.block.description": "The account is temporarily disabled. Contact the domain administrator.",
      "authorization-form.notify.empty.cred.password.title": "Enter the password",
      "authorization-form.notify.empty.cred.password.message": "Type your password to sign in.",
      "authorization-form.notify.empty.cred.login.title": "The user name is missing",
      "authorization-form.notify.empty.cred.login.message": "Go back one step and enter your user name again.",
      "authorization-form.notify.invalid.cred.title": "Invalid credentials",
      "authorization-form.notify.invalid.cred.message":
        "Possible reasons: a wrong user name or password, an expired password, a blocked account, missing " +
        "account attributes or an unstable network. LDAP result code 49: Invalid Credentials.",
      "notification.error": "Error",
    },
    "ru-RU": {
      "authorization-form.title": "Вход",
      "authorization-form.password": "Пароль",
      "authorization-form.button.next": "Далее",
      "authorization-form.button.forgot-password": "Забыли пароль?",
      "authorization-form.link.change-user": "Сменить пользователя",
      "authorization-form.password.incorrect": "Неверный пароль",
      "authorization-form.forgot-password-modal.title": "Сброс пароля",
      "authorization-form.forgot-password-modal.text":
        "Пароль доменного пользователя нельзя изменить здесь. Обратитесь к администратору доменной учётной записи.",
      "authorization-form.alert.connection.title": "Вход невозможен: нет связи с доменом",
      "authorization-form.alert.connection.description":
        "Проверьте настройки LDAP или обратитесь к администратору домена.",
      "authorization-form.alert.block.title": "Учётная запись заблокирована",
      "authorization-form.alert.block.description":
        "Учётная запись временно отключена. Обратитесь к администратору домена.",
      "authorization-form.notify.empty.cred.password.title": "Введите пароль",
      "authorization-form.notify.empty.cred.password.message": "Для входа введите пароль.",
      "authorization-form.notify.empty.cred.login.title": "Не указано имя пользователя",
      "authorization-form.notify.empty.cred.login.message": "Вернитесь на шаг назад и введите имя пользователя снова.",
      "authorization-form.notify.invalid.cred.title": "Неверные учётные данные",
      "authorization-form.notify.invalid.cred.message":
        "Возможные причины: неверное имя пользователя или пароль, истёк срок действия пароля, учётная запись " +
        "заблокирована, не заполнены атрибуты учётной записи или нестабильна сеть. Код результата LDAP 49: " +
        "Invalid Credentials.",
      "notification.error": "Ошибка",
    },
  };

  function t(key) {
    const catalogue = catalogues[stores.init.state.locale] || catalogues["ru-RU"];
    return catalogue[key] || key;
  }

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    Object.entries(attrs || {}).forEach(([k, v]) => {
      if (k === "text") node.textContent = v;
      else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    });
    (children || []).forEach((c) => node.append(c));
    return node;
  }

  // A notification of kind "info", "warning" or "error"; without a title it is titled "Error".
  function notify(kind, title, message) {
    const box = document.querySelector(".notifications");
    const item = el("div", { class: "notification " + kind, role: "alert", "data-kind": kind }, [
      el("div", { class: "notification-title", text: title || t("notification.error") }),
      el("div", { class: "notification-message", text: message || "" }),
    ]);
    box.append(item);
    setTimeout(() => item.remove(), 8000);
  }

  // The error content is shown when its message becomes a non-empty text, and cleared right after.
  let shownMessage = "";
  stores.notification.subscribe((state) => {
    const content = state.errorContent;
    if (content.message && content.message !== shownMessage) {
      shownMessage = content.message;
      notify("error", content.title, content.message);
      stores.notification.set({ errorContent: { message: "", title: "" } });
    } else if (!content.message) {
      shownMessage = "";
    }
  });

  function withScheme(url) {
    if (!url || url.startsWith("http://") || url.startsWith("https://")) return url;
    return "https://" + url;
  }

  function start() {
    const language = navigator.language || "";
    const query = new URLSearchParams(window.location.search);
    stores.init.set({
      locale: language.startsWith("en") ? "en-US" : "ru-RU",
      login: query.get("login_hint") || "",
      reqParam: query.get("req") || "",
      userUrl: withScheme(query.get("switch_user_uri") || ""),
    });
    document.documentElement.lang = stores.init.state.locale.slice(0, 2);
    const app = document.getElementById("app");
    const view = el("main", { class: "layout" });
    app.append(view, el("div", { class: "notifications" }));
    const script = el("script", { src: "/js/signin.js" });
    script.addEventListener("load", () => window.SignIn.mount(view, { stores, t, el, notify }));
    document.head.append(script);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
